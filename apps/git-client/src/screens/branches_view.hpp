#pragma once
// The Branches & Remotes screen: the current branch with Fetch, Pull and Push, and four cards,
// each a list that scrolls on its own: the branches (local ones, then each remote's under its
// name), the tags, the stashes and the remotes. The keyboard walks the entries of all four lists
// in that order (branches_lists.hpp).

#include <string>
#include <vector>

#include "screens/git_client_window.hpp"
#include "toolkit/access.hpp"

namespace toolkit {
class TextRenderer;
}  // namespace toolkit

namespace gc {

// The line under the dashboard title: "{}  ↑{} ↓{}" for the current branch, "no commits yet" on
// an unborn branch, "detached" without a branch.
std::string head_tracking_line(const RepoSnapshot& snapshot);

// Fetch, Pull and Push, in that order, at the top right of `content`.
std::vector<toolkit::Rect> remote_button_rects(toolkit::TextRenderer& text, const toolkit::Rect& content);

// Draws the dashboard into `content` and declares its controls.
void draw_branches_panel(GitClientWindow& window, toolkit::FrameContext& frame, const toolkit::Rect& content);

// Pointer movement: the button under the pointer.
void hover_branches(GitClientWindow& window, toolkit::Point p);

// A primary press at `p` beside every control: an entry of a list under it takes the keyboard
// focus. True when one did. A destructive button (a branch's ✕, a stash's Drop) acts only on the
// press that follows its arming.
bool press_branches(GitClientWindow& window, toolkit::Point p);

// The armed ✕'s label: "Delete?", or how many commits the deletion would lose.
std::string delete_confirmation_label(size_t unmerged);

// The screen's nodes that are not controls: the selected stash's files.
void append_branches_access(const GitClientWindow& window, std::vector<toolkit::AccessNode>& nodes);

}  // namespace gc
