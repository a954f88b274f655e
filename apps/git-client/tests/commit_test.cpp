/*
 * Runs commit_staged, amend_commit, undo_commit and HeadUpdate on temporary repositories and
 * checks the outcome with the git command line. Where git defines the right answer, a test builds
 * one repository, copies it as a Twin, lets git act on the copy and the program on the original,
 * then compares messages, reflogs, index and status. The copy has to be taken after the setup and
 * before either side acts, or the two would not start equal. Refusal tests record the state first
 * and check that the failed call left it as it was. Times are kept out of these comparisons or
 * pinned, because the two sides run at different moments.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include <string_view>

#include "common/error.hpp"
#include "common/git_handles.hpp"
#include "operations/commit.hpp"
#include "operations/ref_update.hpp"
#include "operations/repository_steps.hpp"
#include "repository/discovery.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using test::TempDir;
using test::TempRepo;

using test::chomp;

// The message exactly as stored in the commit object, without git's display clean-up.
std::string raw_message(const TempRepo& repo, std::string_view revision) {
    // cat-file prints the stored object: header lines, one blank line, then the message bytes.
    const std::string object = repo.git({"cat-file", "commit", revision});
    // The first empty line ends the headers, so the search stops there even when the message has
    // blank lines of its own. Adding 2 skips both newlines: "tree ...\n\nfirst\n" gives "first\n",
    // and a message that begins with a newline keeps it.
    return object.substr(object.find("\n\n") + 2);
}

// Git's summary of the loose objects. Equal text before and after a call shows that the call
// stored no new loose object.
std::string object_count(const TempRepo& repo) { return repo.git({"count-objects"}); }

// A reflog file's lines without their times, which differ between twins made seconds apart.
std::string reflog_without_times(const TempRepo& repo, std::string_view log) {
    // Reads the log file itself, not the output of git reflog, so the old and new ids on each line
    // are compared too.
    std::istringstream lines(test::read_all(repo.path() / ".git" / "logs" / std::string(log)));
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        // In a reflog line the tab separates the identity and time from the message. A line
        // without a message may have no tab.
        const std::size_t tab = line.find('\t');
        // Keeps everything up to and including the ">" that closes the email, then resumes at the
        // tab. "old new T <t@e> 1700000000 +0000\tcommit: x" becomes "old new T <t@e>\tcommit: x".
        out += line.substr(0, line.find("> ") + 1) + (tab == std::string::npos ? "" : line.substr(tab)) + "\n";
    }
    return out;
}

// Drops the value and keeps the error. commit_staged and amend_commit return different result
// types, so the tests that choose between them with ?: need this common type.
template <class T>
Status as_status(const Result<T>& result) {
    return result ? ok() : Status(std::unexpected(result.error()));
}

// A copy of `repo` with the same objects, references and index: the same commit replayed by git
// and by this program gives the same ids apart from the committer's time.
struct Twin {
    // Declared before repo because members are built in this order and repo's initializer uses
    // dir.path(). Destruction runs the other way, so repo goes before the directory that holds it.
    TempDir dir;
    TempRepo repo;
    explicit Twin(const TempRepo& original) : repo(dir.path() / "twin") {
        // The copy includes .git, so configuration, hooks and reflogs come along with the objects.
        // Symbolic links are copied as links, not as the files they point to. Changes made to the
        // original after this point do not reach the twin.
        std::filesystem::copy(original.path(), dir.path() / "twin",
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    }
};


TEST(CommitStaged, FirstCommitIsARootCommitOnTheBranchHeadNames) {
    TempRepo repo;
    repo.write("a.txt", "alpha\n");
    repo.git({"add", "a.txt"});

    const auto id = commit_staged(repo.path(), "first");

    ASSERT_TRUE(id) << full_text(id.error());
    EXPECT_EQ(chomp(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
    const std::string head = repo.head_id();
    // The returned id is the abbreviated one, so the tests compare it with the full HEAD id as a
    // prefix.
    EXPECT_EQ(id->size(), 7u);
    EXPECT_TRUE(head.starts_with(*id)) << *id << " vs " << head;
    // With --parents, rev-list prints the commit followed by its parents. A line that equals the
    // commit's id alone therefore proves there are none.
    EXPECT_EQ(chomp(repo.git({"rev-list", "--parents", "-n1", "HEAD"})), head) << "a root commit has no parent";
    EXPECT_EQ(repo.git({"ls-tree", "--name-only", "HEAD"}), "a.txt\n");
    EXPECT_EQ(repo.git({"log", "-1", "--format=%an <%ae>|%cn <%ce>"}),
              "Test User <test@example.com>|Test User <test@example.com>\n");
    EXPECT_EQ(raw_message(repo, "HEAD"), "first\n") << "as git commit -m, the last line is ended";
    EXPECT_EQ(repo.status(), "");
    repo.expect_fsck_clean();
}

// Gives a.txt three contents, "one" in HEAD, "two" in the index and "three" in the work tree, so
// the committed content shows which of them was read.
TEST(CommitStaged, CommitsTheIndexOnTopOfHeadNotTheWorkTree) {
    TempRepo repo;
    repo.write("a.txt", "one\n");
    const std::string parent = repo.commit_all("base");
    repo.write("a.txt", "two\n");
    repo.git({"add", "a.txt"});
    repo.write("a.txt", "three\n");

    const auto id = commit_staged(repo.path(), "second");

    ASSERT_TRUE(id) << full_text(id.error());
    // The new commit's parent must be the old HEAD, and the branch itself must have moved, not
    // just HEAD.
    EXPECT_EQ(chomp(repo.git({"rev-parse", "HEAD^"})), parent);
    EXPECT_EQ(chomp(repo.git({"rev-parse", "refs/heads/main"})), repo.head_id());
    EXPECT_TRUE(repo.head_id().starts_with(*id));
    EXPECT_EQ(repo.git({"show", "HEAD:a.txt"}), "two\n");
    EXPECT_EQ(repo.read("a.txt"), "three\n");
}

// The same message through this program and through `git commit -m` (or `--amend -m`) on a twin
// repository: the same bytes stored, the same reflog subject, or the same refusal.
TEST(CommitStaged, MessagesAreCleanedAsGitCommitDashMCleansThem) {
    struct Case {
        std::string name;
        std::string message;
        std::string cleanup;  // commit.cleanup; empty: unset
        std::string comment;  // core.commentChar; empty: unset
    };
    // The table has no expected results, since the twin supplies them. A new case needs just its
    // message and settings, and whether it should be refused is git's decision.
    const std::vector<Case> cases = {
        {"no final newline", "subject", "", ""},
        {"trailing spaces and tabs", "subject   \nbody \t \n", "", ""},
        {"blank-line runs at start, middle and end", "\n\n  \nsubject\n\n\n\nbody\n \n\n", "", ""},
        {"comment lines kept", "# not a comment\nsubject\n#tail", "", ""},
        {"tabs inside lines", "a\tb\t\tc\n\n\tindented body", "", ""},
        {"CR inside a line and at its end", "sub\rject\r\nbody\r", "", ""},
        {"vertical tab and form feed are not white space to git", "sub\vject\f x\nbody\f", "", ""},
        {"leading spaces of the subject", "   subject\n  body", "", ""},
        {"strip drops comment lines", "# comment\nsubject\n# more\nbody #not", "strip", ""},
        {"strip with core.commentChar", "; semi\n# hash\nsubject", "strip", ";"},
        {"strip with an automatic comment character", "# hash\n; semi\nsubject", "strip", "auto"},
        {"whitespace", "# kept\n\nsubject  \n\n", "whitespace", ""},
        {"verbatim", "\n  subject  \n\n\n# kept  ", "verbatim", ""},
        {"scissors without an editor", "subject\n# ------------------------ >8 ------------------------\nafter", "scissors",
         ""},
        {"default without an editor", "# kept\nsubject", "default", ""},
        {"nothing left after strip", "# only\n#\n", "strip", ""},
        {"only a sign-off", "Signed-off-by: A <a@example.com>\n\nSigned-off-by: B <b@example.com>", "", ""},
    };
    // Runs the whole table twice, because an amend and a plain commit are separate entry points
    // that must clean a given message alike.
    for (const bool amend : {false, true}) {
        for (const Case& c : cases) {
            const std::string name = c.name + (amend ? " (amend)" : "");
            TempRepo repo;
            repo.write("a.txt", "one\n");
            repo.commit_all("base");
            repo.write("a.txt", "two\n");
            repo.git({"add", "a.txt"});
            if (!c.cleanup.empty()) repo.git({"config", "commit.cleanup", c.cleanup});
            if (!c.comment.empty()) repo.git({"config", "core.commentChar", c.comment});
            const std::string head = repo.head_id();
            // Taken once the change is staged and the settings are written, so git works under the
            // same commit.cleanup and core.commentChar.
            Twin twin(repo);
            // try_git reports a failure through its status. A refusal is a valid outcome here, and
            // that status selects the set of checks below.
            const auto by_git = amend ? twin.repo.try_git({"commit", "-q", "--amend", "-m", c.message})
                                      : twin.repo.try_git({"commit", "-q", "-m", c.message});

            const Status ours =
                amend ? as_status(amend_commit(repo.path(), c.message)) : as_status(commit_staged(repo.path(), c.message));

            if (by_git.status != 0) {
                ASSERT_FALSE(ours) << name << ": git refused with " << by_git.err;
                // After a refusal HEAD must still be the base commit and the change to a.txt must
                // still be staged, so that the user can try again with another message.
                EXPECT_EQ(error_text(ours.error()), "empty commit message") << name;
                EXPECT_EQ(repo.head_id(), head) << name;
                EXPECT_EQ(repo.status(), "M  a.txt\n") << name;
                continue;
            }
            ASSERT_TRUE(ours) << name << ": " << full_text(ours.error());
            // Compares the stored bytes, so differences in trailing white space or in the final
            // newline count.
            EXPECT_EQ(raw_message(repo, "HEAD"), raw_message(twin.repo, "HEAD")) << name;
            // The reflog subject is derived from the message, so it can differ from git's even
            // when the stored message is right.
            EXPECT_EQ(repo.git({"reflog", "-1", "--format=%gs", "HEAD"}), twin.repo.git({"reflog", "-1", "--format=%gs", "HEAD"}))
                << name;
        }
    }
}

// git refuses these settings before it runs a hook or writes anything; so does this program.
TEST(CommitStaged, CleanupSettingsGitCannotUseAreRefusedBeforeAnyHook) {
    struct Case {
        std::string key;
        std::string value;
        std::string expected;
    };
    // The second value differs from a valid mode in its capital letter alone, which pins down that
    // the mode names are case-sensitive.
    const std::vector<Case> cases = {
        {"commit.cleanup", "bogus",
         "cannot commit: commit.cleanup is 'bogus', which is not a cleanup mode (default, strip, whitespace, verbatim "
         "or scissors)"},
        {"commit.cleanup", "Strip",
         "cannot commit: commit.cleanup is 'Strip', which is not a cleanup mode (default, strip, whitespace, verbatim "
         "or scissors)"},
        {"core.commentChar", "ab", "cannot commit: core.commentChar should only be one character"},
    };
    for (const bool amend : {false, true}) {
        for (const Case& c : cases) {
            const std::string name = c.key + "=" + c.value + (amend ? " (amend)" : "");
            TempRepo repo;
            repo.write("a.txt", "one\n");
            repo.commit_all("base");
            repo.write("a.txt", "two\n");
            repo.git({"add", "a.txt"});
            // The hook leaves a marker file, which shows whether it ran. Git starts this hook at
            // the top of the work tree, so the relative path lands in this repository's .git, and
            // in the copy it lands in the twin's.
            repo.write(".git/hooks/pre-commit", "#!/bin/sh\ntouch .git/pre-commit-ran\n");
            // Git ignores a hook that is not executable. Without this step the marker would be
            // missing for the wrong reason.
            std::filesystem::permissions(repo.path() / ".git/hooks/pre-commit", std::filesystem::perms::owner_all);
            // Read before the bad value goes into the configuration, because git commands may
            // refuse to run once it is there.
            const std::string head = repo.head_id();
            repo.git({"config", c.key, c.value});
            Twin twin(repo);
            // Confirms on the twin that git rejects the setting, and the next check confirms that
            // it does so before the hook.
            EXPECT_NE(twin.repo.try_git({"commit", "-q", "-m", "message"}).status, 0) << name << ": git refuses too";
            EXPECT_FALSE(twin.repo.exists(".git/pre-commit-ran")) << name;

            const Status result =
                amend ? as_status(amend_commit(repo.path(), "message")) : as_status(commit_staged(repo.path(), "message"));

            ASSERT_FALSE(result) << name;
            EXPECT_EQ(full_text(result.error()), c.expected) << name;
            EXPECT_FALSE(repo.exists(".git/pre-commit-ran")) << name;
            // git itself reads nothing past such a setting: it goes before the repository is looked at.
            std::string config = repo.read(".git/config");
            // Finds the key as git writes it, after a tab: "commit.cleanup" is searched for as
            // "\tcleanup". erase with a position alone cuts to the end of the file, so whatever
            // follows the key goes too. The remaining checks read just HEAD and the status, which
            // need no identity.
            config.erase(config.find("\t" + c.key.substr(c.key.find('.') + 1)));
            repo.write(".git/config", config);
            EXPECT_EQ(repo.head_id(), head) << name;
            EXPECT_EQ(repo.status(), "M  a.txt\n") << name;
        }
    }
}

// Outside a merge, cherry-pick or revert there is no prepared message to fall back on.
TEST(CommitStaged, BlankMessageIsRefusedOutsideAStateInProgress) {
    TempRepo repo;
    repo.write("a.txt", "one\n");
    const std::string head = repo.commit_all("base");
    repo.write("a.txt", "two\n");
    repo.git({"add", "a.txt"});
    // Covers an empty message, a single space, and a mix of spaces, tabs, carriage returns and
    // newlines.
    for (std::string_view message : {"", " ", " \n\t\r\n  "}) {
        const auto id = commit_staged(repo.path(), message);

        ASSERT_FALSE(id) << '"' << message << '"';
        // Compares the whole chain, so the error must consist of this one message with no context
        // added around it.
        EXPECT_EQ(id.error().chain, std::vector<std::string>{"empty commit message"}) << '"' << message << '"';
        EXPECT_EQ(repo.head_id(), head);
        EXPECT_EQ(repo.status(), "M  a.txt\n");
    }
}

TEST(CommitStaged, DetachedHeadStaysDetachedAtTheNewCommit) {
    TempRepo repo;
    repo.write("a.txt", "one\n");
    const std::string base = repo.commit_all("base");
    repo.git({"checkout", "-q", "--detach"});
    repo.write("a.txt", "two\n");
    repo.git({"add", "a.txt"});

    const auto id = commit_staged(repo.path(), "on a detached head");

    ASSERT_TRUE(id) << full_text(id.error());
    // symbolic-ref exits with a failure when HEAD holds an id and not a branch name, so a failure
    // is the wanted answer here.
    EXPECT_NE(repo.try_git({"symbolic-ref", "-q", "HEAD"}).status, 0) << "HEAD must stay detached";
    EXPECT_TRUE(repo.head_id().starts_with(*id));
    EXPECT_EQ(chomp(repo.git({"rev-parse", "HEAD^"})), base);
    EXPECT_EQ(chomp(repo.git({"rev-parse", "refs/heads/main"})), base) << "the branch must not move";
}

TEST(CommitStaged, MissingIdentityLeavesTheRepositoryUnchanged) {
    struct Case {
        std::string_view input;
        std::string_view name;   // empty: left unset
        std::string_view email;  // empty: left unset
    };
    const Case cases[] = {
        {"no email", "Test User", ""},
        {"no name", "", "test@example.com"},
        {"neither", "", ""},
    };
    // Git needs both a name and an email, so each is left out in turn and then both together.
    for (const Case& c : cases) {
        TempRepo repo(TempRepo::Identity::None);
        repo.write("a.txt", "one\n");
        repo.git({"add", "a.txt"});
        // The base commit needs an identity as well. Passing it with -c applies it to this one
        // command and leaves nothing in the configuration for commit_staged to find.
        repo.git({"-c", "user.name=Someone", "-c", "user.email=someone@example.com", "commit", "-q", "-m", "base"});
        if (!c.name.empty()) repo.git({"config", "user.name", c.name});
        if (!c.email.empty()) repo.git({"config", "user.email", c.email});
        // New content makes a tree that the repository does not hold yet. If the tree were written
        // before the identity was checked, the object count would rise.
        repo.write("a.txt", "a tree that is not stored yet\n");
        repo.git({"add", "a.txt"});
        const std::string head = repo.head_id();
        const std::string status = repo.status();
        // Counted after git add, which stores the blob itself. Counting earlier would blame that
        // object on commit_staged.
        const std::string objects = object_count(repo);

        const auto id = commit_staged(repo.path(), "should not land");

        ASSERT_FALSE(id) << c.input;
        EXPECT_EQ(error_text(id.error()), "no committer identity — set user.name and user.email") << c.input;
        EXPECT_EQ(repo.head_id(), head) << c.input;
        EXPECT_EQ(repo.status(), status) << c.input;
        EXPECT_EQ(object_count(repo), objects) << c.input << ": nothing may be written before the identity is read";
    }
}

TEST(CommitStaged, NulInMessageFailsInsteadOfCommittingAPrefix) {
    TempRepo repo;
    repo.write("a.txt", "one\n");
    const std::string head = repo.commit_all("base");
    repo.write("a.txt", "two\n");
    repo.git({"add", "a.txt"});
    using namespace std::string_view_literals;

    // The sv suffix keeps the literal's full length of 19 bytes. Built from a plain character
    // pointer, the view would end at the NUL after the 7 bytes of "subject", and the case would
    // not be tested.
    const auto id = commit_staged(repo.path(), "subject\0hidden tail"sv);

    ASSERT_FALSE(id);
    EXPECT_EQ(error_text(id.error()), "the message contains a NUL byte");
    EXPECT_EQ(repo.head_id(), head);
    // Counts the commits reachable from the references, so a commit recorded on some other
    // reference would show up as well.
    EXPECT_EQ(repo.git({"rev-list", "--count", "--all"}), "1\n");
    repo.expect_fsck_clean();
}

TEST(CommitStaged, UnresolvedConflictIsRefusedWithItsFiles) {
    TempRepo repo;
    repo.write("a.txt", "base\n");
    repo.commit_all("base");
    // Leaves the repository in the middle of a merge with a.txt unmerged. The id it returns is the
    // one HEAD must still have after the refusal.
    const std::string head = test::merge_stopped_at_a_conflict(repo);

    const auto id = commit_staged(repo.path(), "merge attempt");

    ASSERT_FALSE(id);
    EXPECT_EQ(error_text(id.error()), "cannot commit: you have unmerged files (resolve the conflicts first): a.txt");
    EXPECT_EQ(repo.head_id(), head);
    // MERGE_HEAD is what tells git that a merge is in progress. Losing it would turn the later
    // commit into an ordinary one without its second parent.
    EXPECT_TRUE(repo.exists(".git/MERGE_HEAD")) << "the merge goes on";
    repo.expect_fsck_clean();
}

TEST(CommitStaged, LockedBranchFailsCleanly) {
    TempRepo repo;
    repo.write("a.txt", "one\n");
    const std::string head = repo.commit_all("base");
    repo.write("a.txt", "two\n");
    repo.git({"add", "a.txt"});
    // Git locks a reference by creating a file of its name plus ".lock", and an existing one means
    // the lock is taken. An empty file is enough to play the other process.
    repo.write(".git/refs/heads/main.lock", "");

    const auto id = commit_staged(repo.path(), "while another git holds the branch");

    ASSERT_FALSE(id);
    EXPECT_EQ(error_text(id.error()), "another git process is updating refs/heads/main: " + repo.path().string() +
                                          "/.git/refs/heads/main.lock exists (if no git process is running, remove "
                                          "that file and try again)");
    EXPECT_EQ(repo.head_id(), head);
    EXPECT_EQ(repo.git({"rev-list", "--count", "--all"}), "1\n");
    // The change must still be staged, so the same commit can be tried again once the lock is
    // gone.
    EXPECT_EQ(repo.status(), "M  a.txt\n");
    EXPECT_TRUE(repo.exists(".git/refs/heads/main.lock")) << "another process's lock is not ours to remove";
    repo.remove(".git/refs/heads/main.lock");
    repo.expect_fsck_clean();
}

// As with git, the index stays locked from reading its tree until the branch has moved, so an
// index that another process holds (and may be changing) is not committed from.
TEST(CommitStaged, LockedIndexIsRefusedAndLeftLocked) {
    TempRepo repo;
    repo.write("a.txt", "one\n");
    const std::string base = repo.commit_all("base");
    repo.write("a.txt", "two\n");
    repo.git({"add", "a.txt"});
    // The same convention guards the index: whoever creates index.lock holds it, and git writes
    // the new index into that file before renaming it into place.
    repo.write(".git/index.lock", "");

    const auto id = commit_staged(repo.path(), "index locked elsewhere");

    ASSERT_FALSE(id);
    EXPECT_EQ(error_text(id.error()), "another git process is using the index: " + repo.path().string() +
                                          "/.git/index.lock exists (if no git process is running, remove that file "
                                          "and try again)");
    EXPECT_EQ(repo.head_id(), base);
    EXPECT_EQ(repo.git({"rev-list", "--count", "--all"}), "1\n");
    EXPECT_TRUE(repo.exists(".git/index.lock"));
    // Existence alone would not show whether the file had been rewritten. It was created empty, so
    // it must still be empty.
    EXPECT_EQ(repo.read(".git/index.lock"), "");
    repo.remove(".git/index.lock");
    repo.expect_fsck_clean();
}

}  // namespace
}  // namespace gc

namespace gc {
namespace {

// git commit refuses when the index equals HEAD; only a merge may be recorded without a change.
TEST(CommitStaged, NothingStagedIsRefusedAsGitRefusesIt) {
    test::TempRepo repo;
    repo.write("a.txt", "one\n");
    const std::string head = repo.commit_all("base");
    // Changes the work tree and not the index, so the index still equals HEAD. The edit must not
    // be mistaken for something to commit.
    repo.write("a.txt", "unstaged edit\n");

    const auto id = commit_staged(repo.path(), "empty");

    ASSERT_FALSE(id);
    EXPECT_EQ(error_text(id.error()), "nothing to commit: no changes are staged");
    // Runs git on the same repository after our refusal. The checks below then cover both
    // attempts, as neither may add a commit.
    EXPECT_NE(repo.try_git({"commit", "-m", "empty"}).status, 0) << "git refuses the same";
    EXPECT_EQ(repo.head_id(), head);
    EXPECT_EQ(repo.git({"rev-list", "--count", "--all"}), "1\n");
}

// What an amend keeps or makes, apart from the committer's time.
std::string amended_shape(const TempRepo& repo) {
    // The author's date is part of the text because an amend keeps it, while the committer's date
    // is left out. Tree, parents, message, branch reflog and status are joined into one string, so
    // a single comparison covers them and a failure prints them together.
    return repo.git({"log", "-1", "--format=tree %T%nparents %P%nauthor %an <%ae> %ad%ncommitter %cn <%ce>"}) +
           "message " + raw_message(repo, "HEAD") + "\nreflog " + repo.git({"reflog", "-1", "--format=%gs", "main"}) +
           "status " + repo.status();
}

TEST(AmendCommit, MatchesGitCommitAmend) {
    struct Case {
        std::string name;
        bool root;            // the amended commit is the first one
        bool stage;           // a change is staged before the amend
        std::string message;  // empty: keep the commit's message
    };
    const std::vector<Case> cases = {
        {"new message and a staged change", false, true, "Second, amended\tnow \r\n\r\nbody  \n"},
        {"kept message with a staged change", false, true, ""},
        {"message only", false, false, "reworded\n"},
        {"first commit", true, true, ""},
    };
    for (const Case& c : cases) {
        TempRepo repo;
        repo.write("a.txt", "one\n");
        repo.commit_all("first");
        // The other cases need a parent, so they get a second commit, which is the one amended.
        // Without it the first commit is amended and the parent list must stay empty.
        if (!c.root) {
            repo.write("b.txt", "b\n");
            repo.commit_all("second\n\nwith a body");
        }
        if (c.stage) {
            repo.write("c.txt", "staged\n");
            repo.git({"add", "c.txt"});
        }
        // This edit is left unstaged, so it must stay out of the amended tree and still appear in
        // the status that amended_shape includes.
        repo.write("a.txt", "unstaged work\n");
        Twin twin(repo);
        // Git keeps the old message when given --no-edit, while amend_commit does so when given an
        // empty message. The two calls are matched up here.
        if (c.message.empty()) {
            twin.repo.git({"commit", "-q", "--amend", "--no-edit"});
        } else {
            twin.repo.git({"commit", "-q", "--amend", "-m", c.message});
        }

        const auto amended = amend_commit(repo.path(), c.message);
        ASSERT_TRUE(amended) << c.name << ": " << full_text(amended.error());
        EXPECT_FALSE(amended->detached) << c.name;
        EXPECT_TRUE(repo.head_id().starts_with(amended->id)) << c.name;
        EXPECT_EQ(amended_shape(repo), amended_shape(twin.repo)) << c.name;
        repo.expect_fsck_clean();
    }
}

TEST(AmendCommit, DetachedHeadMovesHeadAndLeavesTheBranch) {
    TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.commit_all("first");
    const std::string branch = repo.commit_all("second") ;
    // From here HEAD holds the id of the second commit directly, and main stays behind as a fixed
    // point to compare with.
    repo.git({"checkout", "-q", "--detach"});
    repo.write("a.txt", "two\n");
    repo.git({"add", "a.txt"});

    const auto amended = amend_commit(repo.path(), "");

    ASSERT_TRUE(amended) << full_text(amended.error());
    EXPECT_TRUE(amended->detached);
    EXPECT_EQ(repo.git({"rev-parse", "main"}), branch + "\n");
    // An amend replaces the commit and does not stack on it. The new commit must have the first
    // commit as its parent, the same as the one main still names.
    EXPECT_EQ(chomp(repo.git({"rev-parse", "HEAD^"})), chomp(repo.git({"rev-parse", "main^"})));
    EXPECT_EQ(repo.try_git({"symbolic-ref", "-q", "HEAD"}).status == 0, false) << "HEAD stays detached";
    repo.expect_fsck_clean();
}

TEST(UndoCommit, MatchesGitResetSoft) {
    for (const bool merge : {false, true}) {
        TempRepo repo;
        repo.write("a.txt", "one\n");
        repo.commit_all("first");
        // Both branches get a commit of their own, so the merge cannot fast-forward and makes a
        // commit with two parents. Undoing it must go back to the first parent, the "main" commit,
        // and leave s.txt staged.
        if (merge) {
            repo.git({"checkout", "-q", "-b", "side"});
            repo.write("s.txt", "side\n");
            repo.commit_all("side");
            repo.git({"checkout", "-q", "main"});
            repo.write("m.txt", "main\n");
            repo.commit_all("main");
            repo.git({"merge", "-q", "--no-edit", "side"});
        } else {
            repo.write("a.txt", "two\n");
            repo.write("b.txt", "b\n");
            repo.commit_all("second");
        }
        // The work tree differs from the index when the undo runs, which shows whether the undo
        // touches files it should leave alone.
        repo.write("a.txt", "unstaged\n");
        Twin twin(repo);
        // HEAD~1 follows the first parent, so the same command serves for the plain commit and for
        // the merge.
        twin.repo.git({"reset", "-q", "--soft", "HEAD~1"});

        ASSERT_TRUE(undo_commit(repo.path())) << merge;

        EXPECT_EQ(repo.head_id(), twin.repo.head_id()) << merge;
        EXPECT_EQ(repo.status(), twin.repo.status()) << merge;
        // Lists mode, blob id and stage for the index entries. A soft reset leaves the index
        // alone, so the undone changes remain staged.
        EXPECT_EQ(repo.git({"ls-files", "--stage"}), twin.repo.git({"ls-files", "--stage"})) << merge;
        EXPECT_EQ(repo.git({"reflog", "-1", "--format=%gs", "main"}), "reset: moving to HEAD~1\n") << merge;
        EXPECT_EQ(repo.git({"reflog", "-1", "--format=%gs", "HEAD"}), "reset: moving to HEAD~1\n") << merge;
        EXPECT_EQ(reflog_without_times(repo, "HEAD"), reflog_without_times(twin.repo, "HEAD")) << merge;
        EXPECT_EQ(reflog_without_times(repo, "refs/heads/main"), reflog_without_times(twin.repo, "refs/heads/main")) << merge;
        // ORIG_HEAD holds the id HEAD had before the reset, which is how the undone commit can be
        // found again.
        EXPECT_EQ(repo.read(".git/ORIG_HEAD"), twin.repo.read(".git/ORIG_HEAD")) << merge;
        EXPECT_FALSE(repo.exists(".git/logs/ORIG_HEAD")) << merge << ": git keeps no log of ORIG_HEAD by default";
        repo.expect_fsck_clean();
    }
}

TEST(UndoCommit, LogsOrigHeadWhenGitWould) {
    TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.commit_all("first");
    repo.write("a.txt", "two\n");
    repo.commit_all("second");
    // By default git logs branches, HEAD and a few other kinds of reference. The value "always"
    // extends this to any reference, ORIG_HEAD included. It is set before the copy, so both sides
    // follow it.
    repo.git({"config", "core.logAllRefUpdates", "always"});
    Twin twin(repo);
    twin.repo.git({"reset", "-q", "--soft", "HEAD~1"});

    ASSERT_TRUE(undo_commit(repo.path()));

    EXPECT_EQ(reflog_without_times(repo, "ORIG_HEAD"), reflog_without_times(twin.repo, "ORIG_HEAD"));
    EXPECT_EQ(reflog_without_times(repo, "HEAD"), reflog_without_times(twin.repo, "HEAD"));
}

TEST(UndoCommit, FirstCommitLeavesTheBranchUnbornWithEverythingStaged) {
    TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.write("d/b.txt", "b\n");
    repo.commit_all("first");
    Twin twin(repo);
    // A first commit has no HEAD~1 to reset to. Git's equivalent is to delete the branch through
    // HEAD, which leaves HEAD naming main and the index untouched.
    twin.repo.git({"update-ref", "-d", "HEAD"});

    const std::string first = repo.head_id();
    ASSERT_TRUE(undo_commit(repo.path()));

    EXPECT_EQ(repo.read(".git/ORIG_HEAD"), first + "\n") << "the undone commit can be had back";
    // HEAD resolves to no commit now, yet symbolic-ref still reports main: that is an unborn
    // branch, and the next commit will create it again.
    EXPECT_NE(repo.try_git({"rev-parse", "--verify", "-q", "HEAD"}).status, 0);
    EXPECT_EQ(chomp(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
    // With no commit to compare against, the entries in the index count as added.
    EXPECT_EQ(repo.status(), "A  a.txt\nA  d/b.txt\n");
    EXPECT_EQ(repo.status(), twin.repo.status());
    repo.expect_fsck_clean();
}

TEST(AmendAndUndo, RefusalsLeaveTheRepositoryAsItWas) {
    struct Case {
        std::string name;
        std::function<void(const TempRepo&)> prepare;
        std::function<Status(const std::filesystem::path&)> run;
        std::string expected;
    };
    // Builds a function with the signature that Case::run expects. The message is captured by
    // value because the parameter is gone by the time the returned function runs. undo_commit
    // already fits and is put in the table directly.
    const auto amend = [](std::string message) {
        return [message](const std::filesystem::path& path) -> Status {
            const auto amended = amend_commit(path, message);
            return amended ? ok() : Status(std::unexpected(amended.error()));
        };
    };
    const auto staged_unborn = [](const TempRepo& repo) {
        repo.write("a.txt", "a\n");
        repo.git({"add", "a.txt"});
    };
    const auto committed = [](const TempRepo& repo) {
        repo.write("a.txt", "a\n");
        repo.commit_all("first");
        repo.write("a.txt", "b\n");
        repo.commit_all("second");
    };
    const std::vector<Case> cases = {
        {"amend on an unborn branch", staged_unborn, amend("message"), "nothing to amend: the branch has no commits yet"},
        {"amend with nothing staged and no message on an unborn branch", [](const TempRepo&) {}, amend(""),
         "nothing to amend: the branch has no commits yet"},
        {"undo on an unborn branch", staged_unborn, undo_commit, "nothing to undo: the branch has no commits yet"},
        {"amend that would empty the commit",
         [&](const TempRepo& repo) {
             // committed leaves "b\n" in the second commit, and "gone" then removes the file.
             // Staging "b\n" again makes the index equal to the second commit, the parent of
             // "gone", so the amended commit would contain no change against its parent.
             committed(repo);
             repo.git({"rm", "-q", "--cached", "a.txt"});
             repo.git({"commit", "-q", "-m", "gone"});
             repo.write("a.txt", "b\n");
             repo.git({"add", "a.txt"});
         },
         amend("x"), "amending would leave the commit with no changes"},
        {"undo on a detached first commit",
         [](const TempRepo& repo) {
             repo.write("a.txt", "a\n");
             repo.commit_all("first");
             // The first commit has no parent to move back to, and a detached HEAD names no branch
             // that could be left unborn, so there is no state for an undo to reach.
             repo.git({"checkout", "-q", "--detach"});
         },
         undo_commit, "cannot undo the first commit on a detached HEAD"},
    };
    for (const Case& c : cases) {
        TempRepo repo;
        c.prepare(repo);
        // On an unborn branch rev-parse fails, so try_git is used and its empty output becomes
        // part of the snapshot. Status and index entries complete it, and the same expression is
        // evaluated again after the refusal.
        const auto before = repo.try_git({"rev-parse", "-q", "--verify", "HEAD"}).out + repo.status() +
                            repo.git({"ls-files", "--stage"});
        const Status result = c.run(repo.path());
        ASSERT_FALSE(result) << c.name;
        // Looks for the expected text anywhere in the error, so context around it is accepted.
        EXPECT_NE(full_text(result.error()).find(c.expected), std::string::npos) << c.name << ": " << full_text(result.error());
        EXPECT_EQ(repo.try_git({"rev-parse", "-q", "--verify", "HEAD"}).out + repo.status() + repo.git({"ls-files", "--stage"}),
                  before)
            << c.name;
        repo.expect_fsck_clean();
    }
}

// git cleans the message an amend keeps (--no-edit) as it cleans one given with -m.
TEST(AmendCommit, KeptMessageIsCleanedAsGitCommitNoEditCleansIt) {
    for (const std::string cleanup : {"", "verbatim", "strip"}) {
        TempRepo repo;
        repo.write("a.txt", "one\n");
        repo.git({"add", "a.txt"});
        // Stored with verbatim so that the leading blank lines, the trailing white space and the
        // "#" line survive in the commit. Git's usual cleaning would tidy part of this away and
        // leave the amend less to do.
        repo.git({"commit", "-q", "--cleanup=verbatim", "-m", "\n\n# first line  \nsubject \t\n\n\n\nbody  "});
        repo.write("a.txt", "two\n");
        repo.git({"add", "a.txt"});
        // Set after the untidy commit exists, so it governs the amend alone. An empty string
        // leaves the setting out and tests the default.
        if (!cleanup.empty()) repo.git({"config", "commit.cleanup", cleanup});
        Twin twin(repo);
        twin.repo.git({"commit", "-q", "--amend", "--no-edit"});

        const auto amended = amend_commit(repo.path(), "");

        ASSERT_TRUE(amended) << cleanup << ": " << full_text(amended.error());
        EXPECT_EQ(raw_message(repo, "HEAD"), raw_message(twin.repo, "HEAD")) << cleanup;
        EXPECT_EQ(repo.git({"reflog", "-1", "--format=%gs"}), twin.repo.git({"reflog", "-1", "--format=%gs"})) << cleanup;
    }
}

// A merge concluded with git's prepared message and no editor: `git commit --no-edit`, which keeps
// the commented conflict list unless commit.cleanup says strip.
TEST(CommitStaged, PreparedMergeMessageIsCleanedAsGitCommitNoEditCleansIt) {
    for (const std::string cleanup : {"", "strip", "verbatim"}) {
        TempRepo repo;
        repo.write("a.txt", "base\n");
        repo.commit_all("base");
        test::merge_stopped_at_a_conflict(repo);
        repo.write("a.txt", "resolved\n");
        // Adding the file marks the conflict as resolved. With a.txt still unmerged the commit
        // would be refused, as the conflict test above shows.
        repo.git({"add", "a.txt"});
        if (!cleanup.empty()) repo.git({"config", "commit.cleanup", cleanup});
        Twin twin(repo);
        twin.repo.git({"commit", "-q", "--no-edit"});

        // An empty message is accepted here, unlike outside a merge, because the text git prepared
        // in MERGE_MSG takes its place.
        const auto id = commit_staged(repo.path(), "");

        ASSERT_TRUE(id) << cleanup << ": " << full_text(id.error());
        EXPECT_EQ(raw_message(repo, "HEAD"), raw_message(twin.repo, "HEAD")) << cleanup;
        EXPECT_EQ(repo.git({"reflog", "-1", "--format=%gs"}), twin.repo.git({"reflog", "-1", "--format=%gs"})) << cleanup;
        // The prepared message must go once the merge is recorded, or a later commit could pick it
        // up.
        EXPECT_FALSE(repo.exists(".git/MERGE_MSG")) << cleanup;
    }
}

// Setting the branch HEAD names to the id it has: git logs it in HEAD's reflog only, and a
// detached HEAD not at all.
TEST(HeadUpdate, MovingToTheSameIdWritesTheReflogEntriesGitWrites) {
    for (const bool detached : {false, true}) {
        TempRepo repo;
        repo.write("a.txt", "one\n");
        repo.commit_all("first");
        if (detached) repo.git({"checkout", "-q", "--detach"});
        Twin twin(repo);
        // The last argument resolves to the id the reference already has, so nothing moves and the
        // reflog is the one thing that can change. The reference named is HEAD itself when
        // detached and the branch otherwise.
        twin.repo.git({"update-ref", "-m", "commit (amend): first", detached ? "HEAD" : "refs/heads/main", "HEAD"});

        const RepositoryPtr opened = open_repository(repo.path()).value();
        const SignaturePtr who = default_signature(opened.get()).value();
        git_oid id;
        // Follows HEAD through the branch to the commit id, so the same call works whether or not
        // HEAD is detached.
        ASSERT_EQ(git_reference_name_to_id(&id, opened.get(), "HEAD"), 0);
        // The lock comes first and the move is made through the object it returns. The repository
        // and signature are declared earlier, so they outlive the update that uses them.
        auto update = HeadUpdate::lock(opened.get());
        ASSERT_TRUE(update) << full_text(update.error());
        const Status moved = update->move_to(id, who.get(), "commit (amend): first");

        ASSERT_TRUE(moved) << detached << ": " << full_text(moved.error());
        EXPECT_EQ(reflog_without_times(repo, "HEAD"), reflog_without_times(twin.repo, "HEAD")) << detached;
        EXPECT_EQ(reflog_without_times(repo, "refs/heads/main"), reflog_without_times(twin.repo, "refs/heads/main"))
            << detached;
    }
}

// An amend that changes nothing, within the second of the commit it amends, makes that very
// commit again; git logs it all the same. A try that straddles a second makes another commit and
// is made again.
TEST(AmendCommit, AmendThatMakesTheSameCommitStillLogsIt) {
    // Each attempt starts from a fresh repository, because an amend that landed in the next second
    // has already changed the old one.
    for (int attempt = 0; attempt < 10; ++attempt) {
        TempRepo repo;
        repo.write("a.txt", "one\n");
        repo.commit_all("first");
        repo.write("a.txt", "two\n");
        repo.git({"add", "a.txt"});
        ASSERT_TRUE(commit_staged(repo.path(), "second"));
        const std::string before = repo.head_id();
        // Copied before the amend, so git starts from the same commit and the same reflog as
        // amend_commit does.
        Twin twin(repo);

        const auto amended = amend_commit(repo.path(), "");

        ASSERT_TRUE(amended) << full_text(amended.error());
        // The tree, parent, author and message are unchanged, so a different id comes from a
        // different committer time. Such an attempt says nothing about the case under test.
        if (repo.head_id() != before) continue;
        // The raw form is seconds and zone, as in "1700000000 +0000", which GIT_COMMITTER_DATE
        // accepts.
        const std::string date = chomp(repo.git({"log", "-1", "--format=%cd", "--date=raw"}));
        // Git runs later than the amend did, perhaps in another second. Fixing its committer time
        // to the commit's own makes it produce the same id however late it runs.
        const auto by_git = test::run_command(
            {"env", "GIT_COMMITTER_DATE=" + date, "git", "commit", "-q", "--amend", "--no-edit"}, twin.repo.path());
        ASSERT_EQ(by_git.status, 0) << by_git.err;
        // Checks the premise before the logs are compared: git's amend must also have ended on the
        // id it started from.
        ASSERT_EQ(twin.repo.head_id(), before) << "git makes the same commit again";
        EXPECT_EQ(reflog_without_times(repo, "HEAD"), reflog_without_times(twin.repo, "HEAD"));
        EXPECT_EQ(reflog_without_times(repo, "refs/heads/main"), reflog_without_times(twin.repo, "refs/heads/main"));
        // One attempt within the second settles the question, so the remaining ones are skipped.
        return;
    }
    // Reached when the ten attempts have each crossed into another second. Failing here keeps the
    // test from passing without having compared anything.
    FAIL() << "no amend landed within the second of its commit";
}

}  // namespace
}  // namespace gc
