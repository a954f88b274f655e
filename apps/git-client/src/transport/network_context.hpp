#pragma once
// The plumbing between libgit2 and this program's own transports: the start-up registration of
// the URL schemes they serve, and the per-thread network context from which a transport reads
// the configuration of the repository that the current fetch or push works on.

#include <git2.h>

#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/git_handles.hpp"

namespace gc {

// Registers the program's transports with libgit2. libgit2's list of transports is not locked,
// so this runs once, at start-up on the main thread before any other thread exists (the
// program's main, and the main of a test that fetches or pushes); a second call only answers the
// stored result.
Status register_transports();

// The stored result of that registration, for a fetch or push about to start. A registration
// that failed keeps failing with the same message (as a libgit2 error with that text), and so
// does one that never happened, so no fetch or push falls back to a transport the program did
// not choose.
Status ensure_transports();

// Restores the thread's previous network context when dropped.
class NetworkContextGuard {
public:
    explicit NetworkContextGuard(git_config* previous) : previous_(previous) {}
    NetworkContextGuard(const NetworkContextGuard&) = delete;
    NetworkContextGuard& operator=(const NetworkContextGuard&) = delete;
    ~NetworkContextGuard();

private:
    git_config* previous_;
};

// Makes `config` the calling thread's network context until the guard is dropped. The
// configuration is borrowed: it must outlive the guard. Fetch and push hold the guard exactly
// around libgit2's network call, during which libgit2 creates the transports.
[[nodiscard]] NetworkContextGuard install_network_context(git_config* config);

// A snapshot of the calling thread's network context, for a transport being created; the error
// "network operation has no repository context" outside a network operation.
Result<ConfigPtr> network_config();

}  // namespace gc
