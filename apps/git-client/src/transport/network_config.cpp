/*
 * Keeps one borrowed configuration pointer per thread; each install saves the pointer it replaces
 * in its guard, so nested guards must end in reverse order.
 */
#include "transport/network_config.hpp"

namespace gc {
namespace {

thread_local git_config* current_context = nullptr;

}  // namespace

NetworkContextGuard::~NetworkContextGuard() { current_context = previous_; }

NetworkContextGuard install_network_context(git_config* config) {
    git_config* previous = current_context;
    current_context = config;
    return NetworkContextGuard(previous);
}

Result<ConfigPtr> network_config() {
    if (current_context == nullptr) return fail("network operation has no repository context");
    git_config* snapshot = nullptr;
    // A failure returns here, before ConfigPtr takes ownership.
    TRY(git_check(git_config_snapshot(&snapshot, current_context)));
    return ConfigPtr(snapshot);
}

}  // namespace gc
