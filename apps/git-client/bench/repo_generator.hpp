#pragma once
// A large, deterministic repository for the benchmarks: tens of thousands of files, tens of
// thousands of commits with regular merges, branches, both kinds of tags, remote-tracking
// branches with upstreams, stashes, an ignored build directory and a dirty work tree with
// staged, unstaged, untracked, deleted and renamed files.

#include <cstddef>
#include <filesystem>

namespace gc::bench {

struct RepoShape {
    size_t directories = 2000;
    size_t files_per_directory = 25;
    size_t commits = 20000;
    size_t merge_every = 50;

    // Everything but the merge period scaled by `factor` (for quick trial runs).
    static RepoShape scaled(double factor);
};

struct BenchRepo {
    std::filesystem::path workdir;
    double generation_seconds = 0;  // as measured when it was generated
    bool generated_now = false;
};

// Generates the repository under `cache_root` unless a complete one of the current generator
// version and shape is already there, and returns it.
BenchRepo ensure_bench_repo(const std::filesystem::path& cache_root, const RepoShape& shape);

}  // namespace gc::bench
