#include "net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/background_job.hpp"
#include "common/deleter.hpp"

namespace gc::net::http {
namespace {

using EasyPtr = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;
using MultiPtr = std::unique_ptr<CURLM, Deleter<curl_multi_cleanup>>;
using SlistPtr = std::unique_ptr<curl_slist, Deleter<curl_slist_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

// Body bytes are taken off the socket only once the caller has read everything buffered, so the
// buffer never holds more than what one curl_multi_perform call delivers.
constexpr auto POLL_SLICE_MS = 1000;

// libcurl's global state must exist before the first handle; a function-local static makes the
// one initialisation thread-safe.
bool ensure_curl() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised;
}

// Zeroes the whole buffer, also what a move left behind in a short string's inline storage;
// the volatile walk is one the optimiser cannot drop, unlike a memset before release.
void zero(std::string& text) {
    text.resize(text.capacity());
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Every certificate of a PEM text, in order; other PEM blocks (keys, parameters) are skipped by
// OpenSSL itself. nullopt when a block is damaged.
std::optional<std::vector<X509Ptr>> parse_certificates(std::string_view pem) {
    ERR_clear_error();
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return std::nullopt;
    std::vector<X509Ptr> certificates;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        certificates.emplace_back(certificate);
    }
    const unsigned long last = ERR_peek_last_error();
    ERR_clear_error();
    // Running out of PEM blocks is how the loop ends; anything else is a damaged block.
    if (last != 0 && !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)) {
        return std::nullopt;
    }
    return certificates;
}

struct Roots {
    std::vector<X509Ptr> certificates;
};

// Called by libcurl for each TLS connection. libcurl loads its default CA file into the same
// store (7.88 does so when the server first answers, later versions before calling us), so the
// extra roots end up beside the system's rather than replacing them. That holds only because
// the shared CA store cache is switched off: a cached store would be swapped in over this one.
CURLcode add_roots(CURL*, void* ssl_context, void* user) {
    const auto* roots = static_cast<const Roots*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
    if (store == nullptr) return CURLE_SSL_CERTPROBLEM;
    for (const X509Ptr& certificate : roots->certificates) {
        if (X509_STORE_add_cert(store, certificate.get()) == 1) continue;
        const unsigned long error = ERR_peek_last_error();
        // A root the system already trusts is fine.
        if (ERR_GET_LIB(error) == ERR_LIB_X509 && ERR_GET_REASON(error) == X509_R_CERT_ALREADY_IN_HASH_TABLE) continue;
        ERR_clear_error();
        return CURLE_SSL_CERTPROBLEM;
    }
    ERR_clear_error();
    return CURLE_OK;
}

TransportError transport_error(CURLcode code, const char* detail) {
    TransportError error;
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            error.kind = TransportError::Kind::Certificate;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            error.kind = TransportError::Kind::TimedOut;
            break;
        default:
            error.kind = TransportError::Kind::Other;
    }
    error.message = detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
    return error;
}

TransportError other_error(std::string message) { return TransportError{TransportError::Kind::Other, std::move(message)}; }

// One request on its own easy and multi handle: the multi interface lets the caller's thread
// drive the transfer a slice at a time, so the body is handed out as it arrives.
class Transfer final : public Response {
public:
    explicit Transfer(Request request) : request_(std::move(request)) { error_[0] = '\0'; }

    ~Transfer() override {
        if (multi_ && easy_) curl_multi_remove_handle(multi_.get(), easy_.get());
        easy_.reset();
        multi_.reset();
        if (request_.basic_auth) zero(request_.basic_auth->second);
    }

