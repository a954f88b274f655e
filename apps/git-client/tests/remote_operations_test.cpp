/*
 * Runs fetch, pull and push against real repositories on disk and lets the git command line say
 * what changed. Published builds a bare remote and a local clone of the same history; its
 * push_from_elsewhere moves the remote through another clone, so the local side learns of the new
 * commit by fetching. Tests note refs, status or reflog, run one operation, then compare, and the
 * failing cases also pin down how far the operation got: refused before any contact, or stopped
 * after the tracking branch had moved. The choice of a remote and the credential callback are
 * tested on their own, the latter by calling it directly without a server.
 */
#include <gtest/gtest.h>

#include <git2.h>
#include <git2/sys/credential.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/git_handles.hpp"
#include "remote/remote_operations.hpp"
#include "repository/discovery.hpp"
#include "repository/snapshot.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using test::run_command;
using test::TempDir;
using test::TempRepo;

// The message libgit2's last error has to carry once acquire_credential has no answer left.
constexpr std::string_view AUTHENTICATION_FAILED =
    "authentication failed: configure a Git credential helper or SSH agent";

using test::chomp;

// Runs git in `dir` (a work tree or a bare repository); a failure fails the test.
std::string git_in(const std::filesystem::path& dir, std::vector<std::string> args) {
    // With "git" put in front, args[1] is the subcommand, which the failure message names. EXPECT
    // does not stop the caller, so the output is returned even after a failure.
    args.insert(args.begin(), "git");
    const test::CommandResult result = run_command(args, dir);
    EXPECT_EQ(result.status, 0) << args[1] << " in " << dir << ": " << result.err;
    return result.out;
}

// The id a reference or revision names in `dir`; "" when it names nothing.
std::string rev(const std::filesystem::path& dir, std::string_view revision) {
    // --verify -q turns an unknown name into a quiet non-zero exit, so a test can compare with ""
    // to show that a reference does not exist.
    const test::CommandResult result =
        run_command({"git", "rev-parse", "--verify", "-q", std::string(revision)}, dir);
    return result.status == 0 ? chomp(result.out) : "";
}

// One "name id" line per reference, sorted by name. Comparing two such strings reveals a reference
// that was added, moved or deleted.
std::string all_refs(const std::filesystem::path& dir) {
    return git_in(dir, {"for-each-ref", "--format=%(refname) %(objectname)"});
}

// The part of `text` after `prefix`; fails the test (and answers "") when `text` does not start
// with it.
std::string after_prefix(const std::string& text, std::string_view prefix) {
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    // The prefix is tested again because EXPECT lets the function go on, and substr throws when
    // the text is shorter than the prefix. Callers require a non-empty rest, so an error without a
    // cause fails as well.
    return text.starts_with(prefix) ? text.substr(prefix.size()) : "";
}

