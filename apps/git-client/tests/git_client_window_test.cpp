// The window: its launch and scenes, the frame's layout, keys and pointer, the side pane and
// the accessibility tree.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <map>
#include <memory>
#include <optional>

#include "app/dispatch.hpp"
#include "app/entry.hpp"
#include "app/environment.hpp"
#include "app/git_client_app.hpp"
#include "operations/operation.hpp"
#include "app_fixtures.hpp"
#include "repo_corpus.hpp"
#include "sample/sample.hpp"
#include "screens/access_tree.hpp"
#include "screens/frame.hpp"
#include "screens/git_client_window.hpp"
#include "screens/window_entry.hpp"
#include "test_support.hpp"
#include "window_controls.hpp"
#include "toolkit/access_actions.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/text.hpp"
#include "wakes.hpp"

namespace gc {
namespace {

using test::Environment;

// Runs from another current directory for one test.
class CurrentDirectory {
public:
    // The old directory is saved in the initialiser, before the body changes it; the destructor
    // goes back to it.
    explicit CurrentDirectory(const std::filesystem::path& path) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~CurrentDirectory() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

using test::sample_app;

using test::RepoWithChanges;

TEST(Environment, FlapVariableOpensThePane) {
    {
        Environment env;
        // Without the variable the pane is undecided, not closed, and the window's width settles
        // it later.
        EXPECT_EQ(test::sample_window()->pane_open, std::nullopt);
    }
    // "0" and "" do not force the pane shut. They leave it undecided, as if the variable were
    // absent.
    for (const auto& [value, open] : std::vector<std::pair<std::string, std::optional<bool>>>{
             {"1", true}, {"yes", true}, {"0", std::nullopt}, {"", std::nullopt}}) {
        Environment env;
        env.set("GIT_CLIENT_FLAP_OPEN", value);
        EXPECT_EQ(test::sample_window()->pane_open, open) << value;
    }
}

TEST(OpenFromEnvironment, NoRepositoryPrefillsTheCurrentDirectory) {
    Environment env;
    test::TempDir empty;
    // Declared after the temporary directory and so destroyed before it: the process has left the
    // directory by the time it is removed.
    CurrentDirectory cd(empty.path());
    auto window = window_from_environment();
    GitClientApp* app = &window->app;
    EXPECT_TRUE(app->no_repository());
    EXPECT_EQ(app->repository_path(), std::nullopt);
    // The current directory is offered as a starting point for typing a path.
    EXPECT_EQ(window->repository_path_input.text(), empty.path().string());
    // Starting outside a repository is an ordinary case, so no failure is reported.
    EXPECT_EQ(app->notice(), std::nullopt);
}

TEST(Launch, LaunchFactoryShowsTheSampleWithoutRepoVariable) {
    RepoWithChanges fixture;
    test::TempRepo& repo = fixture.repo;
    Environment env;
    // The current directory is a real repository, so a launch that forgot the sample flag would
    // open it and show a different name.
    CurrentDirectory cd(repo.path());
    // The plain path opens the repository around the current directory.
    EXPECT_EQ(open_from_environment()->repository_path(), repo.path() / "");
    // The launch path sets GIT_CLIENT_SAMPLE first, so it shows the demonstration.
    auto launched = prepare_environment(LaunchTarget::Window, std::nullopt);
    EXPECT_EQ(launched->app.snapshot().name, "renderer");
    // prepare_environment works through the process's own variables, so its effect can be read
    // back here. A window launch leaves the pane variable unset; only the shot launch below opens
    // the pane.
    EXPECT_EQ(env_text("GIT_CLIENT_SAMPLE"), "1");
    EXPECT_EQ(env_text("GIT_CLIENT_FLAP_OPEN"), std::nullopt);
    auto shot = prepare_environment(LaunchTarget::Shot, std::nullopt);
    EXPECT_EQ(shot->pane_open, true);
}

TEST(Launch, ScenesApplyTheirPresets) {
    RepoWithChanges fixture;
    test::TempRepo& repo = fixture.repo;
    Environment env;
    env.set("GIT_CLIENT_SAMPLE", "1");
    // Each call builds a fresh window, so the app and input state one scene prepares does not
    // carry over to the next.
    EXPECT_TRUE(create_window_for_scene("split")->app.view_settings().split_layout);
    EXPECT_TRUE(create_window_for_scene("split")->app.layout_from_environment());
    EXPECT_EQ(create_window_for_scene("history")->app.screen(), Screen::History);
    EXPECT_EQ(create_window_for_scene("branches")->app.screen(), Screen::Branches);
    EXPECT_EQ(create_window_for_scene("commit")->commit_message_input.text(), "Flush the blur pass before presenting");
    EXPECT_EQ(create_window_for_scene("discard")->app.pending_confirmation().kind, PendingConfirmation::Kind::DiscardFile);
    EXPECT_EQ(create_window_for_scene("changes")->app.screen(), Screen::Changes);
    EXPECT_EQ(create_window_for_scene(std::nullopt)->app.screen(), Screen::Changes);
    // "empty" shows the no-repository screen even when GIT_CLIENT_REPO names a repository.
    env.set("GIT_CLIENT_REPO", repo.path().string());
    // The sample flag wins over GIT_CLIENT_REPO, so it has to go; otherwise the "empty" scene
    // would not be tried against a named repository.
    unsetenv("GIT_CLIENT_SAMPLE");
    auto empty = create_window_for_scene("empty");
    EXPECT_TRUE(empty->app.no_repository());
    EXPECT_TRUE(empty->app.snapshot().name.empty());
    // The scene leaves the path box blank, where an ordinary start without a repository fills in
    // the current directory.
    EXPECT_EQ(empty->repository_path_input.text(), "");
}

// A reload keeps the diff where it was while the same file shows; another file starts at its top.
TEST(GitClientWindow, AReloadKeepsTheDiffScrolledWhileItsFileStays) {
    RepoWithChanges fixture;
    auto window = test::open_window(fixture.repo.path());
    ASSERT_TRUE(window);
    ASSERT_EQ(window->app.selected_entry()->path, "a.txt");
    // Any position other than zero will do, so that a reset would be seen.
    window->diff_scroll = 40;
    fixture.repo.write("a.txt", "three\n");
    window->app.reload();
    // The reload changes the app's state only; follow_app then brings the window's own state in
    // line. The file has new contents but the same path, so the offset stays.
    window->follow_app();
    EXPECT_EQ(window->diff_scroll, 40);

    // Restoring a.txt removes its only change. It leaves the list, the selection passes to
    // new.txt, and the offset of the old diff no longer means anything.
    fixture.repo.git({"checkout", "--", "a.txt"});
    window->app.reload();
    window->follow_app();
    EXPECT_EQ(window->app.selected_entry()->path, "new.txt");
    EXPECT_EQ(window->diff_scroll, 0);
}

// Coming back to the front reads the repository again off the UI thread; the status line and
// the accessibility tree say so until the read is applied.
TEST(GitClientWindow, FocusReadsTheRepositoryAgainInTheBackground) {
    RepoWithChanges fixture;
    auto window = test::open_window(fixture.repo.path());
    ASSERT_TRUE(window);
    // The read waits for the test, so that "while it runs" is a state the test controls.
    std::mutex mutex;
    // One condition variable serves both directions: the test announces the release through it,
    // and the reader's wake-up announces a result.
    std::condition_variable changed;
    bool released = false;
    int wakes = 0;
    // Called from the reader's thread, so the counter is changed under the lock.
    const auto wake = [&] {
        std::lock_guard lock(mutex);
        ++wakes;
        changed.notify_all();
    };
    window->app.work().set_waker(wake);
    window->app.work().use_reader(
        std::make_unique<RepositoryReader>(wake, [&](const std::filesystem::path& path, SnapshotParts parts) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return released; });
            return read_snapshot(path, parts);
        }));
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *window, 1280, 800, toolkit::ThemeKind::Light);
    // This frame sets the status line to the known state, one unstaged and one untracked file,
    // before any reading starts.
    harness.render();
    EXPECT_EQ(window->status_text, "2 pending changes");

    fixture.repo.write("outside.txt", "x\n");
    // Getting the focus starts the read. The file written just before is what the read has to
    // find.
    window->handle_event(toolkit::FocusEvent{}, state);
    ASSERT_TRUE(window->app.reading());
    harness.render();
    // The old count stays visible beside the refresh note. The third file is not counted until the
    // read has been applied.
    EXPECT_EQ(window->status_text, "2 pending changes \u00b7 refreshing\u2026") << "the known state until the read";
    EXPECT_NE(window->accessibility().description.find("Reading the repository again"), std::string::npos);
    {
        std::unique_lock lock(mutex);
        released = true;
        changed.notify_all();
        // Waiting gives up the lock, which lets the reader get past its own wait and lets the
        // wake-up take the mutex. Both a wake-up and an idle reader are required before the test
        // goes on.
        changed.wait(lock, [&] { return wakes > 0 && !window->app.work().reader_busy(); });
    }
    // Drawing the next frame is what applies the finished read, so the count becomes three here
    // and not when the worker ends.
    harness.render();
    EXPECT_FALSE(window->app.reading());
    EXPECT_EQ(window->status_text, "3 pending changes");
    EXPECT_EQ(window->accessibility().description.find("Reading"), std::string::npos);
}

