/*
 * Drives the command palette through a headless window and checks the outcome from several sides:
 * the palette's own state, the accessibility tree, the drawn pixels and what the git command line
 * says about a scratch repository. Changes prepares a repository with one staged, one modified and
 * one untracked file; Window owns the app's view, the UI state and the frame harness, and turns
 * key and pointer events into calls on the view. A frame is drawn after an event sent through
 * Window, because drawing also brings the app up to date. Queries lead to rows by two steps:
 * matches() holds positions in entries(), best first, and selected() is a position in matches().
 * The palette accessors need an open palette, so tests open it with Ctrl+K before they read from
 * it.
 */
#include "screens/palette.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/git_client_app.hpp"
#include "app/settings.hpp"
#include "sample/sample.hpp"
#include "app_fixtures.hpp"
#include "test_support.hpp"
#include "toolkit/access_actions.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/state_document.hpp"

namespace gc {
namespace {

using toolkit::Key;

// a.txt and b.txt committed on main with a branch "topic"; then b.txt changed and staged,
// a.txt changed in the work tree only and c.txt untracked.
struct Changes {
    test::TempRepo repo;
    Changes() {
        repo.write("a.txt", "a1\n");
        repo.write("b.txt", "b1\n");
        repo.commit_all("base");
        repo.git({"branch", "topic"});
        repo.write("b.txt", "b2\n");
        repo.git({"add", "b.txt"});
        repo.write("a.txt", "a2\n");
        repo.write("c.txt", "c\n");
    }
    // Lists the paths whose index entry differs from HEAD, one per line in path order: "b.txt\n"
    // for a fresh fixture, "" once everything staged has been committed.
    std::string staged() const { return repo.git({"diff", "--cached", "--name-only"}); }
};

using test::open_app;

// A headless window with scripted input; every event is followed by a frame, as in the window.
struct Window {
    // The declaration order matters: the harness draws from state and *view without being handed
    // them again, so both come first and are destroyed after it.
    toolkit::UiState state;
    std::unique_ptr<GitClientWindow> view;
    // Points into *view and owns nothing. It is initialised from view, so it has to stay declared
    // below it.
    GitClientApp* app;
    std::unique_ptr<toolkit::FrameHarness> harness;

