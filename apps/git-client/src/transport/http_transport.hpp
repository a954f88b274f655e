#pragma once
// The smart-HTTP transport: the client built from the repository's configuration, and the
// subtransport that turns each service libgit2 asks for into one HTTP exchange, answering one
// Basic challenge with the credential helpers.

#include <git2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "net/http_client.hpp"
#include "transport/credential_helpers.hpp"
#include "transport/smart_stream.hpp"

namespace gc {

struct HttpClientSettings {
    std::shared_ptr<net::http::Client> client;
    std::vector<std::string> extra_roots;  // PEM of each certificate of the configured bundle
};

// From http.sslVerify and http.sslCAInfo of `config`.
Result<HttpClientSettings> build_http_client(git_config* config);

using CredentialLookup = std::function<Result<SecretCredentials>(
    const CredentialScope& scope, const std::optional<std::string>& username,
    std::chrono::steady_clock::time_point deadline)>;

// The subtransport of one libgit2 transport instance; `lookup` answers a Basic challenge (the
// program passes run_credential_helpers).
std::unique_ptr<SmartSubtransport> make_http_subtransport(HttpClientSettings settings,
                                                          std::vector<CredentialScope> scopes,
                                                          CredentialLookup lookup);

// Time limits; tests shorten them, the program never changes them.
struct HttpLimits {
    std::chrono::milliseconds operation{180'000};
    std::chrono::milliseconds request{60'000};
    std::chrono::milliseconds helpers{5'000};
    std::size_t request_body = 268'435'456;
    std::size_t response_body = 2'147'483'648ULL;
};
void set_http_limits_for_testing(const HttpLimits& limits);

// Whether any of the WWW-Authenticate values offers the Basic scheme; exposed for tests.
bool offers_basic_challenge(const std::vector<std::string>& values);

}  // namespace gc
