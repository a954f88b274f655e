// Operations in the middle of a merge, cherry-pick, revert or rebase, and branches held by
// other worktrees: each does what git does there, or refuses and changes nothing.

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
#include "repository/discovery.hpp"
#include "repository/repo_state.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using test::TempDir;
using test::TempRepo;

using test::chomp;

// Everything a refusal must leave as it was.
std::string fingerprint(const TempRepo& repo) {
    // Each part catches what the others miss: the status covers HEAD, branch and changed paths,
    // for-each-ref the branch tips, ls-files --stage the conflict entries in the index, and the
    // content of a.txt a rewrite that leaves the file listed as modified just as before.
    return repo.git({"status", "--porcelain=v2", "--branch"}) + repo.git({"for-each-ref"}) +
           repo.git({"ls-files", "--stage"}) + repo.git({"stash", "list"}) + repo.read("a.txt");
}

// main and other both change a.txt (and other also adds b.txt), so merging other conflicts.
struct Diverged {
    TempRepo repo;
    // Commit ids of the tips of main and other, for checking parents, labels and branch positions
    // later.
    std::string ours;
    std::string theirs;
    Diverged() {
        repo.write("a.txt", "base\n");
        repo.commit_all("base");
        repo.git({"checkout", "-q", "-b", "other"});
        repo.write("a.txt", "theirs\n");
        repo.write("b.txt", "b\n");
        theirs = repo.commit_all("theirs");
        // Back to main before the second edit, so that the two commits are siblings on "base". The
        // fixture ends on main with a clean work tree and without b.txt.
        repo.git({"checkout", "-q", "main"});
        repo.write("a.txt", "ours\n");
        ours = repo.commit_all("ours");
    }
};

TEST(StateInProgress, ResolvedMergeCommitsWithBothParentsAndMergeMessageAsGitDoes) {
    Diverged fixture;
    const TempRepo& repo = fixture.repo;
    // A conflicting merge exits with a nonzero status. Checking for that makes sure that the test
    // really starts in the middle of a merge.
    EXPECT_NE(repo.try_git({"merge", "-q", "other"}).status, 0);
    {
        // The repository handle lives only inside this block, so it is closed before commit_staged
        // works on the same repository by path.
        const auto opened = open_repository(repo.path());
        ASSERT_TRUE(opened);
        const InProgress state = read_in_progress(opened->get());
        EXPECT_EQ(state.kind, InProgressKind::Merge);
        EXPECT_EQ(state.label, "Merging other");
        EXPECT_EQ(state.conflicts, std::vector<std::string>{"a.txt"});
    }
    repo.write("a.txt", "resolved\n");
    // Adding the file replaces its conflict entries in the index with a single ordinary one, which
    // is what marks it as resolved.
    repo.git({"add", "a.txt"});

    // The empty message is intended: during a merge the text then comes from the message git
    // prepared in MERGE_MSG.
    const auto id = commit_staged(repo.path(), "");

    ASSERT_TRUE(id) << full_text(id.error());
    EXPECT_EQ(chomp(repo.git({"rev-parse", "HEAD^1"})), fixture.ours);
    EXPECT_EQ(chomp(repo.git({"rev-parse", "HEAD^2"})), fixture.theirs);
    // As git commit --no-edit: without an editor the commented conflict list stays.
    EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "Merge branch 'other'\n\n# Conflicts:\n#\ta.txt\n\n");
    // While MERGE_HEAD exists git considers the merge unfinished, and the next commit would get a
    // second parent again. The commit therefore has to remove it along with the prepared message.
    EXPECT_FALSE(repo.exists(".git/MERGE_HEAD"));
    EXPECT_FALSE(repo.exists(".git/MERGE_MSG"));
    EXPECT_EQ(repo.git({"reflog", "-1", "--format=%gs", "HEAD"}), "commit (merge): Merge branch 'other'\n");
    EXPECT_EQ(repo.status(), "");
    repo.expect_fsck_clean();
}

