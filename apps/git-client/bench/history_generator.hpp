#pragma once
// Long histories for the benchmarks of the history window: hundreds of thousands of commits on
// a main line and a few long-lived branches merged into it regularly, all of one small tree.
// git fast-import makes them in seconds; they are cached between runs.

#include <cstddef>
#include <filesystem>

namespace gc::bench {

// A repository with a work tree of `commits` commits (counting merges), generated under
// `cache_root` unless a complete one of the current generator version is there already, with a
// commit-graph covering every commit when `with_commit_graph` (written by
// `git commit-graph write --reachable`) and none otherwise. Branches: main (checked out),
// develop, release and topic/long; remote-tracking origin/main and origin/develop a little
// behind. Stops the program with git's message when git fails.
std::filesystem::path ensure_long_history_repo(const std::filesystem::path& cache_root, size_t commits,
                                               bool with_commit_graph);

}  // namespace gc::bench
