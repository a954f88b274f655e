#pragma once
// The History screen: the commit list with its lane graph and the selected commit's details.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screens/git_client_window.hpp"
#include "screens/history_graph.hpp"
#include "toolkit/access.hpp"

namespace toolkit {
class TextRenderer;
struct Theme;
}  // namespace toolkit

namespace gc {

// Normal rows hold the summary above the author and date; compact rows hold everything on one
// line, to see more of the history at once.
enum class HistoryDensity : uint8_t { Normal = 0, Compact = 1 };

struct HistoryMetrics {
    double pill = 18;   // ref pill height
    double row = 68;    // row height
    double pitch = 74;  // distance between row tops
};
HistoryMetrics history_metrics(toolkit::TextRenderer& text, const toolkit::Theme& theme,
                               HistoryDensity density = HistoryDensity::Normal);

// A ref badge longer than this is elided; its whole name is in the accessibility tree.
inline constexpr double MAX_BADGE_WIDTH = 150;
struct BadgeColors {
    toolkit::Color fill, text;
    std::optional<toolkit::Color> outline;
};
// `on_selection`: the badge sits on the selected row, whose fill a local branch's badge shares.
BadgeColors badge_colors(const toolkit::Theme& theme, RefLabelKind kind, bool on_selection = false);

// One labelled line of the details ("commit", "date", and "parents" / "refs" only when the
// commit has any).
struct DetailFact {
    std::string label;
    std::string value;
    bool styled = false;  // drawn as code text
    std::string detail = {};  // quieter text after the value (the date's absolute form)
};
std::vector<DetailFact> detail_facts(const CommitRecord& commit);

// Draws the list into `pane`; records the rows and the list's scroll area.
// What the empty list says while the history is still being read after the window came up.
inline constexpr std::string_view HISTORY_PENDING_TEXT = "Reading history\u2026";

void draw_history_list(GitClientWindow& window, toolkit::FrameContext& frame, const toolkit::Rect& pane);
// Draws the selected commit's details into `area`; records the details' scroll area.
void draw_commit_details(GitClientWindow& window, toolkit::FrameContext& frame, const toolkit::Rect& area);

// The list's nodes that are not controls: what it says while the history is being read.
void append_history_access(const GitClientWindow& window, std::vector<toolkit::AccessNode>& nodes);

}  // namespace gc
