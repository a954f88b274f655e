// Local operations a woken window starts run on the local worker: the window keeps drawing while
// they run, says what runs, refuses a second write, and ends with the repository git makes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.hpp"
#include "app/git_client_app.hpp"
#include "app_fixtures.hpp"
#include "operations/operation.hpp"
#include "screens/branches_view.hpp"
#include "screens/git_client_window.hpp"
#include "test_support.hpp"
#include "toolkit/access_actions.hpp"
#include "toolkit/frame_harness.hpp"
#include "wakes.hpp"
#include "window_controls.hpp"

namespace gc {
namespace {

constexpr std::uint8_t MUTATION = static_cast<std::uint8_t>(OperationClass::Mutation);
constexpr std::uint8_t NAVIGATION = static_cast<std::uint8_t>(OperationClass::Navigation);
constexpr std::string_view OP = "git_client.operation";

// A clean and smudge driver that, while `hold` exists, leaves `started` and waits for
// `release`: the operation that runs it stays in the middle of its work until the test lets it
// go. Without `hold` it passes the bytes through, as `cat` does on the twin. An operation run
// on the window's own thread would wait for a release that never comes: the wait gives up after
// a minute, so that the test fails instead of hanging.
struct HeldDriver {
    std::filesystem::path hold, started, release;
    explicit HeldDriver(const std::filesystem::path& dir)
        : hold(dir / "hold"), started(dir / "started"), release(dir / "release") {}
    std::string command() const {
        return "if [ -e '" + hold.string() + "' ]; then touch '" + started.string() + "'; i=0; while [ ! -e '" +
               release.string() + "' ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done; fi; cat";
    }
};

// a.txt and b.txt committed under the driver `slow`, then both changed (in size, so that no
// read needs their filtered bytes to see it).
void commit_then_change(const test::TempRepo& repo, const std::string& driver) {
    repo.write(".gitattributes", "*.txt filter=slow\n");
    repo.write("a.txt", "one\ntwo\nthree\n");
    repo.write("b.txt", "b\n");
    repo.commit_all("base");
    repo.git({"config", "filter.slow.clean", driver});
    repo.git({"config", "filter.slow.smudge", driver});
    repo.write("a.txt", "one\n2\nthree\nfour\n");
    repo.write("b.txt", "b changed\n");
}

// What a differential check compares: the index, the work tree, and the stash's trees (its
// commits carry their own dates).
std::string repository_state(const test::TempRepo& repo) {
    std::string state = repo.status() + repo.git({"ls-files", "-s"}) + repo.read("a.txt") + repo.read("b.txt") +
                        repo.git({"stash", "list", "--format=%gs"});
    if (repo.try_git({"rev-parse", "-q", "--verify", "refs/stash"}).status == 0) {
        state += repo.git({"rev-parse", "stash@{0}^{tree}", "stash@{0}^2^{tree}"});
    }
    return state;
}

std::size_t listed_at(const std::vector<FileEntry>& entries, std::string_view path) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].path == path) return i;
    }
    ADD_FAILURE() << path << " is not listed";
    return entries.size();
}

// The paths of a list, a line each, as git's --name-only writes them.
std::string listed(const std::vector<FileEntry>& entries) {
    std::string lines;
    for (const FileEntry& entry : entries) lines += entry.path + "\n";
    return lines;
}

// The window on `repository`, woken by its workers, drawn once.
struct WokenWindow {
    test::Wakes wakes;
    std::unique_ptr<GitClientWindow> window;
    toolkit::UiState state;
    std::optional<toolkit::FrameHarness> harness;

    explicit WokenWindow(const std::filesystem::path& repository) : window(test::open_window(repository)) {
        if (!window) return;
        window->app.work().set_waker(wakes.function());
        harness.emplace(state, *window, 1280, 800, toolkit::ThemeKind::Light);
        harness->render();
    }
    // Draws until the job's outcome has been applied.
    bool finish_job() {
        return wakes.step_until([&] { harness->render(); }, [&] { return !window->app.local_worker(); });
    }
};