    // With a null document a changed setting lives in the window alone. The document and the view
    // actions are put into state before the first frame, so that this frame and the events after
    // it already find them.
    explicit Window(std::unique_ptr<GitClientApp> made, toolkit::StateDocument* document = nullptr,
                    toolkit::ThemeKind theme = toolkit::ThemeKind::Light, double width = 1100, double height = 720)
        : view(std::make_unique<GitClientWindow>(std::move(made))), app(&view->app) {
        state.set_document(document);
        register_view_actions(state.action_registry());
        harness = std::make_unique<toolkit::FrameHarness>(state, *view, width, height, theme);
        harness->render();
    }
    // Returns what the view said about using the event. The frame is drawn either way, so a test
    // that looks next sees the state after the update and not the one before it.
    bool send(const toolkit::Event& event) {
        const bool used = view->handle_event(event, state);
        harness->render();
        return used;
    }
    bool key(Key key, uint8_t modifiers = toolkit::NoModifier, std::string text = {}) {
        return send(toolkit::KeyEvent{key, modifiers, std::move(text)});
    }
    // Sends one key event per byte, so the text has to be ASCII. Digits 1 to 3 carry their own key
    // codes because the window has shortcuts on digits; with Key::Other a digit that slipped past
    // the palette would go unnoticed.
    void type(std::string_view text) {
        for (char c : text) {
            const Key k = c == '1' ? Key::Digit1 : c == '2' ? Key::Digit2 : c == '3' ? Key::Digit3 : Key::Other;
            key(k, toolkit::NoModifier, std::string(1, c));
        }
    }
    // Press and release are two events at the same point, with a frame after both.
    void press(toolkit::Point p) {
        send(toolkit::PointerEvent{toolkit::PointerKind::Press, p, toolkit::PointerButton::Left});
        send(toolkit::PointerEvent{toolkit::PointerKind::Release, p, toolkit::PointerButton::Left});
    }
    bool open() { return key(Key::K, toolkit::Control); }
    // Expects a closed palette: opening starts with an empty query, so the typed text is then the
    // whole query.
    void search(std::string_view query) {
        open();
        type(query);
    }
    bool is_open() const { return palette_is_open(*view); }
    // Dereferences the view's palette, so it may be called only while is_open() holds.
    CommandPalette& palette() { return *view->palette; }
    // The best match, or null when the palette is closed or nothing matches. The pointer leads
    // into the palette's own entries, so read it before sending another event.
    const PaletteEntry* first() {
        if (!is_open() || palette().matches().empty()) return nullptr;
        return &palette().entries()[palette().matches().front()];
    }
    // Goes through both index steps: with matches {1, 2, 3, 0} and selected 2 the result is
    // entries[3]. at() throws when nothing matches, which is why tests check first() or the number
    // of matches beforehand.
    const PaletteEntry& selected() { return palette().entries()[palette().matches().at(palette().selected())]; }
};

TEST(Palette, ShortcutsOpenItAndEscapeOrAPressOutsideCloseIt) {
    Changes fixture;
    struct Case {
        const char* name;
        toolkit::KeyEvent key;
        bool opens;
    };
    // Modifiers have to match exactly: Ctrl+K opens, yet the same key with Shift or Alt added does
    // not, and P needs both Ctrl and Shift.
    const Case cases[] = {
        {"Ctrl+K", {Key::K, toolkit::Control, {}}, true},
        {"Ctrl+Shift+P", {Key::P, toolkit::Control | toolkit::Shift, {}}, true},
        {"K", {Key::K, toolkit::NoModifier, "k"}, false},
        {"Ctrl+P", {Key::P, toolkit::Control, {}}, false},
        {"Ctrl+Shift+K", {Key::K, toolkit::Control | toolkit::Shift, {}}, false},
        {"Ctrl+Alt+K", {Key::K, toolkit::Control | toolkit::Alt, {}}, false},
    };
    for (const auto& c : cases) {
        Window w(open_app(fixture.repo.path()));
        w.send(c.key);
        EXPECT_EQ(w.is_open(), c.opens) << c.name;
        // When the palette stayed closed there is no palette to read, so the remaining checks are
        // skipped.
        if (!c.opens) continue;
        EXPECT_FALSE(w.palette().matches().empty()) << c.name;
        w.key(Key::Escape);
        EXPECT_FALSE(w.is_open()) << c.name;
    }

    // The commit message had the focus: the palette takes it and gives it back.
    Window w(open_app(fixture.repo.path()));
    // Focus shows in two places, the window's focused_input and the text input's own flag. Both
    // are checked, since the palette must take the caret away from the message while it is open
    // and restore the window's choice on closing.
    w.view->set_focus(FocusedInput::CommitMessage);
    w.open();
    EXPECT_FALSE(w.view->commit_message_input.focused());
    EXPECT_TRUE(w.palette().query_input().focused());
    w.press({3, 710});  // the window's corner, outside the card
    EXPECT_FALSE(w.is_open());
    EXPECT_EQ(w.view->focused_input, FocusedInput::CommitMessage);

    // Without a repository there is nothing to list.
    Window empty(GitClientApp::without_repository());
    empty.open();
    EXPECT_FALSE(empty.is_open());
}

TEST(Palette, TypingFiltersBestMatchesFirst) {
    Changes fixture;
    struct Case {
        const char* query;
        const char* action;    // the first result's action label; empty: no result
        const char* resource;  // its resource label, when it names one
    };
    // Words of a query may come from the resource and the action in either order, as in "a.txt
    // stage" and "topic check". "stage" picks "Stage all changes" over "Unstage all changes"
    // because a word start ranks above a hit inside a word. "creatbrnch" leaves out the second e
    // and the a of "Create branch", and still finds it by letters in order.
    const Case cases[] = {
        {"", "Diff layout: side-by-side", nullptr},
        {"commit", "Commit staged changes", nullptr},
        {"COMMIT", "Commit staged changes", nullptr},
        {"stage", "Stage all changes", nullptr},
        {"unst", "Unstage all changes", nullptr},
        {"a.txt stage", "Stage file", "a.txt — unstaged"},
        {"c.txt discard", "Discard file changes", "c.txt — untracked"},
        {"b.txt", "Open diff", "b.txt — staged"},
        {"whitesp", "Show whitespace", nullptr},
        {"topic check", "Check out branch", "topic"},
        {"base open", "Open commit", "base"},
        {"creatbrnch", "Create branch", nullptr},  // letters in order
        {"qqzzxxjj", "", nullptr},
    };
    // One window serves all the queries, so a query or selection that survived closing would
    // disturb the next case.
    Window w(open_app(fixture.repo.path()));
    for (const auto& c : cases) {
        w.open();
        w.type(c.query);
        EXPECT_EQ(w.palette().query_input().text(), c.query);
        const PaletteEntry* first = w.first();
        if (*c.action == '\0') {
            EXPECT_EQ(first, nullptr) << c.query;
        } else if (first == nullptr) {
            // Records the failure without leaving the test, unlike an ASSERT, so the Escape below
            // still runs and the remaining queries are tried.
            ADD_FAILURE() << "nothing for " << c.query;
        } else {
            EXPECT_EQ(first->action_label, c.action) << c.query;
            if (c.resource) {
                EXPECT_EQ(first->resource_label, c.resource) << c.query;
            }
        }
        // Closes the palette so that the next round starts from an empty query; the text
        // comparison above would catch leftovers.
        w.key(Key::Escape);
    }
}

TEST(Palette, DownAndEnterStageTheChosenFile) {
    Changes fixture;
    Window w(open_app(fixture.repo.path()));
    w.search("stage file");
    // Just the first two rows matter here; weaker matches may follow them.
    ASSERT_GE(w.palette().matches().size(), 2u);
    EXPECT_EQ(w.selected().resource_label, "a.txt — unstaged");
    w.key(Key::Down);
    EXPECT_EQ(w.selected().resource_label, "c.txt — untracked");
    w.key(Key::Up);
    w.key(Key::Up);  // stops at the first row
    EXPECT_EQ(w.palette().selected(), 0u);
    // From row 0 this reaches c.txt. Had the second Up wrapped round to the last row, a different
    // file could be staged below.
    w.key(Key::Down);
    w.key(Key::Enter);
    EXPECT_FALSE(w.is_open());
    // b.txt was staged by the fixture and c.txt by Enter. The absence of a.txt shows that the
    // selected row ran and not the best match.
    EXPECT_EQ(fixture.staged(), "b.txt\nc.txt\n");
    // The window shows the new state.
    ASSERT_EQ(w.app->snapshot().staged.size(), 2u);
    EXPECT_EQ(w.app->snapshot().staged[1].path, "c.txt");
    fixture.repo.expect_fsck_clean();
}

// Follows a push and a pull through their three stages: Enter starts a worker and the app follows
// its invocation, the outcome arrives, and the next frame claims it and clears both.
TEST(Palette, RemoteActionsRunOnTheWorkerAndTheWindowClaimsTheirOutcome) {
    test::TempDir dir;
    const std::filesystem::path bare = dir.path() / "remote.git";
    test::run_command({"git", "init", "-q", "--bare", "-b", "main", bare.string()}, dir.path());
    test::TempRepo repo;
    repo.write("a.txt", "a\n");
    // The newline is added because the id is compared with the raw output of git rev-parse further
    // down.
    const std::string head = repo.commit_all("first") + "\n";
    repo.git({"remote", "add", "origin", bare.string()});

    Window w(open_app(repo.path()));
    // A failed ASSERT in here returns from the lambda alone, and the test goes on after the call.
    // The query is part of the messages so that push and pull can be told apart.
    auto run_remote_action = [&](std::string_view query) {
        w.search(query);
        ASSERT_NE(w.first(), nullptr) << query;
        ASSERT_EQ(w.selected().resource_label, "origin") << query;
        // Enter without the frame that follows it: that frame's update may already claim an
        // outcome that came quickly, and this is the state in between.
        w.view->handle_event(toolkit::KeyEvent{Key::Enter, toolkit::NoModifier, {}}, w.state);
        ASSERT_TRUE(w.app->remote_worker()) << query;
        EXPECT_EQ(w.app->work().followed_invocation(), w.app->remote_worker()->invocation) << query;
        // Frames come as the window would draw them: on the wake-up after the outcome.
        while (w.app->remote_worker() && !w.app->remote_worker()->outcome) {
            // Waits in slices of 200 ms and looks again, because one slice may end before the
            // outcome is there. No frame is drawn in the loop, so the outcome stays unclaimed
            // until the render below.
            wait_for_remote_outcome(*w.app, std::chrono::milliseconds(200));
        }
        w.harness->render();
        EXPECT_FALSE(w.app->remote_worker()) << query << ": the outcome was claimed";
        EXPECT_FALSE(w.app->work().followed_invocation()) << query;
    };

    run_remote_action("push origin");
    // A push that worked leaves no notice, and the bare repository's main is then compared with
    // the local commit.
    EXPECT_EQ(w.app->notice(), std::nullopt);
    EXPECT_EQ(test::run_command({"git", "--git-dir", bare.string(), "rev-parse", "main"}, dir.path()).out, head);

    // The push before did not record an upstream for main, so the pull ends in a notice. A failed
    // outcome is claimed in the same way as a good one.
    run_remote_action("pull origin");
    EXPECT_EQ(w.app->notice(), "branch main has no upstream");
    repo.expect_fsck_clean();
}

TEST(Palette, CommitAsksForTheMessageAndEscapeGoesBack) {
    Changes fixture;
    Window w(open_app(fixture.repo.path()));
    const std::string before = fixture.repo.head_id();
    w.search("commit staged");
    w.key(Key::Enter);
    ASSERT_TRUE(w.is_open());
    EXPECT_TRUE(w.palette().asking_parameter());
    // The tree is a picture of this moment and does not follow later events. It is kept in a named
    // variable because field points into it.
    const toolkit::AccessNode tree = w.view->accessibility();
    const toolkit::AccessNode* field = toolkit::find_access_node(tree, "git.palette.parameter");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->label, "Commit message");
    EXPECT_TRUE(field->focused);