    std::expected<void, TransportError> start(const std::string& agent, std::chrono::milliseconds connect,
                                              std::chrono::milliseconds limit, const std::shared_ptr<const Roots>& roots) {
        roots_ = roots;
        easy_.reset(curl_easy_init());
        multi_.reset(curl_multi_init());
        if (!easy_ || !multi_) return std::unexpected(other_error("could not create an HTTP transfer"));
        CURL* easy = easy_.get();
        bool ok = true;
        auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
        set(CURLOPT_URL, request_.url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_FOLLOWLOCATION, 0L);
        // No proxy at all, also none from http_proxy, https_proxy or all_proxy: a variable left in
        // the environment must not reroute verified traffic or credentials.
        set(CURLOPT_PROXY, "");
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        // Each connection builds its own store (see add_roots).
        set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
        if (!roots->certificates.empty()) {
            set(CURLOPT_SSL_CTX_FUNCTION, &add_roots);
            set(CURLOPT_SSL_CTX_DATA, const_cast<Roots*>(roots.get()));
        }
        if (!agent.empty()) set(CURLOPT_USERAGENT, agent.c_str());
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::chrono::milliseconds::rep>(limit.count(), 1)));
        set(CURLOPT_ERRORBUFFER, error_);
        set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        set(CURLOPT_WRITEDATA, this);
        if (request_.method == "GET") {
            set(CURLOPT_HTTPGET, 1L);
        } else if (request_.method == "POST") {
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDS, request_.body.data());
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
        } else {
            return std::unexpected(other_error("unsupported HTTP method " + request_.method));
        }
        if (request_.basic_auth) {
            set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            set(CURLOPT_USERNAME, request_.basic_auth->first.c_str());
            set(CURLOPT_PASSWORD, request_.basic_auth->second.c_str());
        }
        curl_slist* list = nullptr;
        for (const Header& header : request_.headers) {
            curl_slist* grown = curl_slist_append(list, (header.name + ": " + header.value).c_str());
            if (grown == nullptr) {
                curl_slist_free_all(list);
                return std::unexpected(other_error("could not build the HTTP request headers"));
            }
            list = grown;
        }
        // Bodies are sent at once; waiting for "100 Continue" only adds a round trip.
        if (curl_slist* grown = curl_slist_append(list, "Expect:")) list = grown;
        header_list_.reset(list);
        set(CURLOPT_HTTPHEADER, list);
        if (!ok) return std::unexpected(other_error("could not configure the HTTP transfer"));
        if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
            return std::unexpected(other_error("could not start the HTTP transfer"));
        }
        // Run until the final response's header block is complete.
        while (!headers_done_ && !finished_) {
            pump();
        }
        if (!headers_done_) {
            if (result_ != CURLE_OK) return std::unexpected(transport_error(result_, error_));
            return std::unexpected(other_error("HTTP response without headers"));
        }
        return {};
    }

    int status() const override { return status_; }

    std::vector<std::string> header_values(std::string_view name) const override {
        std::vector<std::string> values;
        for (const Header& header : headers_) {
            if (equal_ignoring_case(header.name, name)) values.push_back(header.value);
        }
        return values;
    }

    std::expected<std::size_t, TransportError> read_body(std::span<char> buffer) override {
        if (buffer.empty()) return 0;
        while (true) {
            if (body_at_ < body_.size()) {
                const std::size_t count = std::min(buffer.size(), body_.size() - body_at_);
                std::memcpy(buffer.data(), body_.data() + body_at_, count);
                body_at_ += count;
                if (body_at_ == body_.size()) {
                    body_.clear();
                    body_at_ = 0;
                }
                return count;
            }
            if (finished_) {
                if (result_ != CURLE_OK) return std::unexpected(transport_error(result_, error_));
                return 0;
            }
            pump();
        }
    }

