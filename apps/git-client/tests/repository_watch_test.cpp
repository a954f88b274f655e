/*
 * Runs a RepositoryWatch on real repositories in temporary directories and checks what its
 * notifications say about a change. A test prepares the repository first and only then constructs
 * a Watcher, so that the set-up itself is not reported; it then makes a change with the shell, git
 * or a plain write and blocks in until(), which merges notifications from the channel into one
 * Gathered. Because events arrive in order, many tests make a last, certainly reported change and
 * take its arrival as proof that everything earlier was either reported or passed over.
 * RepositoryWatchSettings lets tests record or refuse inotify watches and change the delivery
 * times.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/inotify.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/channel.hpp"
#include "test_support.hpp"
#include "watch/repository_watch.hpp"

namespace gc {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Only a safety net for a watcher that never reports: every wait below ends on a notification.
constexpr std::chrono::seconds GENEROUS{30};

// Everything the notifications said, merged.
struct Gathered {
    // The notifications one by one, in order of arrival, for checks that the merged fields cannot
    // make: how many there were, and whether each one carried a reason.
    std::vector<RepositoryChange> changes;
    // Sorted and without duplicates: a path named by two notifications counts once, and
    // std::includes can be used on it.
    std::set<std::string> paths;
    bool git_dir_changed = false;
    // Something of the git directory besides the index changed.
    bool beyond_index = false;
    // The union over all notifications, so a reason found here may have come with just one of
    // them.
    std::set<FullReadReason> full_read;

    bool has(const std::string& path) const { return paths.contains(path); }
    bool asks(FullReadReason reason) const { return full_read.contains(reason); }
};

// Holds the receiving end of the channel beside the watch that sends into it, so that a test can
// stop the watch and still read what it sent.
class Watcher {
public:
    // A start that fails is recorded as a test failure but does not end the test; watch_ then
    // stays empty and watch() returns null.
    explicit Watcher(const fs::path& path, RepositoryWatchSettings settings = {}) {
        auto [sender, receiver] = make_channel<RepositoryChange>();
        receiver_.emplace(std::move(receiver));
        auto started = RepositoryWatch::start(path, std::move(sender), std::move(settings));
        EXPECT_TRUE(started) << (started ? "" : full_text(started.error()));
        if (started) watch_.emplace(std::move(*started));
    }

    // Gathers notifications until `done` holds for all of them so far.
    Gathered until(const std::function<bool(const Gathered&)>& done) {
        // Each call starts from nothing: what an earlier call took from the channel is not seen
        // again. Tests rely on this to tell a second change from the first.
        Gathered gathered;
        const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
        // The condition is tried before anything is received, so one that already holds for an
        // empty Gathered returns at once.
        while (!done(gathered)) {
            // Worked out anew on every pass, so GENEROUS bounds the whole call and not each wait:
            // if 10 seconds went by on earlier notifications, 20 are left. Less than a millisecond
            // is cut to 0 and counts as expired.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ADD_FAILURE() << "no notification that completes the expected change";
                break;
            }
            auto received = receiver_->receive_for(left);
            // With the sender gone nothing more can come, so the test fails here without sitting
            // out the deadline.
            if (std::holds_alternative<ChannelDisconnected>(received)) {
                ADD_FAILURE() << "the watcher stopped";
                break;
            }
            // A wait that ran out without a notification falls through here, and the loop goes
            // back to the deadline check.
            if (auto* change = std::get_if<RepositoryChange>(&received)) {
                gathered.paths.insert(change->paths.begin(), change->paths.end());
                gathered.git_dir_changed = gathered.git_dir_changed || change->git_dir_changed;
                // Judged for each notification before merging: one that reports only the index
                // followed by one that reports a ref gives false, then true, and it stays true.
                gathered.beyond_index =
                    gathered.beyond_index || (change->git_dir_changed && !change->only_index_changed);
                gathered.full_read.insert(change->full_read.begin(), change->full_read.end());
                // Moved from last, since the lines above still read its paths and reasons.
                gathered.changes.push_back(std::move(*change));
            }
        }
        return gathered;
    }

    // The result also holds whatever arrived before or together with the path, which is what lets
    // callers compare the whole set. After a timeout it returns without the path.
    Gathered until_path(const std::string& path) {
        return until([&](const Gathered& g) { return g.has(path); });
    }

    // Waits until everything done before has been reported: events arrive in order, so once a
    // file written now is reported, nothing older is still to come.
    void settle(const test::TempRepo& repo) {
        // A new name each time, settle-0 and then settle-1, so a late report of an earlier marker
        // cannot end this wait. What is gathered meanwhile is dropped, and the marker stays in the
        // work tree.
        const std::string marker = fmt::format("settle-{}", settles_++);
        repo.write(marker, "\n");
        until_path(marker);
    }

    // Null after stop() or a failed start; the pointer is good only until stop().
    RepositoryWatch* watch() { return watch_ ? &*watch_ : nullptr; }
    // Destroys the watch alone. The receiver stays, so the channel can be drained afterwards.
    void stop() { watch_.reset(); }
    ChannelReceiver<RepositoryChange>& receiver() { return *receiver_; }

private:
    // Declared before watch_, so it is destroyed after it: the receiving end is still there while
    // the watch shuts down.
    std::optional<ChannelReceiver<RepositoryChange>> receiver_;
    std::optional<RepositoryWatch> watch_;
    int settles_ = 0;
};

// Runs in the root of the work tree, so scripts use relative paths. A failing script is recorded
// and the test goes on to its wait.
void sh(const test::TempRepo& repo, const std::string& script) {
    const auto result = test::run_command({"sh", "-c", script}, repo.path());
    EXPECT_EQ(result.status, 0) << script << "\n" << result.err;
}

// tracked.txt and dir/inner.txt, committed.
void commit_two_files(const test::TempRepo& repo) {
    // One file in the root and one below it, so that tests can tell the watch on the root from one
    // on a subdirectory.
    repo.write("tracked.txt", "one\n");
    repo.write("dir/inner.txt", "inner\n");
    repo.commit_all("two files");
}

// A script and exactly the paths it must be reported as. Directories are not among them: making
// a/b/c is expected as that one file, without a or a/b.
struct WorkTreeCase {
    const char* name;
    const char* script;
    std::set<std::string> paths;
};

TEST(RepositoryWatch, WorkTreeChangesArriveAsTheirPaths) {
    const WorkTreeCase cases[] = {
        {"edit", "echo two >> tracked.txt", {"tracked.txt"}},
        {"edit below the root", "echo two >> dir/inner.txt", {"dir/inner.txt"}},
        {"new file in new directories", "mkdir -p a/b && echo > a/b/c", {"a/b/c"}},
        {"new file in a new directory tree at once", "mkdir -p x/y/z && echo > x/y/z/f && echo > x/g", {"x/g", "x/y/z/f"}},
        // Made where nothing watches it, so all of it exists before a watch can: only a scan
        // of the directory moved in finds the file.
        {"directory tree moved in", "mkdir -p .git/staging/b && echo > .git/staging/b/c && mv .git/staging moved-in",
         {"moved-in/b/c"}},
        {"delete", "rm tracked.txt", {"tracked.txt"}},
        {"rename", "mv tracked.txt renamed.txt", {"renamed.txt", "tracked.txt"}},
        {"chmod", "chmod +x tracked.txt", {"tracked.txt"}},
        {"symbolic link", "ln -s tracked.txt link", {"link"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempRepo repo;
        commit_two_files(repo);
        Watcher watcher(repo.path());
        sh(repo, c.script);
        // Waits for at least the expected paths, since they may be spread over several
        // notifications: a rename may bring tracked.txt first and renamed.txt later. The
        // comparison after it then rejects any path too many.
        const Gathered got = watcher.until([&](const Gathered& g) {
            return std::includes(g.paths.begin(), g.paths.end(), c.paths.begin(), c.paths.end());
        });
        EXPECT_EQ(got.paths, c.paths) << c.name;
        // This holds for the tree moved in as well, although its script makes a directory inside
        // .git and takes it out again.
        EXPECT_FALSE(got.git_dir_changed) << c.name;
        EXPECT_THAT(got.full_read, IsEmpty()) << c.name;
    }
}

struct GitCommandCase {
    const char* name;
    std::vector<std::string> args;
    // Only the index is written: the reader may compare what it holds before reading it all.
    bool index_only = false;
};

TEST(RepositoryWatch, GitCommandsInATerminalChangeTheGitDirectoryOnly) {
    const GitCommandCase cases[] = {
        {"commit", {"commit", "-q", "--allow-empty", "-m", "empty"}},
        {"checkout -b", {"checkout", "-q", "-b", "topic"}},
        {"branch", {"branch", "side"}},
        {"branch in a new ref directory", {"branch", "feature/deep/x"}},
        {"tag", {"tag", "v1"}},
        {"detach", {"checkout", "-q", "--detach"}},
        {"stage", {"update-index", "--chmod=+x", "tracked.txt"}, true},
        {"pack refs", {"pack-refs", "--all"}},
        {"state file", {"update-ref", "MERGE_HEAD", "HEAD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempRepo repo;
        commit_two_files(repo);
        Watcher watcher(repo.path());
        std::vector<std::string> argv{"git"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto result = test::run_command(argv, repo.path());
        // A command that failed might change nothing, and the wait below would then run its full
        // time. This ends the whole test, not just the case.
        ASSERT_EQ(result.status, 0) << result.err;
        // A command may write the index before its refs: wait for what it must report at last.
        const Gathered got = watcher.until(
            [&](const Gathered& g) { return c.index_only ? g.git_dir_changed : g.beyond_index; });
        EXPECT_TRUE(got.git_dir_changed) << c.name;
        // Staging must not look like more than an index write, and the other commands must not
        // look like only that, even where they write the index too.
        EXPECT_EQ(got.beyond_index, !c.index_only) << c.name;
        // None of these commands alters a file's content in the work tree: the checkouts stay on
        // the same commit, and the staged mode change goes to the index alone.
        EXPECT_THAT(got.paths, IsEmpty()) << c.name;
        EXPECT_THAT(got.full_read, IsEmpty()) << c.name;
    }
}

TEST(RepositoryWatch, ARefInADirectoryMadeAfterTheStartIsSeen) {
    test::TempRepo repo;
    commit_two_files(repo);
    Watcher watcher(repo.path());
    repo.git({"branch", "team/one"});
    EXPECT_TRUE(watcher.until([](const Gathered& g) { return g.git_dir_changed; }).git_dir_changed);
    // Takes the remaining notifications of the branch command out of the channel; a late one would
    // otherwise satisfy the second wait without the new ref having been seen.
    watcher.settle(repo);
    // Only refs/heads/team/ changes now, and only a watch on it can tell.
    test::write_all(repo.path() / ".git" / "refs" / "heads" / "team" / "two", repo.head_id() + "\n");
    EXPECT_TRUE(watcher.until([](const Gathered& g) { return g.git_dir_changed; }).git_dir_changed);
}

TEST(RepositoryWatch, IgnoredPathsDoNotCountAndIgnoredDirectoriesAreNotWatched) {
    test::TempRepo repo;
    repo.write(".gitignore", "*.log\nbuild/\ngen/\n");
    commit_two_files(repo);
    // Ignored directories are met in two ways: build/ exists before the watch starts, while gen/
    // is made under a running watch.
    repo.write("build/old.o", "o\n");
    std::mutex mutex;
    std::vector<std::string> watched;
    RepositoryWatchSettings settings;
    // Notes the path and then makes the real call, so watching works as usual. The mutex is there
    // because the watch may call this from its own thread while the test reads the list.
    settings.add_watch = [&](int fd, const char* path, std::uint32_t mask) {
        std::lock_guard lock(mutex);
        watched.emplace_back(path);
        return ::inotify_add_watch(fd, path, mask);
    };
    Watcher watcher(repo.path(), settings);
    repo.write("x.log", "ignored\n");
    repo.write("dir/y.log", "ignored\n");
    repo.write("build/out.o", "ignored\n");
    sh(repo, "mkdir -p gen/deep && echo > gen/deep/f && echo > gen/g");
    // The one change that counts comes last: once it is reported, the ignored writes before it
    // have been dealt with, and the exact comparison shows that none of them was reported.
    repo.write("dir/inner.txt", "changed\n");
    const Gathered got = watcher.until_path("dir/inner.txt");
    EXPECT_EQ(got.paths, std::set<std::string>{"dir/inner.txt"});
    EXPECT_FALSE(got.git_dir_changed);
    EXPECT_THAT(got.full_read, IsEmpty());
    // The watch is still running here and may yet add to the list.
    std::lock_guard lock(mutex);
    const std::string root = repo.path().string();
    EXPECT_THAT(watched, Contains(root));
    EXPECT_THAT(watched, Contains(root + "/dir"));
    for (const auto& path : watched) {
        EXPECT_FALSE(path.starts_with(root + "/build")) << path;
        EXPECT_FALSE(path.starts_with(root + "/gen")) << path;
        EXPECT_FALSE(path.starts_with(root + "/.git/objects")) << path;
    }
}

TEST(RepositoryWatch, LockFilesAloneDoNotCount) {
    test::TempRepo repo;
    commit_two_files(repo);
    Watcher watcher(repo.path());
    test::write_all(repo.path() / ".git" / "index.lock", "");
    fs::remove(repo.path() / ".git" / "index.lock");
    test::write_all(repo.path() / ".git" / "refs" / "heads" / "main.lock", "");
    fs::remove(repo.path() / ".git" / "refs" / "heads" / "main.lock");
    // Comes after the lock files are made and removed, so its report shows that those events were
    // passed over and are not merely late.
    repo.write("tracked.txt", "changed\n");
    const Gathered got = watcher.until_path("tracked.txt");
    EXPECT_FALSE(got.git_dir_changed);
    EXPECT_EQ(got.paths, std::set<std::string>{"tracked.txt"});
}

TEST(RepositoryWatch, TheLongestWaitDeliversWhatNeverGoesQuiet) {
    test::TempRepo repo;
    commit_two_files(repo);
    RepositoryWatchSettings settings;
    // A quiet period longer than the test may wait: only the longest wait can deliver.
    settings.quiet_period = std::chrono::hours(1);
    settings.longest_wait = std::chrono::milliseconds(50);
    Watcher watcher(repo.path(), settings);
    repo.write("tracked.txt", "changed\n");
    EXPECT_TRUE(watcher.until_path("tracked.txt").has("tracked.txt"));
}

TEST(RepositoryWatch, ABurstOfWritesYieldsFewNotifications) {
    test::TempRepo repo;
    commit_two_files(repo);
    Watcher watcher(repo.path());
    constexpr int FILES = 3000;
    for (int i = 0; i < FILES; ++i) repo.write(fmt::format("burst/f{:04}", i), "x\n");
    // With 3000 files this is burst/f2999, the last one written.
    const std::string last = fmt::format("burst/f{:04}", FILES - 1);
    // If the kernel's event queue overflows, the event for the last file may be lost, so a request
    // for a full read ends the wait as well.
    const Gathered got = watcher.until([&](const Gathered& g) { return g.has(last) || g.asks(FullReadReason::Overflow); });
    // The 3000 files must be bundled into at most 10 notifications, whether or not the queue
    // overflowed.
    EXPECT_LE(got.changes.size(), 10u);
    // After an overflow the list of paths may have gaps; only without one must every file be
    // named.
    if (!got.asks(FullReadReason::Overflow)) {
        EXPECT_EQ(got.paths.size(), static_cast<std::size_t>(FILES));
    }
}

struct RulesCase {
    const char* file;
    const char* content;
};

TEST(RepositoryWatch, AnEditOfTheRulesForPathsAsksForAFullRead) {
    // Both places for rules are covered, the work tree and the git directory. An edit of
    // .gitattributes is reported under the same reason, IgnoreRules, as the ignore files.
    const RulesCase cases[] = {
        {".gitignore", "*.o\n"},
        {"dir/.gitignore", "*.o\n"},
        {".gitattributes", "*.txt text\n"},
        {".git/info/exclude", "*.o\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        test::TempRepo repo;
        commit_two_files(repo);
        Watcher watcher(repo.path());
        test::write_all(repo.path() / c.file, c.content);
        const Gathered got = watcher.until([](const Gathered& g) { return g.asks(FullReadReason::IgnoreRules); });
        EXPECT_TRUE(got.asks(FullReadReason::IgnoreRules)) << c.file;
    }
}

TEST(RepositoryWatch, IgnoreRulesEditAsksForAFullReadAndTheNewRulesApply) {
    test::TempRepo repo;
    repo.write(".gitignore", "gen/\n");
    commit_two_files(repo);
    repo.write("gen/old.txt", "generated\n");
    Watcher watcher(repo.path());
    repo.write(".gitignore", "*.tmp\n");
    const Gathered edited = watcher.until([](const Gathered& g) { return g.asks(FullReadReason::IgnoreRules); });
    // The rules file is an ordinary changed path too, and it must be named no later than the
    // request for the full read.
    EXPECT_TRUE(edited.has(".gitignore"));
    watcher.settle(repo);
    // gen/ counts now, so it is watched; *.tmp no longer does.
    repo.write("a.tmp", "ignored now\n");
    // Written after a.tmp, so its report shows that a.tmp was passed over under the new rules.
    repo.write("gen/new.txt", "seen now\n");
    const Gathered got = watcher.until_path("gen/new.txt");
    EXPECT_EQ(got.paths, std::set<std::string>{"gen/new.txt"});
    // The edit asks for a full read once; unlike Degraded, the reason does not stick to later
    // notifications.
    EXPECT_THAT(got.full_read, IsEmpty());
}

TEST(RepositoryWatch, AMovedDirectoryAsksForAFullReadAndIsWatchedAtItsNewPlace) {
    test::TempRepo repo;
    commit_two_files(repo);
    Watcher watcher(repo.path());
    sh(repo, "mv dir moved");
    const Gathered moved = watcher.until([](const Gathered& g) { return g.asks(FullReadReason::DirectoryMovedOrDeleted); });
    EXPECT_TRUE(moved.asks(FullReadReason::DirectoryMovedOrDeleted));
    // Clears what the move itself caused, so that the set compared below comes from the write
    // alone.
    watcher.settle(repo);
    repo.write("moved/inner.txt", "changed\n");
    const Gathered got = watcher.until_path("moved/inner.txt");
    // A watch that kept the directory's old name would report dir/inner.txt, which this comparison
    // rejects.
    EXPECT_EQ(got.paths, std::set<std::string>{"moved/inner.txt"});
}

struct GoneCase {
    const char* name;
    std::function<void(const fs::path&)> remove;
};

TEST(RepositoryWatch, TheWorkTreeGoingAwayAsksForAFullRead) {
    const GoneCase cases[] = {
        {"deleted", [](const fs::path& root) { fs::remove_all(root); }},
        {"moved away", [](const fs::path& root) {
             // The new name lies beside the old one, work-moved next to work, and so still inside
             // the temporary parent directory.
             fs::rename(root, root.string() + "-moved");
             fs::remove_all(root.string() + "-moved");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The work tree is a subdirectory of this one, so a case can remove or rename it whole
        // while its parent stays.
        test::TempDir parent;
        const fs::path root = parent.path() / "work";
        fs::create_directories(root);
        test::TempRepo repo(root);
        repo.git({"init", "-q", "-b", "main"});
        repo.write("tracked.txt", "one\n");
        Watcher watcher(root);
        c.remove(root);
        const Gathered got = watcher.until([](const Gathered& g) { return g.asks(FullReadReason::WorkTreeGone); });
        EXPECT_TRUE(got.asks(FullReadReason::WorkTreeGone)) << c.name;
    }
}

TEST(RepositoryWatch, ALinkedWorktreeIsWatchedWithItsOwnGitDirectory) {
    test::TempRepo main;
    commit_two_files(main);
    test::TempDir elsewhere;
    const fs::path linked_path = elsewhere.path() / "linked";
    main.git({"worktree", "add", "-q", "-b", "side", linked_path.string()});
    test::TempRepo linked(linked_path);
    Watcher watcher(linked_path);

    // Written before the linked change, so if the main work tree were watched too, this name would
    // turn up in the set compared below.
    main.write("main-only.txt", "not the linked one\n");
    linked.write("tracked.txt", "changed\n");
    const Gathered edited = watcher.until_path("tracked.txt");
    EXPECT_EQ(edited.paths, std::set<std::string>{"tracked.txt"});
    EXPECT_FALSE(edited.git_dir_changed);

    // Detaching changes .git/worktrees/linked/HEAD and nothing in the common directory.
    linked.git({"checkout", "-q", "--detach"});
    const Gathered detached = watcher.until([](const Gathered& g) { return g.git_dir_changed; });
    EXPECT_TRUE(detached.git_dir_changed);
    EXPECT_THAT(detached.paths, IsEmpty());
    // Does what settle() does: it uses up the notifications of the detach, so that the next change
    // of the git directory can only be the commit in the main work tree.
    linked.write("barrier.txt", "\n");
    watcher.until_path("barrier.txt");

    // A commit in the main work tree moves a ref of the common directory.
    main.git({"commit", "-q", "--allow-empty", "-m", "on main"});
    EXPECT_TRUE(watcher.until([](const Gathered& g) { return g.git_dir_changed; }).git_dir_changed);
}

TEST(RepositoryWatch, ASeparateGitDirectoryIsWatchedThroughTheGitfile) {
    test::TempDir parent;
    const fs::path work = parent.path() / "work";
    // Beside the work tree and not in it, so a watch on the work tree's directories alone would
    // not see the new branch.
    const fs::path git_dir = parent.path() / "store.git";
    fs::create_directories(work);
    test::TempRepo repo(work);
    repo.git({"init", "-q", "-b", "main", "--separate-git-dir", git_dir.string()});
    repo.git({"config", "user.name", "Test User"});
    repo.git({"config", "user.email", "test@example.com"});
    commit_two_files(repo);
    Watcher watcher(work);
    repo.git({"checkout", "-q", "-b", "topic"});
    const Gathered got = watcher.until([](const Gathered& g) { return g.git_dir_changed; });
    EXPECT_TRUE(got.git_dir_changed);
    EXPECT_THAT(got.paths, IsEmpty());
}

TEST(RepositoryWatch, DestroyingItWhileEventsKeepComingStopsItsThread) {
    test::TempRepo repo;
    commit_two_files(repo);
    Watcher watcher(repo.path());
    // Atomic because the writer thread reads it while the test thread clears it.
    std::atomic<bool> writing = true;
    std::thread writer([&] {
        // Writes 50 names in turn without a pause, so events keep coming while the number of files
        // stays small: write 50 goes to churn/f0 again.
        for (int i = 0; writing; ++i) repo.write(fmt::format("churn/f{}", i % 50), fmt::format("{}\n", i));
    });
    // One notification proves that the watch is at work under load before it is stopped.
    watcher.until([](const Gathered& g) { return !g.changes.empty(); });
    // The writer is still running here, so the watch has to shut down without the events ever
    // going quiet.
    watcher.stop();
    writing = false;
    // Must come before the end of the test: the thread uses the repository and the flag by
    // reference, and destroying a joinable std::thread ends the program.
    writer.join();
    // The sender goes with the thread, so the channel disconnects once the thread is gone.
    Received<RepositoryChange> received = ChannelEmpty{};
    // Skips notifications sent before the stop. The loop ends on an empty or a disconnected
    // channel, and the check below accepts only the second, since an empty one would mean that a
    // sender still lives.
    while (std::holds_alternative<RepositoryChange>(received = watcher.receiver().try_receive())) {
    }
    EXPECT_TRUE(std::holds_alternative<ChannelDisconnected>(received));
}

struct DegradedCase {
    const char* name;
    // How many watches the kernel grants before it says ENOSPC; absent: the real limit.
    std::optional<int> granted;
};

TEST(RepositoryWatch, TheWatchLimitDegradesItAndEveryNotificationAsksForAFullRead) {
    const DegradedCase cases[] = {
        {"no watch granted", 0},
        {"the root only", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempRepo repo;
        commit_two_files(repo);
        RepositoryWatchSettings settings;
        // Shared, so that every copy of the add_watch function counts on the same number.
        auto calls = std::make_shared<std::atomic<int>>(0);
        settings.add_watch = [calls, granted = c.granted](int fd, const char* path, std::uint32_t mask) {
            // With 1 granted, the first call compares 0 with 1 and goes through; the second
            // compares 1 with 1 and is refused. With 0 granted every call is refused.
            if (granted && (*calls)++ >= *granted) {
                // Behaves as inotify_add_watch does at the limit: it returns -1 with the cause in
                // errno.
                errno = ENOSPC;
                return -1;
            }
            return ::inotify_add_watch(fd, path, mask);
        };
        Watcher watcher(repo.path(), settings);
        // Degraded from the start: the owner hears of it without any change.
        const Gathered first = watcher.until([](const Gathered& g) { return !g.changes.empty(); });
        EXPECT_TRUE(first.asks(FullReadReason::Degraded)) << c.name;
        // Even with no watch granted, the start succeeds and gives a degraded watch instead of an
        // error.
        ASSERT_NE(watcher.watch(), nullptr);
        const auto reason = watcher.watch()->degraded();
        ASSERT_TRUE(reason) << c.name;
        EXPECT_THAT(*reason, ::testing::StartsWith("watching the repository for changes is limited: the inotify "
                                                   "watch limit (fs.inotify.max_user_watches) is reached"));
        // With no watch granted, a write would raise no event to wait for, so this part needs the
        // root's watch.
        if (c.granted == 1) {
            // The root is still watched, and what it reports comes with the full-read request.
            repo.write("tracked.txt", "changed\n");
            const Gathered later = watcher.until_path("tracked.txt");
            // Looked at one by one, because the merged full_read would hold the reason even if a
            // single notification had carried it.
            for (const auto& change : later.changes) {
                EXPECT_THAT(change.full_read, Contains(FullReadReason::Degraded)) << c.name;
            }
        }
    }
}

TEST(RepositoryWatch, ReachingTheLimitLaterDegradesIt) {
    test::TempRepo repo;
    commit_two_files(repo);
    // Starts out false, so every watch made at the start is real; the test sets it later, while
    // the watch may be calling add_watch on its own thread.
    auto limit_reached = std::make_shared<std::atomic<bool>>(false);
    RepositoryWatchSettings settings;
    settings.add_watch = [limit_reached](int fd, const char* path, std::uint32_t mask) {
        if (*limit_reached) {
            errno = ENOSPC;
            return -1;
        }
        return ::inotify_add_watch(fd, path, mask);
    };
    Watcher watcher(repo.path(), settings);
    ASSERT_NE(watcher.watch(), nullptr);
    EXPECT_FALSE(watcher.watch()->degraded());
    *limit_reached = true;
    // The new directories need watches of their own, and the refusal of those is what degrades a
    // watch that started whole.
    sh(repo, "mkdir -p fresh/dir && echo > fresh/dir/f");
    const Gathered degraded = watcher.until([](const Gathered& g) { return g.asks(FullReadReason::Degraded); });
    EXPECT_TRUE(degraded.asks(FullReadReason::Degraded));
    EXPECT_TRUE(watcher.watch()->degraded());
    // dir/ got its watch before the limit was reached, so changes in it are still reported by
    // path.
    repo.write("dir/inner.txt", "changed\n");
    const Gathered later = watcher.until_path("dir/inner.txt");
    // Without this, the loop below would pass on an empty list.
    ASSERT_THAT(later.changes, ::testing::Not(IsEmpty()));
    for (const auto& change : later.changes) EXPECT_THAT(change.full_read, Contains(FullReadReason::Degraded));
}

}  // namespace
}  // namespace gc