    w.type("not this");
    w.key(Key::Escape);  // back to the list, the query kept
    EXPECT_TRUE(w.is_open());
    EXPECT_FALSE(w.palette().asking_parameter());
    EXPECT_EQ(w.palette().query_input().text(), "commit staged");
    EXPECT_EQ(fixture.repo.head_id(), before);

    // The kept query still selects the commit action, so Enter asks again. The field starts empty:
    // the text given up with Escape must not end up in a commit message.
    w.key(Key::Enter);
    EXPECT_EQ(w.palette().parameter_input().text(), "");
    w.type("From the palette");
    w.key(Key::Enter);
    EXPECT_FALSE(w.is_open());
    EXPECT_EQ(fixture.repo.git({"log", "-1", "--format=%s"}), "From the palette\n");
    // The parent is the former HEAD, so one commit was added on top and nothing was amended.
    EXPECT_EQ(fixture.repo.git({"log", "-1", "--format=%P"}), before + "\n");
    EXPECT_EQ(fixture.staged(), "");
    fixture.repo.expect_fsck_clean();
}

// The first Enter arms the selected row and the second runs it. Between the two the file must be
// unchanged, and moving the selection or pressing Escape has to drop the armed state.
TEST(Palette, DestructiveActionsWaitForASecondEnter) {
    Changes fixture;
    Window w(open_app(fixture.repo.path()));
    w.search("a.txt discard");
    ASSERT_EQ(w.selected().action_label, "Discard file changes");
    w.key(Key::Enter);
    EXPECT_TRUE(w.is_open());
    EXPECT_TRUE(w.palette().armed());
    EXPECT_EQ(fixture.repo.read("a.txt"), "a2\n");
    // Row ids are made of a fixed prefix, the resource's id and the action's short name, so the
    // same file has a different id for each action.
    const std::string item = "git.palette.item:" + w.selected().resource_id + ":discard";
    const toolkit::AccessNode tree = w.view->accessibility();
    const toolkit::AccessNode* row = toolkit::find_access_node(tree, item);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->description, "Press Enter again to discard file changes");

