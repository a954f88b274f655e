// The program's transports registered before the test's main runs, as the program's own main
// registers them before any thread exists.

#include <cstdio>

#include "transport/network_context.hpp"

namespace {

const bool transports_registered = [] {
    const gc::Status registered = gc::register_transports();
    if (!registered) std::fprintf(stderr, "transports: %s\n", gc::full_text(registered.error()).c_str());
    return registered.has_value();
}();

}  // namespace
