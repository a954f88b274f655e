#pragma once
// A TLS smart-HTTP server of our own on 127.0.0.1 (smart_http_server.py around
// `git http-backend`), with a test CA made by the openssl CLI, for tests of the HTTP transport
// and of fetch and push over HTTPS.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"
#include "x_session.hpp"

namespace gc::test {

// A CA and a server certificate for IP:127.0.0.1 signed by it, written into `dir` as
// ca.pem, server.pem and server.key. Empty paths when openssl failed.
struct TestCertificates {
    std::filesystem::path ca_pem, server_pem, server_key;
};
TestCertificates make_test_certificates(const std::filesystem::path& dir);

// One request as the server logged it; header names are in lower case.
struct LoggedRequest {
    std::string method, path, query;
    std::map<std::string, std::string> headers;
    std::size_t body_length = 0;
};

class HttpPeer {
public:
    enum class Tls { On, Off };
    // `switches` are the server's options (for example {"--auth", "user:password"}).
    explicit HttpPeer(std::vector<std::string> switches = {}, Tls tls = Tls::On);

    // False when the server did not come up; the constructor has reported why.
    bool ready() const { return port_ > 0; }
    int port() const { return port_; }
    // "https://127.0.0.1:PORT/" + path (http:// without TLS).
    std::string url(std::string_view path) const;
    // GIT_PROJECT_ROOT: bare repositories put here are served.
    const std::filesystem::path& root() const { return root_; }
    const TestCertificates& certificates() const { return certificates_; }
    // Every request so far, in arrival order.
    std::vector<LoggedRequest> requests() const;

private:
    TempDir dir_;
    std::filesystem::path root_, log_;
    TestCertificates certificates_;
    Tls tls_;
    std::unique_ptr<Child> server_;
    int port_ = 0;
};

}  // namespace gc::test
