/*
 * Runs a Python smart-HTTP server as a child process for the tests and lets them see what it
 * received. Construction makes the served root, has the openssl command line issue certificates
 * when TLS is on, starts the server and reads its port from the first line of its output. A port
 * of 0 marks a failed start, so tests check ready() before they use url(). The server and the test
 * share two things on disk: the root holding repositories, and a log that requests() parses afresh
 * on each call.
 */
#include "http_peer.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#ifndef SMART_HTTP_SERVER_SCRIPT
#error "SMART_HTTP_SERVER_SCRIPT must name tests/smart_http_server.py"
#endif

namespace gc::test {

TestCertificates make_test_certificates(const std::filesystem::path& dir) {
    const std::string d = dir.string() + "/";
    // EC keys: generating them is instant, unlike RSA.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", d + "ca.key", "-out", d + "ca.pem", "-days", "2", "-subj", "/CN=gc test CA", "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         d + "server.key", "-out", d + "server.csr", "-subj", "/CN=127.0.0.1"},
        {"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
         "-CAcreateserial", "-out", d + "server.pem", "-days", "2", "-extfile", d + "server.ext"},
    };
    // The last openssl step reads this file through -extfile, so it must exist before the loop
    // runs. Clients connect to an IP address, which is matched against the subjectAltName IP
    // entry.
    write_all(dir / "server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    for (const auto& step : steps) {
        const CommandResult result = run_command(step, dir);
        if (result.status != 0) {
            ADD_FAILURE() << step[1] << " failed: " << result.err;
            return {};
        }
    }
    return {dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

HttpPeer::HttpPeer(std::vector<std::string> switches, Tls tls)
    : root_(dir_.path() / "root"), log_(dir_.path() / "requests.log"), tls_(tls) {
    std::filesystem::create_directories(root_);
    std::vector<std::string> argv = {"python3", SMART_HTTP_SERVER_SCRIPT, "--root", root_.string(), "--log", log_.string()};
    if (tls == Tls::On) {
        certificates_ = make_test_certificates(dir_.path());
        // The failure is already reported by make_test_certificates, and port_ is still 0, so
        // ready() returns false and no server is started.
        if (certificates_.ca_pem.empty()) return;
        argv.insert(argv.end(), {"--cert", certificates_.server_pem.string(), "--key", certificates_.server_key.string()});
    } else {
        argv.push_back("--plain");
    }
    argv.insert(argv.end(), switches.begin(), switches.end());
    int out = -1;
    server_ = std::make_unique<Child>(argv, dir_.path(), std::vector<std::string>{}, &out);
    std::string line;
    pollfd wait{out, POLLIN, 0};
    char c = 0;
    // The server prints its port once it listens; a slow start is not a reason to hang forever.
    while (out >= 0 && poll(&wait, 1, 20'000) == 1 && read(out, &c, 1) == 1 && c != '\n') line += c;
    if (out >= 0) close(out);
    try {
        // stoi throws when the line does not begin with a number, for example when the script
        // printed an error instead; that ends as port 0, like an empty line.
        port_ = line.empty() ? 0 : std::stoi(line);
    } catch (const std::exception&) {
        port_ = 0;
    }
    if (port_ <= 0) ADD_FAILURE() << "smart_http_server.py did not start (printed \"" << line << "\")";
}

std::string HttpPeer::url(std::string_view path) const {
    return std::string(tls_ == Tls::On ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/" +
           std::string(path);
}

std::vector<LoggedRequest> HttpPeer::requests() const {
    std::vector<LoggedRequest> requests;
    std::ifstream log(log_);
    std::string line;
    while (std::getline(log, line)) {
        // With exceptions turned off, a line that is not valid JSON comes back as a discarded
        // value and is skipped, so it cannot abort the test with a parse error.
        const auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded()) continue;
        LoggedRequest request;
        request.method = record.value("method", "");
        request.path = record.value("path", "");
        request.query = record.value("query", "");
        request.body_length = record.value("body_length", std::size_t{0});
        for (const auto& [name, value] : record["headers"].items()) request.headers[name] = value.get<std::string>();
        requests.push_back(std::move(request));
    }
    return requests;
}

}  // namespace gc::test