// A window on screen comes up with the work tree before the history is read: the History screen
// says the history is coming, and fills in when the read arrives.
TEST(GitClientWindow, TheWindowComesUpBeforeItsHistoryAndFillsItInWhenRead) {
    RepoWithChanges fixture;
    Environment env;
    env.set("GIT_CLIENT_REPO", fixture.repo.path().string());
    // Declared before the window and so destroyed after it, because the window's workers hold a
    // function that refers to it.
    test::Wakes wakes;
    // With history_later the opening read covers the work tree alone, which is why the commit list
    // is empty while the unstaged file is already there.
    auto window = window_from_environment(/*history_later=*/true);
    window->app.work().set_waker(wakes.function());
    ASSERT_FALSE(window->app.no_repository());
    EXPECT_TRUE(window->app.history_pending());
    EXPECT_TRUE(window->app.snapshot().commits.empty());
    EXPECT_EQ(window->app.snapshot().unstaged.size(), 1u) << "the work tree is there at once";
    window->app.set_screen(Screen::History);
    window->follow_app();
    // The history read waits for the test, so that "before it arrives" is a state the test holds.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
    };
    // Shared with the reader's function by value, so the gate stays alive for a read that is still
    // blocked when the test body ends early.
    const auto gate = std::make_shared<Gate>();
    // Put in place before the first frame, so the read that the frame waits for has to pass the
    // gate.
    window->app.work().use_reader(std::make_unique<RepositoryReader>(
        wakes.function(), [gate](const std::filesystem::path& path, SnapshotParts parts) {
            std::unique_lock lock(gate->mutex);
            gate->changed.wait(lock, [&] { return gate->released; });
            return read_snapshot(path, parts);
        }));

    // Drawn before any read arrives: the list says what it waits for.
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *window, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    // Takes the tree anew each time and keeps only whether the node was found, so no pointer
    // outlives the tree it points into.
    const auto pending = [&] {
        return toolkit::find_access_node(window->accessibility(), "git.history.pending") != nullptr;
    };
    // The reader is still held at the gate, so this state and the pending note cannot vanish
    // between the two checks, however fast the read is.
    EXPECT_TRUE(window->app.reading()) << "the history was asked for";
    EXPECT_TRUE(pending());
    {
        // Set under the mutex the reader waits with; otherwise the change could fall between its
        // check and its sleep and the notification would be missed.
        std::lock_guard lock(gate->mutex);
        gate->released = true;
    }
    gate->changed.notify_all();

    // Frames are drawn until the condition holds, because a finished read takes effect only when
    // the window draws.
    ASSERT_TRUE(wakes.step_until([&] { harness.render(); }, [&] { return !window->app.history_pending(); }));
    // One more frame, so that the recorded rows and the accessibility tree come from the state
    // with the history in it.
    harness.render();
    ASSERT_EQ(window->app.snapshot().commits.size(), 1u);
    EXPECT_EQ(window->app.snapshot().commits[0].summary, "first");
    EXPECT_FALSE(window->records.history_rows.empty());
    EXPECT_FALSE(pending());

    // A shot waits for everything: without history_later the history is read with the rest.
    auto shot = window_from_environment();
    EXPECT_FALSE(shot->app.history_pending());
    EXPECT_EQ(shot->app.snapshot().commits.size(), 1u);
}

// A window that follows the repository reads after its own operations off the UI thread; the
// state the operation made arrives with that read.
TEST(GitClientWindow, AnOperationsReadRunsInTheBackgroundInAFollowingWindow) {
    RepoWithChanges fixture;
    test::Wakes wakes;
    auto window = test::open_window(fixture.repo.path());
    ASSERT_TRUE(window);
    window->app.work().set_waker(wakes.function());
    // This switches finish_operation from reading before it returns to handing the read to the
    // background reader.
    window->app.work().follow_outside_changes();
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *window, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    ASSERT_EQ(window->app.snapshot().unstaged.size(), 1u);

    // Staged by git directly, so the app's lists can change only through a read of the repository.
    fixture.repo.git({"add", "a.txt"});
    window->app.finish_operation(ok());
    EXPECT_TRUE(window->app.reading()) << "the read was handed to the reader";
    // Until this loop has applied the result, the window keeps showing the state from before the
    // operation.
    ASSERT_TRUE(wakes.step_until([&] { harness.render(); }, [&] { return !window->app.reading(); }));
    EXPECT_TRUE(window->app.snapshot().unstaged.empty());
    ASSERT_EQ(window->app.snapshot().staged.size(), 1u);
    EXPECT_EQ(window->app.snapshot().staged[0].path, "a.txt");
}

TEST(GitClientWindow, OpenFromInputTrimsAndReportsTheTrimmedPath) {
    RepoWithChanges fixture;
    test::TempRepo& repo = fixture.repo;
    Environment env;
    // The window is built directly on an app without a repository, so the path box starts blank
    // instead of holding the current directory.
    auto window = std::make_unique<GitClientWindow>(no_repository_app());
    GitClientApp* app = &window->app;
    // Gives the path box the focus so that the last case can show a successful opening taking it
    // away.
    window->set_focus(FocusedInput::RepositoryPath);

    // Spaces alone trim to nothing, which counts as no request rather than as a wrong path.
    window->repository_path_input.set_text("   ");
    window->open_repository_from_input();
    EXPECT_TRUE(app->no_repository());
    EXPECT_EQ(app->notice(), std::nullopt) << "blank input does nothing";

    test::TempDir empty;
    // The notice names the path without the surrounding spaces, so the trimmed text is also what
    // was looked up.
    window->repository_path_input.set_text("  " + empty.path().string() + "  ");
    window->open_repository_from_input();
    EXPECT_EQ(app->notice(), "No git repository at " + empty.path().string());
    EXPECT_TRUE(app->no_repository());

    // A leading space and a trailing tab are both removed, while the path's own trailing separator
    // does no harm.
    window->repository_path_input.set_text(" " + (repo.path() / "").string() + "\t");
    // Leaves the Changes screen first, so that the return to it on opening can be seen.
    app->set_screen(Screen::History);
    window->open_repository_from_input();
    EXPECT_FALSE(app->no_repository());
    EXPECT_EQ(app->notice(), std::nullopt);
    EXPECT_EQ(app->repository_path(), repo.path() / "");
    EXPECT_EQ(app->screen(), Screen::Changes);
    EXPECT_EQ(window->focused_input, FocusedInput::None);
    // Nothing is staged in this repository, so the selection starts in the first list that has
    // files.
    EXPECT_EQ(app->selected_section(), ChangeSection::Unstaged);
    EXPECT_EQ(app->snapshot().graph_width, 1u);
}

