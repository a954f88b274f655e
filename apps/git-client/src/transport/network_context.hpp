#pragma once
// The plumbing between libgit2 and this program's own transports: the start-up registration of
// the URL schemes they serve. The transports read their repository's configuration from the
// per-thread network context (network_config.hpp), which registration does not need.

#include <git2.h>

#include "common/error.hpp"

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

}  // namespace gc
