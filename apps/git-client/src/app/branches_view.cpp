/*
 * Answers "detached" as the head line whatever the snapshot holds; a press reports false, and
 * drawing, hovering and access nodes change nothing.
 */
#include "app/branches_view.hpp"

namespace gc {

std::string head_tracking_line(const RepoSnapshot&) { return "detached"; }
void draw_branches_panel(GitClientApp&, toolkit::FrameContext&, const toolkit::Rect&) {}
void hover_branches(GitClientApp&, toolkit::Point) {}
bool press_branches(GitClientApp&, toolkit::Point) { return false; }
void append_branches_access(const GitClientApp&, std::vector<toolkit::AccessNode>&) {}

}  // namespace gc
