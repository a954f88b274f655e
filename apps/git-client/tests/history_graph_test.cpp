// The History list's lane graph as drawn on real repositories: every line a parent link that git
// reports, no line through another commit's dot, every turn within one row, and on a history of
// fifty concurrent branches a graph that leaves the rows their text.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_fixtures.hpp"
#include "screens/history_view.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/theme.hpp"

namespace gc {
namespace {

using toolkit::Point;

// Projects p onto the line through a and b and clamps the foot to the segment, so past an end the
// distance is to that end. For p (5,3), a (0,0), b (0,10), length, which holds the squared length,
// is 100, t is 30/100 and the result is 5. With a equal to b, t stays 0 rather than dividing by
// zero, and the distance to a comes back.
double distance_to_segment(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = dx * dx + dy * dy;
    const double t = length == 0 ? 0 : std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// A turn is drawn as the cubic a, (a.x, middle), (b.x, middle), b; measured along 64 chords.
double distance_to_piece(const GraphSegment& s, Point p) {
    // Fold stubs go through the curve below just as turns do; only a run is measured as a straight
    // line.
    if (s.kind == GraphSegment::Kind::Run) return distance_to_segment(p, s.a, s.b);
    const double middle = (s.a.y + s.b.y) / 2;
    // Both control points lie at the middle height, one in line with each end, so the curve leaves
    // a and reaches b vertically. At t = 0.5 it passes through the mean of the two x values at the
    // middle height.
    auto at = [&](double t) {
        const double u = 1 - t;
        const double x = u * u * u * s.a.x + 3 * u * u * t * s.a.x + 3 * u * t * t * s.b.x + t * t * t * s.b.x;
        const double y = u * u * u * s.a.y + 3 * u * u * t * middle + 3 * u * t * t * middle + t * t * t * s.b.y;
        return Point{x, y};
    };
    double best = 1e9;
    Point last = s.a;
    for (int k = 1; k <= 64; ++k) {
        const Point next = at(k / 64.0);
        best = std::min(best, distance_to_segment(p, last, next));
        last = next;
    }
    return best;
}

// The drawn graph against its own rules: runs are vertical, a turn spans one row (half a row to
// the fold mark), and no piece comes within a dot's radius of a commit other than its two ends.
void expect_sound_graph(const GitClientWindow& view, double pitch, const std::string& name) {
    // The records describe the last rendered frame, so a caller has to render at the scroll
    // position it wants checked first.
    const HistoryRecords& h = view.records.history;
    // Without dots the loops below would compare nothing and pass. The assertion leaves only this
    // helper; the calling test goes on.
    ASSERT_FALSE(h.dots.empty()) << name;
    for (const GraphSegment& s : h.segments) {
        const std::string which = fmt::format("{}: piece {}->{} kind {}", name, s.from_row, s.to_row, int(s.kind));
        // Rows run from newest to oldest and y grows downwards, so a is the upper end, on the
        // child's side. The strict comparison also rejects a piece of no height.
        EXPECT_LT(s.a.y, s.b.y) << which;
        switch (s.kind) {
            case GraphSegment::Kind::Run: EXPECT_DOUBLE_EQ(s.a.x, s.b.x) << which; break;
            case GraphSegment::Kind::Turn: EXPECT_NEAR(s.b.y - s.a.y, pitch, 1e-6) << which; break;
            case GraphSegment::Kind::FoldStub: EXPECT_NEAR(s.b.y - s.a.y, pitch / 2, 1e-6) << which; break;
        }
        for (const GraphDot& dot : h.dots) {
            // These are the rows of the whole link, not of this piece, so a run in the middle of a
            // long link is excused from the dots at the link's two ends and from no others.
            if (dot.row == s.from_row || dot.row == s.to_row) continue;
            EXPECT_GT(distance_to_piece(s, dot.center), dot.radius) << which << " crosses the dot of row " << dot.row;
        }
    }
}

// Parent links as git reports them, for the commits the window holds.
std::multiset<std::pair<std::string, std::string>> git_links(const test::TempRepo& repo,
                                                             const std::vector<CommitRecord>& commits) {
    // Only links with both ends in the window count, because the graph has no row to draw a line
    // to for a commit it doesn't hold.
    std::set<std::string> shown;
    for (const CommitRecord& c : commits) shown.insert(c.id);
    std::multiset<std::pair<std::string, std::string>> links;
    // A line of this format is the commit's id followed by its parents' ids, which the loop takes
    // apart as words. The order of the lines doesn't matter, since the links end up in a sorted
    // container.
    std::istringstream lines(repo.git({"log", "--format=%H %P", "--branches", "--remotes", "HEAD"}));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string child, parent;
        words >> child;
        if (!shown.contains(child)) continue;
        while (words >> parent) {
            // A multiset keeps repeats, so an edge the graph holds twice shows up as a difference
            // from git's links; a plain set would hide it.
            if (shown.contains(parent)) links.emplace(child, parent);
        }
    }
    return links;
}

// Turns the graph's edges, which name rows, into pairs of commit ids that can be compared with
// git_links. On the way it checks that the lanes stored in an edge agree with the lane given to
// the commit at either end.
std::multiset<std::pair<std::string, std::string>> graph_links(const GitClientApp& app) {
    std::multiset<std::pair<std::string, std::string>> links;
    for (const GraphEdge& e : app.history_graph().edges) {
        links.emplace(app.snapshot().commits[e.from_row].id, app.snapshot().commits[e.to_row].id);
        EXPECT_EQ(app.history_graph().lanes[e.from_row], e.from_lane);
        EXPECT_EQ(app.history_graph().lanes[e.to_row], e.to_lane);
    }
    return links;
}

// A fast-import stream of fifty branches from one root, each committed to in turn for six
// rounds, main merging ten of them each round: every branch open at once, merges everywhere.
std::string fifty_branches_stream(size_t branches = 50, size_t rounds = 6) {
    // With the defaults this makes 1 + 6 * (50 + 10) = 361 commits, few enough to fit the history
    // window whole.
    std::string stream;
    size_t mark = 0, time = 1'700'000'000;
    // Appends one commit to the stream and returns its mark, which later calls pass as `from` or
    // `merge`. Time moves on by 60 seconds per commit, so no two share one and order by date is
    // the order of creation.
    auto commit = [&](const std::string& ref, const std::string& message, std::optional<size_t> from,
                      std::optional<size_t> merge, const std::string& file) {
        ++mark;
        time += 60;
        // fast-import reads exactly the stated number of bytes after `data`, so the count has to
        // be the message's size in bytes.
        stream += fmt::format("commit {}\nmark :{}\ncommitter T <t@example.com> {} +0000\ndata {}\n{}\n", ref, mark,
                              time, message.size(), message);
        if (from) stream += fmt::format("from :{}\n", *from);
        if (merge) stream += fmt::format("merge :{}\n", *merge);
        // The mark as content makes each commit change its file. The count includes the newline:
        // mark 12 gives three bytes.
        const std::string content = std::to_string(mark) + "\n";
        stream += fmt::format("M 644 inline {}\ndata {}\n{}\n", file, content.size(), content);
        return mark;
    };
    size_t main = commit("refs/heads/main", "root", std::nullopt, std::nullopt, "main.txt");
    // A branch has no tip until its first commit. In round 0 main moves only after the inner loop,
    // so all fifty branches fork from the root, mark 1, and later rounds continue from their own
    // tips.
    std::vector<std::optional<size_t>> tips(branches);
    for (size_t round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < branches; ++k) {
            tips[k] = commit(fmt::format("refs/heads/topic/branch-{:02}", k), fmt::format("Work {} on branch {}", round, k),
                             tips[k] ? tips[k] : main, std::nullopt, fmt::format("b{}.txt", k));
        }
        // Round 0 merges branches 0, 5, ... 45, round 1 merges 1, 6, ... 46, and so on. After five
        // rounds each branch has been merged once, and round 5 starts again at 0.
        for (size_t k = round % 5; k < branches; k += 5) {
            main = commit("refs/heads/main", fmt::format("Merge branch {} in round {}", k, round), main, tips[k],
                          "main.txt");
        }
    }
    return stream;
}

struct Shape {
    const char* name;
    std::function<void(test::TempRepo&)> make;
};

// The message doubles as the file's content, so a new message for the same file is also a change
// to commit.
void commit_file(test::TempRepo& repo, const std::string& file, const std::string& message) {
    repo.write(file, message + "\n");
    repo.commit_all(message);
}

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {"side branch merged across interleaved work",
         [](test::TempRepo& r) {
             commit_file(r, "a", "base");
             r.git({"checkout", "-q", "-b", "side"});
             commit_file(r, "s", "side 1");
             r.git({"checkout", "-q", "main"});
             commit_file(r, "a", "main 1");
             r.git({"checkout", "-q", "side"});
             commit_file(r, "s", "side 2");
             r.git({"checkout", "-q", "main"});
             commit_file(r, "a", "main 2");
             // Each branch writes its own file, so the merge can't conflict. --no-ff asks for a
             // merge commit with two parents.
             r.git({"merge", "-q", "--no-ff", "side", "-m", "merge side"});
             commit_file(r, "a", "main 3");
         }},
        {"forks left open and an octopus",
         [](test::TempRepo& r) {
             commit_file(r, "a", "base");
             for (const char* name : {"one", "two", "three"}) {
                 // Naming main as the start makes the three branches fork from the base commit
                 // rather than from one another.
                 r.git({"checkout", "-q", "-b", name, "main"});
                 commit_file(r, name, std::string(name) + " work");
                 commit_file(r, name, std::string(name) + " more");
             }
             // This branch is never merged, so its tip stays a second open end beside main.
             r.git({"checkout", "-q", "-b", "open", "main"});
             commit_file(r, "o", "left open");
             r.git({"checkout", "-q", "main"});
             commit_file(r, "a", "main moves on");
             // One merge commit with four parents: main's tip first, then the three branches.
             // Their separate files let the octopus merge go through.
             r.git({"merge", "-q", "--no-ff", "one", "two", "three", "-m", "octopus"});
             commit_file(r, "a", "after the octopus");
         }},
        {"criss-cross merges",
         [](test::TempRepo& r) {
             commit_file(r, "a", "base");
             r.git({"checkout", "-q", "-b", "b"});
             commit_file(r, "b", "b 1");
             r.git({"checkout", "-q", "main"});
             commit_file(r, "a", "a 1");
             r.git({"merge", "-q", "--no-ff", "b", "-m", "a takes b"});
             r.git({"checkout", "-q", "b"});
             // main~1 is "a 1", the commit before main's own merge. The two merges thus have the
             // same two parents in opposite order, and their links cross; merging main itself
             // would put one merge on top of the other.
             r.git({"merge", "-q", "--no-ff", "main~1", "-m", "b takes a"});
             commit_file(r, "b", "b 2");
             r.git({"checkout", "-q", "main"});
             commit_file(r, "a", "a 2");
             r.git({"merge", "-q", "--no-ff", "b", "-m", "a takes b again"});
         }},
        {"fifty concurrent branches",
         [](test::TempRepo& r) {
             ASSERT_EQ(test::run_command({"git", "fast-import", "--quiet"}, r.path(), fifty_branches_stream()).status,
                       0);
             // fast-import writes objects and refs but neither index nor working tree; the reset
             // brings both in line with main.
             r.git({"reset", "-q", "--hard", "main"});
         }},
    };
    return all;
}