TEST(LocalJobs, StagingDiscardingAndStashingRunOffTheWindowsThreadAndEndAsGitEnds) {
    struct Case {
        const char* name;
        std::function<void(GitClientApp&)> start;
        std::function<void(const test::TempRepo&)> twin;  // the same operation by git
        std::string running;
        std::string busy;
        bool trashes = false;
    } cases[] = {
        {"stage a file",
         [](GitClientApp& app) { on_toggle_entry(app, ChangeSection::Unstaged, listed_at(app.snapshot().unstaged, "a.txt")); },
         [](const test::TempRepo& twin) { twin.git({"add", "a.txt"}); },
         "Staging\u2026",
         "Wait for the staging to finish."},
        {"discard a file",
         [](GitClientApp& app) {
             on_discard_entry(app, ChangeSection::Unstaged, listed_at(app.snapshot().unstaged, "a.txt"));
         },
         [](const test::TempRepo& twin) { twin.git({"checkout", "--", "a.txt"}); },
         "Discarding\u2026",
         "Wait for the discard to finish.",
         true},
        {"discard a hunk",
         [](GitClientApp& app) {
             app.select_file(ChangeSection::Unstaged, listed_at(app.snapshot().unstaged, "a.txt"));
             on_discard_hunk(app, 0);
         },
         [](const test::TempRepo& twin) { twin.git({"checkout", "--", "a.txt"}); },
         "Discarding\u2026",
         "Wait for the discard to finish.",
         true},
        {"save the stash",
         [](GitClientApp& app) {
             EXPECT_EQ(dispatch_operation_plain(app, MUTATION, OP, R"({"SaveStash":{"message":"kept"}})"),
                       DispatchOutcome::done());
         },
         [](const test::TempRepo& twin) { twin.git({"stash", "push", "-q", "-m", "kept"}); },
         "Saving the stash\u2026",
         "Wait for the stash to finish."},
    };
    const test::TrashHome trash_home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempRepo repo;
        test::TempRepo twin;
        const HeldDriver driver(repo.path() / ".git");
        commit_then_change(repo, driver.command());
        commit_then_change(twin, "cat");
        WokenWindow woken(repo.path());
        ASSERT_TRUE(woken.window);
        GitClientWindow& window = *woken.window;
        const std::string index_before = repo.git({"ls-files", "-s"});

        test::write_all(driver.hold, "");
        c.start(window.app);
        // The handler came back at once: the job waits in the driver meanwhile.
        ASSERT_TRUE(window.app.local_worker()) << window.app.notice().value_or("");
        while (!std::filesystem::exists(driver.started)) {
            woken.harness->render();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        woken.harness->render();
        EXPECT_EQ(window.status_text, c.running);
        EXPECT_EQ(dispatch_operation_plain(window.app, MUTATION, OP, R"("StageAll")"), DispatchOutcome::error(c.busy));
        on_unstage_all(window.app);
        EXPECT_EQ(window.app.notice(), c.busy) << "no second writer meanwhile";
        EXPECT_EQ(dispatch_operation_plain(window.app, NAVIGATION, OP, R"("ShowHistory")"), DispatchOutcome::done());
        EXPECT_EQ(window.app.screen(), Screen::History) << "navigation does not wait";
        EXPECT_TRUE(window.app.local_worker());
        EXPECT_EQ(repo.git({"ls-files", "-s"}), index_before);

        test::write_all(driver.release, "");
        ASSERT_TRUE(woken.finish_job());
        EXPECT_EQ(window.app.notice(), std::nullopt);
        c.twin(twin);
        EXPECT_EQ(repository_state(repo), repository_state(twin));
        EXPECT_EQ(listed(window.app.snapshot().unstaged), twin.git({"diff", "--name-only"}))
            << "the window read the repository again";
        EXPECT_EQ(listed(window.app.snapshot().staged), twin.git({"diff", "--cached", "--name-only"}));
        if (c.trashes) {
            ASSERT_TRUE(window.app.last_discard()) << "the discard can be taken back";
            EXPECT_EQ(window.app.last_discard()->file.parent_path(), trash_home.trash() / "files");
            EXPECT_EQ(test::read_all(window.app.last_discard()->file), "one\n2\nthree\nfour\n");
        } else {
            EXPECT_FALSE(window.app.last_discard());
        }
        repo.expect_fsck_clean();
    }
}

// A failure off the thread ends in the notice as it would on the spot, and the next job runs.
TEST(LocalJobs, AFailedJobLeavesItsNoticeAndTheNextOneRuns) {
    test::TempRepo repo;
    commit_then_change(repo, "cat");
    WokenWindow woken(repo.path());
    ASSERT_TRUE(woken.window);
    GitClientApp& app = woken.window->app;

    // Another program holds the index: staging fails with git's reason.
    test::write_all(repo.path() / ".git" / "index.lock", "");
    on_stage_all(app);
    ASSERT_TRUE(app.local_worker());
    ASSERT_TRUE(woken.finish_job());
    ASSERT_TRUE(app.notice());
    EXPECT_NE(app.notice()->find("index.lock"), std::string::npos) << *app.notice();
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");

    std::filesystem::remove(repo.path() / ".git" / "index.lock");
    on_stage_all(app);
    ASSERT_TRUE(woken.finish_job());
    EXPECT_EQ(app.notice(), std::nullopt);
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "a.txt\nb.txt\n");
    EXPECT_EQ(app.snapshot().staged.size(), 2u);
}

