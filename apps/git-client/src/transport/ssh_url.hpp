#pragma once
// Remote URLs of the SSH transport: the URL form (ssh://, git+ssh://, ssh+git://) and the
// scp-like form (user@host:path), turned into where to connect and the exact remote command.
// Everything unsafe is refused here, before any connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "transport/git_service.hpp"

namespace gc {

struct SshTarget {
    std::string host;  // without brackets; not empty
    std::uint16_t port = 22;
    std::string username;  // not empty
    std::string path;      // as sent to the server; not empty, never begins with "-"
    std::string command;   // PROGRAM '<path quoted>'
    bool operator==(const SshTarget&) const = default;
};

// git reads "<transport>::<address>" (the transport a letter, then letters, digits, "+", "-" or
// ".") as a job for the remote helper git-remote-<transport>, before any other form; this program
// runs no remote helper, and ext:: would run a command the URL names. Such a URL gets a refusal
// that says so, here and before any transport is chosen; absent for every other URL.
std::optional<std::string> remote_helper_refusal(std::string_view url);

// `default_username` is the configuration's credential.username, which wins over USER and
// USERNAME even when empty. Errors are this layer's messages without the "SSH: " prefix.
Result<SshTarget> parse_ssh_target(std::string_view url, GitService service,
                                   const std::optional<std::string>& default_username);

// %XX escapes of the URL form's user name and path; the result must be UTF-8.
Result<std::string> percent_decode_ssh(std::string_view text);

// Every "'" becomes '\'' ; the caller adds the enclosing quotes.
std::string shell_single_quote(std::string_view text);

}  // namespace gc