// "-b main" fixes the branch name whatever init.defaultBranch is set to. git runs in the parent
// directory because the bare repository does not exist yet.
std::string make_bare(const TempDir& dir, std::string_view name) {
    const std::filesystem::path bare = dir.path() / name;
    git_in(dir.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
    return bare.string();
}

// Two spellings of the same local repository, so that both ways of addressing it can be tried.
enum class UrlForm { Path, FileUrl };

std::string url_of(const std::filesystem::path& bare, UrlForm form) {
    return form == UrlForm::Path ? bare.string() : "file://" + bare.string();
}

// A bare remote "origin" whose main holds one commit (f.txt "one"), and a work tree on main
// that tracks it.
struct Published {
    // Declared before bare, whose initialiser creates the repository inside this directory.
    TempDir remote_dir;
    std::filesystem::path bare;
    TempRepo local;
    // The id of the commit that both sides start from; tests compare with it to show that a branch
    // did not move.
    std::string base;

    // The push with -u does two jobs: it fills the remote's main and records it as the upstream of
    // the local main, which a pull needs.
    explicit Published(UrlForm form = UrlForm::Path) : bare(make_bare(remote_dir, "remote.git")) {
        local.git({"remote", "add", "origin", url_of(bare, form)});
        local.write("f.txt", "one\n");
        base = local.commit_all("base");
        local.git({"push", "-q", "-u", "origin", "main"});
    }

    // Another clone commits `file` with `content` on main and pushes it; answers the new commit.
    std::string push_from_elsewhere(std::string_view file, std::string_view content) const {
        // The clone is a throwaway; what remains after the return is the new commit on the bare
        // repository's main. A fresh clone starts from the remote's current tip, so its push is a
        // fast-forward even when the local repository has commits of its own.
        TempDir elsewhere;
        const std::filesystem::path clone = elsewhere.path() / "clone";
        git_in(elsewhere.path(), {"clone", "-q", bare.string(), clone.string()});
        const TempRepo other(clone);
        // A clone does not take over the configuration of its source, so an identity is set before
        // committing.
        other.git({"config", "user.name", "Other User"});
        other.git({"config", "user.email", "other@example.com"});
        other.write(file, content);
        const std::string id = other.commit_all("from elsewhere");
        other.git({"push", "-q", "origin", "main"});
        return id;
    }

    // Checks both sides, since a push writes objects into the bare repository and a fetch into the
    // local one.
    void expect_fsck_clean() const {
        local.expect_fsck_clean();
        TempRepo(bare).expect_fsck_clean();
    }
};

// --- choosing the remote ---

TEST(ChooseRemote, PicksTheRequestedThenOriginThenTheFirstByByteValue) {
    struct Case {
        const char* input;
        std::vector<std::string> remotes;  // added in this order
        std::optional<std::string> requested;
        bool succeeds;
        std::string expected;  // the name, or the error's whole text
    };
    // Byte order puts upper case before lower case: "Z" is 0x5A and "b" is 0x62, so "Zed" wins
    // over "beta" although it was added later. "origin" wins over "alpha" in spite of sorting
    // after it.
    const Case cases[] = {
        {"requested present", {"origin", "upstream"}, "upstream", true, "upstream"},
        {"requested missing", {"origin"}, "x", false, "no remote named x"},
        {"absent, origin among others", {"zeta", "origin", "alpha"}, std::nullopt, true, "origin"},
        {"absent, neither is origin", {"zeta", "alpha"}, std::nullopt, true, "alpha"},
        {"absent, upper case sorts first by byte", {"beta", "Zed"}, std::nullopt, true, "Zed"},
        {"absent, no remotes", {}, std::nullopt, false, "no remotes configured"},
    };
    for (const Case& c : cases) {
        const TempRepo repo;
        // The remotes' paths lead nowhere on purpose: a choice is made from the names and contacts
        // none of them.
        for (const std::string& name : c.remotes) repo.git({"remote", "add", name, "/nowhere/" + name});
        auto opened = open_repository(repo.path());
        ASSERT_TRUE(opened) << c.input << ": " << full_text(opened.error());

        const Result<std::string> chosen = choose_remote(opened->get(), c.requested);

        ASSERT_EQ(chosen.has_value(), c.succeeds) << c.input;
        // The one expected column holds either the chosen name or the error text, as succeeds
        // says.
        EXPECT_EQ(chosen ? *chosen : full_text(chosen.error()), c.expected) << c.input;
    }
}

// --- fetch ---

TEST(FetchRemote, UpdatesTheRemoteTrackingBranchAndNothingElse) {
    const Published fixture;
    const std::string theirs = fixture.push_from_elsewhere("new.txt", "new\n");
    const std::string status = fixture.local.status();

    const Result<std::string> fetched = fetch_remote(fixture.local.path(), "origin");

    ASSERT_TRUE(fetched) << full_text(fetched.error());
    EXPECT_EQ(*fetched, "origin");
    // The tracking branch alone has moved to the new commit; the local branch, HEAD and the work
    // tree status are as they were before the fetch.
    EXPECT_EQ(rev(fixture.local.path(), "refs/remotes/origin/main"), theirs);
    EXPECT_EQ(rev(fixture.local.path(), "refs/heads/main"), fixture.base);
    EXPECT_EQ(fixture.local.head_id(), fixture.base);
    EXPECT_EQ(fixture.local.status(), status);
}

TEST(FetchRemote, WithoutARequestFetchesTheRemoteFirstByByteValue) {
    TempDir remotes;
    const TempRepo seed;
    seed.write("a.txt", "alpha\n");
    const std::string alpha_id = seed.commit_all("for alpha");
    const std::string alpha = make_bare(remotes, "alpha.git");
    // alpha.git gets the first commit alone, and zeta.git later gets both, so the tips tell which
    // of the two was fetched.
    seed.git({"push", "-q", alpha, "main"});
    seed.write("z.txt", "zeta\n");
    const std::string zeta_id = seed.commit_all("for zeta");
    const std::string zeta = make_bare(remotes, "zeta.git");
    seed.git({"push", "-q", zeta, "main"});

    const TempRepo local;
    local.git({"remote", "add", "zeta", zeta});
    // alpha is added second, so going by the order of configuration would pick zeta.
    local.git({"remote", "add", "alpha", "file://" + alpha});

    const Result<std::string> fetched = fetch_remote(local.path(), std::nullopt);

    ASSERT_TRUE(fetched) << full_text(fetched.error());
    EXPECT_EQ(*fetched, "alpha");
    EXPECT_EQ(rev(local.path(), "refs/remotes/alpha/main"), alpha_id);
    // No tracking branch for zeta means that the fetch stopped at the chosen remote. The
    // inequality below guards the test itself: with equal tips the id check would prove nothing.
    EXPECT_EQ(rev(local.path(), "refs/remotes/zeta/main"), "");
    EXPECT_NE(alpha_id, zeta_id);
    local.expect_fsck_clean();
}

TEST(FetchRemote, APathOutsideAnyRepositoryNamesThePath) {
    TempDir nowhere;
    const std::filesystem::path path = nowhere.path() / "plain";
    std::filesystem::create_directories(path);

    const Result<std::string> fetched = fetch_remote(path, std::nullopt);

    ASSERT_FALSE(fetched);
    // The start of the message is fixed and has to contain the path as given. The cause after it
    // may be worded freely, but it must not be empty.
    const std::string cause =
        after_prefix(full_text(fetched.error()), "no git repository at or above " + path.string() + ": ");
    EXPECT_FALSE(cause.empty());
}

TEST(FetchRemote, ARemoteThatIsNoRepositoryFailsWithTheRemoteNamed) {
    const TempRepo local;
    TempDir empty;
    // git remote add does not look at the path, so the setup works and the failure comes from the
    // fetch itself.
    local.git({"remote", "add", "origin", (empty.path() / "missing.git").string()});

    const Result<std::string> fetched = fetch_remote(local.path(), std::nullopt);

    ASSERT_FALSE(fetched);
    EXPECT_FALSE(after_prefix(full_text(fetched.error()), "git fetch origin: ").empty());
    local.expect_fsck_clean();
}

// A remote-helper URL is refused before any transport runs: ext:: would run the command it names.
TEST(RemoteHelperUrl, FetchAndPushRefuseItBeforeRunningAnything) {
    struct Case {
        std::string name;
        std::string url;
        std::string refusal;
    };
    const TempDir scratch;
    // The file that the ext:: command would create if it ran. In such a URL "% " stands for a
    // space inside an argument, so sh receives "touch <marker>" as a single command string.
    const std::filesystem::path marker = scratch.path() / "ran";
    const std::vector<Case> cases = {
        {"ext", "ext::sh -c touch% " + marker.string(),
         "the ext:: transport runs a command named in the URL and is not supported"},
        {"fd", "fd::0,1", "the fd:: transport talks over file descriptors named in the URL and is not supported"},
        {"other helper", "foo::bar", "the foo:: transport needs git's remote helper git-remote-foo, which is not supported"},
    };
    for (const Case& c : cases) {
        const TempRepo local;
        // Gives push a branch main with a commit on it, so that its refusal comes from the URL and
        // not from having nothing to push.
        local.commit_all("base");
        local.git({"remote", "add", "origin", c.url});
        const std::string refs = local.git({"for-each-ref"});

        const Result<std::string> fetched = fetch_remote(local.path(), std::nullopt);
        const Status pushed = push_current_branch(local.path(), std::nullopt);

        ASSERT_FALSE(fetched) << c.name;
        // Both operations give the same reason behind their own prefix: fetch names the remote,
        // push names the remote and the branch.
        EXPECT_EQ(full_text(fetched.error()), "git fetch origin: " + c.refusal) << c.name;
        ASSERT_FALSE(pushed) << c.name;
        EXPECT_EQ(full_text(pushed.error()), "git push origin main: " + c.refusal) << c.name;
        EXPECT_FALSE(std::filesystem::exists(marker)) << c.name;
        EXPECT_EQ(local.git({"for-each-ref"}), refs) << c.name;
    }
}

// --- pull ---

TEST(PullCurrentBranch, UpToDateLeavesEverythingAsItWas) {
    const Published fixture;
    const TempRepo& local = fixture.local;
    // A tracked edit and an untracked file are both present, so a pull that checked files out
    // without need would show in the status or the content.
    local.write("f.txt", "edited\n");
    local.write("untracked.txt", "u\n");
    const std::string status = local.status();
    // The reflog of main is compared as well, because writing the branch again with the same id
    // could leave a new entry that no id comparison would show.
    const std::string reflog = local.git({"reflog", "show", "main", "--format=%gs"});

    const Status pulled = pull_current_branch(local.path(), std::nullopt);

    ASSERT_TRUE(pulled) << full_text(pulled.error());
    EXPECT_EQ(local.head_id(), fixture.base);
    EXPECT_EQ(local.status(), status);
    EXPECT_EQ(local.read("f.txt"), "edited\n");
    EXPECT_EQ(local.git({"reflog", "show", "main", "--format=%gs"}), reflog);
}

TEST(PullCurrentBranch, FastForwardsToTheUpstreamOverPathsAndFileUrls) {
    struct Case {
        const char* input;
        UrlForm form;
    };
    for (const Case& c : {Case{"plain path", UrlForm::Path}, Case{"file:// URL", UrlForm::FileUrl}}) {
        const Published fixture(c.form);
        const TempRepo& local = fixture.local;
        const std::string theirs = fixture.push_from_elsewhere("new.txt", "new\n");

        const Status pulled = pull_current_branch(local.path(), "origin");

        ASSERT_TRUE(pulled) << c.input << ": " << full_text(pulled.error());
        EXPECT_EQ(local.head_id(), theirs) << c.input;
        // HEAD still names the branch, so the pull moved main and did not detach HEAD at the new
        // commit.
        EXPECT_EQ(chomp(local.git({"symbolic-ref", "HEAD"})), "refs/heads/main") << c.input;
        EXPECT_EQ(local.read("new.txt"), "new\n") << c.input;
        EXPECT_EQ(local.status(), "") << c.input;
        // Reads the newest entry of main's reflog, which records how the branch was moved.
        EXPECT_EQ(chomp(local.git({"reflog", "show", "main", "-1", "--format=%gs"})), "pull: fast-forward")
            << c.input;
        fixture.expect_fsck_clean();
    }
}

TEST(PullCurrentBranch, ADivergedBranchStaysPutAfterTheFetch) {
    const Published fixture;
    const TempRepo& local = fixture.local;
    const std::string theirs = fixture.push_from_elsewhere("theirs.txt", "theirs\n");
    local.write("mine.txt", "mine\n");
    // Now both sides have a commit on top of base that the other lacks, so neither can be reached
    // from the other by a fast-forward.
    const std::string mine = local.commit_all("mine");

    const Status pulled = pull_current_branch(local.path(), std::nullopt);

    ASSERT_FALSE(pulled);
    EXPECT_EQ(full_text(pulled.error()), "non-fast-forward: main has diverged from its upstream");
    // The fetch had already happened when the pull gave up: the tracking branch is at the remote's
    // commit, while main keeps its own and no file of theirs has appeared.
    EXPECT_EQ(rev(local.path(), "refs/remotes/origin/main"), theirs);
    EXPECT_EQ(rev(local.path(), "refs/heads/main"), mine);
    EXPECT_EQ(local.status(), "");
    EXPECT_FALSE(local.exists("theirs.txt"));
    fixture.expect_fsck_clean();
}

TEST(PullCurrentBranch, AModifiedFileTheUpstreamChangesBlocksTheFastForward) {
    const Published fixture;
    const TempRepo& local = fixture.local;
    const std::string theirs = fixture.push_from_elsewhere("f.txt", "theirs\n");
    local.write("f.txt", "local edit\n");

    const Status pulled = pull_current_branch(local.path(), std::nullopt);

    ASSERT_FALSE(pulled);
    // Compares the beginning alone, up to the name of the blocking file; more text may follow.
    EXPECT_TRUE(full_text(pulled.error())
                    .starts_with("cannot pull over local changes: cannot pull: your local changes to these files would "
                                 "be overwritten (commit or stash them first): f.txt"))
        << full_text(pulled.error());
    EXPECT_EQ(rev(local.path(), "refs/heads/main"), fixture.base);
    EXPECT_EQ(rev(local.path(), "refs/remotes/origin/main"), theirs);
    EXPECT_EQ(local.read("f.txt"), "local edit\n");
    // The second column marks a change in the work tree against the index, so the edit was neither
    // staged nor overwritten.
    EXPECT_EQ(local.status(), " M f.txt\n");
    fixture.expect_fsck_clean();
}

// A fast-forward that would write a file below a symbolic link writes nothing: libgit2 would
// follow the link out of the work tree. git refuses too (the link is untracked and in the way).
TEST(PullCurrentBranch, AFileBeyondASymbolicLinkBlocksTheFastForward) {
    const Published fixture;
    const TempRepo& local = fixture.local;
    fixture.push_from_elsewhere("sub/g.txt", "theirs\n");
    const test::TempDir outside;
    // The upstream commit has a directory "sub" with g.txt in it; here "sub" is a link to another
    // directory, so a write to sub/g.txt would land there.
    std::filesystem::create_symlink(outside.path(), local.path() / "sub");

    const Status pulled = pull_current_branch(local.path(), std::nullopt);

    ASSERT_FALSE(pulled);
    EXPECT_NE(full_text(pulled.error()).find("'sub/g.txt' is beyond a symbolic link"), std::string::npos)
        << full_text(pulled.error());
    EXPECT_TRUE(std::filesystem::is_empty(outside.path())) << "nothing written where the link points";
    EXPECT_EQ(rev(local.path(), "refs/heads/main"), fixture.base);
    EXPECT_EQ(local.status(), "?? sub\n");
    // Runs git's own pull in the same repository, after the checks above so that it cannot
    // influence them. It has to fail too.
    const auto twin = test::run_command({"git", "pull", "-q", "--ff-only"}, local.path());
    EXPECT_NE(twin.status, 0) << "git refuses the same pull";
    fixture.expect_fsck_clean();
}

// git pull refuses before it fetches while a merge waits for its conflicts or its commit.
TEST(PullCurrentBranch, AMergeInProgressIsRefusedBeforeTheFetch) {
    struct Case {
        std::string name;
        bool resolve;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"unmerged", false, "cannot pull: you have unmerged files (resolve the conflicts first): f.txt"},
        {"resolved, not committed", true,
         "cannot pull: you have not concluded your merge (MERGE_HEAD exists; commit it first)"},
    };
    for (const Case& c : cases) {
        const Published fixture;
        const TempRepo& local = fixture.local;
        // Gives a fetch something to bring, so a tracking branch that has not moved proves that
        // none took place.
        fixture.push_from_elsewhere("theirs.txt", "theirs\n");
        local.git({"checkout", "-q", "-b", "side"});
        local.write("f.txt", "side\n");
        local.commit_all("side");
        local.git({"checkout", "-q", "main"});
        local.write("f.txt", "main\n");
        local.commit_all("main");
        // side and main replaced the same line of f.txt, so the merge stops with a conflict and
        // leaves MERGE_HEAD behind. try_git is used because the non-zero exit is expected.
        EXPECT_NE(local.try_git({"merge", "-q", "side"}).status, 0) << c.name;
        // Adding the file clears the unmerged entries from the index, but MERGE_HEAD stays until a
        // commit. That is what separates the second message from the first.
        if (c.resolve) local.git({"add", "f.txt"});
        const std::string tracking = rev(local.path(), "refs/remotes/origin/main");
        const std::string status = local.status();

        const Status pulled = pull_current_branch(local.path(), std::nullopt);

        ASSERT_FALSE(pulled) << c.name;
        EXPECT_EQ(full_text(pulled.error()), c.text) << c.name;
        EXPECT_EQ(rev(local.path(), "refs/remotes/origin/main"), tracking) << c.name << ": nothing was fetched";
        EXPECT_EQ(local.status(), status) << c.name;
        EXPECT_TRUE(local.exists(".git/MERGE_HEAD")) << c.name;
    }
}