// The graph is compared with git's links first, as data; only then is it drawn, in both densities
// and over the list's full length, and held to the drawing rules.
TEST(HistoryGraph, LinesAreGitsParentLinksAndNeverCrossAnotherDot) {
    for (const Shape& shape : shapes()) {
        test::TempRepo repo;
        shape.make(repo);
        auto view = test::open_window(repo.path());
        ASSERT_TRUE(view) << shape.name;
        view->app.set_screen(Screen::History);
        EXPECT_EQ(graph_links(view->app), git_links(repo, view->app.snapshot().commits)) << shape.name;

        for (const bool compact : {false, true}) {
            test::change_view(view->app, [&](ViewSettings& view_settings) { view_settings.compact_history = compact; });
            toolkit::UiState state;
            toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
            // The pitch comes from the same text state and theme as the harness uses, so it's the
            // row height the frame was laid out with.
            const double pitch =
                history_metrics(state.text(), toolkit::light_theme(),
                                compact ? HistoryDensity::Compact : HistoryDensity::Normal)
                    .pitch;
            // Down the whole list a screen at a time.
            for (view->history_scroll = 0;; view->history_scroll += 700) {
                harness.render();
                const std::string name = fmt::format("{} ({}, scrolled {})", shape.name,
                                                     compact ? "compact" : "normal", view->history_scroll);
                expect_sound_graph(*view, pitch, name);
                // Each link between two rows in view is drawn.
                std::set<size_t> rows;
                for (const auto& [row, rect] : view->records.history_rows) rows.insert(row);
                for (const GraphEdge& e : view->app.history_graph().edges) {
                    // A link that leaves the view may be drawn in part or not at all, so only
                    // links with both rows on screen are required.
                    if (!rows.contains(e.from_row) || !rows.contains(e.to_row)) continue;
                    const bool drawn = std::ranges::any_of(view->records.history.segments, [&](const GraphSegment& s) {
                        return s.from_row == e.from_row && s.to_row == e.to_row;
                    });
                    // A link may be missing only when its two ends and its run all lie in folded
                    // lanes. With 31 lanes shown, lanes 0 to 30, a link from lane 35 to 40 may be
                    // hidden, while one from lane 3 to 40 must still leave a piece.
                    const bool hidden = view->records.history.fit.folded &&
                                        std::min({e.from_lane, e.to_lane, e.run_lane}) >= view->records.history.fit.lanes_shown;
                    EXPECT_TRUE(drawn || hidden) << name << ": link " << e.from_row << "->" << e.to_row;
                }
                // Tested after the checks, so the bottom screen is covered too, and a list too
                // short to scroll gets one pass.
                if (view->history_scroll >= view->records.history_list->max_offset()) break;
            }
        }
    }
}

