/*
 * Gives the History functions empty bodies: the metrics keep their struct defaults, drawing and
 * access add nothing, and a press reports no row hit.
 */
#include "app/history_view.hpp"

namespace gc {

HistoryMetrics history_metrics(toolkit::TextRenderer&, const toolkit::Theme&) { return {}; }
void draw_history_list(GitClientApp&, toolkit::FrameContext&, const toolkit::Rect&) {}
void draw_commit_details(GitClientApp&, toolkit::FrameContext&, const toolkit::Rect&) {}
bool press_history(GitClientApp&, toolkit::Point) { return false; }
void append_history_access(const GitClientApp&, std::vector<toolkit::AccessNode>&) {}

}  // namespace gc
