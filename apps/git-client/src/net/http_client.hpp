#pragma once
// A blocking HTTP(S) client on libcurl with OpenSSL: TLS always verified (extra PEM roots may be
// added to the system's), redirects never followed, a fixed user agent, connection and request
// time limits, and response bodies read as a stream. No Qt: usable from the remote worker.
//
// The builder is where every client setting is made, so the rest of the program never touches
// libcurl.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gc::net::http {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;  // "GET" or "POST"
    std::string url;
    std::vector<Header> headers;
    std::string body;
    std::optional<std::pair<std::string, std::string>> basic_auth;  // user, password
    std::chrono::milliseconds time_limit{60'000};
};

struct TransportError {
    enum class Kind { Certificate, TimedOut, Other };
    Kind kind = Kind::Other;
    std::string message;
};

// A response whose body is read as it arrives.
class Response {
public:
    virtual ~Response() = default;
    virtual int status() const = 0;
    // Every value of the header, in order; names compare without regard to case.
    virtual std::vector<std::string> header_values(std::string_view name) const = 0;
    // Up to buffer.size() bytes of the body; 0 at its end.
    virtual std::expected<std::size_t, TransportError> read_body(std::span<char> buffer) = 0;
};

class Client {
public:
    virtual ~Client() = default;
    virtual std::expected<std::unique_ptr<Response>, TransportError> send(Request request) = 0;
};

class ClientBuilder {
public:
    ClientBuilder& user_agent(std::string agent);
    ClientBuilder& connect_timeout(std::chrono::milliseconds limit);
    ClientBuilder& request_timeout(std::chrono::milliseconds limit);
    // PEM text of certificates to trust besides the system's roots.
    ClientBuilder& add_root_certificate_pem(std::string pem);
    std::expected<std::unique_ptr<Client>, std::string> build() const;

private:
    std::string agent_;
    std::chrono::milliseconds connect_{10'000}, request_{60'000};
    std::vector<std::string> roots_;
};

// The builder with the defaults: verified TLS, no redirects.
ClientBuilder blocking_client();

}  // namespace gc::net::http
