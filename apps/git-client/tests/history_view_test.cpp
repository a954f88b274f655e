#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "screens/history_view.hpp"
#include "repository/history.hpp"
#include "sample/sample.hpp"
#include "test_support.hpp"
#include "toolkit/access_actions.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"

namespace gc {
namespace {

using toolkit::Point;

// base ← main work ← merge, with the side commit "feature work" (branch feature) merged in.
struct MergeRepo {
    test::TempRepo repo;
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

std::unique_ptr<GitClientWindow> open_app(const std::filesystem::path& path) {
    auto loaded = load_snapshot(path);
    EXPECT_TRUE(loaded.has_value());
    auto view = std::make_unique<GitClientWindow>(std::make_unique<GitClientApp>(std::move(loaded->first), std::move(loaded->second)));
    view->app.repository_path = path;
    view->app.screen = Screen::History;
    view->pane_open = true;
    return view;
}

Point center_of_row(const GitClientWindow& view, size_t commit) {
    for (const auto& [index, rect] : view.records.history_rows) {
        if (index == commit) return rect.center();
    }
    ADD_FAILURE() << "row " << commit << " was not drawn";
    return {};
}

bool press(GitClientWindow& view, Point p, toolkit::UiState& state) {
    return view.handle_event(toolkit::PointerEvent{toolkit::PointerKind::Press, p, toolkit::PointerButton::Left}, state);
}

bool key(GitClientWindow& view, toolkit::Key which, toolkit::UiState& state) {
    return view.handle_event(toolkit::KeyEvent{which, toolkit::NoModifier, ""}, state);
}

TEST(HistoryList, RealMergeRecordsEveryRowAndKeysAndClicksSelect) {
    MergeRepo fixture;
    auto view = open_app(fixture.repo.path());
    ASSERT_EQ(view->app.snapshot.commits.size(), 4u);
    EXPECT_EQ(view->app.history_graph.lane_count, 2u);
    EXPECT_EQ(view->app.snapshot.commits[0].parents.size(), 2u) << "the merge comes first";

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
        EXPECT_DOUBLE_EQ(rows[i].second.y0, pane.y0 + static_cast<double>(i) * m.pitch) << i;
        EXPECT_DOUBLE_EQ(rows[i].second.height(), m.row) << i;
    }
    EXPECT_DOUBLE_EQ(view->records.history_list->content_height, 4 * m.pitch + 8);

    // Keys walk the list and stop at both ends; each move shows the details from their top.
    struct Step {
        toolkit::Key key;
        size_t expected;
    };
    const Step steps[] = {{toolkit::Key::Down, 1}, {toolkit::Key::Down, 2}, {toolkit::Key::Down, 3},
                          {toolkit::Key::Down, 3}, {toolkit::Key::Up, 2},   {toolkit::Key::Up, 1},
                          {toolkit::Key::Up, 0},   {toolkit::Key::Up, 0}};
    for (size_t k = 0; k < std::size(steps); ++k) {
        view->details_scroll = 30;
        EXPECT_TRUE(key(*view, steps[k].key, state)) << "step " << k;
        EXPECT_EQ(view->app.selected_commit, steps[k].expected) << "step " << k;
        EXPECT_EQ(view->details_scroll, 0) << "step " << k;
    }

    view->details_scroll = 30;
    EXPECT_TRUE(press(*view, center_of_row(*view, 2), state));
    EXPECT_EQ(view->app.selected_commit, 2u);
    EXPECT_EQ(view->details_scroll, 0);
    harness.render();
    EXPECT_FALSE(press(*view, {pane.x0 + 40, pane.y0 + 4 * m.pitch + 20}, state)) << "below the last row";
    EXPECT_EQ(view->app.selected_commit, 2u);
}

TEST(HistoryList, AccessibilityListsCommitsAndActivationSelects) {
    MergeRepo fixture;
    auto view = open_app(fixture.repo.path());
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Dark);
    harness.render();
    toolkit::AccessNode root = view->accessibility();
    for (size_t i = 0; i < view->app.snapshot.commits.size(); ++i) {
        const CommitRecord& c = view->app.snapshot.commits[i];
        const toolkit::AccessNode* node = toolkit::find_access_node(root, "git.commit:" + c.id);
        ASSERT_NE(node, nullptr) << c.summary;
        EXPECT_EQ(node->label, c.summary + " by " + c.author_name + ", " + c.relative_time);
        EXPECT_EQ(node->role, toolkit::AccessRole::ListItem);
        EXPECT_EQ(node->selected, i == 0) << c.summary;
    }
    EXPECT_EQ(view->app.snapshot.commits[0].summary, "Merge feature");