TEST(PullCurrentBranch, ABranchWithoutUpstreamIsNamed) {
    const Published fixture;
    // A branch started from the local main gets no upstream with git's defaults, although main
    // itself has one.
    fixture.local.git({"checkout", "-q", "-b", "topic"});

    const Status pulled = pull_current_branch(fixture.local.path(), std::nullopt);

    ASSERT_FALSE(pulled);
    EXPECT_EQ(full_text(pulled.error()), "branch topic has no upstream");
    EXPECT_EQ(rev(fixture.local.path(), "refs/heads/topic"), fixture.base);
    fixture.expect_fsck_clean();
}

TEST(PullCurrentBranch, ADetachedHeadFailsAfterTheFetch) {
    const Published fixture;
    const TempRepo& local = fixture.local;
    // Detaches at the same commit, so HEAD and main have equal ids and both can be checked against
    // base.
    local.git({"checkout", "-q", "--detach"});
    const std::string theirs = fixture.push_from_elsewhere("new.txt", "new\n");

    const Status pulled = pull_current_branch(local.path(), std::nullopt);

    ASSERT_FALSE(pulled);
    EXPECT_EQ(full_text(pulled.error()), "not on a branch — cannot pull");
    // In contrast to a merge in progress, a detached HEAD is noticed after the fetch, so the
    // tracking branch has moved.
    EXPECT_EQ(rev(local.path(), "refs/remotes/origin/main"), theirs);
    EXPECT_EQ(local.head_id(), fixture.base);
    EXPECT_EQ(rev(local.path(), "refs/heads/main"), fixture.base);
    fixture.expect_fsck_clean();
}

