#pragma once
// Fetch, fast-forward pull and push of the current branch. Each opens its own repository handle
// from a path, so they can run on the remote worker's thread while the UI thread keeps its own.
// Failures are error chains whose whole text reads well in one line: "git fetch origin: …".

#include <git2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "operations/hooks.hpp"

namespace gc {

// The remote to use: the requested one when the repository has it ("no remote named {}"
// otherwise); without a request "origin", else the first of libgit2's byte-ordered list, else
// "no remotes configured".
Result<std::string> choose_remote(git_repository* repository, const std::optional<std::string>& requested);

// Fetches the chosen remote's configured refspecs; answers the remote's name.
Result<std::string> fetch_remote(const std::filesystem::path& repository_path, const std::optional<std::string>& remote);

// Fetches, then fast-forwards the current branch to its upstream. Never merges: a diverged
// branch fails and stays where it was, as does a branch whose work tree is in the way.
Status pull_current_branch(const std::filesystem::path& repository_path, const std::optional<std::string>& remote);

// Pushes refs/heads/<branch> to the same name on the chosen remote, never forced. The pre-push
// hook runs once the remote's references are known, before anything is sent; its failure stops
// the push with "pre-push hook failed: …".
Status push_current_branch(const std::filesystem::path& repository_path, const std::optional<std::string>& remote,
                           HookControl* hooks = nullptr);

// A user name and password for a URL, as the user's credential helpers give them.
struct PasswordCredential {
    std::string username;
    std::string password;
};
// Asks the credential helpers for a URL and the user name libgit2 passed (may be empty).
using PasswordLookup = std::function<std::optional<PasswordCredential>(const std::string& url,
                                                                           const std::string& username)>;

// What libgit2's credential callback works from during one fetch or push.
struct CredentialRequest {
    git_config* config = nullptr;  // borrowed: credential.username
    PasswordLookup helpers;      // empty: no helper answers
    // Each kind is answered at most once per operation, so a refused credential is not offered
    // again and again.
    bool tried_password = false;
    bool tried_agent = false;
    bool tried_username = false;
    bool tried_default = false;
};

// libgit2's credential callback; its payload is a CredentialRequest. Answers, in this order among
// the kinds allowed: a password from the helpers, the SSH agent for the user name libgit2
// passed, a user name alone, the default credentials; then fails with "authentication failed:
// configure a Git credential helper or SSH agent".
int acquire_credential(git_credential** out, const char* url, const char* username_from_url,
                       unsigned int allowed_types, void* payload);

}  // namespace gc
