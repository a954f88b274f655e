// A repository whose HEAD commit cannot be read (its loose object truncated to nothing, as a
// crash or a full disk leaves it): git refuses to show or change anything that needs that commit,
// and so does the program, naming the object, where it used to take the branch for unborn. An
// unborn branch is still "no commit yet".

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "operations/branches.hpp"
#include "operations/commit.hpp"
#include "operations/index_operations.hpp"
#include "operations/stash.hpp"
#include "operations/tags.hpp"
#include "repository/discovery.hpp"
#include "repository/head.hpp"
#include "repository/snapshot.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using test::TempRepo;

// stash@{0} and a branch `other` at the first commit; HEAD (main) at a second commit whose
// object is then emptied; a change to a.txt staged on top of it.
struct DamagedHead {
    TempRepo repo;
    std::string head;

    DamagedHead() {
        repo.write("a.txt", "one\n");
        repo.commit_all("one");
        repo.git({"branch", "other"});
        repo.write("a.txt", "stashed\n");
        repo.git({"stash", "push", "-q"});
        repo.write("a.txt", "two\n");
        head = repo.commit_all("two");
        repo.write("a.txt", "three, staged\n");
        repo.git({"add", "a.txt"});
        const std::filesystem::path object = repo.path() / ".git" / "objects" / head.substr(0, 2) / head.substr(2);
        std::filesystem::permissions(object, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        std::filesystem::resize_file(object, 0);
    }

    // Everything an operation could change: HEAD, every reference and its log, the index, the
    // work tree's file and the stash list.
    std::string state() const {
        const std::filesystem::path git_dir = repo.path() / ".git";
        std::string text = test::read_all(git_dir / "HEAD");
        text += repo.git({"for-each-ref", "--format=%(objectname) %(refname)"});
        text += test::read_all(git_dir / "index");
        text += test::read_all(git_dir / "logs" / "HEAD");
        text += test::read_all(git_dir / "logs" / "refs" / "heads" / "main");
        text += test::read_all(git_dir / "logs" / "refs" / "stash");
        text += repo.read("a.txt");
        return text;
    }

    // What every refusal begins with.
    std::string named() const { return "cannot read HEAD's commit " + head + ": "; }
};

TEST(DamagedHead, GitItselfRefusesTheFixture) {
    DamagedHead damaged;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"log"}, {"status"}}) {
        std::vector<std::string> argv{"git"};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_NE(test::run_command(argv, damaged.repo.path()).status, 0) << args[0];
    }
}

TEST(DamagedHead, EveryReadFailsNamingTheObject) {
    DamagedHead damaged;
    for (const SnapshotParts parts : {ALL_SNAPSHOT_PARTS, SnapshotParts{WORK_PART}, SnapshotParts{HISTORY_PART},
                                      SnapshotParts{REFS_PART}}) {
        const auto loaded = load_snapshot_parts(damaged.repo.path(), parts);
        ASSERT_FALSE(loaded) << int(parts) << ": an empty history is not what the repository holds";
        EXPECT_TRUE(error_text(loaded.error()).starts_with(damaged.named())) << error_text(loaded.error());
    }
}

TEST(DamagedHead, PeeledHeadTellsUnbornFromUnreadable) {
    TempRepo unborn;
    {
        const auto repository = open_repository(unborn.path());
        ASSERT_TRUE(repository);
        const auto head = peeled_head(repository->get(), GIT_OBJECT_COMMIT);
        ASSERT_TRUE(head) << full_text(head.error());
        EXPECT_FALSE(head->has_value()) << "an unborn branch has no commit yet";
    }
    DamagedHead damaged;
    const auto repository = open_repository(damaged.repo.path());
    ASSERT_TRUE(repository);
    for (const git_object_t type : {GIT_OBJECT_COMMIT, GIT_OBJECT_TREE}) {
        const auto head = peeled_head(repository->get(), type);
        ASSERT_FALSE(head) << type;
        EXPECT_TRUE(error_text(head.error()).starts_with(damaged.named())) << error_text(head.error());
    }
    // A tree that cannot be read is named as the tree of HEAD's commit.
    TempRepo tree_damaged;
    tree_damaged.write("a.txt", "a\n");
    const std::string commit = tree_damaged.commit_all("a");
    const std::string tree = test::chomp(tree_damaged.git({"rev-parse", "HEAD^{tree}"}));
    const std::filesystem::path object = tree_damaged.path() / ".git" / "objects" / tree.substr(0, 2) / tree.substr(2);
    std::filesystem::permissions(object, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::filesystem::resize_file(object, 0);
    const auto opened = open_repository(tree_damaged.path());
    ASSERT_TRUE(opened);
    const auto head = peeled_head(opened->get(), GIT_OBJECT_TREE);
    ASSERT_FALSE(head);
    EXPECT_TRUE(error_text(head.error()).starts_with("cannot read the tree of HEAD's commit " + commit + ": "))
        << error_text(head.error());
}

Status status_of(const auto& result) {
    if (!result) return std::unexpected(result.error());
    return ok();
}

// Each write that needs HEAD's commit is refused with the object named and changes nothing, as
// git refuses the same command on a copy of the repository.
TEST(DamagedHead, EveryWriteThatNeedsHeadIsRefusedAndChangesNothing) {
    struct Case {
        std::string name;
        std::vector<std::string> git;
        std::function<Status(const std::filesystem::path&)> run;
    };
    using Path = const std::filesystem::path&;
    const std::vector<Case> cases = {
        {"commit", {"commit", "-q", "-m", "x"}, [](Path path) { return status_of(commit_staged(path, "x")); }},
        {"amend", {"commit", "-q", "--amend", "-m", "y"}, [](Path path) { return status_of(amend_commit(path, "y")); }},
        {"undo the last commit", {"reset", "-q", "--soft", "HEAD~1"}, [](Path path) { return undo_commit(path); }},
        {"create a branch", {"checkout", "-q", "-b", "new"}, [](Path path) { return create_branch(path, "new"); }},
        {"create a tag", {"tag", "t"}, [](Path path) { return create_tag(path, "t"); }},
        {"stash", {"stash", "push", "-q"}, [](Path path) { return save_stash(path, ""); }},
        {"apply a stash", {"stash", "apply", "-q"}, [](Path path) { return apply_stash(path, 0); }},
        {"pop a stash", {"stash", "pop", "-q"}, [](Path path) { return pop_stash(path, 0); }},
        {"check out a branch", {"checkout", "-q", "other"}, [](Path path) { return checkout_branch(path, "other"); }},
        {"unstage a file", {"reset", "-q", "--", "a.txt"}, [](Path path) { return unstage_file(path, "a.txt"); }},
        {"unstage everything", {"reset", "-q"}, [](Path path) { return unstage_all(path); }},
    };
    for (const Case& c : cases) {
        DamagedHead damaged;
        test::TempDir twin_root;
        const std::filesystem::path twin = twin_root.path() / "twin";
        const auto copied = test::run_command({"cp", "-a", damaged.repo.path().string(), twin.string()}, twin_root.path());
        ASSERT_EQ(copied.status, 0) << copied.err;
        std::vector<std::string> argv{"git"};
        argv.insert(argv.end(), c.git.begin(), c.git.end());
        EXPECT_NE(test::run_command(argv, twin).status, 0) << c.name << ": git refuses it too";

        const std::string before = damaged.state();
        const Status result = c.run(damaged.repo.path());
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(error_text(result.error()).starts_with(damaged.named()))
            << c.name << ": " << error_text(result.error());
        EXPECT_EQ(damaged.state(), before) << c.name;
    }
}

}  // namespace
}  // namespace gc
