/*
 * Drives the history screen of the git client from end to end and checks what it records, draws
 * and reports. Most tests build a temporary git repository, load it through open_app into a
 * GitClientWindow, and let a FrameHarness render it with a UiState; a render fills view->records,
 * which the assertions then read. Events go to the window directly through handle_event, so a test
 * renders again before it reads positions, hover state or pixels that the event should have
 * changed. Other tests need no window: they check layout arithmetic, fact rows, text wrapping and
 * theme colours as plain values. When GC_SHOT_DIR is set, some tests also write their frames as
 * PNG files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "app/settings.hpp"
#include "screens/history_view.hpp"
#include "screens/text_wrap.hpp"
#include "repository/history.hpp"
#include "sample/sample.hpp"
#include "test_support.hpp"
#include "toolkit/access_actions.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"
#include "toolkit/widgets.hpp"
#include "wakes.hpp"

namespace gc {
namespace {

using toolkit::Point;

// base ← main work ← merge, with the side commit "feature work" (branch feature) merged in.
struct MergeRepo {
    test::TempRepo repo;
    // The two branches change different files, a.txt on main and b.txt on feature, so the merge
    // cannot conflict. Tests rely on the resulting order: index 0 is the merge and index 3 is
    // "base". The merge is made while main is checked out, so its first parent, HEAD~1, is "main
    // work".
    MergeRepo() {
        repo.write("a.txt", "base\n");
        repo.commit_all("base");
        repo.git({"checkout", "-q", "-b", "feature"});
        repo.write("b.txt", "feature\n");
        repo.commit_all("feature work");
        repo.git({"checkout", "-q", "main"});
        repo.write("a.txt", "main\n");
        repo.commit_all("main work");
        repo.git({"merge", "-q", "--no-ff", "feature", "-m", "Merge feature"});
    }
};

// Takes the same route for each repository: the snapshot and the diffs that load_snapshot returns
// are moved into the app, which the window then owns. The screen is set to History before anything
// is rendered, so the first frame already fills the history records. No waker is installed here,
// which matters for how the files of a commit are read; a test that wants background reading sets
// one itself before its first render.
std::unique_ptr<GitClientWindow> open_app(const std::filesystem::path& path) {
    auto loaded = load_snapshot(path);
    EXPECT_TRUE(loaded.has_value());
    auto view = std::make_unique<GitClientWindow>(std::make_unique<GitClientApp>(std::move(loaded->first), std::move(loaded->second)));
    view->app.opened_at(path, false);
    view->app.set_screen(Screen::History);
    view->pane_open = true;
    return view;
}

// Looks the commit up in the rows recorded by the last frame, so a render must come first and the
// list must not have moved since. The search goes by commit index and not by position, because a
// scrolled list need not start at commit 0.
Point center_of_row(const GitClientWindow& view, size_t commit) {
    for (const auto& [index, rect] : view.records.history_rows) {
        if (index == commit) return rect.center();
    }
    // ADD_FAILURE marks the test as failed without leaving it, so the function still has to return
    // some point. The caller carries on with a default one, and later assertions may fail as a
    // consequence of this one.
    ADD_FAILURE() << "row " << commit << " was not drawn";
    return {};
}

// Sends a left press with no release after it: the tests expect the selection to change on the
// press alone. The result of handle_event is passed on, and tests use it to tell a press that hit
// a row from one that hit nothing.
bool press(GitClientWindow& view, Point p, toolkit::UiState& state) {
    return view.handle_event(toolkit::PointerEvent{toolkit::PointerKind::Press, p, toolkit::PointerButton::Left}, state);
}

bool key(GitClientWindow& view, toolkit::Key which, toolkit::UiState& state) {
    return view.handle_event(toolkit::KeyEvent{which, toolkit::NoModifier, ""}, state);
}

// Uses the smallest history with two lanes to check row geometry, keyboard movement and clicks
// against one another. The metrics are computed from the same text state and light theme that the
// harness renders with; other inputs could give another pitch, and the exact comparisons would
// fail.
TEST(HistoryList, RealMergeRecordsEveryRowAndKeysAndClicksSelect) {
    MergeRepo fixture;
    auto view = open_app(fixture.repo.path());
    ASSERT_EQ(view->app.snapshot().commits.size(), 4u);
    EXPECT_EQ(view->app.history_graph().lane_count, 2u);
    EXPECT_EQ(view->app.snapshot().commits[0].parents.size(), 2u) << "the merge comes first";

    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    const auto& rows = view->records.history_rows;
    ASSERT_EQ(rows.size(), 4u);
    const HistoryMetrics m = history_metrics(state.text(), toolkit::light_theme());
    ASSERT_TRUE(view->records.history_list);
    const toolkit::Rect pane = view->records.history_list->rect;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].first, i);
        // The list is not scrolled yet, so row i starts exactly i pitches below the top of the
        // pane. The pitch is larger than the row height, since it includes the gap that follows
        // the row.
        EXPECT_DOUBLE_EQ(rows[i].second.y0, pane.y0 + static_cast<double>(i) * m.pitch) << i;
        EXPECT_DOUBLE_EQ(rows[i].second.height(), m.row) << i;
    }
    // The gap after the last row counts too, and 8 more are added below it. With a pitch of 80,
    // for instance, four commits give 4 * 80 + 8 = 328.
    EXPECT_DOUBLE_EQ(view->records.history_list->content_height, 4 * m.pitch + 8);

    // Keys walk the list and stop at both ends; each move shows the details from their top.
    struct Step {
        toolkit::Key key;
        size_t expected;
    };
    // From commit 0, three presses of Down reach 3, the last index, and a fourth stays there;
    // three of Up return to 0 and a fourth stays. A key at either end still counts as handled, so
    // the loop expects true for all eight steps.
    const Step steps[] = {{toolkit::Key::Down, 1}, {toolkit::Key::Down, 2}, {toolkit::Key::Down, 3},
                          {toolkit::Key::Down, 3}, {toolkit::Key::Up, 2},   {toolkit::Key::Up, 1},
                          {toolkit::Key::Up, 0},   {toolkit::Key::Up, 0}};
    for (size_t k = 0; k < std::size(steps); ++k) {
        // A nonzero value is planted before each key, as otherwise the check for 0 would pass even
        // if nothing reset the scroll. The reset is expected at the ends as well, where the
        // selection stays the same.
        view->details_scroll = 30;
        EXPECT_TRUE(key(*view, steps[k].key, state)) << "step " << k;
        EXPECT_EQ(view->app.selected_commit(), steps[k].expected) << "step " << k;
        EXPECT_EQ(view->details_scroll, 0) << "step " << k;
    }

    view->details_scroll = 30;
    // The row positions still come from the first render. That is enough, because the keys above
    // changed the selection but did not move the list.
    EXPECT_TRUE(press(*view, center_of_row(*view, 2), state));
    EXPECT_EQ(view->app.selected_commit(), 2u);
    EXPECT_EQ(view->details_scroll, 0);
    harness.render();
    // Four pitches down is where a fifth row would start, and the content ends 8 below that, so an
    // offset of 20 lies beneath both. The press must be refused and must leave commit 2 selected.
    EXPECT_FALSE(press(*view, {pane.x0 + 40, pane.y0 + 4 * m.pitch + 20}, state)) << "below the last row";
    EXPECT_EQ(view->app.selected_commit(), 2u);
}

// Checks the list as assistive tools see it, with nodes addressed by commit id and not by
// position. The window starts with commit 0 selected, which is why just the first node is expected
// to be selected before the activation.
TEST(HistoryList, AccessibilityListsCommitsAndActivationSelects) {
    MergeRepo fixture;
    auto view = open_app(fixture.repo.path());
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Dark);
    harness.render();
    toolkit::AccessNode root = view->accessibility();
    for (size_t i = 0; i < view->app.snapshot().commits.size(); ++i) {
        const CommitRecord& c = view->app.snapshot().commits[i];
        const toolkit::AccessNode* node = toolkit::find_access_node(root, "git.commit:" + c.id);
        ASSERT_NE(node, nullptr) << c.summary;
        EXPECT_EQ(node->label, c.summary + " by " + c.author_name + ", " + c.relative_time);
        EXPECT_EQ(node->role, toolkit::AccessRole::ListItem);
        EXPECT_EQ(node->selected, i == 0) << c.summary;
    }
    EXPECT_EQ(view->app.snapshot().commits[0].summary, "Merge feature");

    const std::string last = view->app.snapshot().commits[3].id;
    // Activation goes through the tree built earlier, yet it has to change the window's own
    // selection, just as a click on the row would.
    EXPECT_TRUE(toolkit::click_access_node(*view, root, "git.commit:" + last, state));
    EXPECT_EQ(view->app.selected_commit(), 3u);
    harness.render();
    // The tree is a value built when accessibility() is called, so the old one would still show
    // commit 0 as selected. It is built anew after the render, and both nodes are checked to prove
    // that the selection moved and was not merely added to.
    root = view->accessibility();
    EXPECT_TRUE(toolkit::find_access_node(root, "git.commit:" + last)->selected);
    EXPECT_FALSE(toolkit::find_access_node(root, "git.commit:" + view->app.snapshot().commits[0].id)->selected);
}

// Needs a history taller than the pane, since clamping and the skipping of hidden rows cannot be
// seen otherwise. Empty commits make 24 rows cheaply: the first commit plus steps 1 to 23.
TEST(HistoryList, WheelClampsToTheEndAndOnlyVisibleRowsAreRecorded) {
    test::TempRepo repo;
    repo.write("a.txt", "0\n");
    repo.commit_all("first");
    for (int i = 1; i < 24; ++i) repo.git({"commit", "-q", "--allow-empty", "-m", "step " + std::to_string(i)});
    auto view = open_app(repo.path());
    ASSERT_EQ(view->app.snapshot().commits.size(), 24u);
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    const HistoryMetrics m = history_metrics(state.text(), toolkit::light_theme());
    const toolkit::Rect pane = view->records.history_list->rect;
    EXPECT_LT(view->records.history_rows.size(), 24u);
    // With the list at its top, the recorded rows run from commit 0 without gaps, so the last
    // index is one less than their number. If rows 0 to 8 are recorded, for example, 8 + 1 equals
    // the size of 9.
    EXPECT_EQ(view->records.history_rows.back().first + 1, view->records.history_rows.size());

    const Point inside{pane.x0 + 60, pane.y0 + 100};
    EXPECT_TRUE(view->handle_event(toolkit::WheelEvent{inside, 0, 1e6}, state));
    // The furthest scroll is the content height less the height of the pane. With a pitch of 80
    // and a pane 700 high, that is 24 * 80 + 8 - 700 = 1228, so a wheel step of 1e6 has to be cut
    // down to 1228.
    const double end = 24 * m.pitch + 8 - pane.height();
    EXPECT_DOUBLE_EQ(view->history_scroll, end);
    harness.render();
    const auto& rows = view->records.history_rows;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().first, 23u) << "the last commit is in view";
    for (const auto& [index, rect] : rows) {
        // A row counts as visible as soon as part of it overlaps the pane, so the first recorded
        // row may begin above the pane's top edge. Its rectangle is kept whole and not clipped,
        // which the next check on y0 depends on.
        EXPECT_TRUE(rect.y1 > pane.y0 && rect.y0 < pane.y1) << index;
        EXPECT_DOUBLE_EQ(rect.y0, pane.y0 - end + static_cast<double>(index) * m.pitch) << index;
    }
    // A press on the part of the first row hidden above the list selects nothing.
    EXPECT_FALSE(press(*view, {pane.x0 + 60, pane.y0 - 2}, state));

    // The same distance back stops at exactly 0 and does not become negative, so no empty space
    // can open above the first commit.
    EXPECT_TRUE(view->handle_event(toolkit::WheelEvent{inside, 0, -1e6}, state));
    EXPECT_EQ(view->history_scroll, 0);
}

// Pins the horizontal arithmetic with plain numbers, without a repository or a frame. The text
// column is the left edge plus 18 for each lane plus 30 of fixed space: for x = 10 and three
// lanes, 10 + 54 + 30 = 94. Zero lanes are treated as one, so text starts at the same place in an
// empty graph as in a linear one.
TEST(HistoryLayout, LanesAndTheTextColumn) {
    EXPECT_DOUBLE_EQ(history_text_column(0, 0), history_text_column(0, 1)) << "one lane is always reserved";
    EXPECT_DOUBLE_EQ(history_text_column(0, 1), 18 + 16 + 8 + 6);
    EXPECT_DOUBLE_EQ(history_text_column(10, 3), 10 + 3 * 18 + 30);
    // A width of 1000 is far more than three lanes need, so the graph takes 3 * 18 + 30 = 84 and
    // leaves the rest unused.
    EXPECT_DOUBLE_EQ(fit_graph(1000, 3).width, history_text_column(0, 3)) << "few lanes keep the widest spacing";
    EXPECT_DOUBLE_EQ(lane_center_x(0, 0), 25);
    // A lane's centre is the left edge plus 16, plus 18 for each lane before it, plus half a lane.
    // For lane 2 at x = 100 this gives 100 + 16 + 36 + 9 = 161.
    EXPECT_DOUBLE_EQ(lane_center_x(100, 2), 100 + 16 + 36 + 9);
    toolkit::UiState state;
    const toolkit::Theme theme = toolkit::light_theme();
    const HistoryMetrics m = history_metrics(state.text(), theme);
    // These are lower bounds and not exact values, because the metrics also depend on the text
    // state passed in. The exact relation is the last one: the pitch is the row height plus the
    // theme's inset, and the list tests build on it.
    EXPECT_GE(m.pill, 18);
    EXPECT_GE(m.row, 68);
    EXPECT_GE(m.row, m.pill + 9 + 3 + 2 + theme.inset);
    EXPECT_DOUBLE_EQ(m.pitch, m.row + theme.inset);
}

// Checks that optional facts are left out instead of appearing with an empty value. The order is
// fixed as commit, date, parents, refs, and other tests rely on it when they read the date as
// index 1.
TEST(CommitDetails, FactRowsOnlyForWhatTheCommitHas) {
    CommitRecord bare;
    // A full id of 40 characters, so that shortening is visible: the fact keeps the first 12. The
    // time and its offset are left at their defaults, which is why the absolute date below is the
    // start of the Unix epoch at +0000.
    bare.id = "0123456789abcdef0123456789abcdef01234567";
    bare.relative_time = "2 days ago";
    auto facts = detail_facts(bare);
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0].label, "commit");
    EXPECT_EQ(facts[0].value, "0123456789ab");
    EXPECT_TRUE(facts[0].styled);
    EXPECT_EQ(facts[1].label, "date");
    EXPECT_EQ(facts[1].value, "2 days ago");
    EXPECT_EQ(facts[1].detail, "1970-01-01 00:00 +0000") << "the absolute date beside the relative one";

    // Copied from the bare commit so that the first two rows stay as they were and the new ones
    // can only follow them. The parent ids have four characters, fewer than the cut at 12, and
    // appear whole.
    CommitRecord full = bare;
    full.parents = {"aaaa", "bbbb"};
    full.labels = {{"main", RefLabelKind::Head}, {"v1", RefLabelKind::Tag}};
    facts = detail_facts(full);
    ASSERT_EQ(facts.size(), 4u);
    EXPECT_EQ(facts[2].label, "parents");
    EXPECT_EQ(facts[2].value, "aaaa, bbbb");
    EXPECT_EQ(facts[3].label, "refs");
    EXPECT_EQ(facts[3].value, "main, v1");
}

// Measures the effect of the parents row in the drawn pane, where the previous test looked only at
// the list of facts. Both commits have a one-word message and touch just a.txt, so the remaining
// parts of the details should take equal room.
TEST(CommitDetails, TheRootCommitDrawsOneFactRowLessThanItsChild) {
    test::TempRepo repo;
    repo.write("a.txt", "1\n");
    repo.commit_all("first");
    repo.write("a.txt", "2\n");
    repo.commit_all("second");
    auto view = open_app(repo.path());
    ASSERT_EQ(view->app.snapshot().commits.size(), 2u);
    // "second" carries the branch labels; without them the two differ only in their parents.
    ASSERT_FALSE(view->app.snapshot().commits[0].labels.empty());
    RepoSnapshot unlabelled = view->app.snapshot();
    unlabelled.commits[0].labels.clear();
    // The edited copy goes back through refresh_snapshot together with the diffs the app already
    // holds, so the window draws from it like from a normal reload. This has to happen before the
    // first render.
    view->app.refresh_snapshot(std::move(unlabelled), view->app.diff_map());
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    view->app.select_commit(0);
    harness.render();
    ASSERT_TRUE(view->records.details);
    // Stored as a number and not as a reference, because the next render records the details of
    // the other commit in the same place.
    const double child = view->records.details->content_height;
    view->app.select_commit(1);
    harness.render();
    const double root = view->records.details->content_height;
    EXPECT_DOUBLE_EQ(child - root, 22) << "no parents row for the root commit";
}

TEST(CommitDetails, WrapBreaksAtBlanksAndInsideLongWords) {
    // 10 px per character, whatever its byte length.
    const auto measure = [](std::string_view s) {
        double n = 0;
        for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 10 : 0;
        return n;
    };
    struct Case {
        std::string text;
        double width;
        std::vector<std::string> lines;
    };
    // At width 75, "aaa bbb" measures 70 and fits, while "ccc" would bring it to 110 and moves on;
    // the blank at the break is dropped. A word too long for a line starts on a fresh one and is
    // then split, so at 45 "ab" stays alone before "abcd" and "efgh". An empty line in the text is
    // kept, and empty text still yields one line. At width 1 not even one character fits, yet each
    // line takes one, so wrapping always moves forward.
    const Case cases[] = {
        {"aaa bbb ccc", 75, {"aaa bbb", "ccc"}},
        {"aaa bbb ccc", 200, {"aaa bbb ccc"}},
        {"abcdefghij", 35, {"abc", "def", "ghi", "j"}},
        {"ab abcdefgh", 45, {"ab", "abcd", "efgh"}},
        {"h\u00e9llo w\u00f6rld", 25, {"h\u00e9", "ll", "o", "w\u00f6", "rl", "d"}},
        {"one\n\ntwo", 1000, {"one", "", "two"}},
        {"", 100, {""}},
        {"xyz", 1, {"x", "y", "z"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrap_text(c.text, c.width, measure), c.lines) << c.text << " @" << c.width;
    }
}

// CIE L*a*b* of an sRGB colour (D65), and the CIEDE2000 difference of two, after Sharma, Wu and
// Dalal (2005).
struct Lab {
    double l, a, b;
};

// Undoes the sRGB transfer curve on each channel, which is expected in the range 0 to 1, then
// converts to XYZ and divides by the white point. White is a handy check: each row of the matrix
// sums to its divisor, so x, y and z are all 1, which gives L = 100 and a = b = 0.
Lab lab_of(toolkit::Color c) {
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const double r = linear(c.r), g = linear(c.g), b = linear(c.b);
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    // The cube root is replaced by a straight line near zero, where its slope would grow without
    // bound. For black, f(0) is 16 / 116, so L comes out as 116 * 16 / 116 - 16 = 0.
    auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// Works in lightness, chroma and hue instead of taking the straight distance between the points,
// and scales each difference by how visible it is in that region of the space. Swapping the
// arguments gives the same result, a property the palette test checks explicitly.
double ciede2000(Lab p, Lab q) {
    constexpr double PI = std::numbers::pi;
    auto rad = [](double degrees) { return degrees * PI / 180; };
    auto pow7 = [](double v) { return std::pow(v, 7); };
    const double c_mean = (std::hypot(p.a, p.b) + std::hypot(q.a, q.b)) / 2;
    // Stretches the a axis for colours close to grey. At low mean chroma g is close to 0.5, so a
    // grows by half; at high chroma the root approaches 1, g approaches 0 and a is left nearly
    // unchanged.
    const double g = 0.5 * (1 - std::sqrt(pow7(c_mean) / (pow7(c_mean) + pow7(25))));
    const double a1 = (1 + g) * p.a, a2 = (1 + g) * q.a;
    const double c1 = std::hypot(a1, p.b), c2 = std::hypot(a2, q.b);
    // Takes b before a, in the order of atan2, and maps the result to 0 up to 360 degrees. A pure
    // grey has no hue and is given 0, a value the mean hue below makes use of.
    auto hue = [&](double b, double a) {
        if (a == 0 && b == 0) return 0.0;
        const double h = std::atan2(b, a) * 180 / PI;
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(p.b, a1), h2 = hue(q.b, a2);
    double dh = 0;
    // Takes the shorter way around the hue circle. From 350 to 10 degrees the plain difference is
    // -340, and adding 360 turns it into 20. If either colour is grey the difference stays 0,
    // since there is no hue to compare.
    if (c1 * c2 != 0) dh = std::abs(h2 - h1) <= 180 ? h2 - h1 : (h2 - h1 > 180 ? h2 - h1 - 360 : h2 - h1 + 360);
    const double dl = q.l - p.l, dc = c2 - c1;
    const double dhh = 2 * std::sqrt(c1 * c2) * std::sin(rad(dh / 2));
    const double l_mean = (p.l + q.l) / 2, cp_mean = (c1 + c2) / 2;
    // The plain sum is the right value when one colour is grey: the grey contributes 0, so the
    // other colour's hue remains.
    double h_mean = h1 + h2;
    if (c1 * c2 != 0) {
        // The mean has to lie on the shorter arc too. For 350 and 4 degrees the sum of 354 is
        // below 360, so the result is (354 + 360) / 2 = 357; half the sum alone would be 177, on
        // the opposite side of the circle.
        h_mean = std::abs(h1 - h2) <= 180 ? (h1 + h2) / 2 : (h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2);
    }
    const double t = 1 - 0.17 * std::cos(rad(h_mean - 30)) + 0.24 * std::cos(rad(2 * h_mean)) +
                     0.32 * std::cos(rad(3 * h_mean + 6)) - 0.20 * std::cos(rad(4 * h_mean - 63));
    // Peaks at 30 for a mean hue of 275 and falls off quickly on both sides, to about 0.55 at a
    // distance of 50 degrees. It feeds rt, so the term that couples chroma and hue differences
    // matters mainly among blues.
    const double theta = 30 * std::exp(-std::pow((h_mean - 275) / 25, 2));
    const double rc = 2 * std::sqrt(pow7(cp_mean) / (pow7(cp_mean) + pow7(25)));
    // Lightness differences count in full around a mean of 50 and less towards black and white. At
    // a mean of 50 the divisor is 1; at 100 it is about 1.75.
    const double sl = 1 + 0.015 * std::pow(l_mean - 50, 2) / std::sqrt(20 + std::pow(l_mean - 50, 2));
    const double sc = 1 + 0.045 * cp_mean, sh = 1 + 0.015 * cp_mean * t;
    const double rt = -std::sin(rad(2 * theta)) * rc;
    // The last term can be negative, because it multiplies signed differences by rt. That is why
    // dc and dhh keep their signs up to this point instead of being made absolute earlier.
    return std::sqrt(std::pow(dl / sl, 2) + std::pow(dc / sc, 2) + std::pow(dhh / sh, 2) + rt * (dc / sc) * (dhh / sh));
}

// Used in failure messages and in the names of saved pictures, so that results from loops over
// both themes can be told apart.
const char* theme_name(toolkit::ThemeKind kind) { return kind == toolkit::ThemeKind::Dark ? "dark" : "light"; }

TEST(HistoryColors, LanePaletteIsDistinctAndStandsOutFromTheList) {
    // The formula first, on pairs of the published test data.
    struct Pair {
        Lab p, q;
        double difference;
    };
    // The pairs reach different branches. In the second the first colour is grey, so hue drops
    // out: a = -1 is stretched to about -1.5, the chroma becomes 2.5, and 2.5 / (1 + 0.045 * 1.25)
    // = 2.3669. The first pair is blue, with hues near 270, and so exercises the coupling term.
    const Pair published[] = {{{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
                              {{50, 0, 0}, {50, -1, 2}, 2.3669},
                              {{50, 2.5, 0}, {73, 25, -18}, 27.1492},
                              {{50, 2.5, 0}, {61, -5, 29}, 22.8977},
                              {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
                              {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373}};
    for (const Pair& pair : published) {
        EXPECT_NEAR(ciede2000(pair.p, pair.q), pair.difference, 1e-4) << pair.difference;
        // The reverse order flips the signs of all three differences and takes the other side of
        // the hue wrap, but must give the same number.
        EXPECT_NEAR(ciede2000(pair.q, pair.p), pair.difference, 1e-4) << pair.difference;
    }

    for (toolkit::ThemeKind kind : {toolkit::ThemeKind::Light, toolkit::ThemeKind::Dark}) {
        const toolkit::Theme theme = toolkit::theme_for(kind);
        const size_t count = theme.lane_colors.size();
        ASSERT_GE(count, 6u);
        for (size_t i = 0; i < count; ++i) {
            // A graph may have more lanes than the palette has colours, so the index wraps around:
            // with six colours, lane 6 looks like lane 0.
            EXPECT_EQ(lane_color(theme, i), lane_color(theme, i + count)) << "the palette repeats";
            EXPECT_GE(toolkit::Colors::contrast_ratio(lane_color(theme, i), theme.surface_control), 3.0)
                << theme_name(kind) << " lane " << i;
            // Starts at i + 1 so that a colour is not compared with itself and each pair is
            // measured once. Six colours make 15 pairs. All of them are compared, not just
            // neighbours, because any two lanes can end up side by side in a graph.
            for (size_t j = i + 1; j < count; ++j) {
                EXPECT_GE(ciede2000(lab_of(lane_color(theme, i)), lab_of(lane_color(theme, j))), 20.0)
                    << theme_name(kind) << " lanes " << i << " and " << j;
            }
        }
    }
}

// Gathers foreground and background pairs into one list per theme, then checks them in a single
// loop. Text has to reach a contrast of 4.5, while bars, outlines, lanes and the fold mark need
// 3.0. Anyone who draws something in a new colour combination on this screen should add its pair
// here, since the list is kept by hand and is not derived from the drawing code.
TEST(HistoryColors, EveryTextAndMarkOfTheScreenReadsOnWhatItIsDrawnOn) {
    using toolkit::Color;
    struct Pair {
        std::string name;
        Color foreground, background;
        double minimum;
    };
    for (toolkit::ThemeKind kind : {toolkit::ThemeKind::Light, toolkit::ThemeKind::Dark}) {
        const toolkit::Theme t = toolkit::theme_for(kind);
        std::vector<Pair> pairs;
        // Row text on a row, and on the selected row.
        for (const auto& [row_name, row] : {std::pair{"row", t.surface_control}, std::pair{"selected row", t.accent_subtle}}) {
            pairs.push_back({fmt::format("summary and author on {}", row_name), t.text_primary, row, 4.5});
            pairs.push_back({fmt::format("id and date on {}", row_name), t.text_secondary, row, 4.5});
            pairs.push_back({fmt::format("fold mark on {}", row_name), t.text_secondary, row, 3.0});
        }
        pairs.push_back({"selection bar", t.accent, t.surface_control, 3.0});
        for (size_t lane = 0; lane < t.lane_colors.size(); ++lane) {
            pairs.push_back({fmt::format("lane {} on the selected row", lane), lane_color(t, lane), t.accent_subtle, 3.0});
        }
        // The hole is filled with the row's surface colour, so it must stand out from the lane
        // around it. Lane 0 stands for the palette here; the palette test measures the same two
        // colours for the remaining lanes.
        pairs.push_back({"merge dot's hole", t.surface_control, lane_color(t, 0), 3.0});
        for (const RefLabelKind badge : {RefLabelKind::Head, RefLabelKind::LocalBranch, RefLabelKind::RemoteBranch,
                                         RefLabelKind::Tag}) {
            // The colours of a badge may depend on whether its row is selected, so each kind is
            // checked in both states.
            for (const bool selected : {false, true}) {
                const BadgeColors colors = badge_colors(t, badge, selected);
                const std::string name = fmt::format("badge {}{}", int(badge), selected ? " on the selection" : "");
                pairs.push_back({name, colors.text, colors.fill, 4.5});
                // The outline is optional and may be dereferenced only when present. It is
                // compared with the row behind the badge and not with the badge's own fill,
                // because its task is to set the badge off from the row.
                if (colors.outline) {
                    pairs.push_back({name + "'s outline", *colors.outline, selected ? t.accent_subtle : t.surface_control, 3.0});
                }
            }
        }
        // The details and the date's hover box.
        pairs.push_back({"absolute date", t.text_secondary, t.surface_panel, 4.5});
        pairs.push_back({"hover text", t.text_primary, t.surface_panel, 4.5});
        pairs.push_back({"added lines", t.success, t.surface_panel, 4.5});
        pairs.push_back({"deleted lines", t.danger, t.surface_panel, 4.5});
        pairs.push_back({"modified letter", t.warning, t.surface_panel, 4.5});
        pairs.push_back({"renamed letter", t.info, t.surface_panel, 4.5});
        for (const Pair& p : pairs) {
            EXPECT_GE(toolkit::Colors::contrast_ratio(p.foreground, p.background), p.minimum)
                << p.name << " (" << theme_name(kind) << ")";
        }
    }
}

// Reads the rendered pixels, so it covers what is really painted and not just which colours the
// theme defines. Commit 1 is selected before the render, and row 2 serves as the unselected one to
// compare with.
TEST(HistoryColors, TheSelectionIsBlueAndSeparatorsAreNeutral) {
    MergeRepo fixture;
    for (toolkit::ThemeKind kind : {toolkit::ThemeKind::Light, toolkit::ThemeKind::Dark}) {
        auto view = open_app(fixture.repo.path());
        view->app.select_commit(1);
        toolkit::UiState state;
        toolkit::FrameHarness harness(state, *view, 1280, 800, kind);
        harness.render();
        const toolkit::Theme theme = toolkit::theme_for(kind);
        const std::vector<uint8_t> pixels = harness.pixels();
        const int width = harness.pixel_width();
        auto pixel = [&](double x, double y) {
            // Pixels are stored row by row with four bytes each, and coordinates are truncated to
            // whole pixels. At a width of 1280, the point (10.5, 2.9) maps to (2 * 1280 + 10) * 4
            // = 10280. The first three bytes are packed as red, green and blue; the fourth is
            // ignored.
            const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
            return toolkit::Color::rgb((uint32_t(pixels[at]) << 16) | (uint32_t(pixels[at + 1]) << 8) | pixels[at + 2]);
        };
        auto near = [](toolkit::Color a, toolkit::Color b) {
            // One step of an 8-bit channel is about 0.004, so the limit of 0.01 forgives a
            // rounding difference of two steps and no more.
            return std::abs(a.r - b.r) < 0.01f && std::abs(a.g - b.g) < 0.01f && std::abs(a.b - b.b) < 0.01f;
        };
        const toolkit::Rect selected = view->records.history_rows[1].second;
        const toolkit::Rect plain = view->records.history_rows[2].second;
        // The sample points avoid the content of the row: the upper right corner shows the bare
        // fill, and one pixel in from the left edge at half height lies on the selection bar.
        EXPECT_TRUE(near(pixel(selected.x1 - 4, selected.y0 + 3), theme.accent_subtle)) << theme_name(kind);
        EXPECT_TRUE(near(pixel(selected.x0 + 1, selected.center().y), theme.accent)) << theme_name(kind);
        EXPECT_TRUE(near(pixel(plain.x1 - 4, plain.y0 + 3), theme.surface_control)) << theme_name(kind);
        // The hairline below a row, wherever it lands between the rows.
        bool border = false;
        // Walks down the gap below the row one pixel at a time and accepts the border colour
        // anywhere in it. The extra pixel covers a line that rounding moves to the end of the gap.
        for (double y = plain.y1; y < plain.y1 + theme.inset + 1; y += 1) {
            border = border || near(pixel(plain.center().x, y), theme.border);
        }
        EXPECT_TRUE(border) << theme_name(kind);
    }
}

// HEAD~1 follows the first parent of the merge, so both new refs land on "main work", which the
// list has in row 1. No other branch points there: main is on the merge and feature on its own
// commit, hence exactly two badges.
TEST(HistoryRows, LongBadgesAreShortenedAndNamedInFull) {
    MergeRepo fixture;
    const std::string long_name = "topic/a-branch-name-long-enough-to-crowd-out-the-summary-of-its-commit";
    fixture.repo.git({"branch", long_name, "HEAD~1"});
    fixture.repo.git({"tag", "v1.0", "HEAD~1"});
    auto view = open_app(fixture.repo.path());
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    const HistoryRowParts* row = nullptr;
    for (const HistoryRowParts& parts : view->records.history.rows) {
        if (parts.row == 1) row = &parts;
    }
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->badges.size(), 2u) << "the branch and the tag";
    const HistoryBadge* shortened = nullptr;
    for (const HistoryBadge& badge : row->badges) {
        // The small allowance absorbs floating-point error when a badge is cut to exactly the
        // maximum width.
        EXPECT_LE(badge.rect.width(), MAX_BADGE_WIDTH + 1e-9) << badge.full_text;
        if (badge.full_text == long_name) shortened = &badge;
    }
    ASSERT_NE(shortened, nullptr);
    EXPECT_TRUE(shortened->text.ends_with("\u2026")) << shortened->text;
    // Sizes are in bytes, and the ellipsis alone takes three in UTF-8. The shortened text must
    // still be smaller, so dropping just one or two letters would not satisfy this.
    EXPECT_LT(shortened->text.size(), long_name.size());
    ASSERT_TRUE(row->summary);
    EXPECT_GE(row->summary->x0, row->badges.back().rect.x1);

    const toolkit::AccessNode root = view->accessibility();
    const toolkit::AccessNode* item = toolkit::find_access_node(root, "git.commit:" + view->app.snapshot().commits[1].id);
    ASSERT_NE(item, nullptr);
    std::vector<std::string> names;
    // A shortened badge keeps its whole name in full_text, and that is the form the item's
    // children must carry. Otherwise the end of the name would be out of reach for someone who
    // cannot see the row.
    for (const toolkit::AccessNode& child : item->children) names.push_back(child.label);
    EXPECT_NE(std::ranges::find(names, long_name), names.end()) << "the whole name, where the row shows it shortened";
    EXPECT_NE(std::ranges::find(names, "v1.0"), names.end());
}

TEST(HistoryRows, TheDateShowsItsAbsoluteFormOnHoverAndInTheDetails) {
    test::TempRepo repo;
    // A commit made at +05:30, and its git-formatted date for comparison.
    const std::string stream =
        "commit refs/heads/main\ncommitter T <t@example.com> 1700000000 +0530\ndata 6\ndated\n"
        "M 644 inline a.txt\ndata 2\na\n\n";
    ASSERT_EQ(test::run_command({"git", "fast-import", "--quiet"}, repo.path(), stream).status, 0);
    // fast-import writes objects and refs but leaves the index and the working tree alone. The
    // reset brings them in line with the imported commit.
    repo.git({"reset", "-q", "--hard", "main"});
    const std::string iso = repo.git({"log", "-1", "--format=%cd", "--date=iso"});
    ASSERT_GE(iso.size(), 25u) << iso;
    // Git prints "2023-11-15 03:43:20 +0530", 25 characters. The first 16 end after the minutes,
    // positions 16 to 18 hold the seconds, and the 6 from position 19 are the blank and the zone.
    const std::string expected = iso.substr(0, 16) + iso.substr(19, 6);  // without the seconds
    EXPECT_EQ(expected, "2023-11-15 03:43 +0530");

    auto view = open_app(repo.path());
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Dark);
    harness.render();
    EXPECT_EQ(detail_facts(view->app.snapshot().commits[0])[1].detail, expected);
    EXPECT_FALSE(view->records.history.hover) << "nothing hovered yet";
    ASSERT_EQ(view->records.history.rows.size(), 1u);
    const toolkit::Rect date = view->records.history.rows[0].date;
    ASSERT_GT(date.width(), 0);

    // The move only updates the pointer's state; the hover box is recorded by the next render, so
    // the render between the event and the checks is required.
    EXPECT_TRUE(view->handle_event(toolkit::PointerEvent{toolkit::PointerKind::Move, date.center()}, state));
    harness.render();
    ASSERT_TRUE(view->records.history.hover);
    EXPECT_EQ(view->records.history.hover->text, expected);
    EXPECT_EQ(view->records.history.hover->row, 0u);
    const toolkit::Rect box = view->records.history.hover->rect;
    const toolkit::Rect list = view->records.history_list->rect;
    // The box has to stay within the list on all four sides, so that it is not cut off at an edge.
    EXPECT_TRUE(box.x0 >= list.x0 && box.x1 <= list.x1 && box.y0 >= list.y0 && box.y1 <= list.y1);
    EXPECT_FALSE(box.contains(date.center())) << "the box leaves the date itself readable";
    const toolkit::AccessNode root = view->accessibility();
    const toolkit::AccessNode* item = toolkit::find_access_node(root, "git.commit:" + view->app.snapshot().commits[0].id);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->description, expected);

    // Off the date, the box goes.
    EXPECT_TRUE(view->handle_event(toolkit::PointerEvent{toolkit::PointerKind::Move, {date.x0 - 40, date.y0}}, state));
    harness.render();
    EXPECT_FALSE(view->records.history.hover);
}

// A repository whose newest commit adds, changes, deletes, renames and adds a binary file.
struct FilesRepo {
    test::TempRepo repo;
    // The second commit yields five entries: keep.txt with two lines added and one deleted,
    // gone.txt deleted, added.txt new, the renamed file, and image.bin. The renamed file keeps its
    // content exactly, so git pairs the removal and the addition as one rename with no changed
    // lines.
    FilesRepo() {
        repo.write("keep.txt", "one\ntwo\nthree\n");
        repo.write("gone.txt", "bye\n");
        repo.write("old-name.txt", "a long enough text that a rename is found by its content\nline 2\nline 3\n");
        repo.commit_all("first");
        repo.write("keep.txt", "one\n2\nthree\nfour\n");
        repo.remove("gone.txt");
        repo.remove("old-name.txt");
        repo.write("new-name.txt", "a long enough text that a rename is found by its content\nline 2\nline 3\n");
        repo.write("added.txt", "x\ny\n");
        // The length is given explicitly because the bytes contain zeros; built from the literal
        // alone, the string would end at the first one. Those zeros are also what makes git treat
        // the file as binary and report no line counts.
        repo.write("image.bin", std::string("\x89PNG\0\0\x01\x02", 8));
        repo.commit_all("second");
    }
};

// Brings the app's entries into the same text form as the lines parsed from git, so that two plain
// vectors can be compared. Sorting removes any dependence on the order in which either side lists
// the files. A rename reads like "R 0 0 old-name.txt => new-name.txt".
std::vector<std::string> file_lines(const std::vector<FileEntry>& files) {
    std::vector<std::string> lines;
    for (const FileEntry& f : files) {
        lines.push_back(fmt::format("{} {} {} {}", status_letter(f.kind), f.additions, f.deletions,
                                    f.old_path ? *f.old_path + " => " + f.path : f.path));
    }
    std::ranges::sort(lines);
    return lines;
}

TEST(CommitDetails, ChangedFilesOfARealCommitAreReadOffTheWindowsThread) {
    FilesRepo fixture;
    // What git says the commit changed, as "letter added deleted path" ("-" counts for binary).
    std::vector<std::string> expected;
    {
        // The empty format suppresses the commit header, leaving one line per file. Both commands
        // list the files of the commit in the same order, so the two outputs can be read in step,
        // one line of each at a time.
        std::istringstream status(fixture.repo.git({"show", "--format=", "--name-status", "-M", "HEAD"}));
        std::istringstream counts(fixture.repo.git({"show", "--format=", "--numstat", "-M", "HEAD"}));
        std::string status_line, count_line;
        while (std::getline(status, status_line) && std::getline(counts, count_line)) {
            std::istringstream s(status_line), c(count_line);
            std::string letter, path, added, deleted;
            // Extraction stops at blanks as well as tabs, which works because the file names in
            // this repository contain no spaces. For a rename the first field is like "R100", so
            // only its first letter is used later, and path holds the old name.
            s >> letter >> path;
            c >> added >> deleted;
            std::string rest;
            // What remains on a rename line is a tab and the new name, and the leading tab is
            // skipped below. On other lines the rest is empty and is not used.
            std::getline(s, rest);
            const std::string shown =
                letter[0] == 'R' ? fmt::format("{} => {}", path, rest.substr(rest.find_first_not_of('\t'))) : path;
            // Git prints "-" in place of line counts for a binary file, while the app's entries
            // carry 0, so the dash is translated before the comparison.
            expected.push_back(fmt::format("{} {} {} {}", letter[0], added == "-" ? "0" : added,
                                           deleted == "-" ? "0" : deleted, shown));
        }
    }
    std::ranges::sort(expected);
    ASSERT_EQ(expected.size(), 5u);

    test::Wakes wakes;
    auto view = open_app(fixture.repo.path());
    // The waker has to be in place before the first render. It decides that the files are
    // requested in the background; without it the same render would read them at once, as the last
    // part of this test shows.
    view->app.work().set_waker(wakes.function());
    const CommitRecord& newest = view->app.snapshot().commits[0];
    EXPECT_EQ(view->app.commit_files(newest), nullptr) << "the history read leaves the files out";
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    EXPECT_TRUE(view->app.work().commit_files_requested()) << "asked for, not read on the window's thread";
    // Each step renders again, so the window gets the chance to take in the finished read, until
    // the files are there. Rendering once more without waiting could still find the request
    // pending.
    ASSERT_TRUE(wakes.step_until([&] { harness.render(); },
                                 [&] { return view->app.commit_files(newest) != nullptr; }));
    EXPECT_EQ(file_lines(*view->app.commit_files(newest)), expected);
    const double with_files = view->records.details->content_height;

    // The root commit, selected next, lists what it added; each commit is read once.
    view->app.select_commit(1);
    ASSERT_TRUE(wakes.step_until([&] { harness.render(); },
                                 [&] { return view->app.commit_files(view->app.snapshot().commits[1]) != nullptr; }));
    EXPECT_EQ(file_lines(*view->app.commit_files(view->app.snapshot().commits[1])),
              (std::vector<std::string>{"A 1 0 gone.txt", "A 3 0 keep.txt", "A 3 0 old-name.txt"}));
    // Two commits have been shown and two results are kept. Going back to commit 0 must use its
    // stored result: no new request is made, and the details have the same height as before.
    EXPECT_EQ(view->app.work().commit_files_known(), 2u);
    view->app.select_commit(0);
    harness.render();
    EXPECT_FALSE(view->app.work().commit_files_requested());
    EXPECT_DOUBLE_EQ(view->records.details->content_height, with_files);

    // Without a way to wake the window (a shot, a test's frame), the files are read on the spot.
    auto shot = open_app(fixture.repo.path());
    toolkit::UiState shot_state;
    toolkit::FrameHarness shot_harness(shot_state, *shot, 1280, 800, toolkit::ThemeKind::Light);
    // This window has no waker, so nothing could tell it later that a read has finished. A single
    // render must therefore leave the files available, and they must match those found in the
    // background.
    shot_harness.render();
    ASSERT_NE(shot->app.commit_files(shot->app.snapshot().commits[0]), nullptr);
    EXPECT_EQ(file_lines(*shot->app.commit_files(shot->app.snapshot().commits[0])), expected);
    if (const char* dir = std::getenv("GC_SHOT_DIR")) {
        shot_harness.render();
        EXPECT_TRUE(shot_harness.render_png(std::string(dir) + "/history-real-files.png"));
    }
}

// Compares how many whole rows fit in the same frame with normal and with compact rows. The
// history has 80 commits so that the pane is the limit; if the list ran out first, the compact
// count would be capped and the ratio would be too low. The branch at HEAD~3 puts an extra badge
// on a row near the top.
TEST(HistoryRows, CompactRowsShowTwoAndAHalfTimesAsManyCommits) {
    test::TempRepo repo;
    repo.write("a.txt", "0\n");
    repo.commit_all("first");
    for (int i = 1; i < 80; ++i) repo.git({"commit", "-q", "--allow-empty", "-m", "step " + std::to_string(i)});
    repo.git({"branch", "topic", "HEAD~3"});
    auto view = open_app(repo.path());
    for (toolkit::ThemeKind kind : {toolkit::ThemeKind::Light, toolkit::ThemeKind::Dark}) {
        toolkit::UiState state;
        toolkit::FrameHarness harness(state, *view, 1280, 800, kind);
        auto whole_rows = [&] {
            harness.render();
            const toolkit::Rect list = view->records.history_list->rect;
            size_t n = 0;
            // Adds 1 for a row that lies entirely inside the list and 0 for one that is cut by an
            // edge. The recorded rows include partly visible ones, which would distort the ratio.
            for (const auto& [index, rect] : view->records.history_rows) n += rect.y0 >= list.y0 && rect.y1 <= list.y1;
            return n;
        };
        // As the compact-history action sets it from the window.
        set_view_setting_locally(view->app, SetCompactHistory{false});
        const size_t normal = whole_rows();
        set_view_setting_locally(view->app, SetCompactHistory{true});
        const size_t compact = whole_rows();
        // Nine normal rows, for example, would require at least 22.5 and therefore 23 compact
        // ones.
        EXPECT_GE(double(compact), 2.5 * double(normal)) << theme_name(kind) << ": " << compact << " vs " << normal;
        // Each compact row still has its summary, date and badges on its one line.
        for (const HistoryRowParts& row : view->records.history.rows) {
            // Indexing by commit number works only because the list is at its top, where the
            // position in history_rows equals the commit's index. On a scrolled list it would pick
            // the wrong row.
            const toolkit::Rect line = view->records.history_rows[row.row].second;
            ASSERT_TRUE(row.summary) << row.row;
            EXPECT_GE(row.summary->y0, line.y0) << row.row;
            EXPECT_LE(row.summary->y1, line.y1) << row.row;
            EXPECT_TRUE(row.date.y0 >= line.y0 && row.date.y1 <= line.y1) << row.row;
            for (const HistoryBadge& badge : row.badges) EXPECT_TRUE(badge.rect.y0 >= line.y0 && badge.rect.y1 <= line.y1);
        }
        if (const char* dir = std::getenv("GC_SHOT_DIR")) {
            EXPECT_TRUE(harness.render_png(fmt::format("{}/history-compact-{}.png", dir, theme_name(kind))));
        }
    }
}

// Renders the screen on the demonstration data; with GC_SHOT_DIR set the frames are kept as PNGs.
TEST(HistoryRender, DemonstrationInBothThemesAndWidths) {
    struct Case {
        const char* name;
        double width;
        toolkit::ThemeKind theme;
    };
    const Case cases[] = {{"history-light-wide", 1280, toolkit::ThemeKind::Light},
                          {"history-dark-wide", 1280, toolkit::ThemeKind::Dark},
                          {"history-light-narrow", 600, toolkit::ThemeKind::Light},
                          {"history-dark-narrow", 600, toolkit::ThemeKind::Dark}};
    for (const auto& c : cases) {
        // Built anew for each case, because the snapshot and the diffs are moved into the app and
        // cannot be used a second time.
        auto [snapshot, diffs] = build_sample_snapshot();
        GitClientWindow view(std::make_unique<GitClientApp>(std::move(snapshot), std::move(diffs)));
        view.app.set_screen(Screen::History);
        view.pane_open = true;
        toolkit::UiState state;
        toolkit::FrameHarness harness(state, view, c.width, 800, c.theme);
        harness.render();
        ASSERT_TRUE(view.records.history_list) << c.name;
        const toolkit::Rect pane = view.records.history_list->rect;
        const double pitch = history_metrics(state.text(), toolkit::theme_for(c.theme)).pitch;
        size_t expected = 0;
        // Works out the number of rows independently: a row is drawn if its top lies above the
        // pane's bottom edge, even when the rest is cut off. With a pitch of 80 and a pane 700
        // high, the tops at 0 to 640 qualify and 720 does not, giving 9 rows. The first condition
        // stops the count when the commits run out.
        while (expected < view.app.snapshot().commits.size() && pane.y0 + static_cast<double>(expected) * pitch < pane.y1) {
            ++expected;
        }
        EXPECT_EQ(view.records.history_rows.size(), expected) << c.name;
        EXPECT_TRUE(view.records.details.has_value()) << c.name;
        if (const char* dir = std::getenv("GC_SHOT_DIR")) {
            EXPECT_TRUE(harness.render_png(std::string(dir) + "/" + c.name + ".png")) << c.name;
            view.pane_open = false;
            view.pane_progress = 0;
            view.app.select_commit(0);
            EXPECT_TRUE(harness.render_png(std::string(dir) + "/" + c.name + "-details.png")) << c.name;
        }
    }
}

}  // namespace
// A history and refs that cannot be read (here a packed-refs file with a line git refuses) say
// why where the commits and the branch cards would be; what an earlier read left stays below,
// marked stale, never an empty list that looks like an empty repository.
TEST(HistoryView, PartsThatCannotBeReadShowTheReasonInPlace) {
    // Both orders matter. When the file is broken before the first load there is nothing to fall
    // back on; when it is broken after a good load, reload has to keep the earlier data and mark
    // it. In either case loading still yields a snapshot, with the reason stored in its failures,
    // so the window can open.
    for (const bool read_before : {false, true}) {
        SCOPED_TRACE(read_before ? "after a good read" : "on the first read");
        test::TempRepo repo;
        repo.write("a.txt", "one\n");
        repo.commit_all("one");
        repo.git({"branch", "side"});
        // Moves the refs into the packed-refs file, so that the line added to it later affects the
        // reading of refs that really exist.
        repo.git({"pack-refs", "--all"});
        const auto break_it = [&] { repo.write(".git/packed-refs", repo.read(".git/packed-refs") + "garbage\n"); };
        if (!read_before) break_it();
        auto view = open_app(repo.path());
        if (read_before) {
            ASSERT_FALSE(view->app.snapshot().failures.first());
            break_it();
            view->app.reload();
        }
        // Confirms with git itself that the repository is unreadable. Without this, a git that
        // tolerated the extra line would make the failures expected below look like a fault of the
        // app.
        EXPECT_NE(repo.try_git({"log", "--all"}).status, 0) << "git refuses the repository too";
        // The failure member is a reference into the app's current snapshot, so the table is built
        // after the reload and must not be used once the snapshot has been replaced. Each entry
        // ties a screen to the node that reports its problem, as history and refs fail separately.
        const struct {
            Screen screen;
            const char* node;
            const std::optional<Error>& failure;
        } parts[] = {
            {Screen::History, "git.history.read-failure", view->app.snapshot().failures.history},
            {Screen::Branches, "git.branches.read-failure", view->app.snapshot().failures.refs},
        };
        for (const auto& part : parts) {
            ASSERT_TRUE(part.failure) << part.node;
            view->app.set_screen(part.screen);
            toolkit::UiState state;
            toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Dark);
            harness.render();
            const toolkit::AccessNode root = view->accessibility();
            const toolkit::AccessNode* said = toolkit::find_access_node(root, part.node);
            ASSERT_NE(said, nullptr) << part.node;
            EXPECT_EQ(said->role, toolkit::AccessRole::Status);
            // Git's own wording has to reach the user within the label, after a lead that says
            // which part could not be read.
            EXPECT_NE(said->label.find("corrupted packed references file"), std::string::npos) << said->label;
            EXPECT_TRUE(said->label.starts_with("Cannot read the ")) << said->label;
            // Comparing the two truth values checks both directions at once: the word must appear
            // after a good read, and must be absent on a first read, where no older data exists to
            // be called stale.
            EXPECT_EQ(said->description.find("stale") != std::string::npos, read_before) << said->description;
            EXPECT_FALSE(said->rect.empty());
        }
        // The commits the good read found stay listed below the band.
        view->app.set_screen(Screen::History);
        toolkit::UiState state;
        toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
        harness.render();
        // A failed first read leaves no rows at all, while after a good one the commit it found is
        // still listed.
        EXPECT_EQ(view->records.history_rows.empty(), !read_before);
    }
}

}  // namespace gc