TEST(HistoryGraph, FiftyBranchesLeaveTheRowsTheirText) {
    test::TempRepo repo;
    ASSERT_EQ(test::run_command({"git", "fast-import", "--quiet"}, repo.path(), fifty_branches_stream()).status, 0);
    repo.git({"reset", "-q", "--hard", "main"});
    auto view = test::open_window(repo.path());
    ASSERT_TRUE(view);
    // With few lanes nothing would need folding, and the checks on the fold would fail for the
    // wrong reason.
    ASSERT_GE(view->app.history_graph().lane_count, 40u) << "the history should keep dozens of lanes open";
    view->app.set_screen(Screen::History);
    view->pane_open = true;

    struct Case {
        double width;
        toolkit::ThemeKind theme;
        bool compact;
    };
    const Case cases[] = {{1280, toolkit::ThemeKind::Light, false},
                          {1280, toolkit::ThemeKind::Dark, true},
                          {1920, toolkit::ThemeKind::Light, false},
                          {600, toolkit::ThemeKind::Dark, false}};
    for (const Case& c : cases) {
        test::change_view(view->app, [&](ViewSettings& view_settings) { view_settings.compact_history = c.compact; });
        toolkit::UiState state;
        toolkit::FrameHarness harness(state, *view, c.width, 800, c.theme);
        view->history_scroll = 0;
        harness.render();
        // A narrow window slides its list in; the test looks at it in place.
        view->pane_progress = 1;
        // The records read below come from this second frame, drawn with the pane fully in.
        harness.render();
        const std::string name = fmt::format("{} wide{}", c.width, c.compact ? ", compact" : "");
        ASSERT_TRUE(view->records.history_list) << name;
        // The rectangle is copied while h is a reference, so h shows the newest frame after each
        // render below.
        const toolkit::Rect list = view->records.history_list->rect;
        const HistoryRecords& h = view->records.history;
        EXPECT_LE(h.fit.width, MAX_GRAPH_SHARE * list.width() + 1e-9) << name;
        EXPECT_TRUE(h.fit.folded) << name;
        EXPECT_LT(h.fit.lanes_shown, view->app.history_graph().lane_count) << name;
        if (const char* dir = std::getenv("GC_SHOT_DIR")) {
            // The loop below sets the scroll back to 0, so taking a picture doesn't change what
            // gets checked.
            view->history_scroll = view->records.history_list->max_offset() / 3;
            EXPECT_TRUE(harness.render_png(fmt::format("{}/history-fifty-{}-{}{}.png", dir, c.width,
                                                       c.theme == toolkit::ThemeKind::Dark ? "dark" : "light",
                                                       c.compact ? "-compact" : "")));
        }
        // Down the whole list: the graph stays in its share, and every row keeps its text.
        size_t marks = 0;
        // This has to be a copy: h.fit is rewritten by later frames, and a reference would be
        // compared with itself.
        const GraphFit fit = h.fit;
        for (view->history_scroll = 0;; view->history_scroll += 500) {
            harness.render();
            const std::string where = fmt::format("{}, scrolled {}", name, view->history_scroll);
            EXPECT_EQ(h.fit.lanes_shown, fit.lanes_shown) << where << ": the graph keeps its width while scrolling";
            marks += h.fold_marks.size();
            for (const Point& mark : h.fold_marks) EXPECT_LT(mark.x, list.x0 + h.fit.width) << where;
            for (const GraphDot& dot : h.dots) EXPECT_LT(dot.center.x + dot.radius, list.x0 + h.fit.width) << where;
            // Checking the ends is enough, since a turn's x never leaves the range between a.x and
            // b.x.
            for (const GraphSegment& s : h.segments) EXPECT_LT(std::max(s.a.x, s.b.x), list.x0 + h.fit.width) << where;

            ASSERT_EQ(h.rows.size(), view->records.history_rows.size()) << where;
            ASSERT_GE(h.rows.size(), 5u) << where;
            for (const HistoryRowParts& row : h.rows) {
                ASSERT_TRUE(row.summary) << where << " row " << row.row;
                EXPECT_GE(row.summary->x0, list.x0 + h.fit.width) << where << " row " << row.row;
                // The fixed 56 px counts in lists narrower than about 311 px: at 300 px the share
                // is only 54, at 1000 px it asks for 180.
                EXPECT_GE(row.summary->width(), std::max(56.0, 0.18 * list.width())) << where << " row " << row.row;
                EXPECT_GT(row.date.width(), 0) << where << " row " << row.row;
            }
            if (view->history_scroll >= view->records.history_list->max_offset()) break;
        }
        // A mark seen on two screens counts twice, which is harmless because only a total of zero
        // fails.
        EXPECT_GT(marks, 0u) << name << ": folded lanes show at the graph's edge";
    }
}