TEST(GitClientWindow, SwitchingScreensDisarmsAndUnfocuses) {
    auto window = test::sample_window();
    GitClientApp* app = &window->app;
    // Sets up both things a screen switch must undo: an armed confirmation, held by the app, and
    // an input's focus, held by the window.
    app->notices().arm({PendingConfirmation::Kind::DiscardFile, 0});
    window->set_focus(FocusedInput::CommitMessage);
    EXPECT_TRUE(window->commit_message_input.focused());
    app->set_screen(Screen::History);
    EXPECT_EQ(app->pending_confirmation().kind, PendingConfirmation::Kind::None);
    // The app disarmed itself at once. The focus belongs to the window and is checked after
    // follow_app has matched the window to the new screen.
    window->follow_app();
    EXPECT_EQ(window->focused_input, FocusedInput::None);
    // The window's record of the focus and the input's own flag are separate, and both have to be
    // cleared.
    EXPECT_FALSE(window->commit_message_input.focused());
}

TEST(FrameLayout, RepoStateTextJoinsTheStateAndTheConflictCount) {
    struct Case {
        std::string label;
        size_t conflicts;
        std::string text;
    };
    // The separator appears only when there is both a state and a conflict count, and the plural
    // starts at two.
    const Case cases[] = {
        {"", 0, ""},
        {"", 1, "1 conflict"},
        {"Merging other", 0, "Merging other"},
        {"Merging other", 1, "Merging other \u00b7 1 conflict"},
        {"Rebasing main onto 1a2b3c4", 2, "Rebasing main onto 1a2b3c4 \u00b7 2 conflicts"},
    };
    for (const Case& c : cases) {
        RepoSnapshot snapshot;
        snapshot.state_label = c.label;
        // Default entries are enough, because the text depends on how many conflicts there are and
        // not on their contents.
        snapshot.conflicts.resize(c.conflicts);
        EXPECT_EQ(repo_state_text(snapshot), c.text) << c.label << " " << c.conflicts;
    }
}

TEST(FrameLayout, BreakpointsAndPendingText) {
    // 760 is the first wide width; anything below it is narrow on the screens with a side list.
    // Branches stays wide even at 300.
    EXPECT_FALSE(is_narrow(760, Screen::Changes));
    EXPECT_TRUE(is_narrow(759.9, Screen::Changes));
    EXPECT_TRUE(is_narrow(500, Screen::History));
    EXPECT_FALSE(is_narrow(300, Screen::Branches));
    RepoSnapshot snapshot;
    EXPECT_EQ(pending_changes_text(snapshot), "0 pending changes");
    // One entry in any of the lists counts the same: the text adds up the staged, unstaged and
    // untracked files.
    snapshot.untracked.push_back({});
    EXPECT_EQ(pending_changes_text(snapshot), "1 pending change");
    snapshot.staged.push_back({});
    EXPECT_EQ(pending_changes_text(snapshot), "2 pending changes");
    EXPECT_DOUBLE_EQ(history_list_width(1280, 1.0), 0.56 * 1280);
    EXPECT_DOUBLE_EQ(history_list_width(800, 1.0), 448);
    // 0.56 * 700 would be 392 and leave only 308 for the details, so the list is cut to 700 - 320
    // = 380. At 800 the share is 448 and 352 remain, so nothing is cut.
    EXPECT_DOUBLE_EQ(history_list_width(700, 1.0), 380) << "leaves 320 for the details";
    // The second argument scales the result: 0.56 * 1000 = 560, and half of that is 280.
    EXPECT_DOUBLE_EQ(history_list_width(1000, 0.5), 280);
}

TEST(FrameLayout, HeaderRowsByWidth) {
    toolkit::UiState state;
    // The layout measures real text, so it needs the renderer even though nothing is drawn.
    toolkit::TextRenderer& text = state.text();
    struct Case {
        double width;
        Screen screen;
        int rows;
    };
    // The widths sample each layout: one row at 1000 and above, two at 700 and 520, three at 330
    // and below.
    const Case cases[] = {{1280, Screen::Changes, 1}, {1000, Screen::Branches, 1}, {700, Screen::Changes, 2},
                          {520, Screen::History, 2},  {330, Screen::Changes, 3},   {300, Screen::Branches, 3}};
    for (const auto& c : cases) {
        const HeaderLayout header = layout_header(text, {0, 0, c.width, 800}, c.screen);
        EXPECT_EQ(header.rows, c.rows) << c.width;
        // The toggle exists exactly where is_narrow holds, so the header and the pane agree about
        // the breakpoint. At 300 the Branches screen has three rows but no toggle.
        EXPECT_EQ(header.navigation_toggle.has_value(), is_narrow(c.width, c.screen)) << c.width;
        // A lower bound only: at least 56 for one or two rows and at least 112 for three.
        EXPECT_GE(header.height, 56.0 * (c.rows == 3 ? 2 : 1)) << c.width;
        EXPECT_GT(header.layout_control.x0, 0) << "the toolbar is always placed: " << c.width;
    }
    const HeaderLayout wide = layout_header(text, {0, 0, 1280, 800}, Screen::Changes);
    // 419 lies just under the breakpoint of 420. Both headers have the same first tab, so the
    // difference in width is the saved padding alone.
    const HeaderLayout tiny = layout_header(text, {0, 0, 419, 800}, Screen::Changes);
    EXPECT_NEAR(wide.tab_widths[0] - tiny.tab_widths[0], 12, 1e-9) << "tabs shrink below 420";
}

