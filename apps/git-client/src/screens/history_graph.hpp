#pragma once
// The History list's lane graph: how its lanes fit the list, their colours, and the drawing of
// its lines, dots and fold marks, which it records for input and the tests.

#include <algorithm>
#include <cstddef>

#include "screens/git_client_window.hpp"
#include "toolkit/geometry.hpp"

namespace toolkit {
struct FrameContext;
struct Theme;
}  // namespace toolkit

namespace gc {

// The graph never takes more of the list's width than this, so the rows keep room for their text.
inline constexpr double MAX_GRAPH_SHARE = 0.35;
inline constexpr double WIDEST_LANE_SPACING = 18;
inline constexpr double NARROWEST_LANE_SPACING = 10;
// The lanes fitted into a list `list_width` wide: at the widest spacing when they fit, else
// closer together, and at the narrowest spacing the lanes that still do not fit are folded into
// a mark at the graph's right edge.
GraphFit fit_graph(double list_width, size_t lane_count);

// The colour of a lane and of the lines running in it.
toolkit::Color lane_color(const toolkit::Theme& theme, size_t lane);

// Horizontal placement of the graph inside a list whose left edge is `x0`, at the widest lane
// spacing.
double lane_center_x(double x0, size_t lane);
// Where the text of every row starts at the widest spacing; a history of one lane (or none)
// still reserves one.
double history_text_column(double x0, size_t lane_count);

// Where the list's rows are and where its lanes go.
struct GraphGeometry {
    toolkit::Rect pane;  // the list
    double scroll = 0;
    double row_height = 0, pitch = 0;
    GraphFit fit;

    double row_top(size_t i) const { return pane.y0 - scroll + static_cast<double>(i) * pitch; }
    double row_center(size_t i) const { return row_top(i) + row_height / 2; }
    bool folded(size_t lane) const { return fit.folded && lane >= fit.lanes_shown; }
    // A folded lane is drawn at the fold mark, one place right of the last lane shown.
    double lane_x(size_t lane) const {
        const size_t place = folded(lane) ? fit.lanes_shown : lane;
        return pane.x0 + 16 + fit.spacing * static_cast<double>(place) + fit.spacing / 2;
    }
    double text_column() const { return pane.x0 + fit.width; }
    double dot_radius() const { return fit.spacing >= WIDEST_LANE_SPACING ? 5 : std::max(3.0, fit.spacing * 0.3); }
    double line_width() const { return fit.spacing >= 14 ? 2 : 1.5; }
};

// Draws the lines that pass rows first..last, the dots of those rows and, when lanes are folded,
// the marks of the rows they pass; records them in window.records.history.
void draw_graph(GitClientWindow& window, toolkit::FrameContext& f, const GraphGeometry& g, size_t first, size_t last);

}  // namespace gc
