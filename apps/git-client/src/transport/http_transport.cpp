// The smart-HTTP exchange: one HTTP request per service libgit2 asks for, sharing one operation
// record (credentials, deadline) between the reference listing and the request after it.

#include "transport/http_transport.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "common/curl_url.hpp"
#include "common/git_handles.hpp"

namespace gc {
namespace {

using Clock = std::chrono::steady_clock;

// Guards limits_value, which is read when an action starts and replaced by
// set_http_limits_for_testing.
std::mutex limits_mutex;
HttpLimits limits_value;

// Returns a copy, so one action and the stream it creates work with the same limits even if they
// are replaced meanwhile.
HttpLimits current_limits() {
    std::lock_guard lock(limits_mutex);
    return limits_value;
}

// Tab counts as allowed. Bytes from 0x80 up fail whether char is signed (they are negative, so
// below 0x20) or unsigned (above 0x7e). Empty text passes.
bool visible_ascii(std::string_view text) {
    for (char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

std::string_view trim_space(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Malformed escapes are copied through instead of failing: "%41" becomes "A" (4 * 16 + 1 = 65),
// while "100%" and "%4" stay as they are. A "+" is not turned into a space.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// What every request of one fetch or push shares. The password is wiped when the record goes.
struct HttpOperation {
    // Compared byte for byte with the URL of each later action, so one record cannot serve two
    // remotes.
    std::string remote_url;
    std::string base_url;  // scheme, host, port and path without user name or trailing "/"
    CredentialScope scope;
    // Fixed when the record is created. Requests and helper lookups both draw on this one budget,
    // and nothing extends it.
    Clock::time_point deadline;
    std::optional<std::string> username;
    // A user name taken from the URL is still percent-encoded and is decoded for the header.
    bool username_percent_encoded = false;
    // Empty until a lookup succeeds, so the first request goes out without an Authorization header
    // even when the URL names a user.
    std::optional<std::string> password;
    // Set at the first 401 and kept for the rest of the operation. A second 401, on the retry or
    // on a later request, is then a rejection and does not ask the helpers again.
    bool auth_tried = false;

    // Copying is deleted so that the record, and the password in it, has a single owner whose
    // destructor does the wiping.
    HttpOperation() = default;
    HttpOperation(const HttpOperation&) = delete;
    HttpOperation& operator=(const HttpOperation&) = delete;
    ~HttpOperation() {
        if (password) wipe(*password);
    }
};

// The subtransport's state, shared with its streams because libgit2 may free them in any order.
struct HttpShared {
    HttpClientSettings settings;
    std::vector<CredentialScope> scopes;
    CredentialLookup lookup;
    std::mutex mutex;  // guards `operation` and serialises the requests
    // Null until the first action succeeds in creating it; later actions and the streams' delayed
    // requests reuse it.
    std::unique_ptr<HttpOperation> operation;
};

// Attaches a libgit2 code, so that certificate and authentication failures can be told apart from
// plain transport errors.
Error coded_error(std::string message, int git_code) {
    Error error = make_error(std::move(message));
    error.git_code = git_code;
    return error;
}

// Checks the URL, finds its credential scope and fixes the deadline. The caller stores the record
// only on success, so after a failure the next action starts afresh.
Result<std::unique_ptr<HttpOperation>> start_operation(const HttpShared& shared, std::string_view url,
                                                       const HttpLimits& limits) {
    // The flag lets the parser accept schemes that libcurl does not support itself; the test below
    // is what limits them to http and https.
    const CurlUrlPtr parsed = parse_curl_url(url, CURLU_NON_SUPPORT_SCHEME);
    if (!parsed) return fail("invalid Git HTTP URL");
    const auto scheme = curl_url_part(parsed.get(), CURLUPART_SCHEME);
    const auto host = curl_url_part(parsed.get(), CURLUPART_HOST);
    // A query or fragment would end up in front of the service path appended to base_url, and a
    // password has to come from the lookup, so each of these is refused.
    if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty() ||
        curl_url_part(parsed.get(), CURLUPART_QUERY) || curl_url_part(parsed.get(), CURLUPART_FRAGMENT) ||
        curl_url_part(parsed.get(), CURLUPART_PASSWORD)) {
        return fail("Git HTTP requires an HTTP(S) URL without query, fragment, or embedded password");
    }
    const auto url_user = curl_url_part(parsed.get(), CURLUPART_USER);
    // Removes the user name from the parsed URL and then reads it back to confirm that it is gone.
    // The original is kept in url_user for the comparison with the scope.
    if (curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
        curl_url_part(parsed.get(), CURLUPART_USER)) {
        return fail("invalid Git HTTP username");
    }
    // Trailing slashes go because send_request appends "/info/refs" or "/" plus the program:
    // "/team/repo.git/" becomes "/team/repo.git". A bare "/" becomes empty.
    std::string path = curl_url_part(parsed.get(), CURLUPART_PATH).value_or("");
    while (!path.empty() && path.back() == '/') path.pop_back();
    const auto port = curl_url_part(parsed.get(), CURLUPART_PORT);

    auto operation = std::make_unique<HttpOperation>();
    operation->remote_url = std::string(url);
    operation->base_url = *scheme + "://" + *host + (port ? ":" + *port : "") + path;
    const CredentialScope* scope = nullptr;
    for (const CredentialScope& candidate : shared.scopes) {
        // Scopes are matched on the exact URL text, without normalising, and the first match wins.
        if (candidate.url == url) {
            scope = &candidate;
            break;
        }
    }
    if (scope == nullptr) return fail("Git HTTP remote has no matching credential scope");
    operation->scope = *scope;
    operation->username = scope->username;
    // True only if the scope's name is the URL's own, still encoded, text. A name from elsewhere
    // is sent literally, so a "%20" in it is not changed into a space.
    operation->username_percent_encoded = url_user && !url_user->empty() && scope->username == url_user;

    const Clock::time_point now = Clock::now();
    // Compares by subtraction because now + limits.operation could itself overflow the clock's
    // range.
    if (now > Clock::time_point::max() - limits.operation) return fail("Git HTTP deadline exceeds the clock range");
    operation->deadline = now + limits.operation;
    return operation;
}

// Looks at the first Content-Type value only and drops parameters:
// "application/x-git-upload-pack-result; charset=utf-8" matches on the part before ";". The
// comparison is case-sensitive.
Status check_content_type(const net::http::Response& response, std::string_view expected) {
    const std::vector<std::string> values = response.header_values("Content-Type");
    if (values.empty() || !visible_ascii(values.front())) {
        return fail("Git server did not return the expected smart HTTP content type");
    }
    std::string_view type = values.front();
    type = trim_space(type.substr(0, type.find(';')));
    if (type != expected) return fail("Git server did not return the expected smart HTTP content type");
    return ok();
}

// One smart-HTTP request of `service`, answering one Basic challenge per operation with the
// credential helpers. The body is consumed.
Result<std::unique_ptr<net::http::Response>> send_request(HttpShared& shared, HttpOperation& operation,
                                                              GitService service, std::string body,
                                                              const HttpLimits& limits) {
    // For a fetch listing this gives a GET of "/info/refs?service=git-upload-pack" expecting
    // "application/x-git-upload-pack-advertisement". The request after it is a POST to
    // "/git-upload-pack" expecting the "-result" type.
    const std::string program(service_program(service));
    const bool listing = is_listing(service);
    const std::string expected_type =
        "application/x-" + program + (listing ? "-advertisement" : "-result");

    // Runs at most twice: the only way back to the top is an answered 401, and auth_tried turns
    // the next one into an error.
    while (true) {
        net::http::Request request;
        request.method = listing ? "GET" : "POST";
        request.url = listing ? operation.base_url + "/info/refs?service=" + program
                              : operation.base_url + "/" + program;
        request.headers.push_back({"Accept", expected_type});
        if (!listing) request.headers.push_back({"Content-Type", "application/x-" + program + "-request"});

        const Clock::time_point now = Clock::now();
        if (now >= operation.deadline) return fail("Git HTTP operation timed out");
        // Rounded up so that a remainder under a millisecond becomes 1 ms and not a zero limit.
        // The request then gets the smaller of its own limit and what the operation has left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(operation.deadline - now);
        request.time_limit = std::min(limits.request, left);
        // The body is needed again only if a challenge can still be answered.
        request.body = operation.auth_tried ? std::move(body) : body;
        // Once a lookup has succeeded, later requests of the operation carry the credentials from
        // the start and need no new challenge.
        if (operation.username && operation.password) {
            request.basic_auth.emplace(
                operation.username_percent_encoded ? percent_decoded(*operation.username) : *operation.username,
                *operation.password);
        }
        auto sent = shared.settings.client->send(std::move(request));
        if (request.basic_auth) wipe(request.basic_auth->second);
        if (!sent) {
            switch (sent.error().kind) {
                case net::http::TransportError::Kind::Certificate:
                    return std::unexpected(coded_error("Git HTTPS certificate verification failed", GIT_ECERTIFICATE));
                case net::http::TransportError::Kind::TimedOut:
                    return fail("Git HTTP request timed out");
                case net::http::TransportError::Kind::Other:
                    return fail("Git HTTP request failed");
            }
        }
        std::unique_ptr<net::http::Response> response = std::move(*sent);
        const int status = response->status();

        if (status == 401) {
            if (operation.auth_tried) {
                return std::unexpected(
                    coded_error("authentication failed: Git server rejected the supplied credentials", GIT_EAUTH));
            }
            // Set before the header is examined, so a challenge without Basic also uses up the
            // operation's one attempt.
            operation.auth_tried = true;
            if (!offers_basic_challenge(response->header_values("WWW-Authenticate"))) {
                return fail("Git server did not offer supported HTTP Basic authentication");
            }
            // Releases the refused response before the lookup, which may take as long as its whole
            // budget.
            response.reset();
            const Clock::time_point asked = Clock::now();
            // The helpers get their own limit or the operation's remaining time, whichever is
            // shorter: with a 30 s limit and 5 s left they get 5 s. A deadline already passed
            // counts as zero, not as a negative duration.
            const auto budget = std::min<Clock::duration>(
                limits.helpers, std::max<Clock::duration>(operation.deadline - asked, Clock::duration::zero()));
            if (asked > Clock::time_point::max() - budget) return fail("credential deadline unavailable");
            auto credentials = shared.lookup(operation.scope, operation.username, asked + budget);
            if (!credentials) return std::unexpected(std::move(credentials).error());
            // Copied rather than moved: the answer wipes its own buffers when it goes.
            if (operation.username != credentials->username) operation.username_percent_encoded = false;
            // The helper's name replaces the earlier one, since the password belongs to it. If
            // both names are equal, the encoded flag keeps its value and the name is still decoded
            // for the header.
            operation.username = credentials->username;
            if (operation.password) wipe(*operation.password);
            operation.password = credentials->password;
            continue;
        }
        // Anything outside 2xx ends the request here, including a redirect that the client hands
        // back.
        if (status < 200 || status > 299) return fail(fmt::format("Git HTTP server returned status {}", status));
        TRY(check_content_type(*response, expected_type));
        return response;
    }
}

// Listing streams arrive with a response and are read-only. The others collect writes in memory
// and send them as one POST at the first non-empty read, after which further writes are refused.
class HttpStream final : public SmartStream {
public:
    HttpStream(std::shared_ptr<HttpShared> shared, GitService service, HttpLimits limits,
               std::unique_ptr<net::http::Response> response)
        : shared_(std::move(shared)), service_(service), limits_(limits), response_(std::move(response)) {}

    Result<std::size_t> read(std::span<char> buffer) override {
        // Returns before the send below, so an empty read does not trigger the request.
        if (buffer.empty()) return 0;
        if (!response_) {
            if (sent_) return fail("Git HTTP response missing");
            // Held for the send only; the body is read after the lock is released.
            std::lock_guard lock(shared_->mutex);
            if (!shared_->operation) return fail("Git HTTP state unavailable");
            // Set before sending, so a failed request is not repeated: the next read finds no
            // response and reports it missing.
            sent_ = true;
            std::string body = std::move(request_body_);
            request_body_ = std::string();
            response_ = TRY(send_request(*shared_, *shared_->operation, service_, std::move(body), limits_));
        }
        auto count = response_->read_body(buffer);
        if (!count) return fail("Git HTTP response read failed");
        // Checked before adding so that the running total cannot wrap and slip under the limit.
        if (*count > UINT64_MAX - bytes_read_) return fail("Git HTTP response too large");
        bytes_read_ += *count;
        if (bytes_read_ > limits_.response_body) return fail("Git HTTP response exceeds 2 GiB");
        return *count;
    }

    Status write(std::span<const char> buffer) override {
        if (buffer.empty()) return ok();
        if (sent_ || response_) return fail("Git HTTP request already sent");
        // The first test makes the subtraction in the second safe from wrapping, and no sum is
        // formed that could overflow.
        if (buffer.size() > limits_.request_body || request_body_.size() > limits_.request_body - buffer.size()) {
            return fail("Git HTTP upload exceeds 256 MiB");
        }
        request_body_.append(buffer.data(), buffer.size());
        return ok();
    }

private:
    std::shared_ptr<HttpShared> shared_;
    GitService service_;
    HttpLimits limits_;
    std::unique_ptr<net::http::Response> response_;
    std::string request_body_;
    bool sent_ = false;
    std::uint64_t bytes_read_ = 0;
};

class HttpSubtransport final : public SmartSubtransport {
public:
    explicit HttpSubtransport(std::shared_ptr<HttpShared> shared) : shared_(std::move(shared)) {}

    Result<std::unique_ptr<SmartStream>> action(std::string_view url, GitService service) override {
        // Held through a listing's whole exchange, helpers included, so requests sharing this
        // record run one at a time.
        std::lock_guard lock(shared_->mutex);
        const HttpLimits limits = current_limits();
        if (shared_->operation) {
            if (shared_->operation->remote_url != url) return fail("Git HTTP remote changed during an operation");
        } else {
            shared_->operation = TRY(start_operation(*shared_, url, limits));
        }
        std::unique_ptr<net::http::Response> response;
        // A listing is sent here, so its errors come out of action itself. For the other services
        // the response stays null and the stream sends later, once the body has been written.
        if (is_listing(service)) response = TRY(send_request(*shared_, *shared_->operation, service, {}, limits));
        return std::make_unique<HttpStream>(shared_, service, limits, std::move(response));
    }

    // Leaves the shared record in place, so credentials and deadline from the listing still apply
    // to an action that follows.
    Status close() override { return ok(); }

private:
    std::shared_ptr<HttpShared> shared_;
};

}  // namespace

// Affects later actions only: existing streams hold their own copy, and a running operation keeps
// its deadline.
void set_http_limits_for_testing(const HttpLimits& limits) {
    std::lock_guard lock(limits_mutex);
    limits_value = limits;
}

// Several challenges may share one header value, and their parameters are separated by commas too.
// Each piece is therefore tested for a leading scheme name: 'Digest realm="a, Basic b", Basic
// realm="c"' matches on its last piece, not on the quoted text.
bool offers_basic_challenge(const std::vector<std::string>& values) {
    for (const std::string& value : values) {
        if (!visible_ascii(value)) continue;
        // Items are split at commas outside quoted strings; inside quotes a backslash escapes.
        std::vector<std::string_view> items;
        std::size_t start = 0;
        bool quoted = false;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const char c = value[i];
            if (quoted && c == '\\') {
                // Skips the escaped character, so \" does not end the quoted string.
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                items.emplace_back(value.data() + start, i - start);
                start = i + 1;
            }
        }
        // The piece after the last comma. It is empty when the value ends in a comma, and the
        // length test below then skips it.
        items.emplace_back(value.data() + start, value.size() - std::min(start, value.size()));
        for (std::string_view item : items) {
            item = trim_space(item);
            const std::size_t end = item.find_first_of(" \t");
            const std::string_view scheme = item.substr(0, end);
            if (scheme.size() != 5) continue;
            bool basic = true;
            for (std::size_t k = 0; k < 5; ++k) {
                const char c = scheme[k];
                // Setting bit 0x20 lowers ASCII capitals, so "BASIC" and "Basic" both match.
                // Control characters, which the same bit could turn into other characters, were
                // ruled out by visible_ascii.
                basic = basic && ((c | 0x20) == "basic"[k]);
            }
            if (!basic) continue;
            // A bare "Basic" with nothing after it has an empty rest and counts as an offer.
            const std::string_view rest = end == std::string_view::npos ? std::string_view{} : trim_space(item.substr(end));
            // "Basic = x" is a parameter named Basic, not the scheme.
            if (!rest.starts_with('=')) return true;
        }
    }
    return false;
}

std::unique_ptr<SmartSubtransport> make_http_subtransport(HttpClientSettings settings,
                                                          std::vector<CredentialScope> scopes,
                                                          CredentialLookup lookup) {
    // The subtransport and each stream hold a reference; the last one released destroys the record
    // and with it wipes the password.
    auto shared = std::make_shared<HttpShared>();
    shared->settings = std::move(settings);
    shared->scopes = std::move(scopes);
    shared->lookup = std::move(lookup);
    return std::make_unique<HttpSubtransport>(std::move(shared));
}

}  // namespace gc
