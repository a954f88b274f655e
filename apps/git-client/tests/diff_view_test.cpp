/*
 * Checks a git client's diff view, from single text measurements up to whole windows that change
 * real repositories. The repository tests build a work tree with known changes, open a window on
 * it, render a frame, then press at positions read from that frame's records and compare the index
 * and the work tree with expected contents. Other tests put a hand-written patch into the sample
 * data and look at scroll ranges, access nodes or pixels. Hit rectangles and rows come from a
 * rendered frame, so a frame must be drawn before they are read, and again after any event that
 * changes the layout. Tests that change a repository build a fresh one for each case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "screens/diff_view.hpp"
#include "sample/sample.hpp"
#include "app_fixtures.hpp"
#include "test_support.hpp"
#include "window_controls.hpp"
#include "toolkit/access_actions.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"
#include "toolkit_fixtures.hpp"

namespace gc {
namespace {

using test::HunkHit;
using test::LineHit;
using toolkit::Point;

// A press alone stands for a click in these tests: no release follows it, so the view has to act
// on the press itself. Modifiers are left at their default; press_with() sets them for
// Shift-clicks.
toolkit::PointerEvent press_at(Point p) {
    return toolkit::PointerEvent{toolkit::PointerKind::Press, p, toolkit::PointerButton::Left};
}

toolkit::PointerEvent move_to(Point p) { return toolkit::PointerEvent{toolkit::PointerKind::Move, p}; }

// Measures with the size and style the tests expect ellipsize() and the diff rows to use. If the
// code font size changes in the view, 12.5 has to change here too, or the exact-fit limits and the
// pixel columns computed from this width no longer match.
double code_width(toolkit::TextRenderer& text, std::string_view s) {
    return text.measure_styled(s, 12.5, toolkit::TextStyle{.monospace = true}).width;
}

// Limits are built from measured widths instead of fixed pixel counts, so the cases hold for
// whatever monospace font is loaded. The exact-fit rows also pin the comparison as inclusive: a
// text as wide as its limit is kept whole.
TEST(Ellipsize, FollowsTheEllipsisRule) {
    toolkit::TextRenderer text;
    // Width of the ellipsis alone, the boundary between the two "abcdef" cases below. A positive
    // limit just under it still gives the ellipsis, while a limit of zero or less gives an empty
    // string.
    const double dots = code_width(text, "\u2026");
    struct Case {
        std::string input;
        double limit;
        std::string expected;
    };
    const Case cases[] = {
        {"", 100, ""},
        {"abc", 0, ""},
        {"abc", -5, ""},
        {"abc", code_width(text, "abc"), "abc"},                       // fits exactly
        {"abcdef", dots - 0.01, "\u2026"},                             // not even the ellipsis fits
        {"abcdef", dots, "\u2026"},                                    // only the ellipsis fits
        {"abcdef", code_width(text, "abc\u2026"), "abc\u2026"},
        {"ab  cdef", code_width(text, "ab  \u2026"), "ab\u2026"},      // no blank before the ellipsis
        {"@@ -1,2 +1,3 @@ fn main()", code_width(text, "@@ -1,2 +1,3 @@ fn\u2026"), "@@ -1,2 +1,3 @@ fn\u2026"},
    };
    // The limit is part of the failure message because "abc" and "abcdef" each appear with several
    // limits, and the input alone would not tell which case failed.
    for (const auto& c : cases) EXPECT_EQ(ellipsize(text, c.input, c.limit), c.expected) << c.input << " @ " << c.limit;
}

// Guards both sides of the cut on a line of 100,000 characters: the result may not exceed 300, and
// it must come within two character widths of 300, so an implementation that cuts far too early
// fails as well.
TEST(Ellipsize, HugeLineIsCutToTheLimit) {
    toolkit::TextRenderer text;
    const std::string huge(100'000, 'x');
    const std::string shown = ellipsize(text, huge, 300);
    ASSERT_TRUE(shown.ends_with("\u2026"));
    EXPECT_LE(code_width(text, shown), 300);
    EXPECT_GT(code_width(text, shown), 300 - 2 * code_width(text, "x"));
}

// The number columns are sized by the largest line number in the diff, with a floor of two digits:
// 7 and 99 both reserve 2, and 12345 reserves 5.
TEST(DiffMetrics, GutterReservesAtLeastTwoDigits) {
    toolkit::TextRenderer text;
    const toolkit::Theme theme = toolkit::light_theme();
    struct Case {
        uint32_t largest;
        int digits;
    };
    for (const Case c : {Case{7, 2}, Case{99, 2}, Case{12345, 5}}) {
        FileDiff diff;
        // Three lines are enough: a hunk header, a line numbered 1 on both sides, and an addition
        // that carries the largest number. That number is present on the new side only, yet both
        // columns are expected to be wide enough for it.
        diff.lines.resize(3);
        diff.lines[0].kind = DiffLineKind::HunkHeader;
        diff.lines[2].kind = DiffLineKind::Addition;
        diff.lines[1].old_line = diff.lines[1].new_line = 1;
        diff.lines[2].new_line = c.largest;
        const DiffMetrics m = diff_metrics(text, theme, diff);
        EXPECT_EQ(m.digits, c.digits) << c.largest;
        // Expected column width for the reserved digits, measured on zeros because the digits of a
        // monospace font share one width.
        const double W = code_width(text, std::string(size_t(c.digits), '0'));
        const double Q = theme.inset;
        // Each column is its digits plus an inset on both sides, but at least 40 for the old side
        // and 44 for the new. The edges add up from the left: when both minimums apply, old_edge
        // is 40 and new_edge is 84, so the gutter is 84 + 3 * Q, or 96 if Q is below 4.
        EXPECT_DOUBLE_EQ(m.old_edge, std::max(W + 2 * Q, 40.0)) << c.largest;
        EXPECT_DOUBLE_EQ(m.new_edge, m.old_edge + std::max(W + 2 * Q, 44.0)) << c.largest;
        EXPECT_DOUBLE_EQ(m.gutter, std::max(3 * Q + m.new_edge, 96.0)) << c.largest;
        EXPECT_GE(m.line_pitch, 18) << c.largest;
    }
}

// A committed file of 30 lines changed at line 2 and at line 28: two hunks, unstaged.
struct TwoHunkRepo {
    // Owns the repository on disk. Tests declare the fixture before the window opened on its path,
    // so the window is destroyed first.
    test::TempRepo repo;
    // The order makes the change unstaged: the plain file is committed first, and the second write
    // touches the work tree only. Tests that need it staged run `git add` themselves.
    TwoHunkRepo() {
        repo.write("f.txt", numbered(-1, -1));
        repo.commit_all("base");
        repo.write("f.txt", numbered(2, 28));
    }
    static std::string numbered(int first_changed, int second_changed) {
        std::string text;
        for (int i = 1; i <= 30; ++i) {
            text += i == first_changed    ? "first change\n"
                    : i == second_changed ? "second change\n"
                                          : fmt::format("line {}\n", i);
        }
        return text;
    }
};

// The index holds the second hunk's change and the work tree still has the first one unstaged.
void expect_only_second_hunk_staged(const TwoHunkRepo& fixture) {
    // The text that must be there is searched with its "+", so it has to be an added line. The
    // text that must be absent is searched without it, which also rules it out as a context or
    // removed line.
    const std::string cached = fixture.repo.git({"diff", "--cached"});
    EXPECT_NE(cached.find("+second change"), std::string::npos) << cached;
    EXPECT_EQ(cached.find("first change"), std::string::npos) << cached;
    const std::string unstaged = fixture.repo.git({"diff"});
    EXPECT_NE(unstaged.find("+first change"), std::string::npos) << unstaged;
    EXPECT_EQ(unstaged.find("second change"), std::string::npos) << unstaged;
}

// The index holds the first change only; the work tree keeps both.
void expect_only_first_change_staged(const TwoHunkRepo& fixture) {
    // `git show :f.txt` prints the file as the index holds it. Comparing the whole content catches
    // a misplaced or duplicated line that a search in the diff output would let through.
    EXPECT_EQ(fixture.repo.git({"show", ":f.txt"}), TwoHunkRepo::numbered(2, -1));
    EXPECT_EQ(fixture.repo.read("f.txt"), TwoHunkRepo::numbered(2, 28));
}

using test::open_app;

// Picks the first entry, so the section needs at least one. In the repository tests f.txt is the
// only changed file of its section.
void select(GitClientApp& app, ChangeSection section) {
    app.select_file(section, 0);
}

// The two-hunk repository opened with its first file of `section` selected.
std::unique_ptr<GitClientWindow> open_selected(const TwoHunkRepo& fixture, ChangeSection section) {
    // The result may be null when the window could not be opened. It is passed on as it is, so
    // each caller has to assert on it before using the view.
    auto view = test::open_window(fixture.repo.path());
    if (view) select(view->app, section);
    return view;
}

// Keeps the order in which the frame recorded the hits, so with both headers in view index 0 is
// the upper hunk. The hits are copies: a vector taken before a press still describes the old frame
// and has to be fetched again to see new widths or positions. Kind::Stage also covers the button
// of a staged file, where it unstages.
std::vector<HunkHit> hits_of(const GitClientWindow& view, HunkHit::Kind kind) {
    std::vector<HunkHit> out;
    for (const HunkHit& hit : test::hunk_hits(view)) {
        if (hit.kind == kind) out.push_back(hit);
    }
    return out;
}

// Ties a view to the UI state and the frame harness that draws it in the light theme. `state` is
// declared before `harness` because the harness is constructed from it and members are initialised
// in declaration order. The view is only referenced, so it must outlive this object. The
// constructor draws one frame, which fills the records the tests read; view settings that should
// affect that first frame have to be changed before it.
struct Window {
    toolkit::UiState state;
    GitClientWindow& view;
    toolkit::FrameHarness harness;
    explicit Window(GitClientWindow& a, double width = 1280, double height = 800)
        : view(a), harness(state, a, width, height, toolkit::ThemeKind::Light) {
        harness.render();
    }
    // Renders after the event so that hits, rows and labels read next belong to the state the
    // press produced. Tests that call handle_event() directly have to render themselves when they
    // need new records.
    void press(Point p) {
        view.handle_event(press_at(p), state);
        harness.render();
    }
    void send(const toolkit::KeyEvent& event) {
        view.handle_event(event, state);
        harness.render();
    }
};

// Runs once for each layout with a new repository each time, since staging changes the index and
// would leave the second round with a single unstaged hunk.
TEST(DiffViewRepository, StageButtonStagesExactlyItsHunk) {
    for (const bool split : {false, true}) {
        TwoHunkRepo fixture;
        auto view = open_selected(fixture, ChangeSection::Unstaged);
        ASSERT_TRUE(view);
        // Set before the Window is built, so the first frame, whose hits are read below, already
        // has the layout under test.
        test::change_view(view->app, [&](ViewSettings& view_settings) { view_settings.split_layout = split; });
        Window window(*view);
        const auto stage = hits_of(*view, HunkHit::Kind::Stage);
        ASSERT_EQ(stage.size(), 2u) << (split ? "split" : "unified");
        EXPECT_EQ(stage[0].hunk, 0u);
        EXPECT_EQ(stage[1].hunk, 1u);
        EXPECT_LT(stage[0].rect.y1, stage[1].rect.y0);
        EXPECT_EQ(hits_of(*view, HunkHit::Kind::Discard).size(), 2u) << (split ? "split" : "unified");

        // The second hunk is pressed on purpose: a button that staged the first hunk, or the whole
        // file, would fail the check of the index below.
        window.press(stage[1].rect.center());
        EXPECT_EQ(view->app.notice(), std::nullopt);
        expect_only_second_hunk_staged(fixture);
    }
}

// The access tree names hunk buttons "git.hunk:<index>:<action>" with indexes from 0. Activating
// such a node must have the same effect on the index as pressing the drawn button.
TEST(DiffViewRepository, AccessibleToggleActsLikeTheClick) {
    TwoHunkRepo fixture;
    auto view = open_selected(fixture, ChangeSection::Unstaged);
    ASSERT_TRUE(view);
    Window window(*view);
    const toolkit::AccessNode root = view->accessibility();
    const toolkit::AccessNode* toggle = toolkit::find_access_node(root, "git.hunk:1:Toggle");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->label, "Stage hunk");
    ASSERT_NE(toolkit::find_access_node(root, "git.hunk:0:Discard"), nullptr);
    EXPECT_EQ(toolkit::find_access_node(root, "git.hunk:0:Discard")->label, "Discard hunk");
    // Two hunks give indexes 0 and 1, so a node for index 2 would mean that buttons are offered
    // for something that is not a hunk.
    EXPECT_EQ(toolkit::find_access_node(root, "git.hunk:2:Toggle"), nullptr);

    EXPECT_TRUE(toolkit::click_access_node(*view, root, "git.hunk:1:Toggle", window.state));
    expect_only_second_hunk_staged(fixture);
}

// Walks the two-press confirmation through its states: nothing armed, hunk 0 armed, hunk 1 armed,
// disarmed by a click elsewhere, armed again, and finally discarded. The file is compared along
// the way to prove that arming alone changes nothing on disk.
TEST(DiffViewRepository, DiscardArmsMovesDisarmsAndDiscardsOneHunk) {
    TwoHunkRepo fixture;
    auto view = open_selected(fixture, ChangeSection::Unstaged);
    ASSERT_TRUE(view);
    Window window(*view);
    const PendingConfirmation none{};
    const auto row = [](size_t hunk) { return PendingConfirmation{PendingConfirmation::Kind::Row, hunk}; };
    auto discard = hits_of(*view, HunkHit::Kind::Discard);
    ASSERT_EQ(discard.size(), 2u);
    // Width of the button with its normal label. The armed label is longer, so comparing widths
    // shows which button is armed without reading any text.
    const double resting_width = discard[0].rect.width();

    window.press(discard[0].rect.center());
    EXPECT_EQ(view->app.pending_confirmation(), row(0));
    // Fetched again because the press redrew the frame; the earlier vector still holds the resting
    // rectangles.
    discard = hits_of(*view, HunkHit::Kind::Discard);
    EXPECT_GT(discard[0].rect.width(), resting_width) << "armed label is \"Discard?\"";
    EXPECT_DOUBLE_EQ(discard[1].rect.width(), resting_width);

    // Hunk 0 is still armed at this point. A press on a different Discard must count as a first
    // press for hunk 1, not as the confirmation of hunk 0.
    window.press(discard[1].rect.center());
    EXPECT_EQ(view->app.pending_confirmation(), row(1)) << "another hunk's Discard moves the arming";
    discard = hits_of(*view, HunkHit::Kind::Discard);
    EXPECT_DOUBLE_EQ(discard[0].rect.width(), resting_width);

    const toolkit::Rect area = view->records.diff_view->rect;
    // A point near the bottom left of the diff, away from the hunk buttons, so the press can only
    // clear the arming.
    window.press({area.x0 + 200, area.y1 - 20});
    EXPECT_EQ(view->app.pending_confirmation(), none) << "a click elsewhere disarms";
    EXPECT_EQ(fixture.repo.read("f.txt"), TwoHunkRepo::numbered(2, 28));

    // This rectangle was recorded while hunk 1 was armed. Its centre also falls on the narrower
    // resting button, so the same point serves for both the arming and the confirming press.
    window.press(discard[1].rect.center());
    EXPECT_EQ(view->app.pending_confirmation(), row(1));
    EXPECT_EQ(fixture.repo.read("f.txt"), TwoHunkRepo::numbered(2, 28)) << "one click never discards";
    window.press(discard[1].rect.center());
    EXPECT_EQ(view->app.notice(), std::nullopt);
    EXPECT_EQ(view->app.pending_confirmation(), none);
    EXPECT_EQ(fixture.repo.read("f.txt"), TwoHunkRepo::numbered(2, -1));
    EXPECT_EQ(fixture.repo.git({"diff", "--cached"}), "");
}

TEST(DiffViewRepository, StagedFileOffersUnstageAndNoDiscard) {
    TwoHunkRepo fixture;
    // Staging the whole file moves both hunks into the index and leaves nothing unstaged, so the
    // file is opened from the Staged section.
    fixture.repo.git({"add", "f.txt"});
    auto view = open_selected(fixture, ChangeSection::Staged);
    ASSERT_TRUE(view);
    Window window(*view);
    EXPECT_EQ(hits_of(*view, HunkHit::Kind::Discard).size(), 0u);
    // The same hit kind is used in both sections, and the section decides what it does. The label
    // in the access tree is what tells "Unstage hunk" from "Stage hunk".
    const auto stage = hits_of(*view, HunkHit::Kind::Stage);
    ASSERT_EQ(stage.size(), 2u);
    const toolkit::AccessNode root = view->accessibility();
    ASSERT_NE(toolkit::find_access_node(root, "git.hunk:0:Toggle"), nullptr);
    EXPECT_EQ(toolkit::find_access_node(root, "git.hunk:0:Toggle")->label, "Unstage hunk");
    EXPECT_EQ(toolkit::find_access_node(root, "git.hunk:0:Discard"), nullptr);

    // Unstaging hunk 0 must take the first change out of the index, keep the second one there, and
    // leave the file on disk with both.
    window.press(stage[0].rect.center());
    const std::string cached = fixture.repo.git({"diff", "--cached"});
    EXPECT_EQ(cached.find("first change"), std::string::npos) << cached;
    EXPECT_NE(cached.find("+second change"), std::string::npos) << cached;
    EXPECT_EQ(fixture.repo.read("f.txt"), TwoHunkRepo::numbered(2, 28)) << "the work tree is untouched";
}

// The moves are sent without rendering in between, so all three are resolved against the button
// positions of the first frame.
TEST(DiffViewRepository, HoveredHunkFollowsThePointer) {
    TwoHunkRepo fixture;
    auto view = open_selected(fixture, ChangeSection::Unstaged);
    ASSERT_TRUE(view);
    Window window(*view);
    const auto stage = hits_of(*view, HunkHit::Kind::Stage);
    const auto discard = hits_of(*view, HunkHit::Kind::Discard);
    ASSERT_EQ(stage.size(), 2u);
    ASSERT_EQ(discard.size(), 2u);
    view->handle_event(move_to(stage[1].rect.center()), window.state);
    EXPECT_EQ(view->hovered_hunk, std::optional<size_t>(1));
    view->handle_event(move_to(discard[0].rect.center()), window.state);
    EXPECT_EQ(view->hovered_hunk, std::optional<size_t>(0));
    // Still in the header row of hunk 0, but 30 to the left of its Discard button. The expected
    // result is no hovered hunk, so hovering goes by the buttons and not by the whole row.
    view->handle_event(move_to({discard[0].rect.x0 - 30, discard[0].rect.center().y}), window.state);
    EXPECT_EQ(view->hovered_hunk, std::nullopt);
}

// A demonstration view whose selected file shows `diff` instead.
std::unique_ptr<GitClientWindow> app_showing(FileDiff diff) {
    // The sample data needs no repository on disk, which lets these tests show any patch text they
    // like.
    auto [snapshot, diffs] = build_sample_snapshot();
    auto view = std::make_unique<GitClientWindow>(std::make_unique<GitClientApp>(std::move(snapshot), std::move(diffs)));
    select(view->app, ChangeSection::Unstaged);
    // The app looks a diff up by path and source, so the given diff takes over the path of the
    // selected entry. An entry has to be selected before this line, as the pointer is used
    // unchecked.
    diff.path = view->app.selected_entry()->path;
    // The lambda's `diffs` is the app's own map; the outer one was already handed to the app.
    // Building the key from diff.path next to std::move(diff) works because the move happens
    // inside the assignment, after the key has been evaluated.
    view->app.change_demonstration(
        [&](RepoSnapshot&, DiffMap& diffs) { diffs[{diff.path, DiffSource::WorkTree}] = std::move(diff); });
    return view;
}

FileDiff numbered_additions(size_t count, std::string_view extra_line = {}) {
    // The patch is one header line, a hunk of additions and a short second hunk, which puts a hunk
    // header near the very end. For a count of 200 that makes 1 + 1 + 200 + 1 + 2 = 205 lines.
    std::string patch = fmt::format("diff --git a/big.txt b/big.txt\n@@ -0,0 +1,{} @@\n", count);
    for (size_t i = 0; i < count; ++i) {
        patch += fmt::format("+addition {}\n", i);
        // The extra line follows the second addition, so it lies below the first hunk's header and
        // above the second's. With a count below 2 it would not be added at all.
        if (i == 1 && !extra_line.empty()) patch += fmt::format("+{}\n", extra_line);
    }
    patch += "@@ -50,1 +50,1 @@ tail\n-old\n+new\n";
    return parse_unified_diff("big.txt", "text", patch);
}

// Scrolls far past both ends and one step back. The furthest offset is the content height minus
// the visible height, and the content height is one pitch for each row plus a margin of 8.
TEST(DiffViewScroll, WheelClampsToTheRowsAndMargin) {
    auto view = app_showing(numbered_additions(200));
    Window window(*view);
    ASSERT_TRUE(view->records.diff_view);
    const ScrollArea area = *view->records.diff_view;
    const DiffMetrics m = diff_metrics(window.state.text(), toolkit::light_theme(), *view->app.selected_diff());
    // The patch has a single header line, and the summary row that stands for it is also one row,
    // so here the number of rows equals the number of diff lines.
    const size_t rows = view->app.selected_diff()->lines.size();
    EXPECT_DOUBLE_EQ(area.content_height, double(rows) * m.line_pitch + 8);
    const Point inside = area.rect.center();
    // A positive amount scrolls towards the end. 1e7 is far more than 205 rows can take up, so the
    // offset must stop at the last page instead of storing the excess.
    view->handle_event(toolkit::WheelEvent{inside, 0, 1e7}, window.state);
    EXPECT_DOUBLE_EQ(view->diff_scroll, double(rows) * m.line_pitch + 8 - area.rect.height());
    view->handle_event(toolkit::WheelEvent{inside, 0, -120}, window.state);
    EXPECT_DOUBLE_EQ(view->diff_scroll, double(rows) * m.line_pitch + 8 - area.rect.height() - 120);
    view->handle_event(toolkit::WheelEvent{inside, 0, -1e7}, window.state);
    EXPECT_EQ(view->diff_scroll, 0);

    // The first hunk's header is row 1; scrolled half out, its buttons are hit only where they show.
    view->handle_event(toolkit::WheelEvent{inside, 0, 1.5 * m.line_pitch}, window.state);
    window.harness.render();
    const auto stage = hits_of(*view, HunkHit::Kind::Stage);
    ASSERT_EQ(stage.size(), 1u);
    // Row 1 spans one to two pitches from the top of the content, so scrolling by 1.5 leaves its
    // lower half visible. With a pitch of 20 the offset is 30 and the row runs from -10 to 10; the
    // button ends 2 above the row's bottom, so the part that can be hit runs from 0 to 8.
    EXPECT_DOUBLE_EQ(stage[0].rect.y0, area.rect.y0);
    EXPECT_DOUBLE_EQ(stage[0].rect.y1, area.rect.y0 + m.line_pitch / 2 - 2);
}

// Draws the same diff with and without wrapping and compares the two frames. Everything below the
// 600-character line must move down by the added rows, and nothing above it may move.
TEST(DiffViewWrap, LongLineAddsRowsAndButtonsStayOnHeaderRows) {
    auto view = app_showing(numbered_additions(5, std::string(600, 'w')));
    Window window(*view);
    const double L = diff_metrics(window.state.text(), toolkit::light_theme(), *view->app.selected_diff()).line_pitch;
    const double flat_height = view->records.diff_view->content_height;
    // Copied before wrapping is switched on, because the next frame replaces the recorded
    // positions.
    const auto flat = hits_of(*view, HunkHit::Kind::Stage);
    ASSERT_EQ(flat.size(), 2u);

    test::change_view(view->app, [&](ViewSettings& view_settings) { view_settings.wrap_lines = true; });
    window.harness.render();
    const double wrapped_height = view->records.diff_view->content_height;
    const double extra_rows = (wrapped_height - flat_height) / L;
    EXPECT_GE(extra_rows, 2.0) << "600 cells need several rows at this width";
    // The height may only grow by whole rows. A fraction would put every row below the wrapped
    // line off the row grid.
    EXPECT_DOUBLE_EQ(extra_rows, std::round(extra_rows));
    const auto wrapped = hits_of(*view, HunkHit::Kind::Stage);
    ASSERT_EQ(wrapped.size(), 2u);
    EXPECT_DOUBLE_EQ(wrapped[0].rect.y0, flat[0].rect.y0) << "the first hunk's header is above the long line";
    EXPECT_DOUBLE_EQ(wrapped[1].rect.y0, flat[1].rect.y0 + extra_rows * L);

    // The scroll range follows the wrapped rows, not the line count.
    view->diff_scroll = wrapped_height;  // clamped by the frame
    window.harness.render();
    EXPECT_DOUBLE_EQ(view->diff_scroll, view->records.diff_view->max_offset());
}

// Covers the two ways a diff gets large: very many lines, and one very long line. The second part
// adds visible whitespace, a tab and an unclosed string, then wrapping and the split layout, so
// that each drawing path meets the long line.
TEST(DiffViewLarge, HundredThousandLinesAndCharactersDraw) {
    auto view = app_showing(numbered_additions(100'000));
    Window window(*view);
    const double L = diff_metrics(window.state.text(), toolkit::light_theme(), *view->app.selected_diff()).line_pitch;
    const size_t rows = view->app.selected_diff()->lines.size();
    EXPECT_DOUBLE_EQ(view->records.diff_view->content_height, double(rows) * L + 8);
    EXPECT_EQ(hits_of(*view, HunkHit::Kind::Stage).size(), 1u) << "only the visible first header has buttons";
    view->diff_scroll = double(rows) * L;  // past the end: the frame clamps to the last page
    window.harness.render();
    EXPECT_DOUBLE_EQ(view->diff_scroll, view->records.diff_view->max_offset());
    ASSERT_EQ(hits_of(*view, HunkHit::Kind::Stage).size(), 1u);
    // The second hunk takes up the last three rows, so on the last page its header is in view
    // while the first hunk's is about 100,000 rows above.
    EXPECT_EQ(hits_of(*view, HunkHit::Kind::Stage)[0].hunk, 1u);

    auto wide = app_showing(numbered_additions(3, std::string(100'000, 'q') + "\t \"open string"));
    test::change_view(wide->app, [&](ViewSettings& view_settings) { view_settings.show_whitespace = true; });
    Window wide_window(*wide);
    EXPECT_EQ(hits_of(*wide, HunkHit::Kind::Stage).size(), 2u);
    // Unwrapped, the long line is a single row, so this height is the baseline for counting the
    // rows that wrapping adds.
    const double flat = wide->records.diff_view->content_height;
    test::change_view(wide->app, [&](ViewSettings& view_settings) { view_settings.wrap_lines = true; });
    wide_window.harness.render();
    EXPECT_GT(wide->records.diff_view->content_height, flat + 100 * L) << "the long line wraps into many rows";
    // Half of the wrapped height lands inside the long line, so the frame has to start drawing in
    // the middle of a line instead of at its first row.
    wide->diff_scroll = wide->records.diff_view->content_height / 2;
    wide_window.harness.render();
    EXPECT_GT(wide->diff_scroll, 0);
    test::change_view(wide->app, [&](ViewSettings& view_settings) { view_settings.split_layout = true; });
    wide_window.harness.render();
    // Checks where buttons are, not how many there are: the number depends on which headers are in
    // view at this offset, but a recorded button outside the diff's rectangle could be pressed
    // without being seen.
    for (const HunkHit& hit : test::hunk_hits(*wide)) {
        EXPECT_TRUE(wide->records.diff_view->rect.contains(hit.rect.center()))
            << "buttons are recorded where they show";
    }
}

TEST(DiffViewStates, EmptyBinaryAndMissingDiffsRecordNoButtons) {
    FileDiff binary =
        parse_unified_diff("x.bin", "text", "diff --git a/x.bin b/x.bin\nBinary files a/x.bin and b/x.bin differ\n");
    ASSERT_TRUE(binary.is_binary);
    // The second case is a diff with no lines at all. app_showing() gives both the path of the
    // selected entry, so each is found and shown as that file's diff.
    for (FileDiff diff : {binary, FileDiff{}}) {
        auto view = app_showing(diff);
        Window window(*view);
        EXPECT_TRUE(test::hunk_hits(*view).empty());
    }
    auto [snapshot, diffs] = build_sample_snapshot();
    // An empty map leaves the app without a diff for any path. Then no scroll area is recorded
    // either, so code that reads records.diff_view has to allow for its absence.
    GitClientWindow nothing(std::make_unique<GitClientApp>(std::move(snapshot), DiffMap{}));
    Window window(nothing);
    EXPECT_TRUE(test::hunk_hits(nothing).empty());
    EXPECT_EQ(nothing.records.diff_view, std::nullopt);
}

TEST(DiffSummary, SaysWhatTheHeaderLinesSay) {
    struct Case {
        std::string input;  // the header lines of a patch
        std::string path, details;
    };
    // An ordinary edit has no details, because its index line tells a reader nothing. A new file
    // reports its mode, while a deleted one says only that it was deleted.
    const Case cases[] = {
        {"diff --git a/a.txt b/a.txt\nindex 1..2 100644\n--- a/a.txt\n+++ b/a.txt\n", "a.txt", ""},
        {"diff --git a/old.c b/new.c\nsimilarity index 92%\nrename from old.c\nrename to new.c\n", "old.c \u2192 new.c",
         "similarity 92%"},
        {"diff --git a/s.sh b/s.sh\nold mode 100644\nnew mode 100755\n", "s.sh", "mode 100644 \u2192 100755"},
        {"diff --git a/t.sh b/t.sh\nnew file mode 100755\nindex 0..1\n", "t.sh", "new file  \u00B7  mode 100755"},
        {"diff --git a/g.txt b/g.txt\ndeleted file mode 100644\n", "g.txt", "deleted"},
        {"diff --git a/x.bin b/x.bin\nindex 1..2 100644\nBinary files a/x.bin and b/x.bin differ\n", "x.bin",
         "binary, 1 byte \u2192 2.5 KiB"},
    };
    for (const Case& c : cases) {
        FileDiff diff = parse_unified_diff(c.path.substr(c.path.rfind(' ') + 1), "text", c.input);
        if (c.input.find("rename from") != std::string::npos) diff.old_path = "old.c";
        // The sizes are set by hand, as the patch text does not contain them. 2560 / 1024 gives
        // "2.5 KiB", and a size of 1 checks the singular "byte". The comma keeps both assignments
        // under the condition.
        if (diff.is_binary) diff.old_size = 1, diff.new_size = 2560;
        EXPECT_EQ(diff_summary_path(diff), c.path) << c.input;
        EXPECT_EQ(diff_summary_details(diff), c.details) << c.input;
    }
    EXPECT_EQ(readable_size(512), "512 bytes");
    EXPECT_EQ(readable_size(3 * 1024 * 1024), "3.0 MiB");
}

// Four header lines become one summary row; "h" brings git's lines back and takes them away.
TEST(DiffViewHeaders, SummaryRowStandsForTheHeaderLinesAndHTogglesThem) {
    const std::string patch =
        "diff --git a/big.txt b/big.txt\nindex 1..2 100644\n--- a/big.txt\n+++ b/big.txt\n@@ -1,1 +1,1 @@\n-a\n+b\n";
    auto view = app_showing(parse_unified_diff("big.txt", "text", patch));
    Window window(*view);
    // Row positions below are multiples of this pitch. Summarised, the rows are 1 + 1 + 2 = 4;
    // with the raw header lines they are 4 + 1 + 2 = 7. The hunk header is therefore row 1 at
    // first and row 4 after the toggle, and its button starts 2 below the row's top.
    const double L = diff_metrics(window.state.text(), toolkit::light_theme(), *view->app.selected_diff()).line_pitch;
    const double view_top = view->records.diff_view->rect.y0;
    EXPECT_DOUBLE_EQ(view->records.diff_view->content_height, 4 * L + 8) << "summary, hunk header and two lines";
    ASSERT_EQ(hits_of(*view, HunkHit::Kind::Stage).size(), 1u);
    EXPECT_DOUBLE_EQ(hits_of(*view, HunkHit::Kind::Stage)[0].rect.y0, view_top + L + 2);
    // A screen reader hears the summary, and how to get the raw lines.
    auto summary_node = [&]() -> std::optional<toolkit::AccessNode> {
        std::vector<toolkit::AccessNode> nodes;
        // The nodes are collected anew on each call, so the same lambda reports the state before
        // and after the toggle.
        append_diff_access(*view, nodes);
        for (auto& node : nodes) {
            if (node.id == "git.diff.summary") return node;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(summary_node());
    EXPECT_EQ(summary_node()->label, view->app.selected_diff()->path);
    EXPECT_NE(summary_node()->description.find("h"), std::string::npos);

    // Letter shortcuts arrive as text with Key::Unknown, so the view has to match on the text and
    // not on a key code.
    const toolkit::KeyEvent h{toolkit::Key::Unknown, toolkit::NoModifier, "h"};
    view->handle_event(h, window.state);
    window.harness.render();
    EXPECT_FALSE(summary_node()) << "the raw lines are there to read instead";
    EXPECT_DOUBLE_EQ(view->records.diff_view->content_height, 7 * L + 8);
    EXPECT_DOUBLE_EQ(hits_of(*view, HunkHit::Kind::Stage)[0].rect.y0, view_top + 4 * L + 2);
    view->handle_event(h, window.state);
    window.harness.render();
    EXPECT_DOUBLE_EQ(view->records.diff_view->content_height, 4 * L + 8);
}

// The colours the diff view paints text on, with the colours it paints on them: body text at
// 4.5:1, the blank markers and the "›" mark (non-text) at 3:1, in both themes.
TEST(DiffViewColours, EveryPairMeetsItsContrastTarget) {
    using toolkit::Color;
    using toolkit::Theme;
    // Pointers to members let one table of pairs be checked against both themes. A colour that the
    // view starts using for code has to be added here to be covered.
    const std::vector<Color Theme::*> code = {&Theme::text_primary, &Theme::text_secondary, &Theme::text_muted,
                                              &Theme::code_string,  &Theme::warning,        &Theme::info,
                                              &Theme::code_keyword};
    enum class Marks : bool { None, Blanks };  // whether blank markers are drawn there too
    struct Surface {
        const char* name;
        Color Theme::*background;
        std::vector<Color Theme::*> text;
        Marks marks = Marks::Blanks;
    };
    // Each side takes the shared code colours plus its own: success is only painted on added lines
    // and danger only on removed ones.
    std::vector<Color Theme::*> added = code, removed = code;
    added.push_back(&Theme::success);
    removed.push_back(&Theme::danger);
    // Each row is a background with the text colours drawn on it. The gutters show line numbers
    // and no code, so they list a single colour and leave out the blank markers.
    const Surface surfaces[] = {
        {"view", &Theme::surface_control, code},
        {"added line", &Theme::diff_added_line, added},
        {"added word", &Theme::diff_added_word, added},
        {"removed line", &Theme::diff_removed_line, removed},
        {"removed word", &Theme::diff_removed_word, removed},
        {"added gutter", &Theme::diff_added_gutter, {&Theme::text_secondary}, Marks::None},
        {"removed gutter", &Theme::diff_removed_gutter, {&Theme::text_secondary}, Marks::None},
        {"header rows", &Theme::surface_panel, {&Theme::text_primary, &Theme::text_secondary}},
    };
    for (const toolkit::ThemeKind kind : {toolkit::ThemeKind::Light, toolkit::ThemeKind::Dark}) {
        const Theme theme = toolkit::theme_for(kind);
        const char* theme_name = kind == toolkit::ThemeKind::Dark ? " (dark)" : " (light)";
        for (const Surface& surface : surfaces) {
            for (const auto text : surface.text) {
                EXPECT_GE(toolkit::test::wcag_contrast(theme.*text, theme.*surface.background), 4.5)
                    << surface.name << theme_name;
            }
            if (surface.marks == Marks::None) continue;
            EXPECT_GE(toolkit::test::wcag_contrast(theme.diff_mark, theme.*surface.background), 3.0)
                << "blank markers on " << surface.name << theme_name;
        }
        // The tint for trailing blanks has no code on it, only the markers, so it is not in the
        // table and needs just the 3:1 target.
        EXPECT_GE(toolkit::test::wcag_contrast(theme.diff_mark, theme.diff_trailing_space), 3.0) << theme_name;
    }
}

// Pixels of one row, read at its top edge where no glyph reaches.
struct RowPixels {
    toolkit::test::Frame frame;
    double top;
    // int(top) + 1 lies inside the row even when its top is fractional: 40.6 gives pixel 41, where
    // pixel 40 would still belong partly to the row above.
    toolkit::test::Rgba at(double x) const { return frame.at(int(x), int(top) + 1); }
};

// The changed words of a replaced line sit on the stronger tint, the rest of the line on the
// line's tint, and the line numbers on the gutter's; trailing blanks are tinted when marked.
TEST(DiffViewColours, ChangedWordsGuttersAndTrailingBlanksAreTinted) {
    // Counting columns from 0, "count" and "total" fill 4 to 8, column 11 is the blank before the
    // 1, and the three trailing blanks of the added line are 14 to 16. The columns sampled below
    // are picked from these ranges.
    const std::string patch = "diff --git a/c.txt b/c.txt\n@@ -1,1 +1,1 @@\n-int count = 1;\n+int total = 1;   \n";
    for (const toolkit::ThemeKind kind : {toolkit::ThemeKind::Light, toolkit::ThemeKind::Dark}) {
        const toolkit::Theme theme = toolkit::theme_for(kind);
        auto view = app_showing(parse_unified_diff("c.txt", "text", patch));
        test::change_view(view->app, [&](ViewSettings& view_settings) { view_settings.show_whitespace = true; });
        // Built by hand because Window is fixed to the light theme, and this test draws both.
        toolkit::UiState state;
        toolkit::FrameHarness harness(state, *view, 1280, 800, kind);
        harness.render();
        const FileDiff& diff = *view->app.selected_diff();
        const DiffMetrics m = diff_metrics(state.text(), theme, diff);
        const toolkit::Rect rect = view->records.diff_view->rect;
        // Averaged over ten characters. Columns are reached by multiplying this width, so an error
        // in it would grow towards the end of the line.
        const double cell = code_width(state.text(), "0000000000") / 10;
        const double text_x = rect.x0 + m.gutter + 14;
        const toolkit::test::Frame frame{harness.pixels(), harness.pixel_width(), harness.pixel_height()};
        // Row 0 is the summary and row 1 the hunk header, so the removed line is row 2 and the
        // added line row 3.
        const RowPixels removed{frame, rect.y0 + 2 * m.line_pitch}, added{frame, rect.y0 + 3 * m.line_pitch};
        const char* name = kind == toolkit::ThemeKind::Dark ? "dark" : "light";
        using toolkit::test::near;
        using toolkit::test::rgba_of;
        // Half a cell is added so that the sample falls in the middle of a character's cell and
        // not on the border between two tints. Column 1 is in the unchanged "int", column 6 in the
        // replaced word.
        EXPECT_TRUE(near(removed.at(text_x + 1.5 * cell), rgba_of(theme.diff_removed_line))) << name;
        EXPECT_TRUE(near(removed.at(text_x + 6.5 * cell), rgba_of(theme.diff_removed_word))) << name;
        EXPECT_TRUE(near(removed.at(rect.x0 + 20), rgba_of(theme.diff_removed_gutter))) << name;
        EXPECT_TRUE(near(added.at(text_x + 6.5 * cell), rgba_of(theme.diff_added_word))) << name;
        EXPECT_TRUE(near(added.at(text_x + 11.5 * cell), rgba_of(theme.diff_added_line))) << name;
        // Column 15 is the middle one of the three trailing blanks. They are tinted only because
        // show_whitespace was switched on above.
        EXPECT_TRUE(near(added.at(text_x + 15.5 * cell), rgba_of(theme.diff_trailing_space))) << name;
        EXPECT_TRUE(near(added.at(rect.x0 + 20), rgba_of(theme.diff_added_gutter))) << name;
    }
}

// A line that runs past the right edge ends in a "›" mark drawn over the line's own colour, in
// place of the code that would show there.
TEST(DiffViewColours, LongLineShowsWhereItContinues) {
    const std::string long_line(400, 'q');
    // Both lines are context, so they sit on the plain view background. The short one gives the
    // reference for an edge where nothing is drawn.
    const std::string patch = "diff --git a/c.txt b/c.txt\n@@ -1,2 +1,2 @@\n " + long_line + "\n short\n";
    auto view = app_showing(parse_unified_diff("c.txt", "text", patch));
    // Without highlighting, the code is painted in the primary text colour alone, which lets the
    // last check tell a code glyph from the mark by darkness.
    test::change_view(view->app, [&](ViewSettings& view_settings) { view_settings.syntax_highlight = false; });
    Window window(*view);
    const toolkit::Theme theme = toolkit::light_theme();
    const DiffMetrics m = diff_metrics(window.state.text(), theme, *view->app.selected_diff());
    const toolkit::Rect rect = view->records.diff_view->rect;
    const toolkit::test::Frame frame{window.harness.pixels(), window.harness.pixel_width(),
                                     window.harness.pixel_height()};
    // The darkest pixel of the last few cells of a row.
    const auto darkest = [&](double top) {
        // The sum of the three channels for white, the largest possible, so the first pixel read
        // can only lower it.
        int least = 255 * 3;
        // A narrow strip at the right edge, leaving out the outermost pixels and the top and
        // bottom of the row so that borders and neighbouring rows do not count.
        for (int x = int(rect.x1) - 9; x < int(rect.x1) - 2; ++x) {
            for (int y = int(top) + 2; y < int(top + m.line_pitch) - 2; ++y) {
                const auto p = frame.at(x, y);
                least = std::min(least, p.r + p.g + p.b);
            }
        }
        return least;
    };
    const auto sum = [](toolkit::Color c) {
        const auto p = toolkit::test::rgba_of(c);
        return p.r + p.g + p.b;
    };
    const int long_row = darkest(rect.y0 + 2 * m.line_pitch), short_row = darkest(rect.y0 + 3 * m.line_pitch);
    EXPECT_EQ(short_row, sum(theme.surface_control)) << "nothing is drawn at the edge of a short line";
    EXPECT_LT(long_row, sum(theme.surface_control) - 60) << "the mark shows";
    // In the light theme text_primary is expected to be darker than text_secondary. The mark may
    // be as dark as the secondary colour but no darker; the slack of 6 allows two steps of
    // rounding in each channel.
    EXPECT_GE(long_row, sum(theme.text_secondary) - 6) << "no code glyph (text_primary) shows under the mark";
}

// ---- choosing lines ---------------------------------------------------------------------------

toolkit::KeyEvent key(std::string text) { return toolkit::KeyEvent{toolkit::Key::Unknown, 0, std::move(text)}; }

// The recorded row of the changed line `side`+`number` in the last frame.
std::optional<toolkit::Rect> row_of(const GitClientWindow& view, LineSide side, uint32_t number) {
    // row.line is an index into the selected diff's lines, so the diff must still be the one the
    // last frame drew.
    const FileDiff& diff = *view.app.selected_diff();
    for (const DiffLineRow& row : view.records.diff_line_rows) {
        const DiffLine& line = diff.lines[row.line];
        const bool match = side == LineSide::New ? line.kind == DiffLineKind::Addition && line.new_line == number
                                                 : line.kind == DiffLineKind::Deletion && line.old_line == number;
        // Only additions match on the new side and deletions on the old, so a context line that
        // has the same number is never returned. The result is empty when the line has no recorded
        // row.
        if (match) return row.rect;
    }
    return std::nullopt;
}

// Returns the first hit of the kind, or nothing when the last frame drew no such button, as
// happens without a selection. Call it again after each frame, because the label and the rectangle
// change with the number of selected lines.
std::optional<LineHit> line_hit(const GitClientWindow& view, LineHit::Kind kind) {
    for (const LineHit& hit : test::line_hits(view)) {
        if (hit.kind == kind) return hit;
    }
    return std::nullopt;
}

// Same steps as Window::press(), with the modifiers set on the event before it is sent.
void press_with(Window& window, Point p, uint8_t modifiers) {
    toolkit::PointerEvent event = press_at(p);
    event.modifiers = modifiers;
    window.view.handle_event(event, window.state);
    window.harness.render();
}

using Lines = std::vector<ChosenLine>;
// Replacing a line gives one deletion and one addition. Both have the same number here because the
// changes never alter the count of lines above them.
constexpr ChosenLine OLD_2{LineSide::Old, 2}, NEW_2{LineSide::New, 2}, NEW_28{LineSide::New, 28};

TEST(DiffViewLines, ClickShiftClickAndTheStageButtonStageExactlyThoseLines) {
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "unified");
        TwoHunkRepo fixture;
        auto view = open_selected(fixture, ChangeSection::Unstaged);
        ASSERT_TRUE(view);
        test::change_view(view->app, [&](ViewSettings& view_settings) { view_settings.split_layout = split; });
        Window window(*view);
        EXPECT_TRUE(test::line_hits(*view).empty()) << "no buttons without a selection";
        // These rectangles are used again after the selection has changed, so the test also relies
        // on selecting lines not moving the rows.
        const auto added = row_of(*view, LineSide::New, 2), removed = row_of(*view, LineSide::Old, 2);
        ASSERT_TRUE(added && removed);

        window.press(added->center());
        EXPECT_EQ(selected_diff_lines(*view), (Lines{NEW_2}));
        ASSERT_TRUE(line_hit(*view, LineHit::Kind::Stage));
        EXPECT_EQ(line_hit(*view, LineHit::Kind::Stage)->label, "Stage line");
        // The selection grows from the added line upwards to the removed one. The lines still come
        // back in the order of the diff, the old side first, whichever end was clicked first.
        press_with(window, removed->center(), toolkit::Shift);
        EXPECT_EQ(selected_diff_lines(*view), (Lines{OLD_2, NEW_2}));
        ASSERT_TRUE(line_hit(*view, LineHit::Kind::Stage));
        EXPECT_EQ(line_hit(*view, LineHit::Kind::Stage)->label, "Stage 2 lines");
        EXPECT_EQ(line_hit(*view, LineHit::Kind::Discard)->label, "Discard 2 lines");

        // A context line clears the selection; a plain click starts again.
        const FileDiff& diff = *view->app.selected_diff();
        const auto context = std::find_if(view->records.diff_line_rows.begin(), view->records.diff_line_rows.end(),
                                          [&](const DiffLineRow& row) { return diff.lines[row.line].kind == DiffLineKind::Context; });
        ASSERT_NE(context, view->records.diff_line_rows.end());
        window.press(context->rect.center());
        EXPECT_TRUE(selected_diff_lines(*view).empty());
        EXPECT_TRUE(test::line_hits(*view).empty());
        window.press(removed->center());
        EXPECT_EQ(selected_diff_lines(*view), (Lines{OLD_2}));
        press_with(window, added->center(), toolkit::Shift);
        // The hit is looked up here and not reused from before, because the selection was cleared
        // and built again since the last lookup.
        window.press(line_hit(*view, LineHit::Kind::Stage)->rect.center());
        EXPECT_EQ(view->app.notice(), std::nullopt);
        expect_only_first_change_staged(fixture);
        EXPECT_TRUE(selected_diff_lines(*view).empty()) << "the numbers name other lines now";
    }
}

// Follows one repository through moving, extending, discarding and staging, so each step starts
// from the state the previous one left. Plain j moves to a single line, while J and Shift with an
// arrow extend.
TEST(DiffViewLines, KeysMoveExtendStageAndDiscardOnTheSecondPress) {
    TwoHunkRepo fixture;
    auto view = open_selected(fixture, ChangeSection::Unstaged);
    ASSERT_TRUE(view);
    Window window(*view);
    const auto send = [&](const toolkit::KeyEvent& event) { window.send(event); };
    send(key("j"));
    EXPECT_EQ(selected_diff_lines(*view), (Lines{OLD_2}));
    send(key("J"));
    EXPECT_EQ(selected_diff_lines(*view), (Lines{OLD_2, NEW_2}));
    send(key("j"));
    send(key("j"));
    // The changed lines in order are -2, +2, -28 and +28. From a selection ending at +2, the first
    // j goes to -28 and the second to +28.
    EXPECT_EQ(selected_diff_lines(*view), (Lines{NEW_28})) << "j moves over the context between hunks";
    send(toolkit::KeyEvent{toolkit::Key::Up, toolkit::Shift, ""});
    EXPECT_EQ(selected_diff_lines(*view), (Lines{{LineSide::Old, 28}, NEW_28}));
    send(toolkit::KeyEvent{toolkit::Key::Escape, 0, ""});
    EXPECT_TRUE(selected_diff_lines(*view).empty());

    // x arms, a second x discards the selected lines; the file's content is kept in the trash.
    send(key("j"));
    // Escape dropped the position too, so the j above starts again at -2 and Shift+Down adds +2.
    // The content checked after the discard confirms that the first change was the one selected.
    send(toolkit::KeyEvent{toolkit::Key::Down, toolkit::Shift, ""});
    send(key("x"));
    // Selected lines have a confirmation kind of their own, separate from the Row kind that a
    // hunk's Discard button arms.
    EXPECT_EQ(view->app.pending_confirmation().kind, PendingConfirmation::Kind::DiscardLines);
    EXPECT_EQ(line_hit(*view, LineHit::Kind::Discard)->label, "Discard 2 lines?");
    EXPECT_EQ(fixture.repo.read("f.txt"), TwoHunkRepo::numbered(2, 28)) << "one press never discards";
    send(key("x"));
    EXPECT_EQ(view->app.notice(), std::nullopt);
    EXPECT_EQ(fixture.repo.read("f.txt"), TwoHunkRepo::numbered(-1, 28));
    ASSERT_TRUE(view->app.last_discard().has_value()) << "Undo discard is offered";
    // The kept copy is the whole file as it was before the discard, not just the removed lines. It
    // is read in binary mode so that the bytes are compared unchanged.
    std::ifstream kept(view->app.last_discard()->file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), TwoHunkRepo::numbered(2, 28));

    // s stages the selection.
    send(key("j"));
    // The first change is gone from the file, so the only changed lines left are -28 and +28, and
    // j then J select both.
    send(key("J"));
    EXPECT_EQ(selected_diff_lines(*view), (Lines{{LineSide::Old, 28}, NEW_28}));
    send(key("s"));
    EXPECT_EQ(fixture.repo.git({"diff", "--cached", "--stat"}), " f.txt | 2 +-\n 1 file changed, 1 insertion(+), 1 deletion(-)\n");
    // Taken together, the index now equals the work tree: the first change was discarded and the
    // second one staged.
    EXPECT_EQ(fixture.repo.git({"show", ":f.txt"}), TwoHunkRepo::numbered(-1, 28));
    // Checks the object store after the window has written to the repository itself, in case it
    // left a broken object behind.
    fixture.repo.expect_fsck_clean();
}

// Lines chosen in the window name lines of the diff it shows. When another program changes the
// file before they are staged or discarded, the window refuses rather than act on other lines.
TEST(DiffViewLines, LinesOfADiffThatChangedSinceItWasShownAreRefused) {
    // Staging and discarding are both tried, each on its own repository. The selection is made
    // first and the file changed afterwards, so the window still shows the old diff when the key
    // arrives.
    for (const std::string press : {"s", "x"}) {
        SCOPED_TRACE(press);
        TwoHunkRepo fixture;
        auto view = open_selected(fixture, ChangeSection::Unstaged);
        ASSERT_TRUE(view);
        Window window(*view);
        const auto send = [&](const toolkit::KeyEvent& event) { window.send(event); };
        send(key("j"));
        send(key("J"));
        ASSERT_EQ(selected_diff_lines(*view), (Lines{OLD_2, NEW_2}));
        // A line put in front: +2 is now "line 1", which the window never showed as added.
        const std::string changed = "inserted\n" + TwoHunkRepo::numbered(2, 28);
        fixture.repo.write("f.txt", changed);
        // Read after the outside change and compared byte for byte later. Commands such as `git
        // status` may refresh this file, so none is run between the two reads.
        const std::string index_before = fixture.repo.read(".git/index");
        send(key(press));
        // The first x only arms the discard; the diff is put to use on the second, so the refusal
        // is expected there. Staging needs one press.
        if (press == "x") send(key(press));
        EXPECT_EQ(view->app.notice(), "the diff of f.txt changed since it was listed; list it again");
        EXPECT_EQ(fixture.repo.read(".git/index"), index_before);
        EXPECT_EQ(fixture.repo.read("f.txt"), changed);
        // A refused discard must not offer an undo, since nothing was taken from the file.
        EXPECT_FALSE(view->app.last_discard().has_value());
    }
}

TEST(DiffViewLines, StagedLinesUnstageFromTheAccessibleButtonAndOfferNoDiscard) {
    TwoHunkRepo fixture;
    fixture.repo.git({"add", "f.txt"});
    auto view = open_selected(fixture, ChangeSection::Staged);
    ASSERT_TRUE(view);
    Window window(*view);
    // Both keys are handled before a new frame is drawn, so extending a selection must not depend
    // on freshly recorded rows.
    view->handle_event(key("j"), window.state);
    view->handle_event(key("J"), window.state);
    window.harness.render();
    EXPECT_FALSE(line_hit(*view, LineHit::Kind::Discard));
    const toolkit::AccessNode root = view->accessibility();
    const toolkit::AccessNode* selection = toolkit::find_access_node(root, "git.lines.selection");
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->label, "Selected lines -2,+2");
    EXPECT_EQ(toolkit::find_access_node(root, "git.lines:Discard"), nullptr);
    const toolkit::AccessNode* toggle = toolkit::find_access_node(root, "git.lines:Toggle");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->label, "Unstage 2 lines");
    EXPECT_TRUE(toolkit::click_access_node(*view, root, "git.lines:Toggle", window.state));
    EXPECT_EQ(view->app.notice(), std::nullopt);
    // The index is back to HEAD's first line and keeps the second change.
    EXPECT_EQ(fixture.repo.git({"show", ":f.txt"}), TwoHunkRepo::numbered(-1, 28));
    EXPECT_EQ(fixture.repo.read("f.txt"), TwoHunkRepo::numbered(2, 28));
}

// Selected lines take the selection blue in place of their tint; the gutter keeps the tint.
TEST(DiffViewLines, SelectedRowsAreMarkedInBothThemes) {
    for (const toolkit::ThemeKind kind : {toolkit::ThemeKind::Light, toolkit::ThemeKind::Dark}) {
        const toolkit::Theme theme = toolkit::theme_for(kind);
        TwoHunkRepo fixture;
        auto view = open_selected(fixture, ChangeSection::Unstaged);
        ASSERT_TRUE(view);
        toolkit::UiState state;
        toolkit::FrameHarness harness(state, *view, 1280, 800, kind);
        harness.render();
        // Only the removed line is selected, which leaves the added line next to it as the
        // unselected control in the same frame.
        view->handle_event(key("j"), state);
        harness.render();
        const auto removed = row_of(*view, LineSide::Old, 2), added = row_of(*view, LineSide::New, 2);
        ASSERT_TRUE(removed && added);
        const toolkit::test::Frame frame{harness.pixels(), harness.pixel_width(), harness.pixel_height()};
        // Samples the middle of the row. That works because the column used is beyond the end of
        // the short code, so no glyph can be hit.
        const auto at = [&](double x, const toolkit::Rect& row) { return frame.at(int(x), int(row.center().y)); };
        const double code_x = view->records.diff_view->rect.x1 - 300;  // past the code, before the buttons
        using toolkit::test::near;
        using toolkit::test::rgba_of;
        const char* name = kind == toolkit::ThemeKind::Dark ? "dark" : "light";
        EXPECT_TRUE(near(at(code_x, *removed), rgba_of(theme.accent_subtle))) << name;
        EXPECT_TRUE(near(at(removed->x0 + 20, *removed), rgba_of(theme.diff_removed_gutter))) << name;
        EXPECT_TRUE(near(at(code_x, *added), rgba_of(theme.diff_added_line))) << name << ": not selected";
    }
}

TEST(DiffViewLines, SelectionBelongsToItsFile) {
    TwoHunkRepo fixture;
    // g.txt is new and fully staged, so each section has exactly one file: g.txt under Staged and
    // f.txt under Unstaged.
    fixture.repo.write("g.txt", "g\n");
    fixture.repo.git({"add", "g.txt"});
    auto view = open_selected(fixture, ChangeSection::Unstaged);
    ASSERT_TRUE(view);
    Window window(*view);
    view->handle_event(key("j"), window.state);
    EXPECT_FALSE(selected_diff_lines(*view).empty());
    // Another file chosen from the list: its diff shows no selection, and s does nothing to it.
    view->handle_event(toolkit::KeyEvent{toolkit::Key::Up, 0, ""}, window.state);
    window.harness.render();
    // Plain Up moves through the file list even though lines are selected; only with Shift does it
    // extend the selection. Staged files are listed above unstaged ones, so a single step leads
    // from f.txt to g.txt.
    ASSERT_EQ(view->app.selected_section(), std::optional<ChangeSection>(ChangeSection::Staged));
    EXPECT_TRUE(selected_diff_lines(*view).empty());
    EXPECT_TRUE(test::line_hits(*view).empty());
    // With no lines selected in g.txt, s must neither unstage it nor fall back on the lines chosen
    // in f.txt. The unchanged status output covers both files.
    const std::string before = fixture.repo.status();
    view->handle_event(key("s"), window.state);
    EXPECT_EQ(fixture.repo.status(), before);
}

// The sample data has no repository behind it, so pressing one hunk's button moves the complete
// file entry from one list to the other.
TEST(DiffViewSample, StageButtonMovesTheWholeEntry) {
    auto [snapshot, diffs] = build_sample_snapshot();
    GitClientWindow view(std::make_unique<GitClientApp>(std::move(snapshot), std::move(diffs)));
    select(view.app, ChangeSection::Unstaged);
    // A copy, because the entry it comes from leaves the unstaged list when the button is pressed.
    const std::string path = view.app.selected_entry()->path;
    const size_t staged_before = view.app.snapshot().staged.size();
    Window window(view);
    const auto stage = hits_of(view, HunkHit::Kind::Stage);
    ASSERT_FALSE(stage.empty());
    window.press(stage[0].rect.center());
    ASSERT_EQ(view.app.snapshot().staged.size(), staged_before + 1);
    // The moved entry is appended, so it is found at the back of the staged list.
    EXPECT_EQ(view.app.snapshot().staged.back().path, path);
    for (const FileEntry& entry : view.app.snapshot().unstaged) EXPECT_NE(entry.path, path);
}

}  // namespace
}  // namespace gc