TEST(FramePane, FirstFrameSetsTheStateAndCrossingTheBreakpointAnimates) {
    auto window = test::sample_window();
    // Times are passed in by hand from here on, so the animation advances by exact steps without
    // the test sleeping.
    const auto t0 = std::chrono::steady_clock::now();
    window->last_frame = t0;
    window->track_pane_mode(600);  // narrow: closed at once, no animation
    window->step_pane(600, t0 + std::chrono::milliseconds(16));
    EXPECT_EQ(window->pane_mode, PaneMode::Narrow);
    // An exact comparison is right here: the first frame sets the value directly instead of
    // approaching it.
    EXPECT_EQ(window->pane_progress, 0.0);
    EXPECT_FALSE(window->wants_next_frame());

    window->track_pane_mode(1280);  // wide now: undecided, animates towards the default (open)
    EXPECT_EQ(window->pane_mode, PaneMode::Wide);
    EXPECT_EQ(window->pane_open, std::nullopt);
    window->step_pane(1280, t0 + std::chrono::milliseconds(32));
    // A single step of 16 ms must land strictly between closed and open; a jump to either end
    // would mean there was no animation.
    EXPECT_GT(window->pane_progress, 0.0);
    EXPECT_LT(window->pane_progress, 1.0);
    EXPECT_TRUE(window->wants_next_frame());
    auto t = t0 + std::chrono::milliseconds(32);
    // Stops after 200 steps, or 3.2 seconds of simulated time, so an animation that never settles
    // fails the checks below instead of hanging the test.
    for (int i = 0; i < 200 && window->wants_next_frame(); ++i) {
        t += std::chrono::milliseconds(16);
        window->step_pane(1280, t);
    }
    // The progress has to end at exactly 1, because a value that only came close would keep asking
    // for frames.
    EXPECT_EQ(window->pane_progress, 1.0);
    EXPECT_FALSE(window->wants_next_frame());

    auto wide_first = test::sample_window();
    // The counterpart of the narrow start: a window that is wide in its first frame has its pane
    // open at once.
    wide_first->track_pane_mode(1280);
    EXPECT_EQ(wide_first->pane_progress, 1.0);
}

TEST(FrameRender, ShotOfTheSampleRecordsTheFrameControls) {
    auto window = test::sample_window();
    // Set by hand, because at this narrow width an undecided pane would start closed and there
    // would be no scrim to check.
    window->pane_open = true;
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *window, SHOT_WIDTH, SHOT_HEIGHT, toolkit::ThemeKind::Light);
    harness.render();
    EXPECT_EQ(harness.pixel_width(), 680);
    EXPECT_EQ(harness.pixel_height(), 860);
    EXPECT_TRUE(test::control_rect(*window, "git.navigation-toggle").has_value()) << "680 is narrow";
    // One control for each of the three screens' tabs.
    EXPECT_EQ(test::controls_with_prefix(*window, "git.screen.").size(), 3u);
    EXPECT_TRUE(window->records.scrim.has_value()) << "the open pane dims the diff area";
    EXPECT_EQ(window->status_text, "8 pending changes");
    EXPECT_FALSE(test::control_rect(*window, "git.discard-file").has_value()) << "no discard in the demonstration";
}

// Builds the event for a typed character: the text carries the meaning and the key itself is
// Other. Named keys such as Escape are built without text.
toolkit::KeyEvent typed(std::string text) {
    toolkit::KeyEvent key;
    key.key = toolkit::Key::Other;
    key.text = std::move(text);
    return key;
}

TEST(FrameKeys, DigitsSwitchScreensAndDFlipsTheLayout) {
    auto window = test::sample_window();
    GitClientApp* app = &window->app;
    toolkit::UiState state;
    toolkit::FrameHarness wide(state, *window, 1280, 800, toolkit::ThemeKind::Light);
    // Drawn before any key arrives, so the window knows from its width whether the pane is narrow,
    // which decides what the keys may do.
    wide.render();
    EXPECT_TRUE(window->handle_event(typed("2"), state));
    EXPECT_EQ(app->screen(), Screen::History);
    EXPECT_TRUE(window->handle_event(typed("3"), state));
    EXPECT_EQ(app->screen(), Screen::Branches);
    EXPECT_TRUE(window->handle_event(typed("1"), state));
    EXPECT_EQ(app->screen(), Screen::Changes);
    // A nonzero offset shows the reset: the other layout has different rows, so the old position
    // would not fit.
    window->diff_scroll = 30;
    EXPECT_TRUE(window->handle_event(typed("d"), state));
    EXPECT_TRUE(app->view_settings().split_layout);
    EXPECT_EQ(window->diff_scroll, 0);
    // False means the key was not used; the screen and layout keys above return true.
    EXPECT_FALSE(window->handle_event(typed("x"), state));

    // The narrow pane open: characters do nothing, even the digits; Escape closes the pane.
    auto narrow_app = test::sample_window();
    // Narrow and open together make the pane modal; either one alone would let the digits through.
    narrow_app->pane_open = true;
    toolkit::FrameHarness narrow(state, *narrow_app, 600, 800, toolkit::ThemeKind::Light);
    narrow.render();
    EXPECT_FALSE(narrow_app->handle_event(typed("2"), state));
    EXPECT_EQ(narrow_app->app.screen(), Screen::Changes);
    toolkit::KeyEvent escape;
    escape.key = toolkit::Key::Escape;
    // Escape returns true because it closed the pane, and the same digit that was refused above
    // works right afterwards.
    EXPECT_TRUE(narrow_app->handle_event(escape, state));
    EXPECT_EQ(narrow_app->pane_open, false);
    EXPECT_TRUE(narrow_app->handle_event(typed("2"), state));
    EXPECT_EQ(narrow_app->app.screen(), Screen::History);
}

// A left press at a position in the window's logical coordinates, the same units as the recorded
// control rectangles.
toolkit::PointerEvent press_at(toolkit::Point p) {
    toolkit::PointerEvent press;
    press.kind = toolkit::PointerKind::Press;
    press.button = toolkit::PointerButton::Left;
    press.position = p;
    return press;
}

TEST(FramePointer, TabsToolbarAndTheModalNarrowPane) {
    auto window = test::sample_window();
    GitClientApp* app = &window->app;
    toolkit::UiState state;
    toolkit::FrameHarness wide(state, *window, 1280, 800, toolkit::ThemeKind::Light);
    wide.render();
    // Copied out of the records, because the position is used again after a later frame no longer
    // has this control.
    const toolkit::Rect layout = *test::control_rect(*window, "git.diff-layout");
    // The control has two halves: a press near the right edge chooses the split layout, one near
    // the left edge goes back.
    window->handle_event(press_at({layout.x1 - 4, layout.center().y}), state);
    EXPECT_TRUE(app->view_settings().split_layout);
    window->handle_event(press_at({layout.x0 + 4, layout.center().y}), state);
    EXPECT_FALSE(app->view_settings().split_layout);
    window->handle_event(press_at(test::control_rect(*window, "git.syntax-highlight")->center()), state);
    EXPECT_FALSE(app->view_settings().syntax_highlight);
    // The tab's and the title's places are remembered here and compared after the switch, to show
    // that the header does not shift when the diff controls go.
    const toolkit::Rect changes_tab = test::control_rect(*window, "git.screen.changes").value();
    const toolkit::Rect title = *window->records.title_block;

    const toolkit::Rect history = test::control_rect(*window, "git.screen.history").value();
    EXPECT_TRUE(window->handle_event(press_at(history.center()), state));
    EXPECT_EQ(app->screen(), Screen::History);
    // Presses are matched against the controls of the last drawn frame, so the new screen must be
    // drawn before its controls can be checked.
    wide.render();
    // The diff settings act on diffs only; the header keeps its places without them.
    EXPECT_FALSE(test::control_rect(*window, "git.diff-layout"));
    EXPECT_FALSE(test::control_rect(*window, "git.syntax-highlight"));
    // Presses the empty spot where the split half used to be; no leftover control may answer.
    window->handle_event(press_at({layout.x1 - 4, layout.center().y}), state);
    EXPECT_FALSE(app->view_settings().split_layout);
    EXPECT_EQ(test::control_rect(*window, "git.screen.changes").value(), changes_tab);
    EXPECT_EQ(*window->records.title_block, title);

    auto narrow_app = test::sample_window();
    toolkit::FrameHarness narrow(state, *narrow_app, 600, 800, toolkit::ThemeKind::Light);
    narrow.render();
    ASSERT_TRUE(test::control_rect(*narrow_app, "git.navigation-toggle"));
    narrow_app->handle_event(press_at(test::control_rect(*narrow_app, "git.navigation-toggle")->center()), state);
    EXPECT_EQ(narrow_app->pane_open, true);
    // Draws the open pane, so the following presses meet the modal state as it is on screen.
    narrow.render();
    const toolkit::Rect tab = test::control_rect(*narrow_app, "git.screen.history").value();
    // The press counts as handled but changes nothing: it is swallowed by the open pane and does
    // not reach the tab under it.
    EXPECT_TRUE(narrow_app->handle_event(press_at(tab.center()), state));
    EXPECT_EQ(narrow_app->app.screen(), Screen::Changes) << "the header ignores presses while the pane is open";
    narrow_app->handle_event(press_at({500, 600}), state);
    EXPECT_EQ(narrow_app->pane_open, false) << "a press right of the pane closes it";
    // Drawn again after closing, so the same tab is pressed with the pane out of the way and now
    // responds.
    narrow.render();
    narrow_app->handle_event(press_at(test::control_rect(*narrow_app, "git.screen.history").value().center()), state);
    EXPECT_EQ(narrow_app->app.screen(), Screen::History);
}