// --- push ---

TEST(PushCurrentBranch, ABranchWithASlashGoesToTheSameNameOnly) {
    const Published fixture(UrlForm::FileUrl);
    const TempRepo& local = fixture.local;
    local.git({"checkout", "-q", "-b", "feature/x"});
    local.write("feature.txt", "x\n");
    const std::string feature = local.commit_all("feature");
    // Configured push refspecs must not redirect the push.
    local.git({"config", "remote.origin.push", "refs/heads/feature/x:refs/heads/elsewhere"});

    const Status pushed = push_current_branch(local.path(), std::nullopt);

    ASSERT_TRUE(pushed) << full_text(pushed.error());
    // Compares the complete list of the remote's references: feature/x is new, main is unmoved,
    // and "elsewhere" from the configured refspec does not appear.
    EXPECT_EQ(all_refs(fixture.bare),
              "refs/heads/feature/x " + feature + "\nrefs/heads/main " + fixture.base + "\n");
    // git config --get exits non-zero for a key that is not set. The push must leave the branch
    // without an upstream, as git push does without -u.
    EXPECT_NE(local.try_git({"config", "--get", "branch.feature/x.remote"}).status, 0);
    EXPECT_NE(local.try_git({"config", "--get", "branch.feature/x.merge"}).status, 0);
    fixture.expect_fsck_clean();
}

