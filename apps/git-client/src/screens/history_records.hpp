#pragma once
// What the History list recorded while drawing, beyond its rows: the graph as it was drawn, the
// places of each row's texts and badges, and the hover text shown. Read by tests and the
// accessibility tree; valid until the next frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/geometry.hpp"

namespace gc {

// One drawn piece of a graph line between the commits at rows `from_row` and `to_row`.
struct GraphSegment {
    // Straight down a lane; a turn from one lane to another within one row; or a turn that
    // ends (or starts) half a row away at the fold mark, for a lane folded out of view.
    enum class Kind : uint8_t { Run = 0, Turn = 1, FoldStub = 2 };
    Kind kind = Kind::Run;
    toolkit::Point a, b;  // a above b
    size_t from_row = 0, to_row = 0;
};

struct GraphDot {
    size_t row = 0;
    toolkit::Point center;
    double radius = 0;
    bool folded = false;  // the commit's lane is folded: drawn at the fold mark
};

// Where the graph ends and how its lanes were fitted into it.
struct GraphFit {
    double spacing = 18;     // between lane centres
    size_t lanes_shown = 1;  // lanes drawn; those to their right are folded
    bool folded = false;
    double width = 0;        // from the list's left edge to where the rows' text starts
};

struct HistoryBadge {
    toolkit::Rect rect;
    std::string text;       // as drawn, elided when long
    std::string full_text;  // the ref's whole name
};

struct HistoryRowParts {
    size_t row = 0;
    std::optional<toolkit::Rect> summary = {};  // absent when there was no room for it
    toolkit::Rect date = {};                    // the relative date
    std::vector<HistoryBadge> badges = {};
};

struct HistoryHover {
    size_t row = 0;
    std::string text;
    toolkit::Rect rect;  // the box the text was drawn in
};

struct HistoryRecords {
    GraphFit fit;
    std::vector<GraphSegment> segments;
    std::vector<GraphDot> dots;
    std::vector<toolkit::Point> fold_marks;  // one per row with folded lanes, at its centre line
    std::vector<HistoryRowParts> rows;
    std::optional<HistoryHover> hover;
};

}  // namespace gc