// The wheel goes to the list or to the details by the list's edge as the last frame drew it,
// also while the pane slides shut.
TEST(FramePointer, TheWheelFollowsTheListEdgeTheFrameDrew) {
    auto window = test::sample_window();
    window->app.set_screen(Screen::History);
    toolkit::UiState state;
    // Only 300 high, so that the history list and the details both overflow; the checks below
    // insist on it, since a list that fits could not scroll.
    toolkit::FrameHarness harness(state, *window, 1280, 300, toolkit::ThemeKind::Light);
    harness.render();
    ASSERT_TRUE(window->records.pane && window->records.history_list && window->records.details);
    ASSERT_GT(window->records.history_list->max_offset(), 0.0);
    ASSERT_GT(window->records.details->max_offset(), 0.0);
    // Clears both offsets first, so that after each turn of the wheel the nonzero one tells which
    // side received it.
    const auto wheel_at = [&](double x) {
        window->history_scroll = window->details_scroll = 0;
        window->handle_event(toolkit::WheelEvent{{x, 200}, 0, 30}, state);
    };
    const double edge = window->records.pane->x1;
    wheel_at(edge - 5);
    EXPECT_GT(window->history_scroll, 0);
    EXPECT_EQ(window->details_scroll, 0);
    wheel_at(edge + 5);
    EXPECT_EQ(window->history_scroll, 0);
    EXPECT_GT(window->details_scroll, 0);

    // Halfway through closing, the details already show where the open list ended.
    window->pane_open = false;
    // Moves the last frame 40 ms into the past, so the next one advances the closing animation
    // partway without waiting.
    window->last_frame = state.now() - std::chrono::milliseconds(40);
    harness.render();
    ASSERT_TRUE(window->records.pane);
    const double sliding = window->records.pane->x1;
    // The gap of 20 matters: a point 10 right of the new edge is still left of the old one, so a
    // window that used the open list's edge would scroll the wrong side.
    ASSERT_LT(sliding, edge - 20);
    wheel_at(sliding + 10);
    EXPECT_EQ(window->history_scroll, 0);
    EXPECT_GT(window->details_scroll, 0);
    wheel_at(sliding - 10);
    EXPECT_GT(window->history_scroll, 0);
}

TEST(FrameKeys, DownAndUpMoveTheSelection) {
    auto window = test::sample_window();
    GitClientApp* app = &window->app;  // 3 staged, 3 unstaged, 2 untracked; the first staged file selected
    toolkit::UiState state;
    toolkit::FrameHarness wide(state, *window, 1280, 800, toolkit::ThemeKind::Light);
    wide.render();
    toolkit::KeyEvent down, up;
    down.key = toolkit::Key::Down;
    up.key = toolkit::Key::Up;
    // Up on the very first file is handled but does not wrap around to the end.
    EXPECT_TRUE(window->handle_event(up, state));
    EXPECT_EQ(app->selected_section(), ChangeSection::Staged);
    EXPECT_EQ(app->selected_file(), 0u) << "clamped at the first entry";
    // From the first of three staged files, two steps reach the third, and the next one crosses
    // into the unstaged list.
    for (int i = 0; i < 3; ++i) window->handle_event(down, state);
    EXPECT_EQ(app->selected_section(), ChangeSection::Unstaged);
    EXPECT_EQ(app->selected_file(), 0u);
    window->diff_scroll = 50;
    // Four files follow the first unstaged one, two unstaged and two untracked, so the last six
    // presses have nowhere to go.
    for (int i = 0; i < 10; ++i) window->handle_event(down, state);
    EXPECT_EQ(app->selected_section(), ChangeSection::Untracked);
    EXPECT_EQ(app->selected_file(), 1u) << "clamped at the last entry";
    // Another file is shown, so its diff starts at the top.
    EXPECT_EQ(window->diff_scroll, 0);

    app->set_screen(Screen::History);
    window->details_scroll = 20;
    window->handle_event(up, state);
    EXPECT_EQ(app->selected_commit(), 0u) << "Up at row 0 keeps it";
    // The sample has eight commits, so twenty steps are enough to run into the last row, index 7.
    for (int i = 0; i < 20; ++i) window->handle_event(down, state);
    EXPECT_EQ(app->selected_commit(), 7u) << "stops at the last loaded commit";
    // The details now belong to another commit and start at the top, as the diff does for another
    // file.
    EXPECT_EQ(window->details_scroll, 0);
}

// Looks at the direct children only and returns the first match. The pointer refers into `root`,
// so the tree must be kept for as long as the result is used.
const toolkit::AccessNode* find_node(const toolkit::AccessNode& root, std::string_view id) {
    for (const auto& child : root.children) {
        if (child.id == id) return &child;
    }
    return nullptr;
}

// A merge stopped on conflicts: the header says so beside the branch, and the tree reads it.
TEST(AccessTree, HeaderNamesTheStateInProgress) {
    test::TempDir root;
    const test::corpus::CorpusRepo made = test::corpus::merge_conflicts(root.path());
    auto window = test::open_window(made.path);
    // Falls back to null when the window could not be opened, so the ASSERT ends the test before
    // anything is dereferenced.
    GitClientApp* app = window ? &window->app : nullptr;
    ASSERT_TRUE(app);
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *window, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    // Both rectangles must be there before the next line compares them.
    ASSERT_TRUE(window->records.repo_state && window->records.title_block);
    EXPECT_GT(window->records.repo_state->x0, window->records.title_block->x0) << "beside the name and the branch";
    // Stored in a variable because `header` points into it.
    const toolkit::AccessNode root_node = build_access_tree(*window);
    const auto* header = find_node(root_node, "git.repo-state");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->label, repo_state_text(app->snapshot()));
    // Compared with the fixed text as well: agreement with repo_state_text alone would still hold
    // if that function were wrong.
    EXPECT_EQ(header->label, "Merging other \u00b7 4 conflicts");

    // Without anything in progress there is no such node.
    auto plain = test::sample_window();
    toolkit::FrameHarness plain_harness(state, *plain, 1280, 800, toolkit::ThemeKind::Light);
    plain_harness.render();
    // The temporary tree lives until the end of this expression, which is long enough for a
    // comparison with null.
    EXPECT_EQ(find_node(build_access_tree(*plain), "git.repo-state"), nullptr);
}