TEST(StateInProgress, CherryPickAndRevertAreConcludedByTheCommit) {
    struct Case {
        std::string name;
        std::string command;
        std::string head_file;
    };
    const std::vector<Case> cases = {{"cherry-pick", "cherry-pick", "CHERRY_PICK_HEAD"},
                                     {"revert", "revert", "REVERT_HEAD"}};
    for (const Case& c : cases) {
        Diverged fixture;
        const TempRepo& repo = fixture.repo;
        // The picked commit has another author; a commit that concludes a cherry-pick keeps it.
        if (c.name == "cherry-pick") {
            repo.git({"checkout", "-q", "other"});
            repo.write("c.txt", "c\n");
            repo.git({"add", "c.txt"});
            // Amending gives the tip of other a new author and thereby a new id, so fixture.theirs
            // no longer names that tip in this case.
            repo.git({"-c", "user.name=Picked Author", "-c", "user.email=picked@example.com", "commit", "-q",
                      "--amend", "--no-edit", "--reset-author"});
            repo.git({"checkout", "-q", "main"});
        }
        // Reverting "ours" under a later change of the same line conflicts.
        if (c.name == "revert") {
            repo.write("a.txt", "ours again\n");
            repo.commit_all("ours again");
        }
        // The cherry-pick goes by branch name because the amend replaced the commit. The revert
        // goes by id because main has moved on to "ours again".
        const std::string target = c.name == "cherry-pick" ? "other" : fixture.ours;
        EXPECT_NE(repo.try_git({c.command, "--no-edit", target}).status, 0) << c.name;
        ASSERT_TRUE(repo.exists(".git/" + c.head_file)) << c.name;
        repo.write("a.txt", "resolved\n");
        repo.git({"add", "a.txt"});

        const auto id = commit_staged(repo.path(), "concluded " + c.name);

        ASSERT_TRUE(id) << c.name << ": " << full_text(id.error());
        EXPECT_FALSE(repo.exists(".git/" + c.head_file)) << c.name;
        // The line holds the commit and its parents: two ids of 40 digits, a space and a newline
        // make 82. A second parent, as in a merge, would make it 123.
        EXPECT_EQ(repo.git({"rev-list", "--parents", "-n1", "HEAD"}).size(), 82u) << c.name << ": one parent";
        if (c.name == "cherry-pick") {
            // The commit is made under the repository's own identity, so this name can only have
            // come from the picked commit.
            EXPECT_EQ(repo.git({"log", "-1", "--format=%an <%ae>"}), "Picked Author <picked@example.com>\n");
        }
        EXPECT_EQ(repo.status(), "") << c.name;
        repo.expect_fsck_clean();
    }
}

TEST(StateInProgress, UnresolvedConflictsRefuseWhatGitRefuses) {
    struct Case {
        std::string name;
        // std::function lets operations with different arguments share one table; each lambda
        // fills in everything but the repository path.
        std::function<Status(const std::filesystem::path&)> run;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"commit",
         [](const auto& p) -> Status {
             // commit_staged returns an id on success where the others return a plain Status, so
             // the id is dropped and only the error is passed on.
             const auto id = commit_staged(p, "m");
             if (!id) return std::unexpected(id.error());
             return ok();
         },
         "cannot commit: you have unmerged files (resolve the conflicts first): a.txt"},
        {"stash", [](const auto& p) { return save_stash(p, "s"); },
         "cannot stash: you have unmerged files (resolve the conflicts first): a.txt"},
        {"checkout", [](const auto& p) { return checkout_branch(p, "other"); },
         "cannot check out other: you have unmerged files (resolve the conflicts first): a.txt"},
        {"create branch", [](const auto& p) { return create_branch(p, "fresh"); },
         "cannot create and check out fresh: you have unmerged files (resolve the conflicts first): a.txt"},
        {"discard", [](const auto& p) { return discard_file(p, "a.txt"); },
         "cannot discard a.txt: it has a merge conflict (resolve it first)"},
        {"stage hunk", [](const auto& p) { return apply_hunk(p, "a.txt", 0, HunkDirection::Stage); },
         "cannot stage a hunk of a.txt: it has a merge conflict (resolve it first)"},
    };
    for (const Case& c : cases) {
        Diverged fixture;
        const TempRepo& repo = fixture.repo;
        EXPECT_NE(repo.try_git({"merge", "-q", "other"}).status, 0);
        // Taken after the merge has stopped, so the conflict itself is part of the state that a
        // refusal must preserve.
        const std::string before = fingerprint(repo);

        const Status result = c.run(repo.path());

        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(error_text(result.error()), c.text) << c.name;
        EXPECT_EQ(fingerprint(repo), before) << c.name;
        // The fingerprint does not look at the files in .git that record a merge, so MERGE_HEAD is
        // checked separately. Losing it would turn the later commit into an ordinary one with a
        // single parent.
        EXPECT_TRUE(repo.exists(".git/MERGE_HEAD")) << c.name;
        repo.expect_fsck_clean();
    }
}

