#pragma once
// A hermetic environment for code that runs git and libgit2 against throwaway repositories
// (tests and benchmarks), and a child-process runner for the git CLI.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gc::test {

struct CommandResult {
    int status = -1;  // exit code, or 128 + signal number
    std::string out;
    std::string err;
};

// Points HOME and the git/libgit2 configuration search paths at `home` (system and global
// configuration switched off), pins locale and time zone, and clears the variables that would
// redirect git. Call before any libgit2 call reads its search paths.
void make_hermetic(const std::filesystem::path& home);

// Runs argv (no shell) in `cwd`, feeding `input` to its standard input while draining both
// output streams, so multi-megabyte streams in either direction cannot deadlock.
CommandResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                          std::string_view input = {});

}  // namespace gc::test
