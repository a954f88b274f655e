// Sparse checkouts and the skip-worktree and assume-unchanged flags: operations leave flagged
// entries and the paths a sparse checkout leaves out as git leaves them, checked against the
// git CLI on twin repositories.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "operations/branches.hpp"
#include "operations/index_operations.hpp"
#include "repo_corpus.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TempRepo;

// The index with its flags ("S" skip-worktree, lower case assume-unchanged) and every file of
// the work tree: what must agree with git after the same operation.
std::string observable(const fs::path& repo) {
    std::string text = test::run_command({"git", "ls-files", "-v", "-s"}, repo).out;
    for (const auto& item : fs::recursive_directory_iterator(repo)) {
        const fs::path relative = fs::relative(item.path(), repo);
        if (*relative.begin() == ".git") continue;
        if (item.is_regular_file()) text += relative.string() + ": " + test::read_all(item.path());
    }
    return text;
}

struct Row {
    std::string name;
    test::corpus::Generator make;
    std::function<void(const fs::path&)> prepare;  // run in both twins before the operation
    std::function<Status(const fs::path&)> ours;
    std::vector<std::string> git;
    // Set where the program refuses on purpose: libgit2 1.5 cannot keep a checkout sparse (it
    // would write new paths the patterns leave out), so the refusal must leave everything as it was.
    std::string refusal = {};
};

TEST(IndexFlags, OperationsLeaveFlaggedAndSparsePathsAsGitDoes) {
    const auto nothing = [](const fs::path&) {};
    const auto side_branch_changing_out = [](const fs::path& repo) {
        // A branch that changes a path outside the sparse checkout and one inside it.
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"git", "stash", "-q"},
                 {"git", "checkout", "-q", "-b", "side"},
                 {"git", "update-index", "--no-skip-worktree", "out/c.txt"},
             }) {
            test::run_command(args, repo);
        }
        test::write_all(repo / "out" / "c.txt", "c on side\n");
        test::write_all(repo / "in" / "b.txt", "b on side\n");
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"git", "add", "out/c.txt", "in/b.txt"},
                 {"git", "commit", "-q", "-m", "side"},
                 {"git", "checkout", "-q", "main"},
                 {"git", "sparse-checkout", "reapply"},
             }) {
            test::run_command(args, repo);
        }
    };
    const std::vector<Row> rows = {
        {"flags: stage all", test::corpus::index_flags, nothing, [](const auto& p) { return stage_all(p); },
         {"git", "add", "-A"}},
        {"flags: unstage all", test::corpus::index_flags,
         [](const fs::path& repo) { test::run_command({"git", "add", "normal.txt"}, repo); },
         [](const auto& p) { return unstage_all(p); }, {"git", "restore", "--staged", ":/"}},
        {"flags: stage one file", test::corpus::index_flags, nothing,
         [](const auto& p) { return stage_file(p, "normal.txt"); }, {"git", "add", "normal.txt"}},
        {"sparse: stage all", test::corpus::sparse_by_hand, nothing, [](const auto& p) { return stage_all(p); },
         {"git", "add", "-A"}},
        {"sparse: check out a branch that changes a path left out", test::corpus::sparse_by_hand,
         side_branch_changing_out, [](const auto& p) { return checkout_branch(p, "side"); },
         {"git", "checkout", "-q", "side"},
         "cannot check out side: the work tree is a sparse checkout (core.sparseCheckout), which this program cannot "
         "keep sparse"},
    };
    for (const Row& row : rows) {
        TempDir ours_root;
        TempDir git_root;
        const fs::path ours = row.make(ours_root.path()).path;
        const fs::path theirs = row.make(git_root.path()).path;
        row.prepare(ours);
        row.prepare(theirs);
        ASSERT_EQ(observable(ours), observable(theirs)) << row.name << ": the twins start equal";

        const std::string before = observable(ours);
        const Status result = row.ours(ours);
        if (!row.refusal.empty()) {
            ASSERT_FALSE(result) << row.name;
            EXPECT_EQ(error_text(result.error()), row.refusal) << row.name;
            EXPECT_EQ(observable(ours), before) << row.name;
            continue;
        }
        const auto git = test::run_command(row.git, theirs);

        ASSERT_TRUE(result) << row.name << ": " << full_text(result.error());
        ASSERT_EQ(git.status, 0) << row.name << ": " << git.err;
        EXPECT_EQ(observable(ours), observable(theirs)) << row.name;
        EXPECT_EQ(test::run_command({"git", "status", "--porcelain"}, ours).out,
                  test::run_command({"git", "status", "--porcelain"}, theirs).out)
            << row.name;
        EXPECT_EQ(test::run_command({"git", "fsck", "--strict"}, ours).status, 0) << row.name;
    }
}

}  // namespace
}  // namespace gc
