/*
 * Exercises saving, applying, popping and dropping stashes on real temporary repositories, and
 * reads the outcome back through the git command line rather than through the code under test. The
 * save and apply tests mostly start from a repository with one commit and uncommitted edits. The
 * pop and drop tests prepare two like repositories, run the tested call on one and the matching
 * git command on the other, then compare status, contents and list text. Pop and drop also take
 * the commit id the caller saw at that position, which guards against a list that has shifted.
 * Checks for refused calls look at the error text as well as at what had to stay unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "operations/stash.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using namespace std::string_view_literals;
using test::TempRepo;

using test::chomp;

// git prints one line per stash entry, so counting newlines counts entries, and an empty list
// gives "0". The number is returned as text, which is why callers compare it with "0" or "1".
std::string stash_count(const TempRepo& repo) {
    const std::string list = repo.git({"stash", "list"});
    return std::to_string(std::count(list.begin(), list.end(), '\n'));
}

// The stash commit's message exactly as stored.
std::string stash_message(const TempRepo& repo, std::string_view entry) {
    // The raw commit object is header lines, one empty line, then the message. The first "\n\n"
    // therefore ends the headers, and skipping its 2 characters lands on the message: "tree
    // ...\n\nOn main: plain" yields "On main: plain".
    const std::string object = repo.git({"cat-file", "commit", entry});
    return chomp(object.substr(object.find("\n\n") + 2));
}

// One commit with tracked.txt "base", then a staged and an unstaged change and an untracked file.
struct DirtyRepo {
    TempRepo repo;
    // Id of the base commit, kept so that a test can show that stashing did not move HEAD.
    std::string head;

    explicit DirtyRepo(TempRepo::Identity identity = TempRepo::Identity::Configured) : repo(identity) {
        repo.write("tracked.txt", "base\n");
        repo.write("staged.txt", "base\n");
        repo.git({"add", "."});
        // The identity is given with -c for this one commit, so the base commit can be made even
        // with Identity::None, and the repository's own configuration stays unset for save_stash
        // to run into.
        repo.git({"-c", "user.name=Setup", "-c", "user.email=setup@example.com", "commit", "-q", "-m", "base"});
        head = repo.head_id();
        // staged.txt is added before tracked.txt is edited, and only by name. A later or wider add
        // would put the other two files into the index as well, and the three states would no
        // longer be distinct.
        repo.write("staged.txt", "staged change\n");
        repo.git({"add", "staged.txt"});
        repo.write("tracked.txt", "work tree change\n");
        repo.write("untracked.txt", "untracked\n");
    }
};

TEST(SaveStash, SetsTrackedChangesAsideAndKeepsUntrackedFiles) {
    DirtyRepo fixture;
    const TempRepo& repo = fixture.repo;

    const Status result = save_stash(repo.path(), "my work");

    ASSERT_TRUE(result) << full_text(result.error());
    EXPECT_EQ(stash_count(repo), "1");
    // A default save leaves untracked files out, so untracked.txt is the one line left in the
    // status while both tracked files are back at "base".
    EXPECT_EQ(repo.status(), "?? untracked.txt\n");
    EXPECT_EQ(repo.read("tracked.txt"), "base\n");
    EXPECT_EQ(repo.read("staged.txt"), "base\n");
    EXPECT_EQ(repo.read("untracked.txt"), "untracked\n");
    EXPECT_EQ(repo.head_id(), fixture.head);
    // A stash entry is a commit whose tree holds the work tree files and whose second parent, ^2,
    // holds the index. Reading one file from each shows that the staged and unstaged changes were
    // recorded separately.
    EXPECT_EQ(repo.git({"show", "stash@{0}:tracked.txt"}), "work tree change\n");
    EXPECT_EQ(repo.git({"show", "stash@{0}^2:staged.txt"}), "staged change\n") << "the saved index";
    // The base commit was made as "Setup", so finding another name here shows that the stash takes
    // its committer from the configured identity and not from the previous commit.
    EXPECT_EQ(repo.git({"log", "-1", "--format=%cn <%ce>", "stash@{0}"}), "Test User <test@example.com>\n");
    repo.expect_fsck_clean();
}

TEST(SaveStash, MessageIsKeptOrDefaultsToWip) {
    struct Case {
        std::string_view input;
        std::string_view stored_suffix;
    };
    // Only the end of the message is compared, because the text before the colon names the branch.
    // Input made of blanks alone counts as empty and becomes WIP, but blanks around real text are
    // kept: two leading spaces plus the one after the colon give the three in ":   keep my blanks
    // ".
    const Case cases[] = {
        {"", ": WIP"},
        {" \t\n ", ": WIP"},
        {"  keep my blanks  ", ":   keep my blanks  "},
        {"plain", ": plain"},
    };
    for (const Case& c : cases) {
        // A new repository for each case keeps stash@{0} the entry of this very case.
        DirtyRepo fixture;
        const TempRepo& repo = fixture.repo;

        const Status result = save_stash(repo.path(), c.input);

        ASSERT_TRUE(result) << '"' << c.input << "\": " << full_text(result.error());
        const std::string message = stash_message(repo, "stash@{0}");
        EXPECT_TRUE(message.ends_with(c.stored_suffix)) << '"' << c.input << "\" stored as \"" << message << '"';
    }
}

TEST(SaveStash, FailuresLeaveTheWorkTreeAlone) {
    struct Case {
        std::string_view input;
        bool configured;
        bool only_untracked;
        // A string_view carries its own length, which the NUL case depends on: "kept\0lost"sv is 9
        // bytes long, while the same literal without sv would be measured up to the NUL and arrive
        // as "kept".
        std::string_view message;
        std::string_view expected;
    };
    const Case cases[] = {
        {"no identity", false, false, "m", "no identity — set user.name and user.email"},
        {"only untracked files", true, true, "m", "cannot stash the changes: cannot stash changes - there is nothing to stash"},
        // Cut at the NUL, the entry would silently lose the tail of its message.
        {"NUL in message", true, false, "kept\0lost"sv, "cannot stash the changes: the message contains a NUL byte"},
    };
    for (const Case& c : cases) {
        DirtyRepo fixture(c.configured ? TempRepo::Identity::Configured : TempRepo::Identity::None);
        const TempRepo& repo = fixture.repo;
        // A hard reset puts both tracked files back to "base" but does not touch untracked.txt, so
        // nothing is left that a default save would take.
        if (c.only_untracked) repo.git({"reset", "-q", "--hard"});
        // Recorded after the optional reset, since the state to preserve differs between the
        // cases.
        const std::string status = repo.status();
        const std::string tracked = repo.read("tracked.txt");

        const Status result = save_stash(repo.path(), c.message);

        ASSERT_FALSE(result) << c.input;
        EXPECT_EQ(error_text(result.error()), c.expected) << c.input;
        EXPECT_EQ(stash_count(repo), "0") << c.input;
        EXPECT_EQ(repo.status(), status) << c.input;
        EXPECT_EQ(repo.read("tracked.txt"), tracked) << c.input;
        EXPECT_EQ(repo.read("untracked.txt"), "untracked\n") << c.input;
        repo.expect_fsck_clean();
    }
}

TEST(ApplyStash, AppliesIntoTheWorkTreeAndKeepsTheEntry) {
    DirtyRepo fixture;
    const TempRepo& repo = fixture.repo;
    ASSERT_TRUE(save_stash(repo.path(), "first"));

    // The files are back at "base" after the save, so the first apply meets no local changes.
    const Status first = apply_stash(repo.path(), 0);

    ASSERT_TRUE(first) << full_text(first.error());
    EXPECT_EQ(repo.read("tracked.txt"), "work tree change\n");
    EXPECT_EQ(repo.read("staged.txt"), "staged change\n");
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "") << "the saved index is not reinstated";
    EXPECT_EQ(stash_count(repo), "1");

    // The first apply left both files modified, so applying again would overwrite them. The call
    // has to refuse before writing anything and name both files.
    const Status second = apply_stash(repo.path(), 0);

    ASSERT_FALSE(second);
    EXPECT_EQ(error_text(second.error()),
              "cannot apply stash@{0}: your local changes to these files would be overwritten (commit or stash them "
              "first): staged.txt, tracked.txt");
    EXPECT_EQ(repo.read("tracked.txt"), "work tree change\n");
    EXPECT_EQ(stash_count(repo), "1");
    repo.expect_fsck_clean();
}

TEST(ApplyStash, IndexCountsFromTheNewestEntry) {
    TempRepo repo;
    repo.write("f.txt", "base\n");
    repo.commit_all("base");
    repo.write("f.txt", "older\n");
    ASSERT_TRUE(save_stash(repo.path(), "older"));
    repo.write("f.txt", "newer\n");
    ASSERT_TRUE(save_stash(repo.path(), "newer"));

    // Position 0 is the newest entry: "older" was saved first and moved to 1 when "newer" was
    // saved. Counting from the oldest would bring back "newer" instead.
    const Status result = apply_stash(repo.path(), 1);

    ASSERT_TRUE(result) << full_text(result.error());
    EXPECT_EQ(repo.read("f.txt"), "older\n");
    EXPECT_EQ(stash_count(repo), "2");
}

TEST(ApplyStash, IndexBeyondTheListNamesTheEntry) {
    DirtyRepo fixture;
    const TempRepo& repo = fixture.repo;
    ASSERT_TRUE(save_stash(repo.path(), "only"));
    const std::string status = repo.status();

    // One entry means that 0 is the only valid position. The error repeats the requested number,
    // and neither the files nor the list may change.
    const Status result = apply_stash(repo.path(), 3);

    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()), "cannot apply stash@{3}: no stashed state at position 3");
    EXPECT_EQ(repo.status(), status);
    EXPECT_EQ(stash_count(repo), "1");
}

// The same commits in two repositories: what git does to one, the program does to the other.
struct TwinRepos {
    TempRepo ours;
    TempRepo theirs;
};

std::string stash_id(const TempRepo& repo, size_t index) {
    // The full commit id behind stash@{n}. Pop and drop tests pass it on as the id the caller
    // expects at that position.
    return chomp(repo.git({"rev-parse", "stash@{" + std::to_string(index) + "}"}));
}

// f.txt "base" committed, then each repository stashes an edit of f.txt and a new staged file.
void prepare_stash(const TempRepo& repo) {
    repo.write("f.txt", "base\n");
    repo.git({"add", "f.txt"});
    // --date sets the author date only. The twins are compared by status, contents and list text,
    // not by commit ids, so their commits need not be identical.
    repo.git({"commit", "-q", "--date=2020-01-01T00:00:00Z", "-m", "base"});
    repo.write("f.txt", "stashed\n");
    repo.write("added.txt", "new\n");
    // A plain stash push takes only files git tracks, so the new file has to be staged to become
    // part of the entry.
    repo.git({"add", "added.txt"});
    repo.git({"stash", "push", "-q", "-m", "work"});
}

TEST(PopStash, CleanPopMatchesGit) {
    TwinRepos twins;
    prepare_stash(twins.ours);
    prepare_stash(twins.theirs);

    const Status popped = pop_stash(twins.ours.path(), 0, stash_id(twins.ours, 0));
    twins.theirs.git({"stash", "pop", "-q"});

    ASSERT_TRUE(popped) << full_text(popped.error());
    EXPECT_EQ(twins.ours.status(), twins.theirs.status());
    // A file that is new in the stash comes back staged ("A "), while the edit of an existing file
    // comes back unstaged (" M"). Spelling the text out also guards against both twins being wrong
    // in the same way.
    EXPECT_EQ(twins.ours.status(), "A  added.txt\n M f.txt\n");
    EXPECT_EQ(twins.ours.read("f.txt"), "stashed\n");
    EXPECT_EQ(stash_count(twins.ours), "0");
    // rev-parse is expected to fail here, hence try_git, which hands back the exit status to be
    // compared.
    EXPECT_NE(twins.ours.try_git({"rev-parse", "--verify", "-q", "refs/stash"}).status, 0)
        << "the last entry's reference goes, as with git";
    twins.ours.expect_fsck_clean();
}

TEST(PopStash, ConflictKeepsTheEntryAndLeavesTheConflictAsGitDoes) {
    TwinRepos twins;
    for (const TempRepo* repo : {&twins.ours, &twins.theirs}) {
        prepare_stash(*repo);
        // The stash was made on "base" and turns that line into "stashed", while this commit turns
        // it into something else. Both sides changing the same line is what forces the conflict.
        repo->write("f.txt", "committed meanwhile\n");
        repo->git({"commit", "-q", "-am", "meanwhile"});
    }
    // Kept for the end of the test, where the same id at position 0 shows that the entry was
    // neither dropped nor replaced.
    const std::string listed = stash_id(twins.ours, 0);

    const Status popped = pop_stash(twins.ours.path(), 0, listed);
    const auto git = twins.theirs.try_git({"stash", "pop"});

    ASSERT_FALSE(popped);
    EXPECT_NE(git.status, 0);
    EXPECT_EQ(error_text(popped.error()), "applying stash@{0} left merge conflicts in f.txt (the stash is kept)");
    EXPECT_EQ(twins.ours.status(), twins.theirs.status());
    // Equal contents mean that the conflict markers and their labels match git's too, not just the
    // list of conflicted files.
    EXPECT_EQ(twins.ours.read("f.txt"), twins.theirs.read("f.txt"));
    EXPECT_EQ(stash_count(twins.ours), "1");
    EXPECT_EQ(stash_id(twins.ours, 0), listed);
}

TEST(DropStash, DropsTheNamedEntryAsGitDoes) {
    TwinRepos twins;
    for (const TempRepo* repo : {&twins.ours, &twins.theirs}) {
        prepare_stash(*repo);
        // The second push moves the "work" entry to position 1. Dropping 1 must therefore leave
        // "On main: second"; a drop that ignored the index would leave "work".
        repo->write("f.txt", "second\n");
        repo->git({"stash", "push", "-q", "-m", "second"});
    }
    const std::string status = twins.ours.status();

    const Status dropped = drop_stash(twins.ours.path(), 1, stash_id(twins.ours, 1));
    twins.theirs.git({"stash", "drop", "-q", "stash@{1}"});

    ASSERT_TRUE(dropped) << full_text(dropped.error());
    EXPECT_EQ(twins.ours.git({"stash", "list", "--format=%gs"}), "On main: second\n");
    EXPECT_EQ(twins.ours.git({"stash", "list", "--format=%gs"}), twins.theirs.git({"stash", "list", "--format=%gs"}));
    EXPECT_EQ(twins.ours.status(), status) << "the work tree is not touched";
    twins.ours.expect_fsck_clean();
}

// Every stash operation on stash@{n} refuses when the entry listed there is gone or another one
// took its place, and changes nothing.
TEST(StashList, MovedListIsRefusedAndNothingChanges) {
    using Operation = Status (*)(const std::filesystem::path&, size_t, std::string_view);
    struct Case {
        std::string_view name;
        Operation run;
    };
    // The three operations share one signature, so a single loop can hold them to the same refusal
    // and the same wording.
    const Case cases[] = {{"apply", apply_stash}, {"pop", pop_stash}, {"drop", drop_stash}};
    for (const Case& c : cases) {
        TempRepo repo;
        prepare_stash(repo);
        const std::string listed = stash_id(repo, 0);
        // Someone saves another stash: stash@{0} is now the new one, the listed is stash@{1}.
        repo.write("f.txt", "later\n");
        repo.git({"stash", "push", "-q", "-m", "later"});
        // Ids are listed along with the messages, so an entry that was replaced or reordered shows
        // up even when the count stays the same.
        const std::string list = repo.git({"stash", "list", "--format=%H %gs"});
        const std::string status = repo.status();

        // Position 0 now holds "later", whose id differs from the expected one. Going by the
        // number alone would apply, pop or drop the wrong entry.
        const Status moved = c.run(repo.path(), 0, listed);

        ASSERT_FALSE(moved) << c.name;
        EXPECT_EQ(error_text(moved.error()), "the stash list changed: stash@{0} is no longer " + listed.substr(0, 7) +
                                                 "; refresh and try again")
            << c.name;
        EXPECT_EQ(repo.git({"stash", "list", "--format=%H %gs"}), list) << c.name;
        EXPECT_EQ(repo.status(), status) << c.name;
        EXPECT_EQ(repo.read("f.txt"), "base\n") << c.name;

        // The listed entry was dropped by git: the number now names nothing.
        repo.git({"stash", "drop", "-q", "stash@{1}"});
        // With one entry left, position 1 is past the end of the list. This gets its own wording,
        // "no longer exists", as opposed to a position that now holds another commit.
        const Status gone = c.run(repo.path(), 1, listed);
        ASSERT_FALSE(gone) << c.name;
        EXPECT_EQ(error_text(gone.error()), "the stash list changed: stash@{1} (" + listed.substr(0, 7) +
                                                ") no longer exists; refresh and try again")
            << c.name;
        EXPECT_EQ(stash_count(repo), "1") << c.name;
        EXPECT_EQ(repo.status(), status) << c.name;
        repo.expect_fsck_clean();
    }
}

TEST(SaveStash, UntrackedFilesAreStashedAsGitStashPushU) {
    TwinRepos twins;
    for (const TempRepo* repo : {&twins.ours, &twins.theirs}) {
        repo->write("f.txt", "base\n");
        // The ignore file is committed so that build.log counts as ignored and not merely as
        // untracked, which is the difference between -u and stashing everything.
        repo->write(".gitignore", "*.log\n");
        repo->git({"add", "."});
        repo->git({"commit", "-q", "-m", "base"});
        repo->write("f.txt", "changed\n");
        repo->write("new.txt", "untracked\n");
        repo->write("dir/deep.txt", "deep\n");
        repo->write("build.log", "ignored\n");
    }

    const Status saved = save_stash(twins.ours.path(), "with new files", StashUntracked::Include);
    twins.theirs.git({"stash", "push", "-q", "-u", "-m", "with new files"});

    ASSERT_TRUE(saved) << full_text(saved.error());
    EXPECT_EQ(twins.ours.status(), "");
    EXPECT_EQ(twins.ours.status(), twins.theirs.status());
    EXPECT_FALSE(twins.ours.exists("new.txt"));
    EXPECT_FALSE(twins.ours.exists("dir/deep.txt"));
    EXPECT_EQ(twins.ours.read("build.log"), "ignored\n") << "ignored files stay, as with -u";
    // rev-list prints the entry's id followed by its parents' ids on one line: four ids of 40
    // digits and three spaces make 163 characters. The third parent is the commit that holds the
    // untracked files; without it there would be 122.
    EXPECT_EQ(chomp(twins.ours.git({"rev-list", "--no-walk", "--parents", "stash@{0}"})).size(),
              4u * 40u + 3u) << "the entry and its three parents";
    EXPECT_EQ(twins.ours.git({"stash", "show", "--include-untracked", "--name-status", "stash@{0}"}),
              twins.theirs.git({"stash", "show", "--include-untracked", "--name-status", "stash@{0}"}));
    EXPECT_EQ(twins.ours.git({"stash", "show", "--include-untracked", "--name-only", "stash@{0}"}),
              "dir/deep.txt\nf.txt\nnew.txt\n");
    EXPECT_EQ(twins.ours.git({"stash", "list", "--format=%gs"}), twins.theirs.git({"stash", "list", "--format=%gs"}));
    twins.ours.expect_fsck_clean();

    ASSERT_TRUE(pop_stash(twins.ours.path(), 0, stash_id(twins.ours, 0)));
    twins.theirs.git({"stash", "pop", "-q"});
    EXPECT_EQ(twins.ours.read("dir/deep.txt"), "deep\n");
    EXPECT_EQ(twins.ours.status(), twins.theirs.status());
    // The new files return as untracked, not staged, unlike added.txt in the clean pop, which was
    // in the index when it was stashed.
    EXPECT_EQ(twins.ours.status(), " M f.txt\n?? dir/deep.txt\n?? new.txt\n");
}

}  // namespace
}  // namespace gc
