/*
 * Exercises repository hooks by installing small shell scripts in temporary repositories and
 * running this program's commit, amend, push, checkout and pull over them. Many tests build two
 * repositories with one setup, drive one with git and the other with this program, then compare
 * trees, messages or what the hook recorded, so git itself supplies the expected result. The
 * remaining tests check fixed error texts, captured output and repository state. Hooks report back
 * by writing files under .git, which keeps their traces out of the work tree, and HookControl
 * carries cancellation in and failed output and hints out.
 */
#include "operations/hooks.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "operations/branches.hpp"
#include "operations/commit.hpp"
#include "remote/remote_operations.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using test::chomp;
using test::TempRepo;

// A shell script as the hook `name` in `directory` (the repository's hooks directory unless
// given), executable unless told otherwise.
void install_hook(const std::filesystem::path& directory, std::string_view name, std::string_view body,
                  bool executable = true) {
    const std::filesystem::path path = directory / name;
    // The interpreter line is added here, so callers pass only the commands. A hook that must lack
    // that line has to be written without this helper.
    test::write_all(path, "#!/bin/sh\n" + std::string(body));
    ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// Fits repositories whose .git is a real directory. Tests that set core.hooksPath call the other
// overload with their own directory.
void install_hook(const TempRepo& repo, std::string_view name, std::string_view body, bool executable = true) {
    install_hook(repo.path() / ".git" / "hooks", name, body, executable);
}

// The message exactly as stored in the commit object.
std::string raw_message(const TempRepo& repo, std::string_view revision = "HEAD") {
    // In a commit object the first blank line ends the headers, so everything after the first
    // "\n\n" is the message, including any later blank lines. For "...committer X\n\nchange\n"
    // this gives "change\n". The trailing newline is kept on purpose, since message cleanup is
    // part of what is compared.
    const std::string object = repo.git({"cat-file", "commit", revision});
    return object.substr(object.find("\n\n") + 2);
}

// A tree id depends only on file names, modes and contents, so it can be compared between two
// repositories even where commit ids differ through their timestamps.
std::string tree_of(const TempRepo& repo, std::string_view revision = "HEAD") {
    return chomp(repo.git({"rev-parse", std::string(revision) + "^{tree}"}));
}

// Two repositories made the same way: one for git, one for this program.
struct Twins {
    // The setup function runs once per repository, so it must do the same work both times. Tests
    // compare trees, messages and hook records across the pair, and check commit ids only against
    // the repository they came from.
    TempRepo git_side;
    TempRepo ours;
    explicit Twins(const std::function<void(const TempRepo&)>& setup) {
        setup(git_side);
        setup(ours);
    }
};

// One file committed, another staged: a repository ready for its next commit.
void base_with_staged_change(const TempRepo& repo) {
    // The first commit gives amend something to replace and gives failure tests a HEAD that must
    // not move. The second write is staged but not committed, so a.txt is the only path in the
    // next commit's diff.
    repo.write("a.txt", "one\n");
    repo.commit_all("base");
    repo.write("a.txt", "two\n");
    repo.git({"add", "a.txt"});
}

// The hook changes the index while the commit is under way. The tree therefore has to be built
// from the index as it stands after pre-commit returns; one taken earlier would lack gen.txt.
TEST(CommitHooks, PreCommitThatStagesAFileGivesTheTreeGitCommits) {
    Twins twins([](const TempRepo& repo) {
        base_with_staged_change(repo);
        install_hook(repo, "pre-commit", "echo generated > gen.txt\ngit add gen.txt\n");
    });

    twins.git_side.git({"commit", "-q", "-m", "change"});
    const auto committed = commit_staged(twins.ours.path(), "change");

    ASSERT_TRUE(committed) << full_text(committed.error());
    EXPECT_EQ(tree_of(twins.ours), tree_of(twins.git_side));
    // Pins the actual file list, so the test doesn't rest on the two sides merely agreeing.
    EXPECT_EQ(twins.ours.git({"ls-tree", "--name-only", "HEAD"}), "a.txt\ngen.txt\n");
    // If the index on disk were left without the hook's addition, gen.txt would be in HEAD but
    // show up as a change here.
    EXPECT_EQ(twins.ours.status(), twins.git_side.status());
    twins.ours.expect_fsck_clean();
}

TEST(CommitHooks, MessageHooksChangeTheMessageAsUnderGit) {
    struct Case {
        const char* name;
        const char* hook;
        const char* body;
    };
    // Each hook edits the file named by its first argument, so the message must be read back after
    // the hook has run. The last case also leaves extra blank lines at the end, which the cleanup
    // has to reduce as git does.
    const Case cases[] = {
        {"trailer appended", "commit-msg", "printf '\\nSigned-off-by: Hook <hook@example.com>\\n' >> \"$1\"\n"},
        {"subject prefixed", "prepare-commit-msg", "sed -i '1s/^/[T-1] /' \"$1\"\n"},
        {"message replaced", "commit-msg", "printf 'replaced\\n\\n\\n' > \"$1\"\n"},
    };
    for (const Case& c : cases) {
        Twins twins([&](const TempRepo& repo) {
            base_with_staged_change(repo);
            install_hook(repo, c.hook, c.body);
        });
        twins.git_side.git({"commit", "-q", "-m", "change\n\nbody"});
        const auto committed = commit_staged(twins.ours.path(), "change\n\nbody");
        ASSERT_TRUE(committed) << c.name << ": " << full_text(committed.error());
        EXPECT_EQ(raw_message(twins.ours), raw_message(twins.git_side)) << c.name;
    }
}

// The same message and hook through this program and through git on a twin repository: the
// message is cleaned in one mode before and after the hooks, as commit.cleanup says, and what git
// refuses is refused.
TEST(CommitHooks, MessageAHookLeavesIsCleanedAsUnderGit) {
    struct Case {
        std::string name;
        std::string hook;  // empty: none
        std::string body;
        std::string cleanup;  // commit.cleanup; empty: unset
        bool amend = false;
    };
    const std::string prefix = "sed -i '1s/^/#123 /' \"$1\"\n";
    const std::string only_comment = "printf '#42 only line\\n' > \"$1\"\n";
    // With a message given and no cleanup set, git keeps lines starting with #, while strip
    // removes them. So "#123 subject" survives by default, but under strip the whole subject line
    // goes and only the body line is left. A lone "#42 only line" becomes an empty message under
    // strip, which is a refusal, and the same text is a valid message by default.
    const std::vector<Case> cases = {
        {"left alone", "commit-msg", "grep -q subject \"$1\"\n", "", false},
        {"subject prefixed with #123", "commit-msg", prefix, "", false},
        {"only a # line left", "commit-msg", only_comment, "", false},
        {"subject prefixed with #123, strip", "commit-msg", prefix, "strip", false},
        {"only a # line left, strip", "commit-msg", only_comment, "strip", false},
        {"comment and blank lines added", "prepare-commit-msg", "printf '# note  \\n\\n\\n\\t\\n' >> \"$1\"\n", "", false},
        {"comment and blank lines added, strip", "prepare-commit-msg", "printf '# note  \\n\\n\\n' >> \"$1\"\n", "strip",
         false},
        {"trailing blanks added, verbatim", "commit-msg", "printf 'tail  \\n\\n\\n' >> \"$1\"\n", "verbatim", false},
        {"trailing blanks added, whitespace", "commit-msg", "printf 'tail  \\n\\n\\n' >> \"$1\"\n", "whitespace", false},
        {"emptied", "commit-msg", "printf '' > \"$1\"\n", "", false},
        {"amend, subject prefixed with #123", "commit-msg", prefix, "", true},
        {"amend, only a # line left, strip", "commit-msg", only_comment, "strip", true},
    };
    // Gives every cleanup mode something to act on: blanks, a tab and a CR at a line end, a run of
    // blank lines, a # line, tabs and a CR inside a line, and a last line with trailing spaces and
    // no newline.
    const std::string message = "subject \t\r\n\n\n# hash\nbody\twith\ttabs\rand a CR  ";
    for (const Case& c : cases) {
        Twins twins([&](const TempRepo& repo) {
            base_with_staged_change(repo);
            // An empty entry leaves the setting absent instead of storing an empty value, so git's
            // default mode applies.
            if (!c.cleanup.empty()) repo.git({"config", "commit.cleanup", c.cleanup});
            install_hook(repo, c.hook, c.body);
        });
        const std::string head = twins.ours.head_id();
        // Uses try_git because some cases are meant to be refused. The table doesn't say which;
        // git's exit status decides what this program must do.
        const auto by_git = c.amend ? twins.git_side.try_git({"commit", "-q", "--amend", "-m", message})
                                    : twins.git_side.try_git({"commit", "-q", "-m", message});
        // Folds the results of amending and committing into one Status, so both paths share the
        // checks below.
        Status ours = ok();
        if (c.amend) {
            if (auto amended = amend_commit(twins.ours.path(), message); !amended) ours = std::unexpected(amended.error());
        } else {
            if (auto committed = commit_staged(twins.ours.path(), message); !committed) {
                ours = std::unexpected(committed.error());
            }
        }

        // A refusal must match git's, carry the fixed error text and leave HEAD where it was.
        // There is no new commit to compare, so the case ends here.
        if (by_git.status != 0) {
            ASSERT_FALSE(ours) << c.name << ": git refused with " << by_git.err;
            EXPECT_EQ(error_text(ours.error()), "empty commit message: the commit hooks left no message") << c.name;
            EXPECT_EQ(twins.ours.head_id(), head) << c.name;
            continue;
        }
        ASSERT_TRUE(ours) << c.name << ": " << full_text(ours.error());
        EXPECT_EQ(raw_message(twins.ours), raw_message(twins.git_side)) << c.name;
        // The reflog entry quotes the subject, so this catches an entry written from the message
        // as passed in rather than as the hooks left it.
        EXPECT_EQ(twins.ours.git({"reflog", "-1", "--format=%gs"}), twins.git_side.git({"reflog", "-1", "--format=%gs"}))
            << c.name;
    }
}

// What prepare-commit-msg is told about the message, recorded by the hook in each repository.
TEST(CommitHooks, PrepareCommitMessageGetsGitsArguments) {
    // Writes each argument followed by a bar, then a newline, so argument boundaries stay visible:
    // two arguments a and b give "a|b|". Appending means that a hook run twice would leave a
    // second line and fail the comparison.
    const char* record = "printf '%s|' \"$@\" >> .git/hook-args\necho >> .git/hook-args\n";
    struct Case {
        const char* name;
        std::function<void(const TempRepo&)> setup;
        std::function<void(const TempRepo&)> by_git;
        std::function<Status(const std::filesystem::path&)> ours;
    };
    // Staging the merged a.txt settles the conflict but leaves the merge unfinished, so the next
    // commit concludes it with the message already prepared.
    const auto with_conflict_resolved = [](const TempRepo& repo) {
        repo.write("a.txt", "base\n");
        repo.commit_all("base");
        test::merge_stopped_at_a_conflict(repo);
        repo.write("a.txt", "merged\n");
        repo.git({"add", "a.txt"});
    };
    // Each case pairs a git command with the call that should match it. An empty message passed to
    // amend_commit or commit_staged corresponds to --no-edit: the old commit's message for an
    // amend, the prepared one for a merge.
    const Case cases[] = {
        {"commit with a message", base_with_staged_change, [](const TempRepo& repo) { repo.git({"commit", "-q", "-m", "msg"}); },
         [](const std::filesystem::path& path) -> Status { TRY(commit_staged(path, "msg")); return ok(); }},
        {"amend with a message", base_with_staged_change, [](const TempRepo& repo) { repo.git({"commit", "-q", "--amend", "-m", "msg"}); },
         [](const std::filesystem::path& path) -> Status { TRY(amend_commit(path, "msg")); return ok(); }},
        {"amend keeping the message", base_with_staged_change, [](const TempRepo& repo) { repo.git({"commit", "-q", "--amend", "--no-edit"}); },
         [](const std::filesystem::path& path) -> Status { TRY(amend_commit(path, "")); return ok(); }},
        {"merge with its prepared message", with_conflict_resolved, [](const TempRepo& repo) { repo.git({"commit", "-q", "--no-edit"}); },
         [](const std::filesystem::path& path) -> Status { TRY(commit_staged(path, "")); return ok(); }},
    };
    for (const Case& c : cases) {
        Twins twins([&](const TempRepo& repo) {
            c.setup(repo);
            install_hook(repo, "prepare-commit-msg", record);
        });
        c.by_git(twins.git_side);
        const Status done = c.ours(twins.ours.path());
        ASSERT_TRUE(done) << c.name << ": " << full_text(done.error());
        // The recorded line includes the path of the message file, so that has to be spelled as
        // git spells it, as well as the arguments after it.
        EXPECT_EQ(twins.ours.read(".git/hook-args"), twins.git_side.read(".git/hook-args")) << c.name;
    }
}

TEST(CommitHooks, HooksRunAtTheTopOfTheWorkTreeWithGitsEnvironment) {
    TempRepo repo;
    base_with_staged_change(repo);
    // Creates the subdirectory the commit is started from. The file stays untracked, so it doesn't
    // appear in the hook's list of staged names.
    repo.write("sub/keep.txt", "x\n");
    // The brackets make an empty prefix visible, and ${GIT_SHALLOW_FILE-unset} prints "unset" only
    // if the variable is absent, not if it is empty. The two git commands show that the hook finds
    // the right repository and index.
    const char* body =
        "{ pwd; echo \"editor=$GIT_EDITOR prefix=[$GIT_PREFIX] shallow=${GIT_SHALLOW_FILE-unset}\";\n"
        "  git rev-parse --absolute-git-dir; git diff --cached --name-only; } > .git/hook-env\n";
    install_hook(repo, "pre-commit", body);
    // A caller's repository variables must not reach the hook.
    test::ScopedEnv prefix("GIT_PREFIX", "elsewhere/");
    // Both variables are set after the repository is prepared, so the git calls of the setup don't
    // see these values.
    test::ScopedEnv shallow("GIT_SHALLOW_FILE", "/nonexistent");

    const auto committed = commit_staged(repo.path() / "sub", "change");

    ASSERT_TRUE(committed) << full_text(committed.error());
    // The hook is expected to report the path with symbolic links resolved, so the temporary
    // directory's path is resolved the same way first.
    const std::string top = std::filesystem::canonical(repo.path()).string();
    EXPECT_EQ(repo.read(".git/hook-env"),
              top + "\neditor=: prefix=[] shallow=unset\n" + top + "/.git\na.txt\n");
}

// The hook writes to both streams and ends with a blank line, so the error has to pick the last
// line that has text, while the captured output keeps everything in order.
TEST(CommitHooks, FailingHookStopsTheCommitAndNamesItsLastLine) {
    struct Case {
        const char* hook;
        bool committed;
    };
    const Case cases[] = {
        {"pre-commit", false},
        {"prepare-commit-msg", false},
        {"commit-msg", false},
        {"post-commit", true},  // git ignores its exit status
    };
    for (const Case& c : cases) {
        Twins twins([&](const TempRepo& repo) {
            base_with_staged_change(repo);
            install_hook(repo, c.hook, "echo checking\necho 'lint: bad style' >&2\necho >&2\nexit 1\n");
        });
        const bool git_committed = twins.git_side.try_git({"commit", "-q", "-m", "change"}).status == 0;
        // Checks the table against git itself before it is used to judge this program.
        EXPECT_EQ(git_committed, c.committed) << c.hook;
        const std::string head = twins.ours.head_id();
        // Lists mode, blob id and stage of each entry, so equal listings before and after mean the
        // staged content was not touched.
        const std::string index = twins.ours.git({"ls-files", "-s"});
        HookControl control;

        const auto committed = commit_staged(twins.ours.path(), "change", &control);

        EXPECT_EQ(committed.has_value(), c.committed) << c.hook;
        // A failing post-commit comes too late to stop anything: the commit stands, and its output
        // is not reported as a failure.
        if (c.committed) {
            EXPECT_NE(twins.ours.head_id(), head) << c.hook;
            EXPECT_EQ(control.failed_output, "") << c.hook;
            continue;
        }
        ASSERT_FALSE(committed) << c.hook;
        EXPECT_EQ(error_text(committed.error()), std::string(c.hook) + " hook failed: lint: bad style");
        EXPECT_EQ(control.failed_output, "checking\nlint: bad style\n\n") << c.hook;
        EXPECT_EQ(twins.ours.head_id(), head) << c.hook;
        EXPECT_EQ(twins.ours.git({"ls-files", "-s"}), index) << c.hook;
        // A lock left behind would make later git commands that write the index fail.
        EXPECT_FALSE(twins.ours.exists(".git/index.lock")) << c.hook;
        twins.ours.expect_fsck_clean();
    }
}

// The system can't execute a script without a #! line directly, so the hook works only if it is
// then handed to the shell.
TEST(CommitHooks, HookWithoutAnInterpreterLineRunsThroughTheShellAsUnderGit) {
    Twins twins([](const TempRepo& repo) {
        base_with_staged_change(repo);
        const std::filesystem::path hook = repo.path() / ".git" / "hooks" / "commit-msg";
        // Written directly because install_hook would add the interpreter line.
        test::write_all(hook, "echo 'Checked-by: sh' >> \"$1\"\n");
        ::chmod(hook.c_str(), 0755);
    });
    twins.git_side.git({"commit", "-q", "-m", "change"});

    const auto committed = commit_staged(twins.ours.path(), "change");

    ASSERT_TRUE(committed) << full_text(committed.error());
    EXPECT_EQ(raw_message(twins.ours), raw_message(twins.git_side));
    EXPECT_EQ(raw_message(twins.ours), "change\nChecked-by: sh\n");
}

// The hook would exit with 1 if it ran, so a successful commit shows it was skipped.
TEST(CommitHooks, HookThatIsNotExecutableIsSkippedWithGitsHint) {
    Twins twins([](const TempRepo& repo) {
        base_with_staged_change(repo);
        install_hook(repo, "pre-commit", "exit 1\n", false);
    });
    const auto by_git = twins.git_side.try_git({"commit", "-q", "-m", "change"});
    ASSERT_EQ(by_git.status, 0);
    HookControl control;

    const auto committed = commit_staged(twins.ours.path(), "change", &control);

    ASSERT_TRUE(committed) << full_text(committed.error());
    ASSERT_EQ(control.hints.size(), 1u);
    // Keeps the first line with its newline, which makes the search in git's output match a whole
    // line ending. If the hint had no newline, npos + 1 would wrap to 0 and give an empty string,
    // which any text contains; the check for the hook's path then fails instead.
    const std::string first_line = control.hints[0].substr(0, control.hints[0].find('\n') + 1);
    EXPECT_NE(by_git.err.find(first_line), std::string::npos) << control.hints[0] << "\nvs git:\n" << by_git.err;
    EXPECT_NE(first_line.find("'.git/hooks/pre-commit'"), std::string::npos) << first_line;
}

TEST(CommitHooks, HooksPathReplacesTheHooksDirectory) {
    struct Case {
        const char* name;
        const char* setting;
        std::function<std::filesystem::path(const TempRepo&)> directory;
    };
    // Each directory is computed per repository because its path is known only at run time. The
    // last one lies under the test home directory, where the leading ~ must lead.
    const Case cases[] = {
        {"relative to the work tree", "my-hooks", [](const TempRepo& repo) { return repo.path() / "my-hooks"; }},
        {"absolute", "", [](const TempRepo& repo) { return repo.path() / "abs-hooks"; }},
        {"from the home directory", "~/home-hooks", [](const TempRepo&) { return test::test_home() / "home-hooks"; }},
    };
    for (const Case& c : cases) {
        TempRepo repo;
        base_with_staged_change(repo);
        const std::filesystem::path directory = c.directory(repo);
        std::filesystem::create_directories(directory);
        // A case without a literal setting uses the absolute path of its directory.
        const std::string setting = *c.setting ? c.setting : directory.string();
        repo.git({"config", "core.hooksPath", setting});
        // The usual directory is not looked at.
        install_hook(repo, "commit-msg", "exit 1\n");
        // The two hooks have opposite effects: running the one in .git/hooks fails the commit,
        // running this one adds a line to the message.
        install_hook(directory, "commit-msg", "echo 'from hooksPath' >> \"$1\"\n");

        // Joining an empty name adds a trailing slash, so a relative hooks path must also resolve
        // when the repository path ends in one.
        const auto committed = commit_staged(repo.path() / "", "change");

        ASSERT_TRUE(committed) << c.name << ": " << full_text(committed.error());
        EXPECT_EQ(raw_message(repo), "change\nfrom hooksPath\n") << c.name;
        // This directory is outside the temporary repository, so it is removed separately. For the
        // other cases there is nothing to remove and the call does nothing.
        std::filesystem::remove_all(test::test_home() / "home-hooks");
    }
}

TEST(CommitHooks, HangingHookIsCancelled) {
    TempRepo repo;
    base_with_staged_change(repo);
    // The marker file tells the test that the hook is running, and the long sleep means that only
    // cancellation can end it in reasonable time.
    install_hook(repo, "pre-commit", "touch .git/hook-started\nsleep 600\n");
    const std::string head = repo.head_id();
    // Both the control and the thread refer to this flag, so it has to outlive them.
    std::atomic<bool> cancel = false;
    HookControl control;
    control.cancel = &cancel;
    // Waits for the marker before setting the flag, so the cancellation reaches a hook in progress
    // and not a commit that has yet to start one.
    std::thread canceller([&] {
        while (!repo.exists(".git/hook-started")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
    });

    const auto committed = commit_staged(repo.path(), "change", &control);
    // Must come before the assertions: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    canceller.join();

    ASSERT_FALSE(committed);
    EXPECT_EQ(error_text(committed.error()), "pre-commit hook was cancelled");
    EXPECT_EQ(repo.head_id(), head);
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "a.txt\n");
    repo.expect_fsck_clean();
}

TEST(CommitHooks, HookPrintingMegabytesIsBoundedAndItsLastLineKept) {
    TempRepo repo;
    base_with_staged_change(repo);
    // Each noise line is 18 bytes, so 400,000 of them make about 7.2 MB, well over the 2,000,000
    // bytes allowed below. The verdict comes after all of it, so the output must be read to the
    // end even though its middle is dropped.
    install_hook(repo, "pre-commit", "yes 'noise noise noise' | head -n 400000\necho 'final verdict: no'\nexit 1\n");
    HookControl control;

    const auto committed = commit_staged(repo.path(), "change", &control);

    ASSERT_FALSE(committed);
    EXPECT_EQ(error_text(committed.error()), "pre-commit hook failed: final verdict: no");
    EXPECT_LT(control.failed_output.size(), 2'000'000u);
    EXPECT_TRUE(control.failed_output.starts_with("noise noise noise\n"));
    EXPECT_TRUE(control.failed_output.ends_with("final verdict: no\n"));
}

TEST(CommitHooks, AmendRunsPostRewriteWithTheOldAndNewCommit) {
    // Stores standard input first and the arguments after it, so one file shows both: a line with
    // the old and new commit ids, then "amend".
    const char* record = "cat > .git/rewritten\necho \"$@\" >> .git/rewritten\n";
    Twins twins([&](const TempRepo& repo) {
        base_with_staged_change(repo);
        repo.git({"commit", "-q", "-m", "second"});
        repo.write("a.txt", "three\n");
        repo.git({"add", "a.txt"});
        install_hook(repo, "post-rewrite", record);
    });
    // Taken before the amend, because afterwards HEAD names only the replacement.
    const std::string git_old = twins.git_side.head_id();
    twins.git_side.git({"commit", "-q", "--amend", "-m", "amended"});
    const std::string ours_old = twins.ours.head_id();

    const auto amended = amend_commit(twins.ours.path(), "amended");

    ASSERT_TRUE(amended) << full_text(amended.error());
    EXPECT_EQ(twins.git_side.read(".git/rewritten"), git_old + " " + twins.git_side.head_id() + "\namend\n");
    EXPECT_EQ(twins.ours.read(".git/rewritten"), ours_old + " " + twins.ours.head_id() + "\namend\n");
}

// --- hooks of other operations ---

// A work tree whose main is published to a bare remote "origin" (as a path), then one commit
// ahead of it.
struct PublishedAhead {
    // Members are initialised in declaration order, and bare is built from remote_dir, so
    // remote_dir has to stay first.
    test::TempDir remote_dir;
    std::filesystem::path bare;
    TempRepo local;
    std::string remote_main;

    PublishedAhead() : bare(remote_dir.path() / "remote.git") {
        test::run_command({"git", "init", "-q", "--bare", "-b", "main", bare.string()}, remote_dir.path());
        local.git({"remote", "add", "origin", bare.string()});
        local.write("f.txt", "one\n");
        // Remembers the commit that is pushed next. The later "ahead" commit stays local, so this
        // remains the remote's main until a test pushes.
        remote_main = local.commit_all("base");
        local.git({"push", "-q", "-u", "origin", "main"});
        local.write("f.txt", "two\n");
        local.commit_all("ahead");
    }

    // Lists every ref with its id, so equal text before and after means that no ref was added,
    // moved or deleted.
    std::string remote_refs() const {
        return test::run_command({"git", "for-each-ref", "--format=%(refname) %(objectname)"}, bare).out;
    }
};

// The id expected in the remote's place when the pushed branch doesn't exist there yet.
constexpr std::string_view ZEROS = "0000000000000000000000000000000000000000";

TEST(OtherHooks, PrePushGetsTheArgumentsAndLinesGitGivesIt) {
    struct Case {
        const char* name;
        const char* branch;  // checked out and pushed
        bool on_remote;
    };
    const Case cases[] = {{"an existing branch", "main", true}, {"a new branch", "topic", false}};
    const char* record = "echo \"$@\" > .git/pre-push-args\ncat > .git/pre-push-in\n";
    for (const Case& c : cases) {
        PublishedAhead git_side, ours;
        // A new branch starts at the local commit the remote lacks. The main case needs no
        // checkout, since main is already current.
        for (PublishedAhead* side : {&git_side, &ours}) {
            if (std::string_view(c.branch) != "main") side->local.git({"checkout", "-q", "-b", c.branch});
            install_hook(side->local, "pre-push", record);
        }
        git_side.local.git({"push", "-q", "origin", c.branch});
        const Status pushed = push_current_branch(ours.local.path(), std::nullopt);
        ASSERT_TRUE(pushed) << c.name << ": " << full_text(pushed.error());
        // The two records can't be compared with each other, as each names its own remote path.
        // Both are checked against one pattern instead: local ref, local id, remote ref, remote
        // id. For topic that is "refs/heads/topic", the head id, "refs/heads/topic" and the zeros.
        for (const PublishedAhead* side : {&git_side, &ours}) {
            const std::string ref = std::string("refs/heads/") + c.branch;
            EXPECT_EQ(side->local.read(".git/pre-push-args"), "origin " + side->bare.string() + "\n") << c.name;
            EXPECT_EQ(side->local.read(".git/pre-push-in"),
                      ref + " " + side->local.head_id() + " " + ref + " " +
                          (c.on_remote ? side->remote_main : std::string(ZEROS)) + "\n")
                << c.name << (side == &ours ? " (ours)" : " (git)");
        }
    }
}

TEST(OtherHooks, FailingPrePushStopsThePush) {
    PublishedAhead fixture;
    install_hook(fixture.local, "pre-push", "echo 'tests failed' >&2\nexit 1\n");
    // Taken before git's own attempt, so the comparison at the end covers both pushes.
    const std::string before = fixture.remote_refs();
    ASSERT_NE(fixture.local.try_git({"push", "-q", "origin", "main"}).status, 0) << "git refuses too";
    HookControl control;

    const Status pushed = push_current_branch(fixture.local.path(), std::nullopt, &control);

    ASSERT_FALSE(pushed);
    EXPECT_EQ(error_text(pushed.error()), "pre-push hook failed: tests failed");
    EXPECT_EQ(control.failed_output, "tests failed\n");
    EXPECT_EQ(fixture.remote_refs(), before);
    fixture.local.expect_fsck_clean();
}

TEST(OtherHooks, PostCheckoutGetsTheOldAndNewHeadAndCannotUndoTheCheckout) {
    // The hook's output goes to a file and it then fails, so there is no line to quote and the
    // error falls back to the exit status.
    const char* record = "echo \"$@\" > .git/post-checkout-args\nexit 1\n";
    Twins twins([&](const TempRepo& repo) {
        repo.write("f.txt", "one\n");
        repo.commit_all("base");
        // The branch is made at the first commit and main then moves on, so the old and new heads
        // the hook receives differ.
        repo.git({"branch", "other"});
        repo.write("f.txt", "two\n");
        repo.commit_all("second");
        install_hook(repo, "post-checkout", record);
    });
    const std::string git_old = twins.git_side.head_id();
    EXPECT_NE(twins.git_side.try_git({"checkout", "-q", "other"}).status, 0) << "the hook's status is git's";
    EXPECT_EQ(chomp(twins.git_side.git({"symbolic-ref", "HEAD"})), "refs/heads/other");
    const std::string ours_old = twins.ours.head_id();

    const Status checked_out = checkout_branch(twins.ours.path(), "other");

    ASSERT_FALSE(checked_out);
    EXPECT_EQ(error_text(checked_out.error()), "post-checkout hook failed: exit status 1");
    // The call reports an error although the switch has happened: HEAD is on the new branch and
    // the clean status below shows the index and work tree followed it.
    EXPECT_EQ(chomp(twins.ours.git({"symbolic-ref", "HEAD"})), "refs/heads/other");
    EXPECT_EQ(twins.ours.status(), "");
    // The final 1 marks a branch checkout, as opposed to a checkout of single files.
    EXPECT_EQ(twins.git_side.read(".git/post-checkout-args"), git_old + " " + twins.git_side.head_id() + " 1\n");
    EXPECT_EQ(twins.ours.read(".git/post-checkout-args"), ours_old + " " + twins.ours.head_id() + " 1\n");
}

TEST(OtherHooks, PostMergeRunsAfterAPullThatFastForwards) {
    PublishedAhead fixture;
    // Publishes the second commit first, so the clones can be moved back by one and still have
    // something to pull.
    fixture.local.git({"push", "-q", "origin", "main"});
    const char* record = "echo \"$@\" > .git/post-merge-args\n";
    // Two clones left behind by one commit: git pulls into one, this program into the other.
    test::TempDir clones;
    for (const char* name : {"by-git", "ours"}) {
        test::run_command({"git", "clone", "-q", "-b", "main", fixture.bare.string(), name}, clones.path());
        const TempRepo clone(clones.path() / name);
        clone.git({"reset", "-q", "--hard", "HEAD~1"});
        install_hook(clone, "post-merge", record);
    }
    const TempRepo by_git(clones.path() / "by-git"), ours(clones.path() / "ours");
    by_git.git({"pull", "-q", "--ff-only"});

    const Status pulled = pull_current_branch(ours.path(), std::nullopt);

    ASSERT_TRUE(pulled) << full_text(pulled.error());
    EXPECT_EQ(ours.head_id(), fixture.local.head_id());
    EXPECT_EQ(ours.read(".git/post-merge-args"), by_git.read(".git/post-merge-args"));
    // Also pins the value, the 0 git passes when the merge was not a squash, so agreement between
    // the two records isn't the only evidence.
    EXPECT_EQ(ours.read(".git/post-merge-args"), "0\n");
}

}  // namespace
}  // namespace gc
