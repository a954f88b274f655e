#pragma once
// The frame every screen shares: the no-repository screen, the header with the title block,
// the screen switcher and the diff toolbar, the navigation pane and the content regions.

#include <optional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "screens/controls.hpp"
#include "screens/git_client_window.hpp"
#include "toolkit/geometry.hpp"

namespace toolkit {
class TextRenderer;
}

namespace gc {

inline constexpr double PANE_WIDTH = 320;

struct ScreenTab {
    Screen screen;
    const char* label;
    const char* access_id;
};
// In display order.
const std::vector<ScreenTab>& screen_tabs();

struct HeaderLayout {
    int rows = 1;
    double height = 0;
    double control_height = 0;
    toolkit::Rect title;                          // the title block's room
    std::optional<toolkit::Rect> navigation_toggle;  // narrow mode only
    double switcher_x = 0;                        // left edge of the first tab
    double switcher_y = 0;                        // top of the switcher card
    std::vector<double> tab_widths;
    double switcher_width = 0;                    // tabs plus the gaps between them
    toolkit::Rect layout_control;
    toolkit::Rect syntax_toggle;
};

HeaderLayout layout_header(toolkit::TextRenderer& text, const toolkit::Rect& window, Screen screen);

// "{} pending change{}" over the file lists.
std::string pending_changes_text(const RepoSnapshot& snapshot);

// What the header shows beside the branch: the operation in progress and the unmerged paths
// left ("Merging other · 2 conflicts", "Rebasing main onto 1a2b3c4", "1 conflict"); empty when
// neither applies.
std::string repo_state_text(const RepoSnapshot& snapshot);

// The history list's width on a wide window at the pane's reveal fraction.
double history_list_width(double width, double reveal);

// The rectangles of the content regions below the header, for the current frame.
struct ContentLayout {
    toolkit::Rect content;               // everything below the header
    std::optional<toolkit::Rect> pane;   // changes panel or history list (where drawn)
    toolkit::Rect main;                  // diff area, commit details or branches panel
    std::optional<toolkit::Rect> scrim;  // narrow mode with the pane showing
    std::optional<toolkit::Rect> diff_header;
};
ContentLayout layout_content(const GitClientWindow& window, toolkit::TextRenderer& text, const toolkit::Rect& bounds,
                             double header_height);

void draw_frame(GitClientWindow& window, toolkit::FrameContext& frame);

// The window's own setting controls: the change shows at once and is stored through the action
// host in the window's document (the headless harness has none and only flips the flag).
void change_view_setting(GitClientWindow& window, const GitClientAction& action, toolkit::UiState& state);

}  // namespace gc