// A read asked for while a job writes (the window came to the front, the watcher saw files
// change) would show the repository half written and take the processor from the job: it waits
// for the job's end, and is made then even when the job fails, whose end reads nothing.
TEST(LocalJobs, AReadAskedForWhileAJobWritesWaitsForItsEnd) {
    test::TempRepo repo;
    const HeldDriver driver(repo.path() / ".git");
    commit_then_change(repo, "cat");
    // Held, the clean filter fails once it is let go; and a filter that fails fails the stage.
    repo.git({"config", "filter.slow.required", "true"});
    const std::string held = driver.command();
    repo.git({"config", "filter.slow.clean", held.substr(0, held.size() - std::string_view("fi; cat").size()) + "exit 3; fi; cat"});
    WokenWindow woken(repo.path());
    ASSERT_TRUE(woken.window);
    GitClientApp& app = woken.window->app;
    const std::filesystem::path& started = driver.started;
    const std::filesystem::path& release = driver.release;
    test::write_all(driver.hold, "");

    on_toggle_entry(app, ChangeSection::Unstaged, listed_at(app.snapshot().unstaged, "a.txt"));
    ASSERT_TRUE(app.local_worker()) << app.notice().value_or("");
    while (!std::filesystem::exists(started)) {
        woken.harness->render();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    repo.write("outside.txt", "written by another program\n");
    app.read_in_background();
    EXPECT_FALSE(app.reading()) << "no read beside the job";
    for (int frame = 0; frame < 5; ++frame) woken.harness->render();
    EXPECT_FALSE(app.reading());
    EXPECT_EQ(listed(app.snapshot().untracked), "") << "the list as it was before the job";

    // Only the held run fails: the reads after it pass the bytes through.
    std::filesystem::remove(driver.hold);
    test::write_all(release, "");
    ASSERT_TRUE(woken.finish_job());
    ASSERT_TRUE(app.notice()) << "the clean filter failed the stage";
    ASSERT_TRUE(woken.wakes.step_until([&] { woken.harness->render(); }, [&] { return !app.reading(); }));
    EXPECT_EQ(listed(app.snapshot().untracked), "outside.txt\n") << "the read waited, and was made";
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
}

// The ✕ arms at once and names the commits it would lose when they are counted; a second press
// before that is refused rather than deleting them unannounced.
TEST(LocalJobs, TheDeleteMarkArmsAtOnceAndItsCountArrivesLater) {
    test::TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.commit_all("base");
    repo.git({"checkout", "-q", "-b", "topic"});
    repo.write("b.txt", "topic\n");
    repo.commit_all("topic work");
    repo.write("b.txt", "more\n");
    repo.commit_all("more topic work");
    repo.git({"checkout", "-q", "main"});
    WokenWindow woken(repo.path());
    ASSERT_TRUE(woken.window);
    GitClientWindow& window = *woken.window;
    window.app.set_screen(Screen::Branches);
    woken.harness->render();
    const auto label = [&] {
        const toolkit::AccessNode root = window.accessibility();
        const toolkit::AccessNode* node = toolkit::find_access_node(root, "git.branch.delete:topic");
        return node != nullptr ? node->description : std::string("(no node)");
    };
    const std::optional<toolkit::Rect> cross = test::control_rect(window, "git.branch.delete:topic");
    ASSERT_TRUE(cross);
    const auto press_cross = [&] {
        window.handle_event(toolkit::PointerEvent{toolkit::PointerKind::Press, cross->center(), toolkit::PointerButton::Left},
                            woken.state);
    };
    const std::string refs = repo.git({"for-each-ref"});

    // No frame between the presses: the count cannot have been taken in yet. The armed question
    // the next frame would draw is the plain one.
    press_cross();
    EXPECT_EQ(window.app.pending_confirmation().kind, PendingConfirmation::Kind::DeleteBranch);
    EXPECT_EQ(delete_confirmation_label(window.app.pending_confirmation().unmerged), "Delete?");
    ASSERT_TRUE(window.app.local_worker()) << "counting off the window's thread";
    press_cross();
    EXPECT_EQ(window.app.notice(), "Wait for the count to finish.");
    EXPECT_EQ(repo.git({"for-each-ref"}), refs) << "nothing deleted before the count was shown";

    ASSERT_TRUE(woken.finish_job());
    EXPECT_EQ(label(), "Delete? 2 commits not merged \u2014 press again to delete");
    EXPECT_EQ(repo.git({"for-each-ref"}), refs);
    press_cross();
    ASSERT_TRUE(woken.finish_job());
    EXPECT_EQ(window.app.notice(), std::nullopt);
    EXPECT_EQ(repo.git({"branch", "--list", "--format=%(refname:short)"}), "main\n") << "deleted knowing what it loses";
    repo.expect_fsck_clean();
}

}  // namespace
}  // namespace gc