TEST(StateInProgress, BranchBeingRebasedCannotBeDeletedAndUnstageAllKeepsTheRebase) {
    Diverged fixture;
    const TempRepo& repo = fixture.repo;
    // topic starts at the tip of other, so rebasing it onto main replays "theirs" on top of "ours"
    // and stops at a.txt.
    repo.git({"checkout", "-q", "-b", "topic", "other"});
    EXPECT_NE(repo.try_git({"rebase", "main"}).status, 0) << "the rebase stops at the conflict";
    {
        const auto opened = open_repository(repo.path());
        ASSERT_TRUE(opened);
        const InProgress state = read_in_progress(opened->get());
        EXPECT_EQ(state.kind, InProgressKind::Rebase);
        EXPECT_EQ(state.label, "Rebasing topic onto " + fixture.ours.substr(0, 7));
    }
    const std::string before = fingerprint(repo);

    // HEAD is detached while a rebase runs, so topic is not the current branch and a check for
    // that alone would let the deletion through. The refusal has to come from the rebase's own
    // record of the branch.
    const Status deleted = delete_branch(repo.path(), "topic");

    ASSERT_FALSE(deleted);
    EXPECT_EQ(error_text(deleted.error()),
              "cannot delete topic: it is being rebased at '" + std::filesystem::weakly_canonical(repo.path()).string() + "'");
    EXPECT_EQ(fingerprint(repo), before);

    // libgit2's reset would delete the rebase's own directory; unstaging must not.
    repo.write("a.txt", "resolved\n");
    // Staging the resolution gives unstage_all something to undo; with an unchanged index the
    // check at the end would prove little.
    repo.git({"add", "a.txt"});
    ASSERT_TRUE(unstage_all(repo.path()));
    EXPECT_TRUE(std::filesystem::is_directory(repo.path() / ".git" / "rebase-merge"));
    // git moves the branch only when the rebase finishes, so until then topic still points at its
    // old tip.
    EXPECT_EQ(chomp(repo.git({"rev-parse", "topic"})), fixture.theirs);
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "") << "everything unstaged";
}

TEST(StateInProgress, BranchOfAnotherWorktreeIsNeitherCheckedOutNorDeleted) {
    Diverged fixture;
    const TempRepo& repo = fixture.repo;
    // The linked worktree lies outside the repository; inside it, the directory would appear as an
    // untracked entry in the status.
    TempDir elsewhere;
    const auto linked = elsewhere.path() / "linked";
    repo.git({"worktree", "add", "-q", linked.string(), "other"});
    const std::string before = fingerprint(repo);
    // The message gives the resolved path, so the expected one is resolved as well. The two would
    // differ if the temporary directory were reached through a symbolic link.
    const std::string where = std::filesystem::weakly_canonical(linked).string();

    // Both calls run before anything is checked, so the one fingerprint comparison below covers
    // them together.
    const Status checked_out = checkout_branch(repo.path(), "other");
    const Status deleted = delete_branch(repo.path(), "other");

    ASSERT_FALSE(checked_out);
    EXPECT_EQ(error_text(checked_out.error()), "cannot check out other: it is checked out at '" + where + "'");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(error_text(deleted.error()), "cannot delete other: it is checked out at '" + where + "'");
    EXPECT_EQ(fingerprint(repo), before);
    EXPECT_EQ(repo.read("a.txt"), "ours\n") << "no file switched";
}

TEST(StateInProgress, StashThatConflictsIsAFailureAndIsKept) {
    TempRepo repo;
    repo.write("a.txt", "base\n");
    repo.commit_all("base");
    repo.write("a.txt", "stashed\n");
    ASSERT_TRUE(save_stash(repo.path(), "edit"));
    // The stash changes "base" to "stashed" and this commit changes the same line differently, so
    // the apply cannot merge the two.
    repo.write("a.txt", "committed meanwhile\n");
    repo.commit_all("meanwhile");

    const Status applied = apply_stash(repo.path(), 0);

    ASSERT_FALSE(applied);
    EXPECT_EQ(error_text(applied.error()), "applying stash@{0} left merge conflicts in a.txt (the stash is kept)");
    EXPECT_EQ(repo.git({"stash", "list"}).empty(), false);
    // The filter U selects unmerged paths. The call reports failure, yet the conflict stays in the
    // index and work tree and is not rolled back.
    EXPECT_EQ(repo.git({"diff", "--name-only", "--diff-filter=U"}), "a.txt\n") << "left for resolving, as git does";
    repo.expect_fsck_clean();
}

TEST(StateInProgress, StashWithTheIndexLockedLosesNothing) {
    TempRepo repo;
    repo.write("a.txt", "base\n");
    repo.commit_all("base");
    repo.write("a.txt", "precious edit\n");
    // git creates this file while it rewrites the index, and its mere existence, even empty, tells
    // other writers to keep out.
    repo.write(".git/index.lock", "");
    const std::string before = fingerprint(repo);

    const Status stashed = save_stash(repo.path(), "with a lock held");

    ASSERT_FALSE(stashed);
    EXPECT_TRUE(error_text(stashed.error()).starts_with("another git process is using the index"))
        << error_text(stashed.error());
    // The lock goes first, so that the checks below look at the repository in its ordinary state.
    // The edit must still be in the file and no entry may have been created.
    repo.remove(".git/index.lock");
    EXPECT_EQ(repo.read("a.txt"), "precious edit\n");
    EXPECT_EQ(repo.git({"stash", "list"}), "");
    EXPECT_EQ(fingerprint(repo), before);
}

}  // namespace
}  // namespace gc