    // Moving away disarms; Escape leaves the file alone.
    w.key(Key::Down);
    w.key(Key::Up);
    // The selection is back on the same row, but returning does not arm it again: two Enters in a
    // row are needed.
    EXPECT_FALSE(w.palette().armed());
    w.key(Key::Enter);
    // From an armed row one Escape closes the palette, whereas from the message prompt it first
    // goes back to the list.
    w.key(Key::Escape);
    EXPECT_FALSE(w.is_open());
    EXPECT_EQ(fixture.repo.read("a.txt"), "a2\n");

    w.search("a.txt discard");
    w.key(Key::Enter);
    w.key(Key::Enter);
    EXPECT_FALSE(w.is_open());
    EXPECT_EQ(fixture.repo.read("a.txt"), "a1\n");
    // a.txt equals its index entry again and drops out of the status, while the staged b.txt and
    // the untracked c.txt are as before.
    EXPECT_EQ(fixture.repo.status(), "M  b.txt\n?? c.txt\n");
}

TEST(Palette, LineActionsAskForTheLinesAndDiscardWaitsForASecondEnter) {
    Changes fixture;
    Window w(open_app(fixture.repo.path()));
    w.search("a.txt stage lines");
    ASSERT_NE(w.first(), nullptr);
    ASSERT_EQ(w.selected().action_label, "Stage lines");
    w.key(Key::Enter);
    ASSERT_TRUE(w.palette().asking_parameter());
    const toolkit::AccessNode tree = w.view->accessibility();
    const toolkit::AccessNode* field = toolkit::find_access_node(tree, "git.palette.parameter");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->label, "Lines (+N, -N, +N..M, comma-separated)");
    w.type("+1");
    w.key(Key::Enter);
    EXPECT_FALSE(w.is_open());
    EXPECT_EQ(w.app->notice(), std::nullopt);
    // Only the added line: the removed one stays, as git apply --cached of that line gives.
    EXPECT_EQ(fixture.repo.git({"show", ":a.txt"}), "a1\na2\n");

    // After the first half a.txt differs both between HEAD and index and between index and work
    // tree. The word "unstaged" selects the second of these, where the one change left is the
    // removed line "a1".
    w.search("a.txt unstaged discard lines");
    ASSERT_NE(w.first(), nullptr);
    ASSERT_EQ(w.selected().action_label, "Discard lines");
    w.key(Key::Enter);
    w.type("-1");
    w.key(Key::Enter);
    // Discarding lines passes two gates: the first Enter after the prompt accepts "-1" and arms
    // the action, and the file is still "a2\n" until the next one.
    EXPECT_TRUE(w.is_open());
    EXPECT_TRUE(w.palette().armed());
    EXPECT_EQ(fixture.repo.read("a.txt"), "a2\n");
    w.key(Key::Enter);
    EXPECT_FALSE(w.is_open());
    EXPECT_EQ(w.app->notice(), std::nullopt);
    // The work tree takes back the index's removed line.
    EXPECT_EQ(fixture.repo.read("a.txt"), "a1\na2\n");
    fixture.repo.expect_fsck_clean();
}

