#pragma once
// One SSH connection for one remote git command: TCP connect, handshake, host trust from
// ~/.ssh/known_hosts only, authentication through the SSH agent only, an exec channel, and the
// reads and writes libgit2's stream makes on it. Nothing ever prompts.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "transport/ssh_url.hpp"

namespace gc {

// Thread-safe: every call locks the session's own mutex.
class SshSession;

// Opens the connection and starts target.command on it, all within the connect limit
// ("SSH connection or authentication timed out"). Errors are this layer's messages without the
// "SSH: " prefix.
Result<std::shared_ptr<SshSession>> open_session(const SshTarget& target);

// Hands over received bytes, waiting for channel data (read limit, "SSH read timed out") when
// none are pending. 0 at the end of the channel, which also marks the session ended. Fails with
// "remote Git command exited with status {}" or "remote rejected or terminated the Git command".
Result<std::size_t> read_session(SshSession& session, std::span<char> buffer);

// Sends the whole buffer (write limit, "SSH write timed out"); "SSH session is closed" once the
// channel has ended.
Status write_session(SshSession& session, std::span<const char> buffer);

// Sends end-of-file and disconnects ("Git operation finished"), at most once and within the
// close limit; every failure is ignored.
void close_session(SshSession& session);

// Time limits; tests shorten them, the program never changes them.
struct SshLimits {
    std::chrono::milliseconds connect{30'000};
    std::chrono::milliseconds read{60'000};
    std::chrono::milliseconds write{60'000};
    std::chrono::milliseconds close{2'000};
};
void set_ssh_limits_for_testing(const SshLimits& limits);

}  // namespace gc
