// Until the window lands, the program prints what it read of the repository, so that a run
// shows the read model working on a real repository.

#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "repository/snapshot.hpp"

int main(int argc, char** argv) {
    const std::filesystem::path start = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::current_path();
    auto loaded = gc::load_snapshot(start);
    if (!loaded) {
        fmt::print(stderr, "No git repository at {}\n", start.string());
        return 1;
    }
    const gc::RepoSnapshot& snapshot = loaded->first;
    fmt::print("{} on {}\n", snapshot.name.empty() ? snapshot.head_label : snapshot.name, snapshot.head_label);
    fmt::print("{} staged, {} unstaged, {} untracked\n", snapshot.staged.size(), snapshot.unstaged.size(),
               snapshot.untracked.size());
    for (const auto* list : {&snapshot.staged, &snapshot.unstaged, &snapshot.untracked}) {
        for (const auto& entry : *list) {
            fmt::print("  {} {} (+{} -{})\n", gc::status_letter(entry.kind), entry.path, entry.additions,
                       entry.deletions);
        }
    }
    fmt::print("{} commits in the history window, {} lanes\n", snapshot.commits.size(), snapshot.graph_width);
    for (size_t i = 0; i < snapshot.commits.size() && i < 5; ++i) {
        const auto& commit = snapshot.commits[i];
        fmt::print("  {} {} ({}, {})\n", commit.id.substr(0, 7), commit.summary, commit.author_name,
                   commit.relative_time);
    }
    fmt::print("{} branches, {} tags, {} stashes, {} remotes\n", snapshot.branches.size(), snapshot.tags.size(),
               snapshot.stashes.size(), snapshot.remotes.size());
    fmt::print("The window arrives later; run the tests with scripts/test.sh\n");
    return 0;
}