private:
    // One slice of the transfer: let libcurl work, collect a finished result, and wait for the
    // socket (or libcurl's next timer) when nothing new arrived.
    void pump() {
        const std::size_t had = body_.size();
        const bool had_headers = headers_done_;
        int running = 0;
        const CURLMcode code = curl_multi_perform(multi_.get(), &running);
        if (code != CURLM_OK) {
            finished_ = true;
            result_ = CURLE_RECV_ERROR;
            std::snprintf(error_, sizeof error_, "%s", curl_multi_strerror(code));
            return;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            if (message->msg == CURLMSG_DONE) {
                finished_ = true;
                result_ = message->data.result;
            }
        }
        if (finished_ || body_.size() != had || headers_done_ != had_headers) return;
        // The program is closing: a server that keeps silent must not hold it for the whole
        // time limit. Seen within one slice.
        if (job_stop_requested()) {
            finished_ = true;
            result_ = CURLE_ABORTED_BY_CALLBACK;
            std::snprintf(error_, sizeof error_, "%s", JOB_STOPPED_TEXT);
            return;
        }
        curl_multi_poll(multi_.get(), nullptr, 0, POLL_SLICE_MS, nullptr);
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // A new response block (after an interim 1xx answer): only the last one counts.
            self->headers_.clear();
            return line.size();
        }
        if (trim(line).empty()) {
            long code = 0;
            curl_easy_getinfo(self->easy_.get(), CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200) {
                self->status_ = static_cast<int>(code);
                self->headers_done_ = true;
            }
            return line.size();
        }
        if ((line.front() == ' ' || line.front() == '\t') && !self->headers_.empty()) {
            // An obsolete folded continuation of the previous header's value.
            self->headers_.back().value += ' ';
            self->headers_.back().value += trim(line);
            return line.size();
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return line.size();
        self->headers_.push_back(Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
        return line.size();
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        self->body_.append(data, size * count);
        return size * count;
    }

    Request request_;  // owns the POST body and the credentials libcurl points at
    std::shared_ptr<const Roots> roots_;
    MultiPtr multi_;
    EasyPtr easy_;
    SlistPtr header_list_;
    char error_[CURL_ERROR_SIZE];
    std::vector<Header> headers_;
    std::string body_;
    std::size_t body_at_ = 0;
    int status_ = 0;
    bool headers_done_ = false;
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
};

class CurlClient final : public Client {
public:
    CurlClient(std::string agent, std::chrono::milliseconds connect, std::chrono::milliseconds request,
               std::shared_ptr<const Roots> roots)
        : agent_(std::move(agent)), connect_(connect), request_(request), roots_(std::move(roots)) {}

    std::expected<std::unique_ptr<Response>, TransportError> send(Request request) override {
        const auto limit = std::min(request.time_limit, request_);
        auto transfer = std::make_unique<Transfer>(std::move(request));
        if (request.basic_auth) zero(request.basic_auth->second);
        if (auto started = transfer->start(agent_, connect_, limit, roots_); !started) {
            return std::unexpected(std::move(started).error());
        }
        return std::unique_ptr<Response>(std::move(transfer));
    }

private:
    std::string agent_;
    std::chrono::milliseconds connect_, request_;
    std::shared_ptr<const Roots> roots_;
};

}  // namespace

ClientBuilder& ClientBuilder::user_agent(std::string agent) {
    agent_ = std::move(agent);
    return *this;
}

ClientBuilder& ClientBuilder::connect_timeout(std::chrono::milliseconds limit) {
    connect_ = limit;
    return *this;
}

ClientBuilder& ClientBuilder::request_timeout(std::chrono::milliseconds limit) {
    request_ = limit;
    return *this;
}

ClientBuilder& ClientBuilder::add_root_certificate_pem(std::string pem) {
    roots_.push_back(std::move(pem));
    return *this;
}

std::expected<std::unique_ptr<Client>, std::string> ClientBuilder::build() const {
    if (!ensure_curl()) return std::unexpected("could not initialise libcurl");
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // The extra roots go through OpenSSL's SSL_CTX, which only an OpenSSL build hands out.
    if (info == nullptr || info->ssl_version == nullptr || !std::string_view(info->ssl_version).starts_with("OpenSSL")) {
        return std::unexpected("libcurl is not built with OpenSSL");
    }
    auto roots = std::make_shared<Roots>();
    for (const std::string& pem : roots_) {
        auto certificates = parse_certificates(pem);
        if (!certificates) return std::unexpected("invalid root certificate");
        if (certificates->empty()) return std::unexpected("root certificate text holds no certificate");
        for (X509Ptr& certificate : *certificates) roots->certificates.push_back(std::move(certificate));
    }
    return std::make_unique<CurlClient>(agent_, connect_, request_, std::move(roots));
}

ClientBuilder blocking_client() { return ClientBuilder{}; }

}  // namespace gc::net::http
