/*
 * Gives the diff view functions minimal bodies: metrics, rows and access nodes stay empty, drawing
 * and hovering do nothing, a press answers false, and ellipsize copies its line whole whatever the
 * width.
 */
#include "app/diff_view.hpp"

namespace gc {

DiffMetrics diff_metrics(toolkit::TextRenderer&, const toolkit::Theme&, const FileDiff&) { return {}; }
std::vector<SplitRow> split_rows(const std::vector<DiffLine>&) { return {}; }
std::string ellipsize(toolkit::TextRenderer&, std::string_view line, double) { return std::string(line); }
void draw_diff_view(GitClientApp&, toolkit::FrameContext&, const toolkit::Rect&) {}
void hover_diff_view(GitClientApp&, toolkit::Point) {}
bool press_diff_view(GitClientApp&, toolkit::Point, PendingConfirmation) { return false; }
void append_diff_access(const GitClientApp&, std::vector<toolkit::AccessNode>&) {}

}  // namespace gc
