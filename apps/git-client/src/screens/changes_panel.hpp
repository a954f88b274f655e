#pragma once
// The changes panel of the Changes screen: the staged, unstaged and untracked lists with their
// stage and unstage buttons, and the commit box with the identity, the message and Commit.

#include <string>
#include <vector>

#include "screens/git_client_window.hpp"
#include "toolkit/access.hpp"

namespace toolkit {
class TextRenderer;
struct Theme;
}  // namespace toolkit

namespace gc {

struct ChangesMetrics {
    double row = 0;             // row pitch
    double section_header = 0;  // section header height
    double empty_line = 0;      // the "nothing here" line
    double identity = 0;        // identity row height
    double message = 0;         // message input height
    double button = 0;          // Commit button height
    double commit_box = 0;      // the whole commit box
};
ChangesMetrics changes_metrics(toolkit::TextRenderer& text, const toolkit::Theme& theme);

// Height of one section in the list: its header and its rows, or its "nothing here" line.
double changes_section_height(const ChangesMetrics& metrics, const toolkit::Theme& theme, size_t entries);

// "Commit", or "Commit {} file{}" for a staged count above 0.
std::string commit_button_label(size_t staged_count);
// Whether the commit box offers to undo the commit made here.
bool undo_offered(const GitClientWindow& window);
// The commit box's identity line: "{name} <{email}>", or "Set git identity" without a name.
std::string identity_line(const RepoSnapshot& snapshot);

// Where the parts of one file row go; drawing and the tests share it.
struct ChangeRowLayout {
    toolkit::Rect button;   // the stage or unstage button
    toolkit::Rect select;   // the part of the row that selects the file
    std::string counts;     // "+{} -{}", empty when nothing was added or removed
    double counts_x = 0;
    std::string name;       // the file name, elided
    double name_x = 0;
    std::string directory;  // elided; empty when the path has none or there is no room for it
    double directory_x = 0;
};
ChangeRowLayout layout_change_row(toolkit::TextRenderer& text, const toolkit::Theme& theme,
                                  const ChangesMetrics& metrics, const FileEntry& entry, const toolkit::Rect& row);

// Draws the panel into `panel`, declares its controls and records the file list's scroll area.
// The Commit button is declared even while it is disabled, so that the accessibility tree can
// show it as such; a press on it then does nothing.
void draw_changes_panel(GitClientWindow& window, toolkit::FrameContext& frame, const toolkit::Rect& panel);

// The panel's nodes that are not controls, from the last frame's records.
void append_changes_access(const GitClientWindow& window, std::vector<toolkit::AccessNode>& nodes);

}  // namespace gc
