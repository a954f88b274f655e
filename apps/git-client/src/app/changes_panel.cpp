/*
 * Derives the commit button's wording from the staged count, and whether a commit is enabled from
 * the staged files and typed message.
 */
#include "app/changes_panel.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace gc {

ChangesMetrics changes_metrics(toolkit::TextRenderer&, const toolkit::Theme&) { return {}; }

std::string commit_button_label(size_t staged_count) {
    if (staged_count == 0) return "Commit";
    // Zero has returned already, so 1 gives "Commit 1 file" and 2 gives "Commit 2 files".
    return fmt::format("Commit {} file{}", staged_count, staged_count == 1 ? "" : "s");
}

bool commit_enabled(const GitClientApp& app) {
    // Trimming first keeps a message of only spaces from enabling a commit.
    return !app.snapshot.staged.empty() && !trim(app.commit_message_input.text()).empty();
}

void draw_changes_panel(GitClientApp&, toolkit::FrameContext&, const toolkit::Rect&) {}
bool press_changes_panel(GitClientApp&, toolkit::Point) { return false; }
void commit_from_input(GitClientApp&) {}
void append_changes_access(const GitClientApp&, std::vector<toolkit::AccessNode>&) {}

}  // namespace gc