TEST(AccessTree, FrameControlsAfterAFrame) {
    auto window = test::sample_window();
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *window, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    // The tree is built from what the last frame recorded, so the frame must come first.
    const toolkit::AccessNode root = build_access_tree(*window);
    EXPECT_EQ(root.label, "Git Client");
    EXPECT_EQ(root.description, "Repository changes, history, branches and remotes");
    const auto* changes = find_node(root, "git.screen.changes");
    const auto* history = find_node(root, "git.screen.history");
    // Stops here if a tab is absent, since the lines below read through these pointers.
    ASSERT_TRUE(changes && history && find_node(root, "git.screen.branches"));
    EXPECT_TRUE(changes->selected);
    EXPECT_FALSE(history->selected);
    EXPECT_EQ(history->label, "History");
    const auto* status = find_node(root, "git.status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->label, "8 pending changes");
    EXPECT_NE(find_node(root, "git.diff-layout"), nullptr);
    EXPECT_TRUE(find_node(root, "git.syntax-highlight")->checked);
    EXPECT_EQ(find_node(root, "git.navigation-toggle"), nullptr) << "wide windows have no toggle";
    EXPECT_EQ(find_node(root, "git.discard-file"), nullptr) << "no discard in the demonstration";
    // A node without an area could not be located on screen, so zero-sized ones must not appear.
    for (const auto& child : root.children) {
        EXPECT_GT(child.rect.width(), 0) << child.id;
        EXPECT_GT(child.rect.height(), 0) << child.id;
    }
}

TEST(AccessTree, OpenScreenAndZeroSizedControls) {
    GitClientWindow window(no_repository_app());
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, window, 680, 860, toolkit::ThemeKind::Dark);
    harness.render();
    toolkit::AccessNode root = build_access_tree(window);
    EXPECT_EQ(root.description, "Open a repository");
    // Without a repository the tree holds just the path box and its button; tabs, toolbar and
    // status line are left out.
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].id, "git.open-path");
    EXPECT_EQ(root.children[0].label, "Repository path");
    EXPECT_EQ(root.children[0].role, toolkit::AccessRole::TextInput);
    EXPECT_EQ(root.children[1].id, "git.open-repository");
    // The button has nothing to open yet. It stays in the tree and is marked as disabled instead
    // of being hidden.
    EXPECT_TRUE(root.children[1].disabled) << "blank path";

    // A control declared without width is neither pressable nor in the tree.
    toolkit::AccessNode open = root.children[1];
    // Left and right are both 10, so the width is zero while the height is still 30.
    open.rect = toolkit::Rect{10, 10, 10, 40};
    // Replaces the controls the frame recorded, so the zero-width one is the only control left to
    // find.
    window.records.controls = ControlSet{};
    window.records.controls.declare(ControlGroup::OpenScreen, open, [](const ControlPress&) {});
    // (10, 20) lies right on the collapsed rectangle, the likeliest point to hit it, and still
    // nothing is found.
    EXPECT_EQ(window.records.controls.at({10, 20}), nullptr);
    // Built again without drawing, because a new frame would declare the ordinary controls and
    // hide the effect.
    root = build_access_tree(window);
    EXPECT_EQ(find_node(root, "git.open-repository"), nullptr);
}

TEST(AccessActions, PressesFocusAndUnknownNodes) {
    auto window = test::sample_window();
    GitClientApp* app = &window->app;
    toolkit::UiState state;
    toolkit::FrameHarness wide(state, *window, 1280, 800, toolkit::ThemeKind::Light);
    wide.render();
    EXPECT_TRUE(window->access_action("git.syntax-highlight", toolkit::AccessAction::Press, state));
    EXPECT_FALSE(app->view_settings().syntax_highlight);
    EXPECT_TRUE(window->access_action("git.screen.history", toolkit::AccessAction::Press, state));
    EXPECT_EQ(app->screen(), Screen::History) << "behaves like a click on the tab";
    // The available actions come from the last frame, so the History screen has to be drawn before
    // its missing diff controls can be refused.
    wide.render();
    EXPECT_FALSE(window->access_action("git.syntax-highlight", toolkit::AccessAction::Press, state))
        << "the diff settings are not offered where no diff shows";
    // An unknown id is refused with false and has no other effect.
    EXPECT_FALSE(window->access_action("git.no-such-node", toolkit::AccessAction::Press, state));
    EXPECT_FALSE(window->access_action("git.open-path", toolkit::AccessAction::Focus, state))
        << "the path input is not in the tree of an open repository";

    test::TempDir empty;
    GitClientWindow closed(no_repository_app());
    toolkit::FrameHarness harness(state, closed, 680, 860, toolkit::ThemeKind::Light);
    harness.render();
    EXPECT_TRUE(closed.access_action("git.open-path", toolkit::AccessAction::Focus, state));
    EXPECT_EQ(closed.focused_input, FocusedInput::RepositoryPath);
    // No frame is drawn between setting the text and pressing, so the press acts on the path as it
    // is now, although the button was last drawn with a blank one.
    closed.repository_path_input.set_text(empty.path().string());
    // True says that the press was carried out, not that a repository was opened; that failure is
    // told in the notice.
    EXPECT_TRUE(closed.access_action("git.open-repository", toolkit::AccessAction::Press, state));
    EXPECT_EQ(closed.app.notice(), "No git repository at " + empty.path().string());
}

// --- commits whose hooks take long ---

// A pre-commit hook that waits for the test to create `release` in the git directory (or for
// ever, without it), after saying it started.
void install_waiting_hook(const test::TempRepo& repo, std::string_view then) {
    // Git starts hooks at the top of the work tree, so the relative .git paths in the script reach
    // this repository's own directory.
    const std::filesystem::path hook = repo.path() / ".git" / "hooks" / "pre-commit";
    // It also gives up once the repository is gone, so a failed test leaves no process behind.
    test::write_all(hook, "#!/bin/sh\ntouch .git/started\nwhile [ ! -e .git/release ] && [ -d .git ]; do sleep 0.02; done\n" +
                              std::string(then));
    // Git skips a hook file that is not executable, and the commit would then go through without
    // waiting.
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
}

// Builds a named key without modifiers or text, the counterpart of `typed`.
toolkit::KeyEvent pressed(toolkit::Key key) { return toolkit::KeyEvent{key, toolkit::NoModifier, {}}; }

// A window on a real repository that its background workers can wake, drawn offscreen once.
struct WokenWindow {
    // The order of the members matters: they are destroyed from the last to the first, so the
    // harness goes before the state and the window it draws, and the wake-ups outlast the window's
    // workers.
    test::Wakes wakes;
    std::unique_ptr<GitClientWindow> window;
    toolkit::UiState state;
    std::optional<toolkit::FrameHarness> harness;

    explicit WokenWindow(const std::filesystem::path& repository,
                         toolkit::ThemeKind theme = toolkit::ThemeKind::Light)
        : window(test::open_window(repository)) {
        // Leaves the harness empty when the repository could not be opened. Tests assert `window`
        // before they call parts(), which dereferences the harness.
        if (!window) return;
        // Set before the first frame, so that work started later can already wake the test.
        window->app.work().set_waker(wakes.function());
        harness.emplace(state, *window, 1280, 800, theme);
        harness->render();
    }
    // Holds references, so a structured binding gives short names to the members of the
    // WokenWindow without copying or moving them.
    struct Parts {
        test::Wakes& wakes;
        std::unique_ptr<GitClientWindow>& window;
        toolkit::UiState& state;
        toolkit::FrameHarness& harness;
    };
    Parts parts() { return {wakes, window, state, *harness}; }
};

