#include "screens/history_graph.hpp"

#include <algorithm>
#include <cmath>

#include "toolkit/painter.hpp"
#include "toolkit/theme.hpp"

namespace gc {
namespace {

using toolkit::Color;
using toolkit::Point;

// Space left of the first lane and right of the last, before the text.
constexpr double GRAPH_MARGINS = 16 + 14;

size_t lane_of(const GitClientWindow& window, size_t row) {
    const auto& lanes = window.app.history_graph().lanes;
    return row < lanes.size() ? lanes[row] : window.app.snapshot().commits[row].lane;
}

struct GraphPainter {
    toolkit::FrameContext& f;
    const GraphGeometry& g;
    HistoryRecords& records;

    void piece(GraphSegment::Kind kind, Point a, Point b, const GraphEdge& edge, Color color) {
        if (std::max(a.y, b.y) < g.pane.y0 || std::min(a.y, b.y) > g.pane.y1) return;
        records.segments.push_back({kind, a, b, edge.from_row, edge.to_row});
        if (kind == GraphSegment::Kind::Run || std::abs(a.x - b.x) < 0.5) {
            f.painter.line(a, b, g.line_width(), color);
            return;
        }
        const double middle = (a.y + b.y) / 2;
        toolkit::Path path;
        path.move_to(a).cubic_to({a.x, middle}, {b.x, middle}, b);
        f.painter.stroke_path(path, g.line_width(), color);
    }

    // A turn from `from_lane` at `top_row` to `to_lane` one row below. Into or out of a folded
    // lane it stops half a row short, at the fold mark, clear of any dot drawn there.
    void turn(size_t from_lane, size_t top_row, size_t to_lane, const GraphEdge& edge, Color color) {
        const bool fold_a = g.folded(from_lane), fold_b = g.folded(to_lane);
        if (fold_a && fold_b) return;
        Point a{g.lane_x(from_lane), g.row_center(top_row)};
        Point b{g.lane_x(to_lane), g.row_center(top_row + 1)};
        const double half = g.pitch / 2;
        if (fold_a) a.y += half;
        if (fold_b) b.y -= half;
        piece(fold_a || fold_b ? GraphSegment::Kind::FoldStub : GraphSegment::Kind::Turn, a, b, edge, color);
    }

    void edge(const GraphEdge& e) {
        const Color color = lane_color(f.theme, e.run_lane);
        if (e.to_row == e.from_row + 1) {
            turn(e.from_lane, e.from_row, e.to_lane, e, color);
            return;
        }
        size_t run_top = e.from_row, run_bottom = e.to_row;
        if (e.run_lane != e.from_lane) {
            turn(e.from_lane, e.from_row, e.run_lane, e, color);
            run_top = e.from_row + 1;
        }
        if (e.run_lane != e.to_lane) {
            run_bottom = e.to_row - 1;
            turn(e.run_lane, run_bottom, e.to_lane, e, color);
        }
        if (run_bottom > run_top && !g.folded(e.run_lane)) {
            // Only the part in view: a run may be thousands of pixels long, and the painter would
            // stroke all of it before clipping.
            const double x = g.lane_x(e.run_lane);
            const double top = std::max(g.row_center(run_top), g.pane.y0 - 2);
            const double bottom = std::min(g.row_center(run_bottom), g.pane.y1 + 2);
            if (top < bottom) piece(GraphSegment::Kind::Run, {x, top}, {x, bottom}, e, color);
        }
    }
};

}  // namespace

double lane_center_x(double x0, size_t lane) {
    return x0 + 16 + WIDEST_LANE_SPACING * static_cast<double>(lane) + WIDEST_LANE_SPACING / 2;
}

double history_text_column(double x0, size_t lane_count) {
    return x0 + static_cast<double>(std::max<size_t>(lane_count, 1)) * WIDEST_LANE_SPACING + GRAPH_MARGINS;
}

GraphFit fit_graph(double list_width, size_t lane_count) {
    const size_t lanes = std::max<size_t>(lane_count, 1);
    const double room = std::max(list_width * MAX_GRAPH_SHARE - GRAPH_MARGINS, 0.0);
    GraphFit fit;
    fit.lanes_shown = lanes;
    fit.spacing = std::clamp(room / static_cast<double>(lanes), NARROWEST_LANE_SPACING, WIDEST_LANE_SPACING);
    if (fit.spacing * static_cast<double>(lanes) > room + 1e-9 && lanes > 1) {
        // One place goes to the fold mark.
        const auto places = static_cast<size_t>(std::floor(room / NARROWEST_LANE_SPACING + 1e-9));
        fit.lanes_shown = std::clamp<size_t>(places, 2, lanes) - 1;
        fit.folded = true;
    }
    fit.width = GRAPH_MARGINS + fit.spacing * static_cast<double>(fit.lanes_shown + (fit.folded ? 1 : 0));
    return fit;
}

Color lane_color(const toolkit::Theme& theme, size_t lane) { return theme.lane_colors[lane % theme.lane_colors.size()]; }

// The lines of the graph, the dots of the rows first..last, and the fold marks of those rows.
void draw_graph(GitClientWindow& window, toolkit::FrameContext& f, const GraphGeometry& g, size_t first, size_t last) {
    HistoryRecords& records = window.records.history;
    const size_t rows = window.app.snapshot().commits.size();
    GraphPainter painter{f, g, records};
    // Rows first..last that a folded lane passes or ends in.
    std::vector<char> folded_rows(last - first + 1, 0);
    auto mark = [&](size_t top, size_t bottom) {
        for (size_t r = std::max(top, first); r <= std::min(bottom, last); ++r) folded_rows[r - first] = 1;
    };
    for (const GraphEdge& edge : window.app.history_graph().edges) {
        if (edge.from_row >= rows || edge.to_row >= rows) continue;
        if (edge.to_row < first || edge.from_row > last) continue;
        if (g.folded(edge.run_lane)) mark(edge.from_row + 1, edge.to_row - 1);
        painter.edge(edge);
    }
    const double radius = g.dot_radius();
    for (size_t i = first; i <= last; ++i) {
        const size_t lane = lane_of(window, i);
        const bool merge = window.app.snapshot().commits[i].parents.size() > 1;
        const Point node{g.lane_x(lane), g.row_center(i)};
        const Color color = lane_color(f.theme, lane);
        if (g.folded(lane)) {
            // A ring, not a dot: the commit stands in for lanes that are not drawn.
            f.painter.stroke_circle(node, radius, 1.5, color);
            records.dots.push_back({i, node, radius, true});
            folded_rows[i - first] = 0;
            continue;
        }
        f.painter.fill_circle(node, merge ? radius + 1.5 : radius, color);
        if (merge) f.painter.fill_circle(node, radius * 0.4, f.theme.surface_control);
        records.dots.push_back({i, node, merge ? radius + 1.5 : radius, false});
    }
    if (!g.fit.folded) return;
    // A small chevron pointing right: more lanes continue beyond the graph's edge here.
    const double x = g.lane_x(g.fit.lanes_shown);
    const double arm = std::min(3.5, g.fit.spacing * 0.35);
    for (size_t i = first; i <= last; ++i) {
        if (folded_rows[i - first] == 0) continue;
        const Point c{x, g.row_center(i)};
        f.painter.line({c.x - arm / 2, c.y - arm}, {c.x + arm / 2, c.y}, 1.5, f.theme.text_secondary);
        f.painter.line({c.x + arm / 2, c.y}, {c.x - arm / 2, c.y + arm}, 1.5, f.theme.text_secondary);
        records.fold_marks.push_back(c);
    }
}

}  // namespace gc
