#pragma once
// Repositories whose work tree cannot be read, as `git status` fails on them: each test that
// shows such a failure runs over the same cases.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace gc::test {

struct BrokenWorkTree {
    std::string name;
    // Breaks a repository with a.txt committed (and nothing else changed).
    std::function<void(const TempRepo&)> break_it;
    // What the reason names, as git names the cause.
    std::string reason;
};

// a.txt committed, then "one" edited to "two" at the same size; and a.txt under a clean filter
// that fails once the edit is made, so only a read that looks at its content fails.
//
// The committed files are dated an hour back and the index refreshed, so that no entry is racily
// clean: libgit2 1.5 leaks the path list of its racily-clean refresh when the diff inside it fails
// (fixed upstream after 1.5, libgit2 pull request 6884), and the leak checker would
// fail the case on that instead of on what it shows. The edit below is then found by its date.
inline void commit_a_file(const TempRepo& repo) {
    repo.write(".gitattributes", "*.txt filter=broken\n");
    repo.write("a.txt", "one\n");
    repo.commit_all("one");
    const auto earlier = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : {".gitattributes", "a.txt"}) std::filesystem::last_write_time(repo.path() / name, earlier);
    repo.git({"update-index", "--refresh"});
}

inline std::vector<BrokenWorkTree> broken_work_trees() {
    return {
        {"a required clean filter that fails",
         [](const TempRepo& repo) {
             repo.git({"config", "filter.broken.clean", "exit 1"});
             repo.git({"config", "filter.broken.required", "true"});
             repo.write("a.txt", "two\n");
         },
         "filter broken: clean a.txt"},
        {"an index file cut short",
         [](const TempRepo& repo) { repo.write(".git/index", "garbage\n"); },
         "index: index file smaller than expected"},
        {"an index file of another format",
         [](const TempRepo& repo) { repo.write(".git/index", std::string(64, 'x')); },
         "index: bad signature 0x78787878"},
        {"an index that is a directory",
         [](const TempRepo& repo) {
             std::filesystem::remove(repo.path() / ".git" / "index");
             std::filesystem::create_directory(repo.path() / ".git" / "index");
         },
         "index: unable to read the index file: Is a directory"},
    };
}

// Puts back what break_it broke: no filter, and an index read from HEAD.
inline void repair(const TempRepo& repo) {
    repo.try_git({"config", "--unset", "filter.broken.clean"});
    repo.try_git({"config", "--unset", "filter.broken.required"});
    std::filesystem::remove_all(repo.path() / ".git" / "index");
    repo.git({"read-tree", "HEAD"});
}

}  // namespace gc::test