TEST(GitClientWindow, ACommitWhoseHookTakesLongLeavesTheWindowDrawing) {
    RepoWithChanges fixture;
    fixture.repo.git({"add", "a.txt"});
    install_waiting_hook(fixture.repo, "exit 0\n");
    WokenWindow woken(fixture.repo.path());
    ASSERT_TRUE(woken.window);
    auto [wakes, window, state, harness] = woken.parts();
    // Remembered so that the check during the hook can show that no commit has been made yet.
    const std::string head = fixture.repo.head_id();

    window->commit_message_input.set_text("made while drawing");
    // Returns while the commit is still being made; a local worker that is present is the sign
    // that it is under way.
    window->commit_from_input();
    ASSERT_TRUE(window->app.local_worker()) << window->app.notice().value_or("");
    // The worker reports the running hook on its own time, so frames are drawn until that word has
    // arrived.
    ASSERT_TRUE(wakes.step_until([&] { harness.render(); },
                                 [&] { return window->app.local_worker() && window->app.local_worker()->running_hook; }));
    // The hook holds the commit; the window goes on drawing and says why nothing happened yet.
    harness.render();
    EXPECT_EQ(window->status_text, "Running pre-commit hook\u2026");
    EXPECT_TRUE(test::control_rect(*window, "git.cancel-commit"));
    // The message stays in the box while the outcome is open, so it is not lost if the hook
    // refuses the commit.
    EXPECT_EQ(window->commit_message_input.text(), "made while drawing");
    EXPECT_EQ(fixture.repo.head_id(), head);
    // Staging would write to the same repository as the commit in progress, so it is refused with
    // a notice instead of being queued.
    on_stage_all(window->app);
    EXPECT_EQ(window->app.notice(), "Wait for the commit to finish.") << "no second writer meanwhile";

    // Creating this file ends the hook's loop; the script then runs its last line and lets the
    // commit go on.
    test::write_all(fixture.repo.path() / ".git" / "release", "");
    // The worker disappears from the app when its result has been taken over, which happens as
    // frames are drawn.
    ASSERT_TRUE(wakes.step_until([&] { harness.render(); }, [&] { return !window->app.local_worker(); }));
    harness.render();
    // One line break belongs to the message and the other is added by git log after the entry.
    EXPECT_EQ(fixture.repo.git({"log", "-1", "--format=%B"}), "made while drawing\n\n") << "its line ended, as by -m";
    EXPECT_EQ(window->app.notice(), std::nullopt);
    EXPECT_EQ(window->commit_message_input.text(), "") << "the box empties once the commit is made";
    // A commit that succeeded leads to the history, where the new entry can be seen.
    EXPECT_EQ(window->app.screen(), Screen::History);
    EXPECT_FALSE(test::control_rect(*window, "git.cancel-commit"));
}

TEST(GitClientWindow, AHookIsCancelledWithEscapeAndAFailedHooksOutputCanBeRead) {
    RepoWithChanges fixture;
    fixture.repo.git({"add", "a.txt"});
    // Writes one line to each output stream and then fails, so both streams have to be collected
    // to make up the full report.
    install_waiting_hook(fixture.repo, "echo 'first line of the report'\necho 'style check failed' >&2\nexit 1\n");
    WokenWindow woken(fixture.repo.path(), toolkit::ThemeKind::Dark);
    ASSERT_TRUE(woken.window);
    auto [wakes, window, state, harness] = woken.parts();
    const std::string head = fixture.repo.head_id();

    // Cancelled: the hook that never ends is stopped and the message stays in the box.
    window->commit_message_input.set_text("never made");
    // No release file exists yet, so this hook would go on waiting; only cancelling it ends the
    // commit.
    window->commit_from_input();
    // The hook's own start sends no wake-up: look for it, drawing meanwhile.
    while (!fixture.repo.exists(".git/started")) {
        harness.render();
        // A short pause keeps the loop from spinning while the script starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Escape stops a hook the window knows is running; the worker's word for it may still be
    // on its way.
    ASSERT_TRUE(wakes.step_until([&] { harness.render(); },
                                 [&] { return window->app.local_worker() && window->app.local_worker()->running_hook; }));
    // The key returns true because it was used to stop the hook; the worker needs some further
    // frames to finish.
    EXPECT_TRUE(window->handle_event(pressed(toolkit::Key::Escape), state));
    ASSERT_TRUE(wakes.step_until([&] { harness.render(); }, [&] { return !window->app.local_worker(); }));
    // Cancelling has its own wording and is not reported as a failed hook.
    EXPECT_EQ(window->app.notice(), "pre-commit hook was cancelled");
    EXPECT_EQ(window->commit_message_input.text(), "never made");
    EXPECT_EQ(fixture.repo.head_id(), head);

    // Failed: the status line names the hook's last line and offers the whole output.
    test::write_all(fixture.repo.path() / ".git" / "release", "");
    // Uses the message that is still in the box. The release file is there now, so the hook runs
    // straight through to its exit code of 1.
    window->commit_from_input();
    ASSERT_TRUE(wakes.step_until([&] { harness.render(); }, [&] { return !window->app.local_worker(); }));
    harness.render();
    // Of the two lines only the last one is in the notice, which has room for a short reason; the
    // whole text is kept in hook_output.
    EXPECT_EQ(window->app.notice(), "pre-commit hook failed: style check failed");
    EXPECT_EQ(window->app.hook_output(), "first line of the report\nstyle check failed\n");
    ASSERT_TRUE(test::control_rect(*window, "git.show-hook-output"));
    EXPECT_NE(toolkit::find_access_node(window->accessibility(), "git.show-hook-output"), nullptr);
    // The letter works like the control in the status line and opens the pane with the output.
    EXPECT_TRUE(window->handle_event(typed("o"), state));
    harness.render();
    ASSERT_TRUE(window->records.hook_output_pane);
    // Kept in a variable because `pane` points into the tree and is read in the lines below.
    const toolkit::AccessNode tree = window->accessibility();
    const toolkit::AccessNode* pane = toolkit::find_access_node(tree, "git.hook-output");
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->description, "first line of the report\nstyle check failed\n");
    // With no hook running, the same key that cancelled one before now closes the output pane.
    EXPECT_TRUE(window->handle_event(pressed(toolkit::Key::Escape), state));
    harness.render();
    EXPECT_FALSE(window->records.hook_output_pane);
    // Neither the cancelled nor the failed attempt has moved the branch.
    EXPECT_EQ(fixture.repo.head_id(), head);
    fixture.repo.expect_fsck_clean();

    // The output explains that failure only: the next operation forgets it.
    on_stage_all(window->app);
    harness.render();
    // Staging succeeded or failed on its own account, so the old report would be misleading; the
    // text and the control that offers it go together.
    EXPECT_EQ(window->app.hook_output(), std::nullopt);
    EXPECT_FALSE(test::control_rect(*window, "git.show-hook-output"));
}