TEST(PushCurrentBranch, ANonFastForwardLeavesTheRemoteWhereItWas) {
    const Published fixture;
    const TempRepo& local = fixture.local;
    const std::string theirs = fixture.push_from_elsewhere("theirs.txt", "theirs\n");
    local.write("mine.txt", "mine\n");
    // The local commit is built on base and not on the remote's new tip, so accepting the push
    // would drop their commit from main.
    const std::string mine = local.commit_all("mine");

    const Status pushed = push_current_branch(local.path(), std::nullopt);

    ASSERT_FALSE(pushed);
    EXPECT_FALSE(after_prefix(full_text(pushed.error()), "git push origin main: ").empty());
    EXPECT_EQ(rev(fixture.bare, "refs/heads/main"), theirs);
    EXPECT_EQ(rev(local.path(), "refs/heads/main"), mine);
    fixture.expect_fsck_clean();
}

TEST(PushCurrentBranch, AReferenceTheRemoteCannotUpdateIsReportedAsRejected) {
    const Published fixture;
    const TempRepo& local = fixture.local;
    local.write("mine.txt", "mine\n");
    local.commit_all("mine");
    // A lock held on the remote's branch makes the receiving side refuse that one reference.
    const std::filesystem::path lock = fixture.bare / "refs" / "heads" / "main.lock";
    // git updates a reference by first creating "<name>.lock" and gives up when that file exists.
    // The push would otherwise be a fast-forward, so the lock is the one thing in its way.
    test::write_all(lock, "");

    const Status pushed = push_current_branch(local.path(), std::nullopt);

    // Removed before the first ASSERT, so the checks of the remote that follow run without the
    // lock.
    std::filesystem::remove(lock);
    ASSERT_FALSE(pushed);
    // The prefix carries the full reference name, which shows that the remote's answer for that
    // reference was reported and not a failure of the connection.
    EXPECT_FALSE(
        after_prefix(full_text(pushed.error()), "git push origin main: remote rejected refs/heads/main: ").empty());
    EXPECT_EQ(rev(fixture.bare, "refs/heads/main"), fixture.base);
    fixture.expect_fsck_clean();
}

