#pragma once
// The History screen: the commit list with its lane graph and the selected commit's details.

#include <vector>

#include "app/git_client_app.hpp"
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

// Draws the list into `pane`; records the rows and the list's scroll area.
void draw_history_list(GitClientApp& app, toolkit::FrameContext& frame, const toolkit::Rect& pane);
// Draws the selected commit's details into `area`; records the details' scroll area.
void draw_commit_details(GitClientApp& app, toolkit::FrameContext& frame, const toolkit::Rect& area);

// A primary press at `p`: selects the row under it. True when a row was hit.
bool press_history(GitClientApp& app, toolkit::Point p);

void append_history_access(const GitClientApp& app, std::vector<toolkit::AccessNode>& nodes);

}  // namespace gc