TEST(HistoryGraph, FittingNarrowsTheLanesBeforeFoldingThem) {
    // At 1000 px, 17 lanes of 18 px need 306 and keep full spacing, and 20 lanes share 320 px at
    // 16 each. 33 lanes would fall below 10 px, so 32 slots remain: 31 lanes and one for the fold.
    struct Case {
        double list_width;
        size_t lanes;
        double spacing;
        size_t shown;
        bool folded;
    };
    // 0.35 of 1000 px leaves 320 px of lanes after the margins.
    const Case cases[] = {
        {1000, 1, 18, 1, false},   {1000, 0, 18, 1, false},   {1000, 17, 18, 17, false},
        {1000, 20, 16, 20, false}, {1000, 32, 10, 32, false}, {1000, 33, 10, 31, true},
        {1000, 90, 10, 31, true},  {400, 12, 10, 10, true},   {100, 5, 10, 1, true},
    };
    for (const Case& c : cases) {
        const GraphFit fit = fit_graph(c.list_width, c.lanes);
        const std::string name = fmt::format("{} lanes in {} px", c.lanes, c.list_width);
        EXPECT_DOUBLE_EQ(fit.spacing, c.spacing) << name;
        EXPECT_EQ(fit.lanes_shown, c.shown) << name;
        EXPECT_EQ(fit.folded, c.folded) << name;
        EXPECT_DOUBLE_EQ(fit.width, 30 + fit.spacing * double(fit.lanes_shown + (fit.folded ? 1 : 0))) << name;
        // Narrower lists are exempt, because one lane is shown whatever the room. At 100 px the
        // share is 35 px, while the margins, one lane and the fold slot take 50.
        if (c.list_width >= 200) {
            EXPECT_LE(fit.width, MAX_GRAPH_SHARE * c.list_width + 1e-9) << name;
        }
    }
}

}  // namespace
}  // namespace gc