    const std::string last = view->app.snapshot.commits[3].id;
    EXPECT_TRUE(toolkit::click_access_node(*view, root, "git.commit:" + last, state));
    EXPECT_EQ(view->app.selected_commit, 3u);
    harness.render();
    root = view->accessibility();
    EXPECT_TRUE(toolkit::find_access_node(root, "git.commit:" + last)->selected);
    EXPECT_FALSE(toolkit::find_access_node(root, "git.commit:" + view->app.snapshot.commits[0].id)->selected);
}

TEST(HistoryList, WheelClampsToTheEndAndOnlyVisibleRowsAreRecorded) {
    test::TempRepo repo;
    repo.write("a.txt", "0\n");
    repo.commit_all("first");
    for (int i = 1; i < 24; ++i) repo.git({"commit", "-q", "--allow-empty", "-m", "step " + std::to_string(i)});
    auto view = open_app(repo.path());
    ASSERT_EQ(view->app.snapshot.commits.size(), 24u);
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    const HistoryMetrics m = history_metrics(state.text(), toolkit::light_theme());
    const toolkit::Rect pane = view->records.history_list->rect;
    EXPECT_LT(view->records.history_rows.size(), 24u);
    EXPECT_EQ(view->records.history_rows.back().first + 1, view->records.history_rows.size());

    const Point inside{pane.x0 + 60, pane.y0 + 100};
    EXPECT_TRUE(view->handle_event(toolkit::WheelEvent{inside, 0, 1e6}, state));
    const double end = 24 * m.pitch + 8 - pane.height();
    EXPECT_DOUBLE_EQ(view->history_scroll, end);
    harness.render();
    const auto& rows = view->records.history_rows;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().first, 23u) << "the last commit is in view";
    for (const auto& [index, rect] : rows) {
        EXPECT_TRUE(rect.y1 > pane.y0 && rect.y0 < pane.y1) << index;
        EXPECT_DOUBLE_EQ(rect.y0, pane.y0 - end + static_cast<double>(index) * m.pitch) << index;
    }
    // A press on the part of the first row hidden above the list selects nothing.
    EXPECT_FALSE(press(*view, {pane.x0 + 60, pane.y0 - 2}, state));

    EXPECT_TRUE(view->handle_event(toolkit::WheelEvent{inside, 0, -1e6}, state));
    EXPECT_EQ(view->history_scroll, 0);
}

TEST(HistoryLayout, LanesAndTheTextColumn) {
    EXPECT_DOUBLE_EQ(history_text_column(0, 0), history_text_column(0, 1)) << "one lane is always reserved";
    EXPECT_DOUBLE_EQ(history_text_column(0, 1), 18 + 16 + 8 + 6);
    EXPECT_DOUBLE_EQ(history_text_column(10, 3), 10 + 3 * 18 + 30);
    EXPECT_DOUBLE_EQ(lane_center_x(0, 0), 25);
    EXPECT_DOUBLE_EQ(lane_center_x(100, 2), 100 + 16 + 36 + 9);
    toolkit::UiState state;
    const toolkit::Theme theme = toolkit::light_theme();
    const HistoryMetrics m = history_metrics(state.text(), theme);
    EXPECT_GE(m.pill, 18);
    EXPECT_GE(m.row, 68);
    EXPECT_GE(m.row, m.pill + 9 + 3 + 2 + theme.inset);
    EXPECT_DOUBLE_EQ(m.pitch, m.row + theme.inset);
}

TEST(CommitDetails, FactRowsOnlyForWhatTheCommitHas) {
    CommitRecord bare;
    bare.id = "0123456789abcdef0123456789abcdef01234567";
    bare.relative_time = "2 days ago";
    auto facts = detail_facts(bare);
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0].label, "commit");
    EXPECT_EQ(facts[0].value, "0123456789ab");
    EXPECT_TRUE(facts[0].styled);
    EXPECT_EQ(facts[1].label, "date");
    EXPECT_EQ(facts[1].value, "2 days ago");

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

TEST(CommitDetails, TheRootCommitDrawsOneFactRowLessThanItsChild) {
    test::TempRepo repo;
    repo.write("a.txt", "1\n");
    repo.commit_all("first");
    repo.write("a.txt", "2\n");
    repo.commit_all("second");
    auto view = open_app(repo.path());
    ASSERT_EQ(view->app.snapshot.commits.size(), 2u);
    // "second" carries the branch labels; without them the two differ only in their parents.
    ASSERT_FALSE(view->app.snapshot.commits[0].labels.empty());
    view->app.snapshot.commits[0].labels.clear();
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    view->app.selected_commit = 0;
    harness.render();
    ASSERT_TRUE(view->records.details);
    const double child = view->records.details->content_height;
    view->app.selected_commit = 1;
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
        auto [snapshot, diffs] = build_sample_snapshot();
        GitClientWindow view(std::make_unique<GitClientApp>(std::move(snapshot), std::move(diffs)));
        view.app.screen = Screen::History;
        view.pane_open = true;
        toolkit::UiState state;
        toolkit::FrameHarness harness(state, view, c.width, 800, c.theme);
        harness.render();
        ASSERT_TRUE(view.records.history_list) << c.name;
        const toolkit::Rect pane = view.records.history_list->rect;
        const double pitch = history_metrics(state.text(), toolkit::theme_for(c.theme)).pitch;
        size_t expected = 0;
        while (expected < view.app.snapshot.commits.size() && pane.y0 + static_cast<double>(expected) * pitch < pane.y1) {
            ++expected;
        }
        EXPECT_EQ(view.records.history_rows.size(), expected) << c.name;
        EXPECT_TRUE(view.records.details.has_value()) << c.name;
        if (const char* dir = std::getenv("GC_SHOT_DIR")) {
            EXPECT_TRUE(harness.render_png(std::string(dir) + "/" + c.name + ".png")) << c.name;
            view.pane_open = false;
            view.pane_progress = 0;
            view.app.selected_commit = 0;
            EXPECT_TRUE(harness.render_png(std::string(dir) + "/" + c.name + "-details.png")) << c.name;
        }
    }
}

}  // namespace
}  // namespace gc