TEST(Palette, ViewSettingActionsFlipTheWindowAndStoreInTheDocument) {
    // Without a document only the window's copy changes.
    {
        auto [snapshot, diffs] = build_sample_snapshot();
        Window w(std::make_unique<GitClientApp>(std::move(snapshot), std::move(diffs)));
        ASSERT_FALSE(w.app->view_settings().wrap_lines);
        w.search("wrap long");
        w.key(Key::Enter);
        EXPECT_FALSE(w.is_open());
        EXPECT_TRUE(w.app->view_settings().wrap_lines);
    }
    // With one the action goes through the host into the file, and the labels follow it.
    test::TempDir dir;
    const auto file = dir.path() / "state.json";
    {
        // The file does not exist yet, so the settings start from their defaults. The block ends
        // the window first and the document after it, before the file is opened again below; that
        // last check therefore reads what reached the disk and not a value in memory.
        toolkit::StateDocument document = toolkit::StateDocument::open_file(file);
        auto [snapshot, diffs] = build_sample_snapshot();
        Window w(std::make_unique<GitClientApp>(std::move(snapshot), std::move(diffs)), &document);
        w.search("syntax");
        ASSERT_NE(w.first(), nullptr);
        // The label names what the action will do, so "Turn off" means that highlighting is on
        // now. After Enter the same query finds "Turn on".
        EXPECT_EQ(w.first()->action_label, "Turn off syntax highlighting");
        w.key(Key::Enter);
        EXPECT_FALSE(w.app->view_settings().syntax_highlight);
        EXPECT_FALSE(read_settings(document).syntax_highlight);
        w.search("syntax");
        ASSERT_NE(w.first(), nullptr);
        EXPECT_EQ(w.first()->action_label, "Turn on syntax highlighting");
        w.key(Key::Escape);
        EXPECT_FALSE(w.app->view_settings().syntax_highlight);  // the next sync reads the same back
    }
    EXPECT_FALSE(read_settings(toolkit::StateDocument::open_file(file)).syntax_highlight);
}

