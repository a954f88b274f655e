#pragma once
// The user's git credential helpers, asked for a user name and password after an HTTP Basic
// challenge: which helpers apply to a URL, how a helper entry becomes a command, and the bounded
// exchange with them. Only "get" is ever sent; nothing is stored back; secrets are wiped.

#include <git2.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace gc {

struct CredentialScope {
    std::string url;  // the remote URL exactly as libgit2 reports it
    std::vector<std::string> helpers;
    std::string protocol;  // "http" or "https"
    std::string host;      // with ":port" when not the scheme's default
    std::optional<std::string> path;
    std::optional<std::string> username;
};

// A user name and password whose memory is zeroed when the object goes.
struct SecretCredentials {
    std::string username;
    std::string password;
    SecretCredentials() = default;
    SecretCredentials(std::string user, std::string secret);
    SecretCredentials(SecretCredentials&& other) noexcept;
    SecretCredentials& operator=(SecretCredentials&& other) noexcept;
    SecretCredentials(const SecretCredentials&) = delete;
    SecretCredentials& operator=(const SecretCredentials&) = delete;
    ~SecretCredentials();
};

// Overwrites a string's bytes with zeros (and empties it) in a way the compiler keeps.
void wipe(std::string& text);

// Scopes for the remote's URL and push URL (when set), each only when it is an http(s) URL.
Result<std::vector<CredentialScope>> build_credential_scopes(git_config* config, std::string_view url,
                                                             const std::optional<std::string>& push_url);

// Asks the scope's helpers in order until one gives both a user name and a password.
Result<SecretCredentials> run_credential_helpers(const CredentialScope& scope,
                                                 const std::optional<std::string>& username,
                                                 std::chrono::steady_clock::time_point deadline);

// How one helper entry is run; exposed for tests. `shell_command` is run as sh -c "<it> get";
// `direct` (program then arguments, without "get") only when sh does not exist.
struct HelperCommand {
    std::string shell_command;
    std::vector<std::string> direct;   // empty for "!" snippets, which have no direct form
    bool needs_shell = false;          // the shell command has characters only a shell handles
    bool operator==(const HelperCommand&) const = default;
};
Result<HelperCommand> helper_command(std::string_view entry);

}  // namespace gc
