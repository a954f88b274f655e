/*
 * Checks how the git client runs fetch, pull and push on one background worker: further starts and
 * local changes are refused meanwhile, and the outcome reaches the notice, the status line or an
 * invocation's poll. Tests that need a busy worker install HeldOperation, start an operation, call
 * wait_started, inspect the app, then release it. Collecting is a separate step: the worker only
 * sends its outcome, and the app changes when a poll, a wait or a rendered frame picks it up. The
 * replaced operation and the thread count are shared by the whole process, so the fixture resets
 * the one and tests wait for the other to drop.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/dispatch.hpp"
#include "app/entry.hpp"
#include "app/git_client_app.hpp"
#include "app/remote_worker.hpp"
#include "app_fixtures.hpp"
#include "operations/operation.hpp"
#include "test_support.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/i18n.hpp"

namespace gc {
namespace {

using test::open_app;
using test::sample_app;

// Handed to the dispatch functions beside the operation. While a worker runs, a dispatch with
// MUTATION is refused and one with NAVIGATION still goes through.
constexpr std::uint8_t MUTATION = 1;
constexpr std::uint8_t NAVIGATION = 2;
constexpr const char* OP = "git_client.operation";
// Two different ids, so that a test can poll with the wrong one and show that it neither sees nor
// takes the other's progress.
const InvocationId INVOCATION{7, 7, 7};
const InvocationId OTHER_INVOCATION{8, 8, 8};

// These three are compared as whole strings with what the app shows, so they must match the en-US
// message texts to the character.
const std::string RUNNING = "Working with remote\u2026";
const std::string BUSY = "Wait for the current remote operation to finish.";
const std::string STOPPED = "The remote worker stopped unexpectedly. Check repository state before retrying.";

class RemoteWorkerTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The expected texts above are English, so the
    // en-US messages have to be in place before any notice is compared.
    static void SetUpTestSuite() {
        test::ScopedEnv locale("LC_ALL", "C");
        ASSERT_TRUE(toolkit::I18nManager::install_system("en-US", message_bundles()));
    }
    // An empty function brings the real operation back. Without this, a later test would call a
    // lambda that still points at a HeldOperation destroyed with the earlier test.
    void TearDown() override { set_remote_operation_for_testing({}); }
};

// A remote operation that waits until the test lets it finish, so that "while it runs" is a
// state the test controls rather than a race.
class HeldOperation {
public:
    // Replaces the real operation with a lambda that runs on the worker's thread, records its
    // arguments and then blocks. The lambda works on this object's members, so one HeldOperation
    // serves one start at a time.
    HeldOperation() {
        set_remote_operation_for_testing([this](RemoteKind kind, const std::filesystem::path&,
                                                const std::optional<std::string>& remote) -> Status {
            std::unique_lock lock(mutex_);
            started_ = true;
            kind_ = kind;
            remote_ = remote;
            changed_.notify_all();
            // Waiting gives the mutex up, which is what lets the test call kind(), remote() and
            // release() while the worker is held. If release() came first, the predicate is
            // already true and the worker does not block.
            changed_.wait(lock, [&] { return released_; });
            if (failure_) return fail(*failure_);
            return ok();
        });
    }
    ~HeldOperation() { release(); }

    // Returns once the worker is inside the operation. The flag is set under the same lock as the
    // kind and the remote, so both can be read from here on; it is never reset, so later calls
    // return at once.
    void wait_started() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_; });
    }
    // Lets the worker return success, or the given text as its error. Only the first call counts:
    // the destructor calls this again, and the early return keeps the failure that the test chose.
    void release(std::optional<std::string> failure = std::nullopt) {
        std::lock_guard lock(mutex_);
        if (released_) return;
        failure_ = std::move(failure);
        released_ = true;
        changed_.notify_all();
    }
    RemoteKind kind() {
        std::lock_guard lock(mutex_);
        return kind_;
    }
    std::optional<std::string> remote() {
        std::lock_guard lock(mutex_);
        return remote_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false, released_ = false;
    RemoteKind kind_ = RemoteKind::Fetch;
    std::optional<std::string> remote_;
    // Empty means the operation succeeds. It is written before released_ under the same lock, so
    // the worker cannot wake up and miss it.
    std::optional<std::string> failure_;
};

// Threads of this process named "git-remote".
int git_remote_threads() {
    int count = 0;
    // On Linux each entry of this directory is a thread of the process, and its comm file holds
    // the thread's name. A thread that ends between the listing and the read leaves the name empty
    // and is not counted.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "git-remote") ++count;
    }
    return count;
}

// Waits for the worker's outcome to be collected (the record of a toolbar start then goes).
void wait_collected(GitClientApp& app) {
    // Ends in one of two ways: a toolbar start loses its record along with the outcome, while a
    // start made for an invocation keeps the record and gets its outcome filled in. Each wait is
    // limited to 200 ms, so the loop repeats for a slower operation and has no limit of its own.
    while (app.remote_worker() && !app.remote_worker()->outcome) {
        wait_for_remote_outcome(app, std::chrono::milliseconds(200));
    }
}

// The thread ends right after sending; its name lingers until then.
void wait_no_worker_thread() {
    while (git_remote_threads() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A repository with a commit, cloned from a bare remote that has moved on by one commit.
struct ClonedBehind {
    // Declared first because bare is built from its path. Members are destroyed in reverse order,
    // so the clone inside this directory goes before the directory does.
    test::TempDir remote_dir;
    std::filesystem::path bare = remote_dir.path() / "remote.git";
    test::TempRepo work;
    // Optional because its directory exists only after git clone has run in the constructor body.
    std::optional<test::TempRepo> clone;

    ClonedBehind() {
        work.write("a.txt", "a\n");
        work.commit_all("first");
        test::run_command({"git", "init", "--bare", "-b", "main", bare.string()}, remote_dir.path());
        work.git({"remote", "add", "origin", bare.string()});
        work.git({"push", "-u", "origin", "main"});
        const std::filesystem::path clone_path = remote_dir.path() / "clone";
        test::run_command({"git", "clone", bare.string(), clone_path.string()}, remote_dir.path());
        clone.emplace(clone_path);
        // The clone does not inherit the configuration of the work repository, so it needs an
        // identity before it can commit.
        clone->git({"config", "user.name", "Other"});
        clone->git({"config", "user.email", "other@example.com"});
        clone->write("b.txt", "b\n");
        clone->commit_all("second");
        // Moves main in the bare repository to the second commit, while work still records
        // origin/main at the first. A fetch in work therefore has exactly one commit to bring in.
        clone->git({"push", "origin", "main"});
    }
    // Asks the bare repository itself, so the expected id does not depend on what the app or
    // either clone believes. The output still ends in a newline, which the caller cuts off by
    // taking a prefix.
    std::string remote_main() const {
        return test::run_command({"git", "--git-dir", bare.string(), "rev-parse", "main"}, remote_dir.path()).out;
    }
};

// Tries the two ways to start a second operation, the toolbar request and the direct call, against
// a held fetch. The toolbar reports the refusal in the notice, the direct call in its returned
// status, with the same text.
TEST_F(RemoteWorkerTest, SecondStartIsRefusedWhileTheFirstRuns) {
    test::TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commit_all("first");
    auto app = open_app(repo.path());
    wait_no_worker_thread();  // of an earlier test
    HeldOperation held;

    // Planted so that the empty notice checked below proves that the start cleared it, and not
    // merely that nothing was ever said.
    app->notices().say("an older failure");
    app->request_remote_operation(RemoteKind::Fetch);
    held.wait_started();
    EXPECT_EQ(app->notice(), std::nullopt) << "a start clears the notice";
    ASSERT_TRUE(app->remote_worker());
    EXPECT_EQ(app->remote_worker()->invocation, std::nullopt);
    EXPECT_EQ(held.remote(), std::nullopt) << "toolbar starts name no remote";

    app->request_remote_operation(RemoteKind::Push);
    EXPECT_EQ(app->notice(), BUSY);
    const Status direct = start_remote_operation(*app, RemoteKind::Pull, "origin", INVOCATION);
    ASSERT_FALSE(direct);
    EXPECT_EQ(error_text(direct.error()), BUSY);
    // Both refused starts would show up here as extra threads. The count is reliable because the
    // test waited for older workers before it began.
    EXPECT_EQ(git_remote_threads(), 1);
    EXPECT_EQ(held.kind(), RemoteKind::Fetch) << "the running worker is untouched";
    // The refused call carried INVOCATION; the record must still belong to the toolbar start,
    // which has none.
    EXPECT_EQ(app->remote_worker()->invocation, std::nullopt);

    held.release();
    wait_collected(*app);
    EXPECT_FALSE(app->remote_worker()) << "a toolbar worker's record goes with its outcome";
    EXPECT_EQ(app->notice(), std::nullopt);
    wait_no_worker_thread();
}

// Runs a real fetch against a local bare remote, and proves the reload by reading the remote
// branch from the app's snapshot instead of asking git.
TEST_F(RemoteWorkerTest, ToolbarFetchClearsTheNoticeAndReloadsTheSnapshot) {
    ClonedBehind setup;
    auto app = open_app(setup.work.path());
    // Evaluated anew on each call, so the same lambda gives the state before and after the fetch.
    // It joins name and short id, for example "origin/main@1a2b3c4 ", with a space after each
    // branch.
    auto remote_heads = [&] {
        std::string names;
        for (const BranchRecord& branch : app->snapshot().branches) {
            if (branch.is_remote) names += branch.name + "@" + branch.short_id + " ";
        }
        return names;
    };
    const std::string before = remote_heads();
    app->notices().say("an older failure");
    app->request_remote_operation(RemoteKind::Fetch);
    EXPECT_TRUE(app->remote_worker());
    wait_collected(*app);

    EXPECT_FALSE(app->remote_worker());
    EXPECT_EQ(app->notice(), std::nullopt);
    // Seven characters, the length of the short id that the snapshot is expected to hold for this
    // commit.
    const std::string fetched = setup.remote_main().substr(0, 7);
    EXPECT_NE(remote_heads(), before);
    EXPECT_EQ(remote_heads(), "origin/main@" + fetched + " ");
    setup.work.expect_fsck_clean();
}

TEST_F(RemoteWorkerTest, FailureShowsTheWholeChainInTheNotice) {
    test::TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commit_all("first");
    auto app = open_app(repo.path());
    app->request_remote_operation(RemoteKind::Push);
    wait_collected(*app);
    EXPECT_FALSE(app->remote_worker());
    EXPECT_EQ(app->notice(), "no remotes configured");

    // A detached HEAD would give pull a second reason to fail. Getting the message about remotes
    // again shows which check comes first.
    repo.git({"checkout", "--detach"});
    app->request_remote_operation(RemoteKind::Pull);
    wait_collected(*app);
    EXPECT_EQ(app->notice(), "no remotes configured") << "pull fetches before it looks at HEAD";
    repo.expect_fsck_clean();
}

// Follows one push started for an invocation to its end, once with success and once with failure.
// A default RemoteProgress stands for "nothing to report", and it is the expected answer to a
// repeated question, to another invocation, and after the outcome has been claimed.
TEST_F(RemoteWorkerTest, LifecycleAnswersRunningOnceThenTheOutcomeThenNothing) {
    struct Case {
        const char* input;
        std::optional<std::string> failure;
        RemoteProgress end;
    };
    const Case cases[] = {
        {"success", std::nullopt, {RemoteProgress::Kind::Succeeded, "", ""}},
        {"failure", "git push origin main: refused", {RemoteProgress::Kind::Failed, "git.remote_failed",
                                                       "git push origin main: refused"}},
    };
    test::TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commit_all("first");
    for (const Case& c : cases) {
        auto app = open_app(repo.path());
        HeldOperation held;
        EXPECT_EQ(dispatch_operation(*app, INVOCATION, MUTATION, OP, R"({"Push":{"remote":"origin"}})"),
                  DispatchOutcome::started())
            << c.input;
        held.wait_started();
        EXPECT_EQ(held.kind(), RemoteKind::Push) << c.input;
        EXPECT_EQ(held.remote(), "origin") << c.input;

        const RemoteProgress running{RemoteProgress::Kind::Running, "git.remote", RUNNING};
        // The first poll reports Running and the second, with nothing changed in between, reports
        // nothing.
        EXPECT_EQ(poll_operation_invocation(*app, INVOCATION), running) << c.input;
        EXPECT_EQ(poll_operation_invocation(*app, INVOCATION), RemoteProgress{}) << c.input;
        EXPECT_EQ(poll_operation_invocation(*app, OTHER_INVOCATION), RemoteProgress{}) << c.input;

        held.release(c.failure);
        // The outcome waits in the channel; another invocation's question must not collect it.
        wait_no_worker_thread();
        EXPECT_EQ(poll_operation_invocation(*app, OTHER_INVOCATION), RemoteProgress{}) << c.input;
        ASSERT_TRUE(app->remote_worker()) << c.input;
        EXPECT_FALSE(app->remote_worker()->outcome) << c.input;

        // The update tick collects it and shows it, but the record waits for the lifecycle.
        poll_remote_worker(*app);
        ASSERT_TRUE(app->remote_worker()) << c.input;
        EXPECT_TRUE(app->remote_worker()->outcome) << c.input;
        // For the success case c.failure is empty, which here means that no notice is shown.
        EXPECT_EQ(app->notice(), c.failure) << c.input;
        EXPECT_FALSE(start_remote_operation(*app, RemoteKind::Fetch, std::nullopt, std::nullopt))
            << c.input << ": still busy until the lifecycle claims the outcome";

        // Claiming the outcome removes the record, so the next poll finds nothing and a new start
        // would no longer count as busy.
        EXPECT_EQ(poll_operation_invocation(*app, INVOCATION), c.end) << c.input;
        EXPECT_FALSE(app->remote_worker()) << c.input;
        EXPECT_EQ(poll_operation_invocation(*app, INVOCATION), RemoteProgress{}) << c.input;
    }
}

// An exception that leaves a thread's function ends the whole process, so the worker has to turn
// it into an outcome. The notice shows the general stopped text and not the exception's own
// message.
TEST_F(RemoteWorkerTest, AWorkerThatThrowsIsReportedAsStoppedAndTheNextStartWorks) {
    test::TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commit_all("first");
    auto app = open_app(repo.path());
    set_remote_operation_for_testing([](RemoteKind, const std::filesystem::path&,
                                        const std::optional<std::string>&) -> Status {
        throw std::runtime_error("transport exploded");
    });
    app->request_remote_operation(RemoteKind::Fetch);
    wait_collected(*app);
    EXPECT_FALSE(app->remote_worker());
    EXPECT_EQ(app->notice(), STOPPED);

    // Through the lifecycle too, the stopped worker is a failure with its code.
    EXPECT_EQ(dispatch_operation(*app, INVOCATION, MUTATION, OP, R"({"Fetch":{"remote":"origin"}})"),
              DispatchOutcome::started());
    // This start belongs to an invocation, so the wait ends with the outcome stored and the record
    // still there for the poll below.
    wait_collected(*app);
    EXPECT_EQ(poll_operation_invocation(*app, INVOCATION),
              (RemoteProgress{RemoteProgress::Kind::Failed, "git.remote_failed", STOPPED}));

    // Back to the real operation. The repository has no remote, so the error at the end can only
    // come from the real code and shows that the earlier stops left nothing blocked.
    set_remote_operation_for_testing({});
    app->request_remote_operation(RemoteKind::Fetch);
    EXPECT_TRUE(app->remote_worker());
    wait_collected(*app);
    EXPECT_EQ(app->notice(), "no remotes configured") << "the real operation ran this time";
}

TEST_F(RemoteWorkerTest, LocalOperationsAreRefusedWhileAWorkerRuns) {
    test::TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commit_all("first");
    // Gives the checkout and delete cases a branch that exists, so that a missing target cannot be
    // the reason for their failure.
    repo.git({"branch", "other"});
    // Leaves a.txt changed but not staged and new.txt staged, so that row 0 exists in both
    // sections the cases act on.
    repo.write("a.txt", "changed\n");
    repo.write("new.txt", "new\n");
    repo.git({"add", "new.txt"});
    test::TempRepo elsewhere;
    elsewhere.write("z.txt", "z\n");
    elsewhere.commit_all("elsewhere");

    auto app = open_app(repo.path());
    HeldOperation held;
    app->request_remote_operation(RemoteKind::Pull);
    held.wait_started();
    // Work tree and index state, current commit and branch list in one string. An action that
    // slips through shows up in it: staging a.txt, for instance, turns " M a.txt" into "M  a.txt".
    const std::string before = repo.status() + repo.head_id() + repo.git({"branch", "--list"});

    struct Case {
        const char* input;
        std::function<void(GitClientApp&)> act;
    };
    const Case cases[] = {
        {"stage a file", [](GitClientApp& a) { on_toggle_entry(a, ChangeSection::Unstaged, 0); }},
        {"unstage a file", [](GitClientApp& a) { on_toggle_entry(a, ChangeSection::Staged, 0); }},
        {"stage a hunk",
         [](GitClientApp& a) {
             a.select_file(ChangeSection::Unstaged, 0);
             on_hunk_stage(a, 0);
         }},
        {"discard a hunk",
         [](GitClientApp& a) {
             a.select_file(ChangeSection::Unstaged, 0);
             on_discard_hunk(a, 0);
         }},
        {"discard a file", [](GitClientApp& a) { on_discard_entry(a, ChangeSection::Unstaged, 0); }},
        {"stage all", [](GitClientApp& a) { on_stage_all(a); }},
        {"unstage all", [](GitClientApp& a) { on_unstage_all(a); }},
        {"commit",
         [](GitClientApp& a) {
             on_commit(a, "message");
         }},
        {"create a branch",
         [](GitClientApp& a) {
             on_create_branch(a, "fresh");
         }},
        {"check out", [](GitClientApp& a) { run_branch_command(a, BranchCheckout{"other"}); }},
        {"delete", [](GitClientApp& a) { run_branch_command(a, BranchDelete{"other"}); }},
        {"apply a stash", [&](GitClientApp& a) { run_branch_command(a, StashApply{0}); }},
        {"open another repository",
         [&](GitClientApp& a) {
             a.open_repository(elsewhere.path().string());
         }},
    };
    for (const Case& c : cases) {
        // Without this the text left by the previous case would satisfy the check, even if the
        // current action said nothing.
        app->notices().clear();
        c.act(*app);
        EXPECT_EQ(app->notice(), BUSY) << c.input;
        EXPECT_EQ(app->repository_path(), repo.path()) << c.input;
        EXPECT_EQ(repo.status() + repo.head_id() + repo.git({"branch", "--list"}), before) << c.input;
    }

    // Actions: a mutation is refused before its arguments are read; navigation still works.
    app->notices().clear();
    // The JSON is cut off on purpose. If the arguments were parsed first, the answer would be a
    // parse error and not the busy text.
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"Commit":{"message":)"), DispatchOutcome::error(BUSY));
    EXPECT_EQ(app->notice(), BUSY);
    EXPECT_EQ(dispatch_operation(*app, INVOCATION, MUTATION, OP, R"("StageAll")"), DispatchOutcome::error(BUSY));
    EXPECT_EQ(dispatch_operation(*app, INVOCATION, MUTATION, OP, R"({"Fetch":{"remote":"origin"}})"),
              DispatchOutcome::error(BUSY));
    // Changing the screen touches no repository data, so it is accepted; the comparison after it
    // confirms that the repository stayed as it was.
    EXPECT_EQ(dispatch_operation_plain(*app, NAVIGATION, OP, R"("ShowHistory")"), DispatchOutcome::done());
    EXPECT_EQ(app->screen(), Screen::History);
    EXPECT_EQ(repo.status() + repo.head_id() + repo.git({"branch", "--list"}), before);

    held.release();
    wait_collected(*app);
    on_toggle_entry(*app, ChangeSection::Unstaged, 0);
    EXPECT_EQ(app->notice(), std::nullopt) << "staging works again once the worker is gone";
    // The first column is the index and the second the work tree, so a.txt is now staged next to
    // new.txt, which was staged all along.
    EXPECT_EQ(repo.status(), "M  a.txt\nA  new.txt\n");
}

// Without a repository on disk the direct call fails before any thread is made, while the toolbar
// request only adjusts the sample data.
TEST_F(RemoteWorkerTest, NoRepositoryStartsNoThread) {
    auto app = sample_app();
    wait_no_worker_thread();  // of an earlier test
    const Status started = start_remote_operation(*app, RemoteKind::Fetch, std::nullopt, std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(error_text(started.error()), "remote operation requires a repository");
    EXPECT_FALSE(app->remote_worker());
    EXPECT_EQ(git_remote_threads(), 0);

    // The demonstration repository's toolbar settles the counts instead.
    app->change_demonstration([](RepoSnapshot& snapshot, DiffMap&) {
        // The branch starts 2 ahead and 3 behind. Fetch leaves 2 and 3, push brings ahead to 0 and
        // keeps 3 behind, and pull then brings behind to 0.
        snapshot.branches = {{"main", "abc1234", "origin/main", 2, 3, true, false}};
    });
    app->request_remote_operation(RemoteKind::Fetch);
    EXPECT_EQ(app->snapshot().branches[0].ahead, 2u);
    EXPECT_EQ(app->snapshot().branches[0].behind, 3u);
    app->request_remote_operation(RemoteKind::Push);
    EXPECT_EQ(app->snapshot().branches[0].ahead, 0u);
    EXPECT_EQ(app->snapshot().branches[0].behind, 3u);
    app->request_remote_operation(RemoteKind::Pull);
    EXPECT_EQ(app->snapshot().branches[0].behind, 0u);
    EXPECT_FALSE(app->remote_worker());
    EXPECT_EQ(app->notice(), std::nullopt);
}

// A window state whose wake-ups the test can wait for.
class WakingState : public toolkit::UiState {
public:
    // The returned function may be called away from the test's thread, so it counts under the
    // mutex before it notifies.
    std::function<void()> frame_waker() override {
        return [this] {
            std::lock_guard lock(mutex);
            ++wakes;
            woken.notify_all();
        };
    }
    // Waits on the count and not on the notification alone, so a wake-up that came before this
    // call is not lost. The count is never reset, so this only tells whether there has been one at
    // all.
    void wait_for_wake() {
        std::unique_lock lock(mutex);
        woken.wait(lock, [&] { return wakes > 0; });
    }
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
};

// Follows the status line through a failed fetch: pending changes, then the running text, then the
// error. The window is drawn by hand, so each change shows only after a render.
TEST_F(RemoteWorkerTest, TheOutcomeWakesTheWindowAndTheStatusLineFollowsTheWorker) {
    test::TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commit_all("first");
    auto window = test::open_window(repo.path());
    GitClientApp* app = window ? &window->app : nullptr;
    WakingState state;
    toolkit::FrameHarness harness(state, *window, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    EXPECT_EQ(window->status_text, "0 pending changes");

    HeldOperation held;
    app->request_remote_operation(RemoteKind::Fetch);
    held.wait_started();
    // The running text must win over a notice in the status line as long as the worker is there.
    app->notices().say(BUSY);  // as a refused click would leave it
    harness.render();
    EXPECT_EQ(window->status_text, RUNNING);
    EXPECT_EQ(window->accessibility().description, "Repository changes, history, branches and remotes. " + RUNNING);
    {
        std::lock_guard lock(state.mutex);
        EXPECT_EQ(state.wakes, 0) << "nothing to draw until the outcome arrives";
    }

    held.release("git fetch origin: unreachable");
    state.wait_for_wake();
    harness.render();  // the frame the wake-up asks for collects the outcome
    EXPECT_FALSE(app->remote_worker());
    EXPECT_EQ(window->status_text, "git fetch origin: unreachable");
    // The running text was only a suffix of the description, and it disappears together with the
    // worker's record.
    EXPECT_EQ(window->accessibility().description, "Repository changes, history, branches and remotes");
}

}  // namespace
}  // namespace gc