TEST(Palette, WhileOpenTheWindowGetsNoKeysOrPresses) {
    Changes fixture;
    Window w(open_app(fixture.repo.path()));
    const bool split = w.app->view_settings().split_layout;
    w.open();
    // The digits arrive with real digit key codes and would act as shortcuts if the window saw
    // them: "2" alone switches to History at the end, once the palette is closed.
    w.type("12d3");
    EXPECT_EQ(w.palette().query_input().text(), "12d3");
    EXPECT_EQ(w.app->screen(), Screen::Changes);
    EXPECT_EQ(w.app->view_settings().split_layout, split);
    EXPECT_EQ(w.view->focused_input, FocusedInput::None);

    // A press inside the card but on no row leaves the palette open and the window alone.
    const toolkit::AccessNode tree = w.view->accessibility();
    const toolkit::AccessNode* group = toolkit::find_access_node(tree, "git.palette");
    ASSERT_NE(group, nullptr);
    // Four units in from the card's left edge and two above its bottom edge, which is inside the
    // card but below the rows.
    w.press({group->rect.x0 + 4, group->rect.y1 - 2});
    EXPECT_TRUE(w.is_open());
    EXPECT_EQ(w.app->screen(), Screen::Changes);

    w.key(Key::Escape);
    w.type("2");  // the shortcuts work again
    EXPECT_EQ(w.app->screen(), Screen::History);
}

TEST(Palette, AccessibilityTreeNamesTheNodesAndActivatingAnItemRunsIt) {
    Changes fixture;
    Window w(open_app(fixture.repo.path()));
    w.search("stage file");
    const toolkit::AccessNode tree = w.view->accessibility();
    const toolkit::AccessNode* group = toolkit::find_access_node(tree, "git.palette");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->label, "Command palette");
    EXPECT_EQ(group->role, toolkit::AccessRole::Group);
    const toolkit::AccessNode* query = toolkit::find_access_node(tree, "git.palette.query");
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->label, "Command");
    EXPECT_EQ(query->role, toolkit::AccessRole::TextInput);
    EXPECT_EQ(query->value, "stage file");
    EXPECT_TRUE(query->focused);
    // The window beneath is out of reach while the palette is open.
    EXPECT_EQ(toolkit::find_access_node(tree, "git.commit-message"), nullptr);

    const std::vector<PaletteEntry>& entries = w.palette().entries();
    const PaletteEntry& a = entries[w.palette().matches()[0]];
    const PaletteEntry& c = entries[w.palette().matches()[1]];
    // The ids are copied into strings while the palette is open, because the entries belong to it
    // and the press below closes it.
    const std::string a_id = "git.palette.item:" + a.resource_id + ":stage";
    const std::string c_id = "git.palette.item:" + c.resource_id + ":stage";
    const toolkit::AccessNode* a_item = toolkit::find_access_node(tree, a_id);
    const toolkit::AccessNode* c_item = toolkit::find_access_node(tree, c_id);
    ASSERT_NE(a_item, nullptr);
    ASSERT_NE(c_item, nullptr);
    EXPECT_EQ(a_item->label, "Stage file, a.txt — unstaged");
    EXPECT_EQ(a_item->role, toolkit::AccessRole::ListItem);
    EXPECT_TRUE(a_item->selected);
    EXPECT_FALSE(c_item->selected);

    // Focus requests on the query are answered without closing anything.
    EXPECT_TRUE(w.view->access_action("git.palette.query", toolkit::AccessAction::Focus, w.state));
    EXPECT_TRUE(w.is_open());

    // Presses the second row while the first is selected, so the id decides what runs and not the
    // selection.
    EXPECT_TRUE(w.view->access_action(c_id, toolkit::AccessAction::Press, w.state));
    // access_action does not pass through Window::send, so the frame has to be drawn by hand
    // before the results are read.
    w.harness->render();
    EXPECT_FALSE(w.is_open());
    EXPECT_EQ(fixture.staged(), "b.txt\nc.txt\n");
}