TEST(PushCurrentBranch, RefusesBeforeTalkingToTheRemote) {
    struct Case {
        const char* input;
        bool detach;
        std::optional<std::string> remote;
        std::string expected;
    };
    const Case cases[] = {
        {"detached HEAD", true, std::nullopt, "not on a branch — cannot push"},
        {"requested remote missing", false, "nope", "no remote named nope"},
    };
    for (const Case& c : cases) {
        const Published fixture;
        const TempRepo& local = fixture.local;
        local.write("mine.txt", "mine\n");
        // Leaves main with a commit the remote lacks, so unchanged references on the remote mean
        // that nothing was sent and not that there was nothing to send.
        local.commit_all("mine");
        if (c.detach) local.git({"checkout", "-q", "--detach"});
        const std::string remote_refs = all_refs(fixture.bare);

        const Status pushed = push_current_branch(local.path(), c.remote);

        ASSERT_FALSE(pushed) << c.input;
        EXPECT_EQ(full_text(pushed.error()), c.expected) << c.input;
        EXPECT_EQ(all_refs(fixture.bare), remote_refs) << c.input;
        fixture.expect_fsck_clean();
    }
}

// --- the credential callback ---

// "username alice", "userpass bob secret", "default" or "other".
std::string describe(git_credential* credential) {
    switch (credential->credtype) {
        case GIT_CREDENTIAL_USERNAME:
            return std::string("username ") + git_credential_get_username(credential);
        case GIT_CREDENTIAL_USERPASS_PLAINTEXT: {
            // The plaintext credential begins with the common git_credential as its first member,
            // so the cast holds once credtype has named this kind.
            const auto* userpass = reinterpret_cast<git_credential_userpass_plaintext*>(credential);
            return std::string("userpass ") + userpass->username + " " + userpass->password;
        }
        case GIT_CREDENTIAL_DEFAULT:
            return "default";
        default:
            return "other";
    }
}

