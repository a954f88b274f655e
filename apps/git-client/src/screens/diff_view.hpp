#pragma once
// The diff view of the Changes screen: unified and split layouts with line numbers, tints,
// highlighted code, the words that changed within a replaced line, and the hunk buttons. The
// file header lines show as one summary row; the window's raw_diff_headers shows git's lines.
//
// Two view settings change the drawing: show_whitespace marks blanks of code lines with faint
// "·" (space) and "→" (tab) and tints trailing blanks; without wrap_lines a line that runs past
// the right edge ends in a "›" mark; wrap_lines folds long code lines of the unified layout at the view's
// width, after the last blank that fits, with continuation rows carrying neither numbers nor
// sign. Tabs stop every four cells. Per-frame work is bounded by what is visible: rows outside
// the view are skipped and long lines are cut before measuring; the row tables of the whole file
// (diff_rows.hpp) are kept by the window per diff and width.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/chosen_lines.hpp"
#include "screens/git_client_window.hpp"
#include "toolkit/access.hpp"
#include "toolkit/events.hpp"

namespace toolkit {
class TextRenderer;
struct Theme;
}  // namespace toolkit

namespace gc {

struct DiffMetrics {
    int digits = 2;          // width of the line numbers, in digits
    double line_pitch = 18;  // height of one row
    double text_offset = 0;  // text top within a row
    double old_edge = 40;    // old numbers end here (from the view's left)
    double new_edge = 84;    // new numbers end here
    double gutter = 96;      // code starts after the gutter
};
DiffMetrics diff_metrics(toolkit::TextRenderer& text, const toolkit::Theme& theme, const FileDiff& diff);

// `line` shortened with a trailing "…" to fit `limit` (measured as code text at 12.5 px): empty
// for an empty line or a limit of 0 or less, "…" alone when nothing more fits, and no blank
// before the "…".
std::string ellipsize(toolkit::TextRenderer& text, std::string_view line, double limit);

// The summary row that stands for a diff's file header lines: the path ("old → new" for a
// rename), then what else the header says, e.g. "similarity 92%", "mode 100644 → 100755",
// "new file", "binary, 1.2 KiB → 3.4 KiB", parts joined by " · ".
std::string diff_summary_path(const FileDiff& diff);
std::string diff_summary_details(const FileDiff& diff);
// "512 bytes", "1.2 KiB", "3.0 MiB".
std::string readable_size(uint64_t bytes);

// Draws the selected file's diff into `view`, declares the hunk and line buttons and records the
// code rows and the scroll area.
void draw_diff_view(GitClientWindow& window, toolkit::FrameContext& frame, const toolkit::Rect& view);

// Pointer movement: the hunk whose button is under the pointer.
void hover_diff_view(GitClientWindow& window, toolkit::Point p);

// A primary press at `p` beside the view's buttons. True when a line was hit: a changed line
// becomes the selection, with Shift it extends it, and any other line clears it.
bool press_diff_view(GitClientWindow& window, toolkit::Point p, uint8_t modifiers = 0);

// The changed lines the line selection covers, in the order the diff shows them; empty without
// a selection of the selected file.
std::vector<ChosenLine> selected_diff_lines(const GitClientWindow& window);

// The line keys of the Changes screen: j and k move the line cursor to the next or previous
// changed line, Shift+Down and Shift+Up (or J and K) extend the selection, s stages the selected
// lines (unstages them in the staged list), x discards them on its second press and Escape
// clears the selection. True when the key was used.
bool key_diff_view(GitClientWindow& window, const toolkit::KeyEvent& key);

// The view's nodes that are not controls: the summary row and the selected lines.
void append_diff_access(const GitClientWindow& window, std::vector<toolkit::AccessNode>& nodes);

}  // namespace gc
