#pragma once
// The plumbing between libgit2 and this program's own transports: the one-time registration of
// the URL schemes they serve. The transports read their repository's configuration from the
// per-thread network context (network_config.hpp), which registration does not need.

#include <git2.h>

#include "common/error.hpp"

namespace gc {

// Registers the program's transports with libgit2 the first time it is called in the process;
// afterwards only answers the stored result. A registration that failed keeps failing with the
// same message (as a libgit2 error with that text), so no fetch or push falls back to a transport
// the program did not choose.
Status ensure_transports();

}  // namespace gc
