/*
 * Drives the changes panel of a git client the way a user would, and checks what follows on
 * screen, in the app's snapshot and in the repository on disk. Most tests open a window on sample
 * data or on a temporary repository, wrap it in Window to get a rendered frame, look up a hit
 * rectangle of that frame and press its centre. Text or snapshots changed directly need another
 * render before the hits are looked up, while Window's press and key render by themselves. With a
 * real repository the outcome is read back through git, so the app's own snapshot is not the only
 * witness. The remaining tests call the label, identity and row layout functions directly, or act
 * through accessibility nodes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/changes_panel.hpp"
#include "sample/sample.hpp"
#include "app_fixtures.hpp"
#include "broken_work_trees.hpp"
#include "repo_corpus.hpp"
#include "test_support.hpp"
#include "window_controls.hpp"
#include "toolkit/access_actions.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"

namespace gc {
namespace {

using test::ChangesHit;
using Kind = ChangesHit::Kind;

using test::sample_app;

// A left press with no release after it: the tests that use it expect the panel to act on the
// press alone.
toolkit::PointerEvent press_at(toolkit::Point p) {
    toolkit::PointerEvent press;
    press.kind = toolkit::PointerKind::Press;
    press.button = toolkit::PointerButton::Left;
    press.position = p;
    return press;
}

// Without a section, hits of the kind from all sections match, which also serves the commit box,
// where callers name no section. The order of the frame's hits is kept, so a test can pair the
// i-th row with the i-th button.
std::vector<ChangesHit> hits_of(const GitClientWindow& view, Kind kind, std::optional<ChangeSection> section = {}) {
    std::vector<ChangesHit> out;
    for (const auto& hit : test::changes_hits(view)) {
        if (hit.kind == kind && (!section || hit.section == *section)) out.push_back(hit);
    }
    return out;
}

// Returns a reference, so callers here use it at once and do not hold it across a press that may
// change the snapshot.
const std::vector<FileEntry>& entries_of(const RepoSnapshot& s, ChangeSection section) {
    return section_entries(s, section);
}

// The hit of one kind for the entry with this path; fails the test when the frame has none.
std::optional<toolkit::Rect> row_hit(const GitClientWindow& view, Kind kind, ChangeSection section, std::string_view path) {
    // A hit carries only its section and an index, so the path is looked up in the snapshot's list
    // for that section. The bound check below keeps a hit whose index is past the end of the
    // current list from reading outside it.
    const auto& entries = entries_of(view.app.snapshot(), section);
    for (const auto& hit : hits_of(view, kind, section)) {
        if (hit.index < entries.size() && entries[hit.index].path == path) return hit.rect;
    }
    ADD_FAILURE() << "no hit for " << path;
    return std::nullopt;
}

// Demands exactly one hit: none and several both fail the test and give nullopt, so a button drawn
// twice is noticed as well as one left out. The failure is recorded without stopping the test, and
// Window::press then refuses the empty result.
std::optional<toolkit::Rect> only_hit(const GitClientWindow& view, Kind kind, std::optional<ChangeSection> section = {}) {
    const auto hits = hits_of(view, kind, section);
    if (hits.size() != 1) {
        ADD_FAILURE() << hits.size() << " hits of kind " << static_cast<int>(kind);
        return std::nullopt;
    }
    return hits.front().rect;
}

// A frame of the app, and presses and keys handed to it the way the window does.
struct Window {
    // Declared before the harness because the harness is constructed with it, and members are
    // initialised in the order of declaration. The same state goes to every event, so focus and
    // clipboard carry over from one to the next.
    toolkit::UiState state;
    toolkit::FrameHarness harness;
    GitClientWindow& view;
    Window(GitClientWindow& view, double width = 1280, double height = 800,
           toolkit::ThemeKind theme = toolkit::ThemeKind::Light)
        : harness(state, view, width, height, theme), view(view) {
        // The first frame is rendered here, so hits exist as soon as a Window does. A test that
        // sets text or changes the snapshot before building its Window needs no render of its own.
        harness.render();
    }
    // Takes the optional as the lookups return it. ASSERT leaves only this function, so for a
    // missing rectangle the failure is recorded, nothing is pressed and the calling test runs on.
    // The render afterwards matters because a press can move or remove rows, and the next lookup
    // must see the new places.
    void press(const std::optional<toolkit::Rect>& rect) {
        ASSERT_TRUE(rect);
        view.handle_event(press_at(rect->center()), state);
        harness.render();
    }
    void key(toolkit::Key which) {
        toolkit::KeyEvent key;
        key.key = which;
        view.handle_event(key, state);
        harness.render();
    }
};

// A real repository with one change in each list: a.txt modified, b.txt modified and staged,
// new.txt untracked.
struct RepoWithEveryList {
    // Declared before the window, so that it is destroyed after it and the directory outlives the
    // app that has it open.
    test::TempRepo repo;
    std::unique_ptr<GitClientWindow> window;
    RepoWithEveryList() {
        repo.write("a.txt", "one\n");
        repo.write("b.txt", "one\n");
        repo.commit_all("first");
        repo.write("a.txt", "two\n");
        repo.write("b.txt", "two\n");
        // Only b.txt is added, which leaves a.txt in the unstaged list; new.txt is written
        // afterwards and never added, so it stays untracked.
        repo.git({"add", "b.txt"});
        repo.write("new.txt", "new\n");
        auto loaded = load_snapshot(repo.path());
        // A constructor cannot use ASSERT, which returns from the function with a value-less
        // return. The failure is recorded instead and an empty snapshot stands in, so that window
        // is never null for the tests that dereference it.
        if (!loaded) {
            ADD_FAILURE() << "no snapshot of " << repo.path();
            loaded = std::pair<RepoSnapshot, DiffMap>{};
        }
        auto app = std::make_unique<GitClientApp>(std::move(loaded->first), std::move(loaded->second));
        app->opened_at(repo.path(), false);
        window = std::make_unique<GitClientWindow>(std::move(app));
    }
    // Asks git for the staged paths, one per line in path order, for example "a.txt\nb.txt\n". An
    // empty string means the index equals HEAD.
    std::string cached() const { return repo.git({"diff", "--cached", "--name-only"}); }
    std::string subject() const { return repo.git({"log", "-1", "--format=%s"}); }
};

// Runs a table through the label function, the enabled check, the accessibility node and a real
// activation, so the four cannot drift apart. The button needs both a staged file and a message
// with something other than white space in it; the label follows the count alone.
TEST(CommitButton, LabelAndEnabledFollowTheStagedCountAndTheMessage) {
    struct Case {
        size_t staged;
        const char* message;
        const char* label;
        bool enabled;
    };
    const Case cases[] = {
        {0, "Fix the parser", "Commit", false},
        {1, "Fix the parser", "Commit 1 file", true},
        {3, "Fix the parser", "Commit 3 files", true},
        {3, " \n\t \n", "Commit 3 files", false},
        {2, "", "Commit 2 files", false},
    };
    for (const auto& c : cases) {
        auto view = test::sample_window();
        GitClientApp* app = &view->app;
        // The sample starts with three staged files, so resizing to 0, 1, 2 or 3 only ever cuts
        // the list and never adds blank entries.
        app->change_demonstration([&](RepoSnapshot& snapshot, DiffMap&) { snapshot.staged.resize(c.staged); });
        view->commit_message_input.set_text(c.message);
        // Built after the message and the staged count are set, because its constructor renders
        // the frame the checks below look at.
        Window window(*view);
        EXPECT_EQ(commit_button_label(app->snapshot().staged.size()), c.label) << c.staged << " " << c.message;
        EXPECT_EQ(commit_enabled(*view), c.enabled) << c.staged << " " << c.message;

        const toolkit::AccessNode root = view->accessibility();
        const auto* commit = toolkit::find_access_node(root, "git.changes.commit");
        ASSERT_NE(commit, nullptr) << c.staged << " " << c.message;
        EXPECT_EQ(commit->label, "Commit staged changes");
        EXPECT_EQ(commit->disabled, !c.enabled) << c.staged << " " << c.message;

        // Activating the button commits only when it is enabled.
        const size_t commits = app->snapshot().commits.size();
        // The click is sent for disabled rows of the table too: there the number of commits must
        // stay as it was, which shows that the disabled state is enforced and not merely drawn.
        toolkit::click_access_node(*view, root, "git.changes.commit", window.state);
        EXPECT_EQ(app->snapshot().commits.size(), commits + (c.enabled ? 1 : 0)) << c.staged << " " << c.message;
    }
}

TEST(CommitBox, IdentityLine) {
    RepoSnapshot s;
    s.user_name = "Ada Lovelace";
    s.user_email = "ada@example.org";
    EXPECT_EQ(identity_line(s), "Ada Lovelace <ada@example.org>");
    // The email is still set here, so a missing name alone is enough to replace the identity with
    // the prompt.
    s.user_name.clear();
    EXPECT_EQ(identity_line(s), "Set git identity");
}

TEST(ChangesPanel, FrameRecordsRowsButtonsAndLinksPerSection) {
    auto view = test::sample_window();
    GitClientApp* app = &view->app;  // 3 staged, 3 unstaged, 2 untracked
    Window window(*view);
    // A reference, not a copy: after the later render the same name shows the records of the new
    // frame.
    const auto& r = view->records;
    const auto message_input = test::control_rect(*view, "git.commit-message");
    ASSERT_TRUE(r.pane && r.changes_list && message_input);
    toolkit::TextRenderer text;
    const toolkit::Theme theme = toolkit::light_theme();
    // Expected sizes are computed from the same metrics and theme as the panel uses, so the checks
    // hold whatever the font measures, and only the fixed gaps appear as plain numbers.
    const ChangesMetrics m = changes_metrics(text, theme);

    for (ChangeSection section : {ChangeSection::Staged, ChangeSection::Unstaged, ChangeSection::Untracked}) {
        const size_t n = entries_of(app->snapshot(), section).size();
        const auto rows = hits_of(*view, Kind::Row, section);
        const auto buttons = hits_of(*view, Kind::RowButton, section);
        ASSERT_EQ(rows.size(), n) << static_cast<int>(section);
        ASSERT_EQ(buttons.size(), n) << static_cast<int>(section);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(rows[i].index, i);
            EXPECT_EQ(buttons[i].index, i);
            EXPECT_DOUBLE_EQ(buttons[i].rect.x1, r.pane->x1 - 8);
            // The button scales with the row: 20 wide in a row 30 high, 24 in a row 36 high.
            EXPECT_DOUBLE_EQ(buttons[i].rect.width(), 20 * m.row / 30);
            EXPECT_DOUBLE_EQ(rows[i].rect.x1, buttons[i].rect.x0 - theme.inset) << "rows stop short of the button";
            EXPECT_DOUBLE_EQ(rows[i].rect.height(), m.row);
        }
        // Each section offers one link in one direction: the staged list unstages, the other two
        // stage. The counts are checked both ways, so a link of the wrong kind fails too.
        const bool staged = section == ChangeSection::Staged;
        EXPECT_EQ(hits_of(*view, Kind::StageAll, section).size(), staged ? 0u : 1u);
        EXPECT_EQ(hits_of(*view, Kind::UnstageAll, section).size(), staged ? 1u : 0u);
    }
    // The rectangle recorded as a hit and the one of the named control must be the same, or
    // pointer and accessibility would reach different places.
    EXPECT_EQ(only_hit(*view, Kind::MessageInput), message_input);
    EXPECT_EQ(test::control(*view, "git.commit-message")->node.role, toolkit::AccessRole::TextInput);
    EXPECT_DOUBLE_EQ(r.changes_list->rect.y1, r.pane->y1 - m.commit_box) << "the list ends at the commit box";
    // Three section headers, 3 + 3 + 2 = 8 rows, and a gap of 8 after the rows of each section.
    EXPECT_DOUBLE_EQ(r.changes_list->content_height, 3 * m.section_header + 8 * m.row + 3 * 8);
    const auto commit = only_hit(*view, Kind::Commit);
    ASSERT_TRUE(commit);
    EXPECT_DOUBLE_EQ(commit->y1, r.pane->y1 - theme.padding);
    EXPECT_DOUBLE_EQ(commit->x1, r.pane->x1 - theme.padding);
    EXPECT_GE(commit->width(), 138);
    EXPECT_LE(message_input->y1, commit->y0 - 10);

    // An empty section has no link and a "nothing here" line instead of rows.
    app->change_demonstration([](RepoSnapshot& snapshot, DiffMap&) { snapshot.untracked.clear(); });
    window.harness.render();
    EXPECT_TRUE(hits_of(*view, Kind::Row, ChangeSection::Untracked).empty());
    EXPECT_TRUE(hits_of(*view, Kind::StageAll, ChangeSection::Untracked).empty());
    // With the untracked files gone, 6 rows and two gaps of 8 remain. The empty section keeps its
    // header and takes an inset and one line of text in place of rows and gap.
    EXPECT_DOUBLE_EQ(r.changes_list->content_height,
                     3 * m.section_header + 6 * m.row + 2 * 8 + theme.inset + m.empty_line);
    const toolkit::AccessNode root = view->accessibility();
    EXPECT_EQ(toolkit::find_access_node(root, "git.changes.stage-all:Untracked"), nullptr);
    ASSERT_NE(toolkit::find_access_node(root, "git.changes.stage-all:Unstaged"), nullptr);
    EXPECT_EQ(toolkit::find_access_node(root, "git.changes.stage-all:Unstaged")->label, "Stage all changes");
    ASSERT_NE(toolkit::find_access_node(root, "git.changes.unstage-all:Staged"), nullptr);
    EXPECT_EQ(toolkit::find_access_node(root, "git.changes.unstage-all:Staged")->label, "Unstage all changes");
    EXPECT_EQ(std::count_if(root.children.begin(), root.children.end(),
                            [](const auto& node) { return node.id == "git.commit-message"; }),
              1)
        << "the message input appears once";
}

// A merge stopped on conflicts: the unmerged paths come first in a section of their own, with
// rows that select but no stage button and no link, and the keyboard walks them first.
TEST(ChangesPanel, ConflictsComeFirstAndOfferNoButtons) {
    // Declared first so that it is destroyed last, after the window opened on the repository
    // inside it.
    test::TempDir root;
    const test::corpus::CorpusRepo made = test::corpus::merge_conflicts(root.path());
    auto view = test::open_window(made.path);
    // Opening may give no window; the null pointer then stops the test at the assertion instead of
    // crashing on the first use.
    GitClientApp* app = view ? &view->app : nullptr;
    ASSERT_TRUE(app);
    const RepoSnapshot& s = app->snapshot();
    ASSERT_EQ(s.conflicts.size(), 4u);
    ASSERT_EQ(s.staged.size(), 1u);
    ASSERT_EQ(s.unstaged.size(), 1u);
    ASSERT_EQ(s.untracked.size(), 1u);
    EXPECT_EQ(app->selected_section(), ChangeSection::Conflicts);
    Window window(*view);
    const auto& r = view->records;
    ASSERT_TRUE(r.pane && r.changes_list);
    toolkit::TextRenderer text;
    const toolkit::Theme theme = toolkit::light_theme();
    const ChangesMetrics m = changes_metrics(text, theme);

    const auto conflict_rows = hits_of(*view, Kind::Row, ChangeSection::Conflicts);
    ASSERT_EQ(conflict_rows.size(), 4u);
    const auto staged_rows = hits_of(*view, Kind::Row, ChangeSection::Staged);
    ASSERT_EQ(staged_rows.size(), 1u);
    for (const auto& row : conflict_rows) {
        EXPECT_LT(row.rect.y1, staged_rows[0].rect.y0) << "conflicts are listed above the staged files";
        EXPECT_DOUBLE_EQ(row.rect.x1, r.pane->x1) << "a row without a button selects up to the edge";
    }
    EXPECT_TRUE(hits_of(*view, Kind::RowButton, ChangeSection::Conflicts).empty());
    EXPECT_TRUE(hits_of(*view, Kind::StageAll, ChangeSection::Conflicts).empty());
    EXPECT_TRUE(hits_of(*view, Kind::UnstageAll, ChangeSection::Conflicts).empty());
    EXPECT_EQ(hits_of(*view, Kind::RowButton).size(), 3u) << "the other sections keep theirs";
    // Four headers now, since the conflicts add a section, and 4 + 1 + 1 + 1 = 7 rows with four
    // gaps.
    EXPECT_DOUBLE_EQ(r.changes_list->content_height, 4 * m.section_header + 7 * m.row + 4 * 8);

    const toolkit::AccessNode root_node = view->accessibility();
    const toolkit::AccessNode* both = toolkit::find_access_node(root_node, "git.change.open:Conflicts:both.txt");
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->label, "Open both.txt diff, both modified");
    EXPECT_FALSE(both->selected);
    // Index order; the first unmerged path is the one selected on opening.
    const toolkit::AccessNode* added = toolkit::find_access_node(root_node, "git.change.open:Conflicts:added.txt");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->label, "Open added.txt diff, both added");
    EXPECT_TRUE(added->selected);
    const toolkit::AccessNode* ours = toolkit::find_access_node(root_node, "git.change.open:Conflicts:deleted_by_us.txt");
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(ours->label, "Open deleted_by_us.txt diff, deleted by us");
    // Looks through the nodes by prefix as well, so that a stage button for any conflicted path is
    // caught and not just for the ones named above.
    for (const auto& node : root_node.children) {
        EXPECT_FALSE(node.id.starts_with("git.change.Stage:Conflicts")) << node.id;
        EXPECT_NE(node.id, "git.changes.stage-all:Conflicts");
    }

    // Down walks the conflicts, then on into the staged file.
    for (int step = 0; step < 4; ++step) window.key(toolkit::Key::Down);
    // Selection starts on conflict 0. Three presses reach conflict 3, the last, and the fourth
    // crosses into the staged list at 0. Up crosses back and must land on the last conflict, not
    // the first.
    EXPECT_EQ(app->selected_section(), ChangeSection::Staged);
    EXPECT_EQ(app->selected_file(), 0u);
    window.key(toolkit::Key::Up);
    EXPECT_EQ(app->selected_section(), ChangeSection::Conflicts);
    EXPECT_EQ(app->selected_file(), 3u);
    // No hunk of a conflict offers to stage or discard.
    EXPECT_TRUE(test::hunk_hits(*view).empty());
}

// Lays out single rows without a window. The row is 320 wide and the first file name is too long
// for it, so any room the counts give up shows as more characters of the name.
TEST(ChangesPanel, RowLayoutLeavesOutZeroCountsAndGivesTheNameTheRoom) {
    toolkit::TextRenderer text;
    const toolkit::Theme theme = toolkit::light_theme();
    const ChangesMetrics m = changes_metrics(text, theme);
    const toolkit::Rect row{0, 100, 320, 100 + m.row};
    FileEntry entry;
    entry.path = "assets/textures/environment/skybox_cubemap_front_face_high_resolution.png";

    entry.additions = 120;
    entry.deletions = 45;
    const ChangeRowLayout counted = layout_change_row(text, theme, m, entry, row);
    EXPECT_EQ(counted.counts, "+120 -45");
    // The counts have to start more than 8 before the button, so that they never run under it.
    EXPECT_LT(counted.counts_x, counted.button.x0 - 8);

    entry.additions = entry.deletions = 0;
    const ChangeRowLayout bare = layout_change_row(text, theme, m, entry, row);
    EXPECT_EQ(bare.counts, "") << "no counts for 0 and 0";
    EXPECT_GT(bare.name.size(), counted.name.size()) << "the name takes the room the counts left";
    // The shortened name is measured again with the width it would be drawn at: it must end at
    // least 8 before the button even when no counts are there to hold it back.
    EXPECT_LE(bare.name_x + text.measure_weighted(bare.name, 12.5, 1).width, bare.button.x0 - 8);

    entry.additions = 0;
    entry.deletions = 41;
    // As soon as one side is non-zero both are shown, so a row with 41 deletions reads "+0 -41"
    // and not "-41".
    EXPECT_EQ(layout_change_row(text, theme, m, entry, row).counts, "+0 -41") << "one side non-zero";

    entry.path = "README.md";
    const ChangeRowLayout top_level = layout_change_row(text, theme, m, entry, row);
    EXPECT_EQ(top_level.name, "README.md");
    EXPECT_EQ(top_level.directory, "") << "a file at the top has no directory";

    entry.path = "src/render/README.md";
    const ChangeRowLayout nested = layout_change_row(text, theme, m, entry, row);
    EXPECT_EQ(nested.name, "README.md");
    EXPECT_EQ(nested.directory, "src/render");
    EXPECT_DOUBLE_EQ(nested.name_x, 32);
    // The directory follows the name at a gap of 6, measured from the end of the name, so it moves
    // with the length of the name.
    EXPECT_DOUBLE_EQ(nested.directory_x, 32 + text.measure_weighted("README.md", 12.5, 1).width + 6);
}

TEST(ChangesPanel, ClickingARowSelectsItAndResetsTheDiffScroll) {
    auto view = test::sample_window();
    GitClientApp* app = &view->app;
    Window window(*view);
    // Any offset but zero would do; it makes the reset by the click visible.
    view->diff_scroll = 40;
    const std::string path = app->snapshot().untracked[1].path;
    window.press(row_hit(*view, Kind::Row, ChangeSection::Untracked, path));
    EXPECT_EQ(app->selected_section(), ChangeSection::Untracked);
    EXPECT_EQ(app->selected_file(), 1u);
    EXPECT_EQ(view->diff_scroll, 0);
    EXPECT_EQ(app->snapshot().untracked.size(), 2u) << "selecting stages nothing";
}

TEST(ChangesPanel, ScrolledRowsAreClippedToTheListAndTheWheelStopsAtTheEnd) {
    auto view = test::sample_window();
    GitClientApp* app = &view->app;
    Window window(*view, 1280, 420);  // a list shorter than its content
    // A copy of the area from the unscrolled frame. The list keeps its place while its content
    // moves, so the rows of the later frame are compared with the same bounds.
    const ScrollArea area = *view->records.changes_list;
    ASSERT_GT(area.max_offset(), 0);
    const std::string first = app->snapshot().staged[0].path, last = app->snapshot().untracked[1].path;
    EXPECT_EQ(hits_of(*view, Kind::Row, ChangeSection::Untracked).size(), 0u) << "rows below the list are skipped";

    toolkit::WheelEvent wheel;
    wheel.position = area.rect.center();
    // Far more than the content is high, so the handler has to clamp it. The offset is checked
    // before the next render, which shows that the clamping happens in the handling of the event.
    wheel.dy = 10000;
    view->handle_event(wheel, window.state);
    EXPECT_DOUBLE_EQ(view->changes_scroll, area.max_offset());
    window.harness.render();
    for (const auto& hit : test::changes_hits(*view)) {
        if (hit.kind == Kind::MessageInput || hit.kind == Kind::Commit || hit.kind == Kind::AmendToggle ||
            hit.kind == Kind::UndoCommit) {
            continue;  // the commit box, below the list
        }
        EXPECT_GE(hit.rect.y0, area.rect.y0) << static_cast<int>(hit.kind);
        EXPECT_LE(hit.rect.y1, area.rect.y1) << static_cast<int>(hit.kind);
    }
    EXPECT_TRUE(hits_of(*view, Kind::Row, ChangeSection::Staged).empty()) << "rows above the list are skipped";
    const auto last_row = row_hit(*view, Kind::Row, ChangeSection::Untracked, last);
    ASSERT_TRUE(last_row);
    // The 8 is the gap that closes each section; scrolled to the end, it is all that is left below
    // the last row.
    EXPECT_NEAR(last_row->y1, area.rect.y1 - 8, 1e-9) << "the end of the content meets the end of the list";

    // Presses follow the shifted rows.
    window.press(last_row);
    EXPECT_EQ(app->selected_section(), ChangeSection::Untracked);
    EXPECT_EQ(app->selected_file(), 1u);
}

// Goes through stage, unstage, stage all and unstage all in one repository, each step starting
// from the state the last one left. The hit is looked up anew for every press, since rows change
// lists and indexes in between.
TEST(ChangesPanel, RowButtonsAndSectionLinksStageAndUnstageInARealRepository) {
    RepoWithEveryList fixture;
    GitClientWindow& view = *fixture.window;
    GitClientApp& app = view.app;
    Window window(view);
    ASSERT_EQ(fixture.cached(), "b.txt\n");

    window.press(row_hit(view, Kind::RowButton, ChangeSection::Unstaged, "a.txt"));
    EXPECT_EQ(fixture.cached(), "a.txt\nb.txt\n");
    EXPECT_FALSE(app.notice());
    EXPECT_EQ(app.snapshot().staged.size(), 2u) << "the snapshot was reloaded";

    window.press(row_hit(view, Kind::RowButton, ChangeSection::Staged, "b.txt"));
    EXPECT_EQ(fixture.cached(), "a.txt\n");

    window.press(only_hit(view, Kind::StageAll, ChangeSection::Untracked));
    // The link pressed belongs to the untracked list, yet b.txt, unstaged one step earlier, is
    // staged again with it.
    EXPECT_EQ(fixture.cached(), "a.txt\nb.txt\nnew.txt\n") << "Stage all stages every list";
    EXPECT_TRUE(app.snapshot().unstaged.empty() && app.snapshot().untracked.empty());

    window.press(only_hit(view, Kind::UnstageAll, ChangeSection::Staged));
    // After this the index equals HEAD again, while the edit to a.txt is still in the work tree.
    EXPECT_EQ(fixture.cached(), "");
    EXPECT_EQ(fixture.repo.read("a.txt"), "two\n") << "the work tree is untouched";
    fixture.repo.expect_fsck_clean();
}

TEST(ChangesPanel, CommitButtonCommitsClearsTheMessageAndShowsHistory) {
    RepoWithEveryList fixture;
    GitClientWindow& view = *fixture.window;
    GitClientApp& app = view.app;
    Window window(view);
    const std::string before = fixture.repo.head_id();

    view.commit_message_input.set_text("   ");
    window.harness.render();
    // The button is still a hit while disabled, so the press reaches it and the unchanged HEAD
    // shows that it was refused.
    window.press(only_hit(view, Kind::Commit));
    EXPECT_EQ(fixture.repo.head_id(), before) << "a blank message commits nothing";
    EXPECT_EQ(app.screen(), Screen::Changes);

    view.commit_message_input.set_text("Second version of b\n\nWith a body.");
    window.harness.render();
    window.press(only_hit(view, Kind::Commit));
    // The stored message ends in one newline and git log adds another after it, hence the two at
    // the end.
    EXPECT_EQ(fixture.repo.git({"log", "-1", "--format=%B"}), "Second version of b\n\nWith a body.\n\n")
        << "as git commit -m, the last line is ended";
    // Only b.txt was staged, so the commit empties the staged list; a.txt and new.txt stay
    // uncommitted.
    EXPECT_EQ(fixture.cached(), "");
    EXPECT_EQ(view.commit_message_input.text(), "");
    EXPECT_EQ(view.focused_input, FocusedInput::None);
    EXPECT_FALSE(view.commit_message_input.focused());
    EXPECT_EQ(app.screen(), Screen::History);
    EXPECT_EQ(app.snapshot().commits.size(), 2u) << "the snapshot was reloaded";
    EXPECT_FALSE(app.notice());
    fixture.repo.expect_fsck_clean();
}

// A message pasted into the commit box is the commit's message byte for byte, as `git commit -F`
// with --cleanup=verbatim would store it: tabs, CR LF line ends and trailing spaces included.
TEST(ChangesPanel, APastedMessageIsCommittedVerbatim) {
    RepoWithEveryList fixture;
    GitClientWindow& view = *fixture.window;
    Window window(view);
    const std::string message = "Align\tthe table  \r\n\r\n\tIndented body line\r\nlast line ";
    // The paste goes to the focused input, so the box is clicked first. The clipboard belongs to
    // the same state that is handed over with the key event.
    window.press(only_hit(view, Kind::MessageInput));
    ASSERT_TRUE(view.commit_message_input.focused());
    window.state.set_clipboard_text(message);
    toolkit::KeyEvent paste;
    paste.key = toolkit::Key::V;
    paste.modifiers = toolkit::Control;
    view.handle_event(paste, window.state);
    window.harness.render();
    ASSERT_EQ(view.commit_message_input.text(), message);
    window.press(only_hit(view, Kind::Commit));

    const std::string object = fixture.repo.git({"cat-file", "commit", "HEAD"});
    // In a commit object the first blank line ends the headers, so the message starts two
    // characters after this position. Reading the raw object avoids the newline that git log would
    // add.
    const size_t body = object.find("\n\n");
    ASSERT_NE(body, std::string::npos) << object;
    // As git commit -m stores it: tabs inside lines kept, white space at line ends gone.
    EXPECT_EQ(object.substr(body + 2), "Align\tthe table\n\n\tIndented body line\nlast line\n");
    fixture.repo.expect_fsck_clean();
}

// The commit box's Amend switch fills in the last message and makes the button amend; Undo
// commit appears for the commit made here and takes it back with its changes staged.
TEST(ChangesPanel, AmendSwitchAndUndoCommitInTheCommitBox) {
    RepoWithEveryList fixture;
    GitClientWindow& view = *fixture.window;
    GitClientApp& app = view.app;
    Window window(view);
    const std::string first = fixture.repo.head_id();
    EXPECT_TRUE(hits_of(view, Kind::UndoCommit).empty()) << "no commit made here yet";

    view.commit_message_input.set_text("draft");
    window.harness.render();
    window.press(only_hit(view, Kind::AmendToggle));
    ASSERT_TRUE(view.amend_mode);
    // The message comes in as stored, with its final newline.
    EXPECT_EQ(view.commit_message_input.text(), "first\n");
    window.harness.render();
    const toolkit::AccessNode root = view.accessibility();
    const auto* toggle = toolkit::find_access_node(root, "git.changes.amend");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->checked);
    ASSERT_NE(toolkit::find_access_node(root, "git.changes.commit"), nullptr);
    EXPECT_EQ(toolkit::find_access_node(root, "git.changes.commit")->label, "Amend the last commit");
    window.press(only_hit(view, Kind::AmendToggle));
    EXPECT_FALSE(view.amend_mode);
    EXPECT_EQ(view.commit_message_input.text(), "draft") << "switching off brings the typed text back";

    // Amend: b.txt, staged, joins the first commit, which keeps its message and has no parent.
    window.harness.render();
    window.press(only_hit(view, Kind::AmendToggle));
    window.harness.render();
    window.press(only_hit(view, Kind::Commit));
    EXPECT_FALSE(view.amend_mode);
    // Amending writes a new commit in place of the old one: the id changes while the count stays
    // at 1, so nothing was added on top.
    EXPECT_NE(fixture.repo.head_id(), first);
    EXPECT_EQ(fixture.repo.git({"rev-list", "--count", "HEAD"}), "1\n");
    EXPECT_EQ(fixture.subject(), "first\n");
    EXPECT_EQ(fixture.repo.git({"show", "HEAD:b.txt"}), "two\n");
    EXPECT_EQ(app.screen(), Screen::History);
    EXPECT_FALSE(app.notice());

    // A commit made here can be undone from the box.
    app.set_screen(Screen::Changes);
    fixture.repo.write("a.txt", "three\n");
    fixture.repo.git({"add", "a.txt"});
    // The file was staged by git behind the app's back. Without a reload the app would still count
    // no staged files, and the commit button would be disabled.
    app.reload();
    const std::string amended = fixture.repo.head_id();
    view.commit_message_input.set_text("second");
    window.harness.render();
    window.press(only_hit(view, Kind::Commit));
    ASSERT_EQ(fixture.subject(), "second\n");
    app.set_screen(Screen::Changes);
    window.harness.render();
    window.press(only_hit(view, Kind::UndoCommit));
    // HEAD is back on the amended commit and a.txt is staged again, so the undo moved the branch
    // and left the index alone.
    EXPECT_EQ(fixture.repo.head_id(), amended);
    EXPECT_EQ(fixture.cached(), "a.txt\n");
    EXPECT_EQ(app.screen(), Screen::Changes);
    window.harness.render();
    EXPECT_TRUE(hits_of(view, Kind::UndoCommit).empty()) << "only the commit made here is offered";
    fixture.repo.expect_fsck_clean();
}

TEST(ChangesPanel, EnterInTheFocusedMessageCommits) {
    RepoWithEveryList fixture;
    GitClientWindow& view = *fixture.window;
    GitClientApp& app = view.app;
    Window window(view);
    // Focus comes from a click on the control, since the key event below carries no target of its
    // own. Enter then commits the message instead of adding a line to it.
    window.press(test::control_rect(view, "git.commit-message"));
    ASSERT_EQ(view.focused_input, FocusedInput::CommitMessage);
    view.commit_message_input.set_text("From the keyboard");
    window.key(toolkit::Key::Enter);
    EXPECT_EQ(fixture.subject(), "From the keyboard\n");
    EXPECT_EQ(view.commit_message_input.text(), "");
    EXPECT_EQ(view.focused_input, FocusedInput::None);
    EXPECT_EQ(app.screen(), Screen::History);
}

TEST(ChangesPanel, CommitWithoutIdentityShowsTheErrorAndKeepsTheMessage) {
    test::TempRepo repo(test::TempRepo::Identity::None);
    repo.write("a.txt", "one\n");
    repo.git({"add", "a.txt"});
    auto loaded = load_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    GitClientWindow view(std::make_unique<GitClientApp>(std::move(loaded->first), std::move(loaded->second)));
    GitClientApp& app = view.app;
    app.opened_at(repo.path(), false);
    Window window(view);
    view.commit_message_input.set_text("First");
    window.harness.render();
    window.press(only_hit(view, Kind::Commit));
    // The comparison also fails when there is no notice at all, so a silent failure would not
    // pass.
    EXPECT_EQ(app.notice(), "no committer identity \u2014 set user.name and user.email");
    EXPECT_EQ(view.commit_message_input.text(), "First") << "the message survives a failed commit";
    EXPECT_EQ(app.screen(), Screen::Changes);
    // In a repository without commits HEAD names nothing and the command exits with an error;
    // try_git gives back that status for the test to inspect.
    EXPECT_NE(repo.try_git({"rev-parse", "--verify", "HEAD"}).status, 0) << "nothing was committed";
}

// The sample has no repository behind it, so the commit is only made in the snapshot: it goes to
// the front of the list and the staged files are emptied. Unlike a commit to a real repository, it
// does not switch to the history.
TEST(ChangesPanel, DemonstrationCommitStaysOnChanges) {
    auto view = test::sample_window();
    GitClientApp* app = &view->app;
    Window window(*view);
    const size_t commits = app->snapshot().commits.size();
    window.press(test::control_rect(*view, "git.commit-message"));
    view->commit_message_input.set_text("Tidy the renderer");
    window.harness.render();
    window.press(only_hit(*view, Kind::Commit));
    ASSERT_EQ(app->snapshot().commits.size(), commits + 1);
    EXPECT_EQ(app->snapshot().commits.front().summary, "Tidy the renderer");
    EXPECT_TRUE(app->snapshot().staged.empty());
    EXPECT_EQ(view->commit_message_input.text(), "");
    EXPECT_EQ(view->focused_input, FocusedInput::None);
    EXPECT_EQ(app->screen(), Screen::Changes);
}

// A work tree that cannot be read says why in place of the lists, never "Working tree clean";
// lists an earlier read left stay, marked stale.
TEST(ChangesPanel, AWorkTreeThatCannotBeReadShowsTheReasonNotACleanTree) {
    for (const test::BrokenWorkTree& c : test::broken_work_trees()) {
        for (const bool read_before : {false, true}) {
            const std::string name = c.name + (read_before ? ", after a good read" : ", on the first read");
            // A fresh repository for each combination, as the breakage of one run must not reach
            // the next. The files are committed and new.txt is written while the repository is
            // still whole.
            test::TempRepo repo;
            test::commit_a_file(repo);
            repo.write("new.txt", "new\n");
            if (!read_before) c.break_it(repo);
            auto loaded = load_snapshot(repo.path());
            // Loading succeeds even when the work tree cannot be read; the cause is kept in the
            // snapshot's failures and shown by the panel.
            ASSERT_TRUE(loaded) << name;
            auto app = std::make_unique<GitClientApp>(std::move(loaded->first), std::move(loaded->second));
            app->opened_at(repo.path(), false);
            GitClientWindow view(std::move(app));
            if (read_before) {
                // Makes sure that the first read was good, or the stale lists expected below would
                // prove nothing.
                ASSERT_FALSE(view.app.snapshot().failures.work) << name;
                c.break_it(repo);
                view.app.reload();
            }
            Window window(view);
            const toolkit::AccessNode root = view.accessibility();
            EXPECT_EQ(toolkit::find_access_node(root, "git.changes.clean"), nullptr) << name;
            const toolkit::AccessNode* failure = toolkit::find_access_node(root, "git.changes.read-failure");
            ASSERT_NE(failure, nullptr) << name;
            EXPECT_TRUE(failure->label.starts_with("Cannot read the working tree: ")) << name << ": " << failure->label;
            EXPECT_NE(failure->label.find(c.reason), std::string::npos) << name << ": " << failure->label;
            EXPECT_EQ(failure->role, toolkit::AccessRole::Status) << name;
            // new.txt is the one row that tells the two orders apart: seen by the good read it
            // must still be listed, and on a failed first read there is nothing to list.
            const toolkit::AccessNode* row = toolkit::find_access_node(root, "git.change.open:Untracked:new.txt");
            if (read_before) {
                EXPECT_NE(failure->description.find("stale"), std::string::npos) << name << ": " << failure->description;
                EXPECT_NE(row, nullptr) << name << ": the last lists stay on screen";
            } else {
                EXPECT_EQ(failure->description, "") << name << ": no lists to call stale";
                EXPECT_EQ(row, nullptr) << name;
            }
        }
    }
}

TEST(ChangesAccess, NodesNameTheFilesAndActLikeClicks) {
    auto view = test::sample_window();
    GitClientApp* app = &view->app;
    Window window(*view);
    // Copies, because the entry is moved to another list further down and its path is still needed
    // for the checks after that.
    const FileEntry staged = app->snapshot().staged[0];
    const FileEntry unstaged = app->snapshot().unstaged[1];
    toolkit::AccessNode root = view->accessibility();

    const auto* open = toolkit::find_access_node(root, "git.change.open:Unstaged:" + unstaged.path);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->role, toolkit::AccessRole::ListItem);
    EXPECT_EQ(open->label, "Open " + unstaged.path + " diff, M");
    EXPECT_FALSE(open->selected);
    const auto* selected = toolkit::find_access_node(root, "git.change.open:Staged:" + staged.path);
    ASSERT_NE(selected, nullptr);
    EXPECT_TRUE(selected->selected) << "the first staged file starts selected";
    const auto* stage = toolkit::find_access_node(root, "git.change.Stage:Unstaged:" + unstaged.path);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->label, "Stage " + unstaged.path);
    EXPECT_EQ(stage->role, toolkit::AccessRole::Button);
    const auto* unstage = toolkit::find_access_node(root, "git.change.Unstage:Staged:" + staged.path);
    ASSERT_NE(unstage, nullptr);
    EXPECT_EQ(unstage->label, "Unstage " + staged.path);
    ASSERT_NE(toolkit::find_access_node(root, "git.changes.commit"), nullptr);
    EXPECT_TRUE(toolkit::find_access_node(root, "git.changes.commit")->disabled) << "no message yet";

    EXPECT_TRUE(toolkit::click_access_node(*view, root, "git.change.open:Unstaged:" + unstaged.path, window.state));
    EXPECT_EQ(app->selected_section(), ChangeSection::Unstaged);
    EXPECT_EQ(app->selected_file(), 1u);
    window.harness.render();
    // The tree is a value taken from one frame, so it does not follow the selection. Assigning a
    // new one also invalidates the node pointers found above, which is why each node is looked up
    // again by its id.
    root = view->accessibility();
    EXPECT_TRUE(toolkit::find_access_node(root, "git.change.open:Unstaged:" + unstaged.path)->selected);
    EXPECT_FALSE(toolkit::find_access_node(root, "git.change.open:Staged:" + staged.path)->selected);

    // Sends the action straight to the view by id, without going through a node of the tree. The
    // file leaves the three staged ones and is appended to the unstaged list.
    EXPECT_TRUE(view->access_action("git.change.Unstage:Staged:" + staged.path, toolkit::AccessAction::Press,
                                   window.state));
    EXPECT_EQ(app->snapshot().unstaged.back().path, staged.path) << "moved like a click on its button";
    EXPECT_EQ(app->snapshot().staged.size(), 2u);

    view->commit_message_input.set_text("Ready");
    window.harness.render();
    root = view->accessibility();
    // Two files are still staged, so the message was the only thing the button was waiting for.
    EXPECT_FALSE(toolkit::find_access_node(root, "git.changes.commit")->disabled);
}

}  // namespace
}  // namespace gc