// Calls the callback again and again, as libgit2 does when a server turns an answer down. An
// allowed kind may be answered once; after that the callback has to fail, or a wrong password
// would be offered without end.
TEST(AcquireCredential, AnswersEachAllowedKindOnceInOrderThenFails) {
    struct Case {
        const char* input;
        // A bit mask of the GIT_CREDENTIAL_* kinds that the server would accept.
        unsigned int allowed;
        bool configured;                // credential.username = alice
        const char* username_from_url;  // may be null
        std::optional<PasswordCredential> helper_answer;
        std::string helper_calls;          // "url|user;" per call
        std::vector<std::string> answers;  // "kind user [password]" per call
    };
    const char* url = "https://example.com/r.git";
    const unsigned int all_three =
        GIT_CREDENTIAL_USERPASS_PLAINTEXT | GIT_CREDENTIAL_USERNAME | GIT_CREDENTIAL_DEFAULT;
    // The configured name wins over the one in the URL: "alice" is answered although the URL says
    // "git". The helper, however, is asked with the URL's name, hence "|git;" in its record, and a
    // null name reaches it as an empty string, hence "|;". A helper that has no answer is asked
    // once, and the same call moves on to the default credential.
    const Case cases[] = {
        {"user name from the configuration", GIT_CREDENTIAL_USERNAME, true, "git", std::nullopt, "",
         {"username alice"}},
        {"user name from the URL", GIT_CREDENTIAL_USERNAME, false, "carol", std::nullopt, "", {"username carol"}},
        {"no user name anywhere", GIT_CREDENTIAL_USERNAME, false, nullptr, std::nullopt, "", {}},
        {"default", GIT_CREDENTIAL_DEFAULT, false, nullptr, std::nullopt, "", {"default"}},
        {"helper first",
         all_three,
         true,
         "git",
         PasswordCredential{"bob", "secret"},
         "https://example.com/r.git|git;",
         {"userpass bob secret", "username alice", "default"}},
        {"helper without an answer",
         GIT_CREDENTIAL_USERPASS_PLAINTEXT | GIT_CREDENTIAL_DEFAULT,
         false,
         nullptr,
         std::nullopt,
         "https://example.com/r.git|;",
         {"default"}},
    };

    // libgit2 has to be initialised before git_config_new, the first call into it here.
    ensure_libgit2();
    TempDir dir;
    const std::filesystem::path file = dir.path() / "config";
    test::write_all(file, "[credential]\n\tusername = alice\n");
    git_config* raw = nullptr;
    ASSERT_EQ(git_config_new(&raw), 0);
    // Takes ownership at once, so the configuration is freed even if the ASSERT below leaves the
    // test.
    const ConfigPtr configured(raw);
    ASSERT_EQ(git_config_add_file_ondisk(configured.get(), file.c_str(), GIT_CONFIG_LEVEL_LOCAL, nullptr, 0), 0);

    for (const Case& c : cases) {
        std::string helper_calls;
        // One request serves all calls of a case, as it is what they share and so where the kinds
        // already tried can be remembered. A new one for the next case starts afresh.
        CredentialRequest request;
        request.config = c.configured ? configured.get() : nullptr;
        // Captures helper_calls and c by reference; both outlive the request that holds this
        // function.
        request.helpers = [&](const std::string& asked_url, const std::string& username) {
            helper_calls += asked_url + "|" + username + ";";
            return c.helper_answer;
        };

        std::vector<std::string> answers;
        int code = 0;
        // More calls than kinds: a callback that answered forever would show here.
        for (int call = 0; call < 6; ++call) {
            git_credential* out = nullptr;
            code = acquire_credential(&out, url, c.username_from_url, c.allowed, &request);
            // Leaving here keeps the negative code for the check below. If all six calls
            // succeeded, code would not be negative and that check would fail.
            if (code < 0) break;
            ASSERT_NE(out, nullptr) << c.input;
            answers.push_back(describe(out));
            // A credential handed out belongs to the caller, so it is freed once it has been
            // described.
            git_credential_free(out);
        }

        EXPECT_LT(code, 0) << c.input;
        // The error object belongs to libgit2 and describes the latest failure, so it is read
        // before any further call into the library and is not freed.
        const ::git_error* error = git_error_last();
        ASSERT_NE(error, nullptr) << c.input;
        EXPECT_EQ(std::string_view(error->message), AUTHENTICATION_FAILED) << c.input;
        EXPECT_EQ(answers, c.answers) << c.input;
        EXPECT_EQ(helper_calls, c.helper_calls) << c.input;
    }
}

}  // namespace
}  // namespace gc
