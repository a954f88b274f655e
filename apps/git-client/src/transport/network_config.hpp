#pragma once
// The per-thread network context: the configuration of the repository that the current fetch or
// push works on, from which a transport reads its settings when libgit2 creates it. Kept per
// thread because libgit2 hands a transport factory nothing of the operation that called it.

#include <git2.h>

#include "common/error.hpp"
#include "common/git_handles.hpp"

namespace gc {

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