// A checkout's post-checkout hook and a tag's signer may take as long as a commit's hooks: the
// window hands them to the same worker and goes on drawing, saying what it waits for.
TEST(GitClientWindow, ACheckoutOrATagWaitingOnItsHookOrSignerLeavesTheWindowDrawing) {
    test::TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.commit_all("base");
    // The branch points at the same commit, so the checkout changes no files and the hook is the
    // only thing that can hold it up.
    repo.git({"branch", "other"});
    const std::filesystem::path waiting = repo.path() / "wait.sh";
    // The script uses absolute paths, because it runs both as a hook and as the signing program
    // and need not be started in the same directory.
    const std::string at = waiting.string();
    // It marks its start, waits for the release file, then prints a reason and fails. It also
    // stops when its own file is gone, so it does not outlive the temporary repository.
    test::write_all(waiting, "#!/bin/sh\ntouch '" + at + ".started'\nwhile [ ! -e '" + at + ".release' ] && [ -e '" +
                                 at + "' ]; do sleep 0.02; done\necho 'no key here' >&2\nexit 1\n");
    std::filesystem::permissions(waiting, std::filesystem::perms::owner_all);
    // A link to the same script, so one pair of marker files serves the hook and the signer.
    std::filesystem::create_symlink(waiting, repo.path() / ".git" / "hooks" / "post-checkout");
    // Makes git sign new tags without being asked. With the script as gpg.program, no real key is
    // needed and the signature is sure to fail.
    repo.git({"config", "tag.gpgSign", "true"});
    repo.git({"config", "gpg.program", waiting.string()});

    WokenWindow woken(repo.path());
    ASSERT_TRUE(woken.window);
    auto [wakes, window, state, harness] = woken.parts();
    // Sends the operation as JSON through the dispatcher, so the route from a request to the
    // worker is covered too.
    const auto run = [&](std::string_view json) {
        return dispatch_operation_plain(window->app, static_cast<std::uint8_t>(OperationClass::Mutation),
                                        "git_client.operation", json);
    };
    // One row per operation: the request, the status line while the script waits, the refusal
    // given to a second writer, and the notice after the script has failed.
    struct Case {
        std::string_view json;
        std::string waiting_text;
        std::string busy_text;
        std::string notice;
    } cases[] = {
        {R"({"CheckoutBranch":{"name":"other"}})", "Running post-checkout hook\u2026",
         "Wait for the checkout to finish.", "post-checkout hook failed: no key here"},
        {R"({"CreateTag":{"name":"v1"}})", "Creating the tag\u2026", "Wait for the tag to finish.",
         "cannot sign the tag: " + at + " failed: no key here"},
    };
    for (const Case& c : cases) {
        // Clears the markers of the previous round, or the second script would not wait at all.
        // Removing a file that is not there is no error, which covers the first round.
        std::filesystem::remove(repo.path() / "wait.sh.started");
        std::filesystem::remove(repo.path() / "wait.sh.release");
        run(c.json);
        // The operation must have gone to a worker; run on the spot, it would have blocked this
        // thread until the release that only this thread can give.
        ASSERT_TRUE(window->app.local_worker()) << c.json << ": " << window->app.notice().value_or("");
        // The script's start sends no wake-up, so its marker file is polled while the window goes
        // on drawing.
        while (!repo.exists("wait.sh.started")) {
            harness.render();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The result is not checked here, because the next line compares the text and shows the
        // actual one if it differs.
        wakes.step_until([&] { harness.render(); }, [&] { return window->status_text == c.waiting_text; });
        EXPECT_EQ(window->status_text, c.waiting_text) << c.json;
        // The expected value follows from the status text: the checkout's begins with "Running"
        // and offers to cancel, the tag's does not.
        EXPECT_EQ(test::control_rect(*window, "git.cancel-commit").has_value(), c.waiting_text.starts_with("Running"))
            << c.json << ": only a hook can be cancelled";
        // The refusal names the work in progress, so it differs between the checkout and the tag.
        on_stage_all(window->app);
        EXPECT_EQ(window->app.notice(), c.busy_text) << "no second writer meanwhile";

        test::write_all(repo.path() / "wait.sh.release", "");
        ASSERT_TRUE(wakes.step_until([&] { harness.render(); }, [&] { return !window->app.local_worker(); })) << c.json;
        // Both operations end with the script's last line as the reason, each with its own text in
        // front.
        EXPECT_EQ(window->app.notice(), c.notice) << c.json;
    }
    // git keeps a checkout whose post-checkout hook failed; no tag was made without its signature.
    EXPECT_EQ(repo.git({"symbolic-ref", "--short", "HEAD"}), "other\n");
    // The checkout had already happened when its hook failed, but the signature comes before the
    // tag is written, so the list stays empty.
    EXPECT_EQ(repo.git({"tag", "--list"}), "");
    repo.expect_fsck_clean();
}

// A pre-push hook runs in the remote worker; the status line names it while it runs, and
// Escape stops it before anything is sent.
TEST(GitClientWindow, APrePushHookThatWaitsCanBeCancelledFromTheWindow) {
    test::TempDir remote_dir;
    // A bare repository in a temporary directory stands in for the server, so the push needs no
    // network.
    const std::filesystem::path bare = remote_dir.path() / "remote.git";
    test::run_command({"git", "init", "-q", "--bare", "-b", "main", bare.string()}, remote_dir.path());
    test::TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.commit_all("base");
    repo.git({"remote", "add", "origin", bare.string()});
    // Done before the hook is installed, since this push would otherwise wait as well. The -u
    // option records the upstream for the push started from the window.
    repo.git({"push", "-q", "-u", "origin", "main"});
    repo.write("a.txt", "two\n");
    // Puts main one commit ahead of the remote, so there is something that a push would send.
    repo.commit_all("second");
    // The remote's own branch id is taken before the push and compared at the end; the local
    // tracking branch would say nothing certain about the remote.
    const std::string remote_before = test::run_command({"git", "rev-parse", "main"}, bare).out;
    const std::filesystem::path hook = repo.path() / ".git" / "hooks" / "pre-push";
    // There is no release file in this loop: as long as the repository exists, the hook ends only
    // by being stopped.
    test::write_all(hook, "#!/bin/sh\ntouch .git/started\nwhile [ -d .git ]; do sleep 0.02; done\n");
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);

    WokenWindow woken(repo.path());
    ASSERT_TRUE(woken.window);
    auto [wakes, window, state, harness] = woken.parts();
    // Pushing uses the remote worker, which is separate from the local one that makes commits,
    // checkouts and tags.
    window->app.request_remote_operation(RemoteKind::Push);
    ASSERT_TRUE(window->app.remote_worker()) << window->app.notice().value_or("");
    // The hook's name reaches the status line through the worker, so frames are drawn until it
    // shows.
    ASSERT_TRUE(wakes.step_until([&] { harness.render(); },
                                 [&] { return window->status_text == "Running pre-push hook\u2026"; }))
        << window->status_text;
    EXPECT_TRUE(test::control_rect(*window, "git.cancel-commit")) << "the status line offers to stop the hook";

    // The same key as for a commit's hook, although the hook belongs to the other worker.
    EXPECT_TRUE(window->handle_event(pressed(toolkit::Key::Escape), state));
    ASSERT_TRUE(wakes.step_until([&] { harness.render(); }, [&] { return !window->app.remote_worker(); }));
    harness.render();
    EXPECT_EQ(window->app.notice(), "pre-push hook was cancelled");
    // Git runs pre-push before it sends any objects, so stopping it there leaves the remote as it
    // was.
    EXPECT_EQ(test::run_command({"git", "rev-parse", "main"}, bare).out, remote_before) << "nothing was pushed";
    // The control goes with the worker, so nothing is left to cancel.
    EXPECT_FALSE(test::control_rect(*window, "git.cancel-commit"));
    repo.expect_fsck_clean();
}

}  // namespace
}  // namespace gc