TEST(Palette, ManyRowsScrollToKeepTheSelectionVisible) {
    test::TempRepo repo;
    for (int i = 0; i < 20; ++i) repo.write("f" + std::to_string(i) + ".txt", "x\n");
    Window w(open_app(repo.path()));
    w.search("stage file");
    ASSERT_EQ(w.palette().matches().size(), 20u);
    // Moves the selection to row 14 of 0 to 19. Ten rows fit and the list scrolls just as far as
    // needed, so rows 5 to 14 are shown and the selected one is the last.
    for (int i = 0; i < 14; ++i) w.key(Key::Down);
    const toolkit::AccessNode tree = w.view->accessibility();
    const toolkit::AccessNode* list = toolkit::find_access_node(tree, "git.palette.list");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->children.size(), 10u);
    EXPECT_TRUE(list->children.back().selected);
    EXPECT_EQ(list->children.back().label, "Stage file, " + w.selected().resource_label);
    // A short window shows fewer rows, and the selection stays among them.
    Window small(open_app(repo.path()), nullptr, toolkit::ThemeKind::Light, 700, 300);
    small.search("stage file");
    for (int i = 0; i < 6; ++i) small.key(Key::Down);
    const toolkit::AccessNode short_tree = small.view->accessibility();
    const toolkit::AccessNode* short_list = toolkit::find_access_node(short_tree, "git.palette.list");
    ASSERT_NE(short_list, nullptr);
    EXPECT_LT(short_list->children.size(), 10u);
    bool selected_shown = false;
    for (const auto& item : short_list->children) {
        selected_shown = selected_shown || item.selected;
        // y1 is the row's lower edge, and the window is 300 high, so no listed row may reach past
        // the bottom.
        EXPECT_LE(item.rect.y1, 300.0) << item.label;
    }
    EXPECT_TRUE(selected_shown);
}

TEST(Palette, DrawsOverTheWholeWindow) {
    auto [snapshot, diffs] = build_sample_snapshot();
    for (const auto theme : {toolkit::ThemeKind::Light, toolkit::ThemeKind::Dark}) {
        // The app takes its data by move, so each theme gets copies and the originals stay whole
        // for the next round.
        auto copy = snapshot;
        auto diff_copy = diffs;
        Window w(std::make_unique<GitClientApp>(std::move(copy), std::move(diff_copy)), nullptr, theme);
        const std::vector<uint8_t> closed = w.harness->pixels();
        w.search("s");
        w.key(Key::Down);
        const std::vector<uint8_t> open = w.harness->pixels();
        // The scrim darkens the window's corner; the card stands out from it.
        const size_t corner = (static_cast<size_t>(w.harness->pixel_width()) * 700 + 1080) * 4;
        // corner is the byte offset of pixel (1080, 700) at four bytes a pixel; with a pixel width
        // of 1100 it is (770000 + 1080) * 4 = 3084320. Three bytes are summed as int, so the sum
        // cannot wrap at 255, and the fourth is left out.
        EXPECT_LT(open[corner] + open[corner + 1] + open[corner + 2],
                  closed[corner] + closed[corner + 1] + closed[corner + 2]);
        // Images are written only when the variable names a directory; otherwise the round ends
        // with the pixel comparison.
        if (const char* dir = std::getenv("PALETTE_PNG_DIR")) {
            const std::string name = theme == toolkit::ThemeKind::Light ? "/palette_light.png" : "/palette_dark.png";
            EXPECT_TRUE(w.harness->render_png(dir + name).has_value());
            // The other states, to look at.
            w.key(Key::Escape);
            w.search("app.rs discard");
            w.key(Key::Enter);
            // substr(1) drops the slash at the front of name, so the light theme gives
            // "/armedpalette_light.png".
            EXPECT_TRUE(w.harness->render_png(dir + ("/armed" + name.substr(1))).has_value());
            w.key(Key::Escape);
            w.search("commit");
            w.key(Key::Enter);
            EXPECT_TRUE(w.harness->render_png(dir + ("/parameter" + name.substr(1))).has_value());
            // Two Escapes are needed here: one leaves the message prompt for the list and the
            // other closes the palette.
            w.key(Key::Escape);
            w.key(Key::Escape);
            w.search("qqzzxx");
            EXPECT_TRUE(w.harness->render_png(dir + ("/empty" + name.substr(1))).has_value());
            auto narrow_copy = snapshot;
            auto narrow_diffs = diffs;
            Window narrow(std::make_unique<GitClientApp>(std::move(narrow_copy), std::move(narrow_diffs)), nullptr,
                          theme, 600, 800);
            narrow.search("file");
            EXPECT_TRUE(narrow.harness->render_png(dir + ("/narrow" + name.substr(1))).has_value());
        }
    }
}

}  // namespace
}  // namespace gc
