#pragma once
// The History screen: the commit list with its lane graph and the selected commit's details.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "screens/git_client_window.hpp"
#include "toolkit/access.hpp"

namespace toolkit {
class TextRenderer;
struct Theme;
}  // namespace toolkit

namespace gc {

struct HistoryMetrics {
    double pill = 18;   // ref pill height
    double row = 68;    // row height
    double pitch = 74;  // distance between row tops
};
HistoryMetrics history_metrics(toolkit::TextRenderer& text, const toolkit::Theme& theme);

// Horizontal placement of the graph inside a list whose left edge is `x0`.
double lane_center_x(double x0, size_t lane);
// Where the text of every row starts; a history of one lane (or none) still reserves one.
double history_text_column(double x0, size_t lane_count);

// One labelled line of the details ("commit", "date", and "parents" / "refs" only when the
// commit has any).
struct DetailFact {
    std::string label;
    std::string value;
    bool styled = false;  // drawn as code text
};
std::vector<DetailFact> detail_facts(const CommitRecord& commit);

// Greedy word wrap of one paragraph to `width`; a word wider than a whole line is broken between
// characters. Line breaks in `text` start new lines. Never returns an empty list.
std::vector<std::string> wrap_text(std::string_view text, double width,
                                   const std::function<double(std::string_view)>& measure);

// Draws the list into `pane`; records the rows and the list's scroll area.
// What the empty list says while the history is still being read after the window came up.
inline constexpr std::string_view HISTORY_PENDING_TEXT = "Reading history\u2026";

void draw_history_list(GitClientWindow& window, toolkit::FrameContext& frame, const toolkit::Rect& pane);
// Draws the selected commit's details into `area`; records the details' scroll area.
void draw_commit_details(GitClientWindow& window, toolkit::FrameContext& frame, const toolkit::Rect& area);

// A primary press at `p`: selects the row under it. True when a row was hit.
bool press_history(GitClientWindow& window, toolkit::Point p);

void append_history_access(const GitClientWindow& window, std::vector<toolkit::AccessNode>& nodes);

}  // namespace gc
