/*
 * Runs the branch operations (create, check out, rename, delete, count unmerged commits) against
 * repositories built on disk with the git command line. A typical test sets up a fixture, calls
 * one operation by path and then reads the outcome back through git, so the operation is judged by
 * the state git sees and not only by its own report. Refusals are checked twice over: by the exact
 * message or kind, and by a listing of the refs taken before the call that must be unchanged after
 * it. Where the rule is to do as git does, the repository is copied or built a second time and
 * git's own command runs there to give the expected state. Table tests that need a repository make
 * a new one in each row, because the operations alter the one they run on.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "operations/branches.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using namespace std::string_view_literals;
using test::TempDir;
using test::TempRepo;

using test::chomp;

// symbolic-ref -q exits nonzero and prints nothing when HEAD holds a commit id instead of a name,
// so the status is an answer here and try_git is the right call. An unborn branch still gives its
// full name, since the command does not ask whether the ref exists.
std::string head_ref(const TempRepo& repo) {
    const auto result = repo.try_git({"symbolic-ref", "-q", "HEAD"});
    return result.status == 0 ? chomp(result.out) : "detached";
}

// Lists each ref with the id it holds, sorted by name, so two listings are equal only if no ref
// was added, dropped, renamed or moved between them. HEAD is not under refs/ and does not appear,
// which is why tests look at it separately through head_ref.
std::string refs(const TempRepo& repo) { return repo.git({"for-each-ref", "--format=%(refname) %(objectname)"}); }

// Resolves one revision to its full id. The line ending has to go before the result can equal the
// ids that commit_all handed out.
std::string rev(const TempRepo& repo, std::string_view revision) {
    return chomp(repo.git({"rev-parse", "--verify", "-q", revision}));
}

// With --verify, show-ref wants the full ref name and matches it exactly. Without it, a tag or a
// remote branch ending in the same words would count as a match.
bool has_ref(const TempRepo& repo, std::string_view name) {
    return repo.try_git({"show-ref", "--verify", "-q", name}).status == 0;
}

// main: f.txt "one" then "two"; topic: f.txt "topic" on top of the first commit.
struct TwoBranches {
    TempRepo repo;
    // Commit ids, noted as each commit is made. first is the parent of the other two; main stands
    // at second, and neither second nor topic contains the other, so topic counts as unmerged seen
    // from main.
    std::string first;
    std::string second;
    std::string topic;

    // The order gives the history its shape: topic branches off while main is still at the first
    // commit, and main moves on only after the switch back. It ends with main checked out, nothing
    // changed in the work tree and f.txt reading "two", which the tests take as their starting
    // point.
    TwoBranches() {
        repo.write("f.txt", "one\n");
        first = repo.commit_all("first");
        repo.git({"checkout", "-q", "-b", "topic"});
        repo.write("f.txt", "topic\n");
        topic = repo.commit_all("topic");
        repo.git({"checkout", "-q", "main"});
        repo.write("f.txt", "two\n");
        second = repo.commit_all("second");
    }
};

// The new branch starts at the commit already checked out, so no file needs rewriting and both the
// edit and the untracked file have to come through. The status is taken after those edits and
// compared whole, so a change to the index would show as well.
TEST(CreateBranch, CreatesAtHeadAndChecksOutWithTheWorkTreeUnchanged) {
    TwoBranches fixture;
    const TempRepo& repo = fixture.repo;
    repo.write("f.txt", "local edit\n");
    repo.write("new.txt", "untracked\n");
    const std::string status = repo.status();

    const Status result = create_branch(repo.path(), "feature/x");

    ASSERT_TRUE(result) << full_text(result.error());
    EXPECT_EQ(rev(repo, "refs/heads/feature/x"), fixture.second);
    EXPECT_EQ(head_ref(repo), "refs/heads/feature/x");
    EXPECT_EQ(repo.status(), status);
    EXPECT_EQ(repo.read("f.txt"), "local edit\n");
    // main must not have moved: creating a branch adds a second name for the same commit.
    EXPECT_EQ(rev(repo, "refs/heads/main"), fixture.second);
    repo.expect_fsck_clean();
}

// The path does not exist, so opening it first would give another error. Getting the complaint
// about the name proves the order of the two checks.
TEST(CreateBranch, BlankNameIsRefusedBeforeTheRepositoryIsOpened) {
    TempDir nowhere;
    // Blank covers spaces, tabs and line breaks as well as the empty name.
    for (std::string_view name : {"", "  ", "\t\n"}) {
        const Status result = create_branch(nowhere.path() / "missing", name);

        ASSERT_FALSE(result) << '"' << name << '"';
        // The whole chain is compared, so context wrapped around the message would fail here too.
        EXPECT_EQ(result.error().chain, std::vector<std::string>{"empty branch name"}) << '"' << name << '"';
    }
}

// The first row is a well-formed name that is taken; the others each break one naming rule. The
// reason is part of the expected text, so a name has to be turned down for its own flaw and not by
// some earlier general check.
TEST(CreateBranch, FailuresLeaveRefsAndHeadAlone) {
    struct Case {
        // A string_view and not a const char*, because one input holds a NUL. The sv suffix in the
        // table keeps the full length, where a plain literal would be measured only up to the NUL.
        // The escape \0 ends at the next letter, which is no octal digit.
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"topic", "a branch named 'topic' already exists"},
        {"bad..name", "'bad..name' is not a valid branch name: it contains '..'"},
        {"-leading-dash", "'-leading-dash' is not a valid branch name: it starts with '-'"},
        {"/rooted", "'/rooted' is not a valid branch name: it starts or ends with '/'"},
        {"a.lock/b", "'a.lock/b' is not a valid branch name: a part of it ends with '.lock'"},
        {"what?", "'what?' is not a valid branch name: it contains '?'"},
        // Cut at the NUL, the name would be the free name "fresh".
        {"fresh\0tail"sv, "'fresh\0tail' is not a valid branch name: it contains a control character"sv},
    };
    for (const Case& c : cases) {
        // Made inside the loop, so that a branch wrongly created by one row cannot influence the
        // next.
        TwoBranches fixture;
        const TempRepo& repo = fixture.repo;
        const std::string before = refs(repo);

        const Status result = create_branch(repo.path(), c.input);

        // Everything after this reads error(), which a successful result does not have. ASSERT
        // ends the whole test and not just the row.
        ASSERT_FALSE(result) << c.input;
        EXPECT_EQ(error_text(result.error()), c.expected) << c.input;
        EXPECT_EQ(refs(repo), before) << c.input;
        EXPECT_EQ(head_ref(repo), "refs/heads/main") << c.input;
        repo.expect_fsck_clean();
    }
}

// Callers decide on the kind of a failure, never on its words.
TEST(BranchFailures, NameTheirKind) {
    struct Case {
        std::string name;
        // Receives the repository, so a row can put its own obstacle in place before it calls the
        // operation, as the lock row does.
        std::function<Status(const TempRepo&)> run;
        ErrorKind kind;
    };
    // main to topic/sub fails because refs are named like paths: while refs/heads/topic exists,
    // nothing can be stored below it, as topic would have to be a ref and a directory at once.
    // That is a refusal, whereas a lock is a kind of its own, since trying again later may
    // succeed.
    const std::vector<Case> cases = {
        {"a branch that exists", [](const TempRepo& repo) { return create_branch(repo.path(), "topic"); },
         ErrorKind::Refused},
        {"deleting the branch checked out", [](const TempRepo& repo) { return delete_branch(repo.path(), "main"); },
         ErrorKind::Refused},
        {"a name another branch is in the way of",
         [](const TempRepo& repo) { return rename_branch(repo.path(), "main", "topic/sub"); }, ErrorKind::Refused},
        {"a branch whose lock another process holds",
         [](const TempRepo& repo) {
             // git takes a ref's lock by creating this very name and gives up if it is already
             // there, so an empty file is enough. The stream is a temporary and is closed at the
             // end of the statement, before create_branch runs.
             std::ofstream(repo.path() / ".git" / "refs" / "heads" / "fresh.lock") << "";
             return create_branch(repo.path(), "fresh");
         },
         ErrorKind::LockHeld},
        {"deleting a branch that is not there", [](const TempRepo& repo) { return delete_branch(repo.path(), "nope"); },
         ErrorKind::NotFound},
    };
    for (const Case& c : cases) {
        TwoBranches fixture;
        // Taken before run, so the lock row makes its file afterwards. The listings still match,
        // because git does not treat a name ending in .lock as a ref.
        const std::string before = refs(fixture.repo);
        const Status result = c.run(fixture.repo);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << full_text(result.error());
        EXPECT_EQ(refs(fixture.repo), before) << c.name;
    }
}

// As `git switch -c`, on an unborn branch HEAD moves to the new name, still unborn.
TEST(CreateBranch, RepositoryWithoutCommitsSwitchesToTheNewUnbornBranch) {
    TempRepo repo;
    // Staged but never committed, so HEAD names refs/heads/main while no such ref exists.
    repo.write("a.txt", "staged\n");
    repo.git({"add", "a.txt"});

    const Status result = create_branch(repo.path(), "x");

    ASSERT_TRUE(result) << full_text(result.error());
    // With no commit there is nothing a ref could point at. The new name lives in HEAD alone.
    EXPECT_EQ(refs(repo), "");
    EXPECT_EQ(head_ref(repo), "refs/heads/x");
    // The A in the first column shows that the file is still staged: the index was not reset by
    // the switch.
    EXPECT_EQ(repo.status(), "A  a.txt\n");
}

// Creating a branch here includes switching to it, and a bare repository has no work tree to
// switch. The ref listing shows that the refusal comes before the ref is written, so no half-made
// branch stays behind.
TEST(CreateBranch, BareRepositoryIsRefusedBeforeTheBranchExists) {
    TwoBranches fixture;
    TempDir parent;
    // A bare clone takes over main and topic as its own branches, so the listing compared below is
    // not empty.
    ASSERT_EQ(test::run_command({"git", "clone", "-q", "--bare", fixture.repo.path().string(), "bare.git"},
                                parent.path())
                  .status,
              0);
    const TempRepo bare(parent.path() / "bare.git");
    const std::string before = refs(bare);

    const Status result = create_branch(bare.path(), "fresh");

    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()),
              "this operation must be run in a work tree (" + bare.path().string() + " is a bare repository)");
    EXPECT_EQ(refs(bare), before);
}

// untracked.txt is in neither commit, so it cannot stand in the way and has to stay. The status
// then lists that file alone, which proves that the index and f.txt both match topic.
TEST(CheckoutBranch, LocalBranchAttachesHeadAndUpdatesTheWorkTree) {
    TwoBranches fixture;
    const TempRepo& repo = fixture.repo;
    repo.write("untracked.txt", "stays\n");

    const Status result = checkout_branch(repo.path(), "topic");

    ASSERT_TRUE(result) << full_text(result.error());
    EXPECT_EQ(head_ref(repo), "refs/heads/topic");
    EXPECT_EQ(repo.head_id(), fixture.topic);
    EXPECT_EQ(repo.read("f.txt"), "topic\n");
    EXPECT_EQ(repo.read("untracked.txt"), "stays\n");
    EXPECT_EQ(repo.status(), "?? untracked.txt\n");
}

// HEAD stays attached only for a local branch name. The six spellings here lead to a commit by
// other ways (remote branch, its full ref name, two kinds of tag, a parent step, a bare id), so
// HEAD must end up holding the id itself.
TEST(CheckoutBranch, OtherRevisionsDetachHead) {
    // Every row names the first commit of main, where f.txt reads "one".
    const std::string_view names[] = {"origin/main", "refs/remotes/origin/main", "v1", "light", "main~1", "FIRST"};
    for (std::string_view name : names) {
        TwoBranches fixture;
        const TempRepo& repo = fixture.repo;
        repo.git({"update-ref", "refs/remotes/origin/main", fixture.first});
        // An annotated tag is an object with an id of its own that points to the commit. The check
        // of head_id below therefore fails if the tag is not followed through to the commit.
        repo.git({"tag", "-a", "-m", "annotated", "v1", fixture.first});
        repo.git({"tag", "light", fixture.first});
        // The commit's id is known only once the fixture exists, so the table holds the marker
        // FIRST, which is swapped for the real id here.
        const std::string spelled = name == "FIRST" ? fixture.first : std::string(name);

        const Status result = checkout_branch(repo.path(), spelled);

        ASSERT_TRUE(result) << name << ": " << full_text(result.error());
        EXPECT_EQ(head_ref(repo), "detached") << name;
        EXPECT_EQ(repo.head_id(), fixture.first) << name;
        EXPECT_EQ(repo.read("f.txt"), "one\n") << name;
        // Only HEAD may move. main stays at the second commit even when the name given was main~1.
        EXPECT_EQ(rev(repo, "refs/heads/main"), fixture.second) << name;
        EXPECT_EQ(rev(repo, "refs/remotes/origin/main"), fixture.first) << name;
        EXPECT_EQ(repo.status(), "") << name;
    }
}

// f.txt differs between main and topic and also has a local edit, so the switch could go on only
// by overwriting that edit. It has to be all or nothing: HEAD, the file and the status are each
// compared with their state before.
TEST(CheckoutBranch, ConflictingLocalChangeRefusesAndChangesNothing) {
    TwoBranches fixture;
    const TempRepo& repo = fixture.repo;
    repo.write("f.txt", "local edit\n");
    const std::string status = repo.status();

    const Status result = checkout_branch(repo.path(), "topic");

    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()),
              "cannot check out topic: your local changes to these files would be overwritten (commit or stash them "
              "first): f.txt");
    EXPECT_EQ(head_ref(repo), "refs/heads/main");
    EXPECT_EQ(repo.head_id(), fixture.second);
    EXPECT_EQ(repo.read("f.txt"), "local edit\n");
    EXPECT_EQ(repo.status(), status);
    repo.expect_fsck_clean();
}

// The empty name is answered like an unknown one, which leaves its message ending in a space. That
// f.txt still reads "two" shows no file was written before the lookup failed.
TEST(CheckoutBranch, UnknownNamesAreNoSuchBranch) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"nope", "no such branch nope"},
        {"", "no such branch "},
        // Cut at the NUL, the name would be the existing branch "topic".
        {"topic\0x"sv, "no such branch topic\0x"sv},
    };
    for (const Case& c : cases) {
        TwoBranches fixture;
        const TempRepo& repo = fixture.repo;

        const Status result = checkout_branch(repo.path(), c.input);

        ASSERT_FALSE(result) << c.input;
        EXPECT_EQ(error_text(result.error()), c.expected) << c.input;
        EXPECT_EQ(head_ref(repo), "refs/heads/main") << c.input;
        EXPECT_EQ(repo.read("f.txt"), "two\n") << c.input;
    }
}

// git accepts branch names that are not UTF-8, and so does checking one out.
TEST(CheckoutBranch, ReferenceNameThatIsNotUtf8IsCheckedOutAsGitDoes) {
    TwoBranches fixture;
    const TempRepo& repo = fixture.repo;
    // The byte 0xff does not occur in UTF-8, so a conversion or check on the way would refuse the
    // name or change it. The comparison with HEAD below is byte for byte.
    const std::string name = "bad\xff";
    repo.git({"update-ref", "refs/heads/" + name, fixture.first});

    const Status result = checkout_branch(repo.path(), name);

    ASSERT_TRUE(result) << full_text(result.error());
    EXPECT_EQ(head_ref(repo), "refs/heads/" + name);
    EXPECT_EQ(repo.head_id(), fixture.first);
    EXPECT_EQ(repo.read("f.txt"), "one\n");
}

TEST(DeleteBranch, ForceDeletesAnUnmergedBranchWithItsConfiguration) {
    TwoBranches fixture;
    const TempRepo& repo = fixture.repo;
    repo.git({"config", "branch.topic.merge", "refs/heads/topic"});
    // Exits with 0 only if main contains topic. Were it merged, the deletion would pass without
    // Force and the test would show nothing.
    ASSERT_NE(repo.try_git({"merge-base", "--is-ancestor", "topic", "main"}).status, 0) << "topic must be unmerged";

    const Status result = delete_branch(repo.path(), "topic", BranchDeletion::Force);

    ASSERT_TRUE(result) << full_text(result.error());
    EXPECT_FALSE(has_ref(repo, "refs/heads/topic"));
    EXPECT_NE(repo.try_git({"config", "--get", "branch.topic.merge"}).status, 0);
    EXPECT_EQ(head_ref(repo), "refs/heads/main");
    EXPECT_EQ(repo.read("f.txt"), "two\n");
}

// What protects a branch is HEAD naming it, not HEAD standing on its commit. The deletion is not
// forced, and it passes the merge check because main's tip is the very commit HEAD holds.
TEST(DeleteBranch, DetachedHeadProtectsNoBranch) {
    TwoBranches fixture;
    const TempRepo& repo = fixture.repo;
    repo.git({"checkout", "-q", "--detach", "main"});

    const Status result = delete_branch(repo.path(), "main");

    ASSERT_TRUE(result) << full_text(result.error());
    EXPECT_FALSE(has_ref(repo, "refs/heads/main"));
    EXPECT_EQ(repo.head_id(), fixture.second);
}

// Only names under refs/heads can be deleted. The fixture below gives origin/main and v1 real
// refs, so a lookup that accepted any revision would find them and go on.
TEST(DeleteBranch, FailuresLeaveEveryRefInPlace) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"main", "cannot delete the checked-out branch main"},
        {"origin/main", "no such local branch origin/main"},
        {"v1", "no such local branch v1"},
        {"nope", "no such local branch nope"},
        // Cut at the NUL, the name would be the existing branch "topic".
        {"topic\0x"sv, "no such local branch topic\0x"sv},
    };
    for (const Case& c : cases) {
        TwoBranches fixture;
        const TempRepo& repo = fixture.repo;
        repo.git({"update-ref", "refs/remotes/origin/main", fixture.first});
        repo.git({"tag", "v1", fixture.first});
        const std::string before = refs(repo);

        const Status result = delete_branch(repo.path(), c.input);

        ASSERT_FALSE(result) << c.input;
        EXPECT_EQ(error_text(result.error()), c.expected) << c.input;
        EXPECT_EQ(refs(repo), before) << c.input;
        EXPECT_EQ(head_ref(repo), "refs/heads/main") << c.input;
        repo.expect_fsck_clean();
    }
}

// libgit2 would drop the branch's configuration and then fail on the lock.
TEST(DeleteBranch, LockedBranchIsRefusedWithItsConfigurationKept) {
    TwoBranches fixture;
    const TempRepo& repo = fixture.repo;
    repo.git({"config", "branch.topic.remote", "origin"});
    repo.write(".git/refs/heads/topic.lock", "");
    const std::string before = refs(repo);

    // Force takes the merge check out of play, which leaves the lock as the one reason to refuse.
    const Status result = delete_branch(repo.path(), "topic", BranchDeletion::Force);

    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()), "another git process is updating refs/heads/topic: " + repo.path().string() +
                                              "/.git/refs/heads/topic.lock exists (if no git process is running, "
                                              "remove that file and try again)");
    EXPECT_EQ(refs(repo), before);
    EXPECT_EQ(repo.git({"config", "branch.topic.remote"}), "origin\n");
    // To the operation this lock belongs to another process, so it must leave the file where it
    // is; the test removes it itself.
    EXPECT_TRUE(repo.exists(".git/refs/heads/topic.lock"));
    repo.remove(".git/refs/heads/topic.lock");
}

// A copy of `repo` in a directory of its own, for running the git CLI beside the program.
struct Twin {
    // Declared before repo because members are initialised in this order and repo's path is built
    // from this one. Destruction runs the other way, so the directory outlasts the repository in
    // it.
    TempDir dir;
    TempRepo repo;
    // The copy takes .git along, so refs, reflogs, configuration and index start out equal. Make
    // the twin after the fixture is complete and before the operation runs: later changes to
    // either one do not reach the other.
    explicit Twin(const TempRepo& original) : repo(dir.path() / "twin") {
        std::filesystem::copy(original.path(), dir.path() / "twin", std::filesystem::copy_options::recursive);
    }
};

// Sorted: git and libgit2 place a renamed section differently in the file, which means nothing.
std::string branch_config(const TempRepo& repo) {
    // Without a branch section git config exits nonzero and prints nothing, so try_git is used and
    // the result is simply empty. --local keeps settings of the user's account out of the
    // comparison.
    std::istringstream lines(repo.try_git({"config", "--local", "--get-regexp", "^branch\\."}).out);
    std::vector<std::string> sorted;
    for (std::string line; std::getline(lines, line);) sorted.push_back(line);
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (const std::string& line : sorted) text += line + "\n";
    return text;
}

// What a refs operation can change, for comparing two repositories.
std::string ref_state(const TempRepo& repo) {
    // HEAD has to be added by hand because refs leaves it out. Reflogs are not covered, so tests
    // that care about them compare them on their own.
    return refs(repo) + "HEAD " + head_ref(repo) + "\n" + branch_config(repo);
}

// topic tracks origin/topic, which sits where topic does.
void track_topic(const TwoBranches& fixture) {
    // Nothing is fetched: the tracking ref is written directly and the remote's path is never
    // opened. An upstream takes three parts, the two branch settings and the fetch rule that
    // `remote add` writes, which maps refs/heads/topic to refs/remotes/origin/topic.
    const TempRepo& repo = fixture.repo;
    repo.git({"remote", "add", "origin", "/nowhere"});
    repo.git({"config", "branch.topic.remote", "origin"});
    repo.git({"config", "branch.topic.merge", "refs/heads/topic"});
    repo.git({"update-ref", "refs/remotes/origin/topic", fixture.topic});
}

// One row renames a branch that is not checked out, the other the current one, where HEAD has to
// follow. The expected state is whatever `git branch -m` leaves in the twin.
TEST(RenameBranch, MovesTheReferenceItsReflogAndItsConfigurationAsGitDoes) {
    struct Case {
        std::string_view from;
        std::string_view to;
    };
    const Case cases[] = {{"topic", "feature/x"}, {"main", "trunk"}};
    for (const Case& c : cases) {
        TwoBranches fixture;
        track_topic(fixture);
        // Gives main a section of its own, so that the second row has configuration to move as
        // well.
        fixture.repo.git({"config", "branch.main.merge", "refs/heads/main"});
        const Twin twin(fixture.repo);
        // Prints the id of each entry, newest first. The rename puts its own entry on top, so the
        // old text must be the tail of the new: topic's log reads topic, first before and topic,
        // topic, first after.
        const std::string old_log = fixture.repo.git({"reflog", "show", "--format=%H", "refs/heads/" + std::string(c.from)});

        const Status result = rename_branch(fixture.repo.path(), c.from, c.to);
        twin.repo.git({"branch", "-m", c.from, c.to});

        ASSERT_TRUE(result) << c.from << ": " << full_text(result.error());
        EXPECT_EQ(ref_state(fixture.repo), ref_state(twin.repo)) << c.from;
        EXPECT_FALSE(has_ref(fixture.repo, "refs/heads/" + std::string(c.from))) << c.from;
        const std::string new_ref = "refs/heads/" + std::string(c.to);
        const std::string new_log = fixture.repo.git({"reflog", "show", "--format=%H", new_ref});
        EXPECT_EQ(new_log, twin.repo.git({"reflog", "show", "--format=%H", new_ref})) << c.from;
        EXPECT_TRUE(new_log.ends_with(old_log)) << c.from << ": the old entries move with the branch";
        fixture.repo.expect_fsck_clean();
    }
    // Only the section is renamed, not its value: branch.renamed.merge still says
    // refs/heads/topic, because that is the branch's name on the remote. The renamed branch thus
    // keeps its upstream.
    TwoBranches fixture;
    track_topic(fixture);
    ASSERT_TRUE(rename_branch(fixture.repo.path(), "topic", "renamed"));
    EXPECT_EQ(fixture.repo.git({"config", "--get", "branch.renamed.merge"}), "refs/heads/topic\n");
}

// A reflog file's lines without their times, which differ between twins made seconds apart.
std::string reflog_without_times(const std::filesystem::path& git_dir, std::string_view log) {
    // Reads the log file itself, so the old and new ids and the identity are compared along with
    // the message.
    std::istringstream lines(test::read_all(git_dir / "logs" / std::string(log)));
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        // A line is "old new Name <mail> 1700000000 +0000", a tab and the message. Keeping all up
        // to the ">" and then all from the tab on drops just the time and zone. An entry without a
        // message has no tab and ends at the ">".
        out += line.substr(0, line.find("> ") + 1) + (tab == std::string::npos ? "" : line.substr(tab)) + "\n";
    }
    return out;
}

// The reflogs git writes for a rename, compared with git's on a twin: the branch keeps its log and
// gains "Branch: renamed …", and a HEAD that named it logs the old name going and the new coming,
// also where one name is a directory of the other.
TEST(RenameBranch, WritesTheReflogsGitWrites) {
    struct Case {
        std::string_view from;
        std::string_view to;
    };
    // In the last three rows one name is a directory of the other. For main to main/new the file
    // main must go before a directory can take its place; for nest/inner to nest the emptied
    // directory must go before the file can be written. The logs clash in the same way.
    const Case cases[] = {
        {"main", "trunk"}, {"topic", "feature/x"}, {"main", "main/new"}, {"topic", "topic/new"}, {"nest/inner", "nest"},
    };
    for (const Case& c : cases) {
        TwoBranches fixture;
        const TempRepo& repo = fixture.repo;
        repo.git({"branch", "nest/inner", "topic"});
        // Puts HEAD on the branch being renamed, so this row tests HEAD's log too. The topic rows
        // leave HEAD on main, where a rename must add nothing to it.
        if (c.from == "nest/inner") repo.git({"checkout", "-q", "nest/inner"});
        const Twin twin(repo);
        const std::string name = std::string(c.from) + " to " + std::string(c.to);
        const std::string new_ref = "refs/heads/" + std::string(c.to);

        const Status result = rename_branch(repo.path(), c.from, c.to);
        twin.repo.git({"branch", "-m", c.from, c.to});

        ASSERT_TRUE(result) << name << ": " << full_text(result.error());
        EXPECT_EQ(ref_state(repo), ref_state(twin.repo)) << name;
        EXPECT_EQ(reflog_without_times(repo.path() / ".git", new_ref), reflog_without_times(twin.repo.path() / ".git", new_ref))
            << name;
        EXPECT_EQ(reflog_without_times(repo.path() / ".git", "HEAD"), reflog_without_times(twin.repo.path() / ".git", "HEAD"))
            << name;
        // Asks for a regular file and not for mere existence: after main to main/new the old log's
        // path is still there, as the directory that holds the new log.
        EXPECT_FALSE(std::filesystem::is_regular_file(repo.path() / ".git/logs/refs/heads" / c.from)) << name;
        repo.expect_fsck_clean();
    }
}

// Two repositories made alike with fixed dates, so their commits have the same ids: main in the
// first worktree, topic checked out in a linked one.
struct WorktreeTwin {
    // Built twice instead of copied like Twin: by default a linked worktree and its repository
    // refer to each other by absolute path, so a copy would lead back to the original.
    TempDir dir;
    TempRepo repo;
    // The repository sits one level down, so that the linked worktree can stand beside it inside
    // the same temporary directory and is removed with it.
    explicit WorktreeTwin() : repo(dir.path() / "repo") {
        std::filesystem::create_directories(dir.path() / "repo");
        // Sets both dates through the environment. A commit's id covers its author and committer
        // times, so twins built a second apart would get different ids, and those ids appear in
        // the reflogs being compared.
        const auto git = [&](std::vector<std::string> args) {
            std::vector<std::string> argv = {"env", "GIT_AUTHOR_DATE=1700000000 +0000", "GIT_COMMITTER_DATE=1700000000 +0000",
                                             "git"};
            argv.insert(argv.end(), args.begin(), args.end());
            const auto result = test::run_command(argv, dir.path() / "repo");
            EXPECT_EQ(result.status, 0) << result.err;
        };
        git({"init", "-q", "-b", "main"});
        git({"config", "user.name", "Test User"});
        git({"config", "user.email", "test@example.com"});
        repo.write("f.txt", "one\n");
        git({"add", "f.txt"});
        git({"commit", "-q", "-m", "first"});
        git({"branch", "topic"});
        // git refuses to check out a branch in two worktrees, so topic is made with `branch` and
        // main stays current in the first one.
        git({"worktree", "add", "-q", "../linked", "topic"});
    }
    std::filesystem::path linked() const { return dir.path() / "linked"; }
};

// The rename is asked for once from the first worktree and once from the linked one. Either way it
// is the linked worktree's HEAD that names topic and has to change.
TEST(RenameBranch, BranchCheckedOutInAnotherWorktreeIsFollowedAndLoggedThereAsByGit) {
    for (const bool from_linked : {false, true}) {
        WorktreeTwin ours;
        WorktreeTwin theirs;
        ASSERT_EQ(ours.repo.head_id(), theirs.repo.head_id()) << "the twins need the same commits";

        const Status result = rename_branch(from_linked ? ours.linked() : ours.repo.path(), "topic", "renamed");
        const auto by_git = test::run_command({"git", "branch", "-m", "topic", "renamed"},
                                              from_linked ? theirs.linked() : theirs.repo.path());

        ASSERT_EQ(by_git.status, 0) << by_git.err;
        ASSERT_TRUE(result) << from_linked << ": " << full_text(result.error());
        // A linked worktree keeps its own HEAD and HEAD log here, inside the first repository's
        // .git, while branches and their logs are shared by both.
        const std::filesystem::path linked_git_dir = ".git/worktrees/linked";
        EXPECT_EQ(ours.repo.read((linked_git_dir / "HEAD").string()), "ref: refs/heads/renamed\n") << from_linked;
        // The first worktree's log is compared as well, which would catch an entry written for a
        // HEAD that never named topic.
        for (const std::filesystem::path& git_dir : {std::filesystem::path(".git"), linked_git_dir}) {
            EXPECT_EQ(reflog_without_times(ours.repo.path() / git_dir, "HEAD"),
                      reflog_without_times(theirs.repo.path() / git_dir, "HEAD"))
                << from_linked << " " << git_dir;
        }
        EXPECT_EQ(reflog_without_times(ours.repo.path() / ".git", "refs/heads/renamed"),
                  reflog_without_times(theirs.repo.path() / ".git", "refs/heads/renamed"))
            << from_linked;
    }
}

// No commit means no ref to move: main exists only as the name in HEAD, so the rename comes down
// to writing a new name there.
TEST(RenameBranch, UnbornCheckedOutBranchMovesHead) {
    TempRepo repo;
    const Status result = rename_branch(repo.path(), "main", "trunk");
    ASSERT_TRUE(result) << full_text(result.error());
    EXPECT_EQ(head_ref(repo), "refs/heads/trunk");
    EXPECT_FALSE(repo.exists(".git/logs/HEAD")) << "git logs nothing for a branch without commits";
}

// The lock of the new name, when the old one is its directory, cannot be taken before the old
// reference goes; another process's lock file there refuses the rename before anything moves.
TEST(RenameBranch, LockOnANestedNewNameIsRefusedBeforeAnythingMoves) {
    TwoBranches fixture;
    const TempRepo& repo = fixture.repo;
    repo.git({"branch", "nest/inner", "topic"});
    // nest is a directory at this point, so its lock stands beside it and not in it.
    repo.write(".git/refs/heads/nest.lock", "");
    const std::string before = ref_state(repo);
    // ref_state says nothing about reflogs. Reading the file shows whether the log was moved
    // before the lock was noticed.
    const std::string log = repo.read(".git/logs/refs/heads/nest/inner");

    const Status result = rename_branch(repo.path(), "nest/inner", "nest");

    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()), "another git process is updating refs/heads/nest: " + repo.path().string() +
                                              "/.git/refs/heads/nest.lock exists (if no git process is running, remove "
                                              "that file and try again)");
    EXPECT_EQ(ref_state(repo), before);
    EXPECT_EQ(repo.read(".git/logs/refs/heads/nest/inner"), log);
    repo.remove(".git/refs/heads/nest.lock");
    repo.expect_fsck_clean();
}

// git tries the same rename on a twin and must refuse too, so these rules turn down nothing that
// git would allow. Only the exit status is compared there, since the messages are the program's
// own.
TEST(RenameBranch, RefusalsLeaveTheRepositoryAsGitLeavesIt) {
    struct Case {
        std::string_view from;
        std::string_view to;
        std::string_view expected;
    };
    // In the last two rows the new name lies below a branch other than the one renamed, and that
    // branch stays. Renaming topic to topic/new is allowed, because there the name in the way is
    // the one that goes.
    const Case cases[] = {
        {"topic", "main", "a branch named 'main' already exists"},
        {"topic", "bad name", "'bad name' is not a valid branch name: it contains a space"},
        {"topic", "a..b", "'a..b' is not a valid branch name: it contains '..'"},
        {"topic", "x\ty", "'x\ty' is not a valid branch name: it contains a control character"},
        {"nope", "fresh", "no such local branch nope"},
        {"topic", "main/x", "cannot rename topic to main/x: 'refs/heads/main' exists; cannot create 'refs/heads/main/x'"},
        {"main", "topic/x", "cannot rename main to topic/x: 'refs/heads/topic' exists; cannot create 'refs/heads/topic/x'"},
    };
    for (const Case& c : cases) {
        TwoBranches fixture;
        track_topic(fixture);
        const TempRepo& repo = fixture.repo;
        const Twin twin(repo);
        const std::string before = ref_state(repo);

        const Status result = rename_branch(repo.path(), c.from, c.to);

        ASSERT_FALSE(result) << c.to;
        EXPECT_EQ(error_text(result.error()), c.expected) << c.to;
        EXPECT_NE(twin.repo.try_git({"branch", "-m", c.from, c.to}).status, 0) << "git refuses " << c.to << " too";
        EXPECT_EQ(ref_state(repo), before) << c.to;
        repo.expect_fsck_clean();
    }
}

// `git branch -d` measures a branch against its upstream if that can be found and against HEAD
// otherwise. The rows cover both, above all the cases where the two would answer differently.
TEST(DeleteBranch, RefusesWhatGitBranchDRefusesAndDeletesWhatItDeletes) {
    struct Case {
        std::string_view name;
        std::string_view why;
        std::function<void(const TwoBranches&)> setup;
    };
    // topic in the third row is not in main but equals origin/topic, so it may go. done in the
    // last row is in main but not in its upstream, so it must stay: the upstream outweighs HEAD
    // both ways.
    const Case cases[] = {
        {"topic", "unmerged into HEAD, no upstream", [](const TwoBranches&) {}},
        {"done", "merged into HEAD, no upstream",
         [](const TwoBranches& f) { f.repo.git({"branch", "done", f.first}); }},
        {"topic", "unmerged into HEAD, contained in its upstream", track_topic},
        {"topic", "upstream configured but not fetched: HEAD decides",
         [](const TwoBranches& f) {
             // Takes back only the tracking ref. The configuration still names an upstream, but
             // there is no commit to measure against, so HEAD decides and topic is unmerged.
             track_topic(f);
             f.repo.git({"update-ref", "-d", "refs/remotes/origin/topic"});
         }},
        {"done", "merged into HEAD, not into its upstream",
         [](const TwoBranches& f) {
             f.repo.git({"branch", "done", f.first});
             // commit-tree without a parent makes a root commit. It reuses the first commit's tree
             // but shares no history with it, so done cannot be contained in it.
             const std::string tree = chomp(f.repo.git({"rev-parse", f.first + "^{tree}"}));
             const std::string orphan = chomp(f.repo.git({"commit-tree", tree, "-m", "elsewhere"}));
             f.repo.git({"remote", "add", "origin", "/nowhere"});
             f.repo.git({"config", "branch.done.remote", "origin"});
             f.repo.git({"config", "branch.done.merge", "refs/heads/done"});
             f.repo.git({"update-ref", "refs/remotes/origin/done", orphan});
         }},
    };
    for (const Case& c : cases) {
        TwoBranches fixture;
        c.setup(fixture);
        const TempRepo& repo = fixture.repo;
        const Twin twin(repo);

        const Status result = delete_branch(repo.path(), c.name);
        const bool git_deleted = twin.repo.try_git({"branch", "-d", c.name}).status == 0;

        // No expected outcome is written in the table: the operation has to succeed exactly where
        // git does.
        EXPECT_EQ(result.has_value(), git_deleted) << c.why;
        if (!result) {
            EXPECT_EQ(error_text(result.error()), fmt::format("branch {} is not fully merged", c.name)) << c.why;
        }
        // Holds for both outcomes: a refusal leaves the two alike, and a deletion must remove the
        // branch's configuration in both.
        EXPECT_EQ(ref_state(repo), ref_state(twin.repo)) << c.why;
        repo.expect_fsck_clean();
    }
}

TEST(DeleteBranch, UnmergedCommitsAreCountedAgainstWhatGitMeasures) {
    TwoBranches fixture;
    const TempRepo& repo = fixture.repo;
    repo.git({"checkout", "-q", "topic"});
    repo.write("g.txt", "1\n");
    repo.commit_all("t2");
    repo.write("g.txt", "2\n");
    const std::string tip = repo.commit_all("t3");
    repo.git({"checkout", "-q", "main"});
    repo.git({"branch", "done", fixture.first});

    // topic now has three commits that main lacks: the fixture's own, t2 and t3. done stands at
    // the first commit, which main contains, so nothing is counted.
    EXPECT_EQ(unmerged_commit_count(repo.path(), "topic"), 3u);
    EXPECT_EQ(unmerged_commit_count(repo.path(), "done"), 0u);
    // The upstream is set at the fixture's commit, the lowest of the three. Only t2 and t3 lie
    // beyond it, so the count falls from 3 to 2 although no commit changed.
    track_topic(fixture);
    repo.git({"update-ref", "refs/remotes/origin/topic", fixture.topic});
    EXPECT_EQ(unmerged_commit_count(repo.path(), "topic"), 2u) << "measured against the upstream";
    // An unknown branch gives no number at all, which differs from the 0 of a merged one.
    EXPECT_FALSE(unmerged_commit_count(repo.path(), "nope"));
}

}  // namespace
}  // namespace gc
