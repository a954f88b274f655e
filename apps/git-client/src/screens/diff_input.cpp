// The diff view's pointer handling and its accessibility nodes besides its buttons, which are
// controls (diff_view.cpp declares them): a press on a code line chooses it, the pointer over a
// hunk's buttons marks the hunk.

#include <algorithm>
#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "screens/diff_view_impl.hpp"
#include "screens/diff_view.hpp"

namespace gc {
namespace {

using toolkit::Rect;

// The hunk a hunk button's identifier ("git.hunk:{hunk}:{verb}") names.
std::optional<size_t> hunk_of(std::string_view id) {
    constexpr std::string_view PREFIX = "git.hunk:";
    if (!id.starts_with(PREFIX)) return std::nullopt;
    // From "git.hunk:12:Toggle" this leaves "12:Toggle". The number is read up to the colon,
    // giving 12, and the verb after it is not looked at.
    id.remove_prefix(PREFIX.size());
    size_t hunk = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), hunk);
    if (error != std::errc{} || end == id.data()) return std::nullopt;
    return hunk;
}

}  // namespace

void hover_diff_view(GitClientWindow& window, toolkit::Point p) {
    // Cleared first, so a pointer over no control, or over a control that is not a hunk button,
    // leaves no hunk marked.
    window.hovered_hunk.reset();
    if (const Control* control = window.records.controls.at(p)) window.hovered_hunk = hunk_of(control->node.id);
}

bool press_diff_view(GitClientWindow& window, toolkit::Point p, uint8_t modifiers) {
    if (!lines_selectable(window)) return false;
    for (const DiffLineRow& row : window.records.diff_line_rows) {
        if (!row.rect.contains(p)) continue;
        // row.line indexes the selected diff's lines. A press on a context line drops the
        // selection, yet still counts as handled.
        if (is_change(window.app.selected_diff()->lines[row.line].kind)) {
            select_line(window, row.line, (modifiers & toolkit::Shift) != 0);
        } else {
            window.line_selection.reset();
        }
        return true;
    }
    // Hunk and file headers record no code row, so a press on them ends here unhandled.
    return false;
}

void append_diff_access(const GitClientWindow& window, std::vector<toolkit::AccessNode>& nodes) {
    const bool staged = window.app.selected_section() == ChangeSection::Staged;
    const FileDiff* diff = window.app.selected_diff();
    // The summary's rectangle is recorded only when its row is drawn, so a summary scrolled out of
    // view gets no node.
    if (const auto& summary = window.records.diff_summary; summary && diff != nullptr) {
        toolkit::AccessNode node;
        node.id = "git.diff.summary";
        const std::string details = diff_summary_details(*diff);
        node.label = details.empty() ? diff_summary_path(*diff) : diff_summary_path(*diff) + ", " + details;
        node.description = "Press h to show the header lines as git prints them";
        node.role = toolkit::AccessRole::Label;
        node.rect = *summary;
        nodes.push_back(std::move(node));
    }
    if (const std::vector<ChosenLine> lines = selected_diff_lines(window); !lines.empty()) {
        toolkit::AccessNode node;
        node.id = "git.lines.selection";
        node.label = fmt::format("Selected lines {}", format_line_selection(lines));
        // Staged lines can only be unstaged, so the discard key is named for unstaged ones alone.
        // Conflicts never get here, because they yield no selected lines.
        node.description = staged ? "Press s to unstage them" : "Press s to stage them, x twice to discard them";
        node.role = toolkit::AccessRole::Label;
        for (const DiffLineRow& row : window.records.diff_line_rows) {
            if (!line_selected(selection_range(window), *diff, row.line)) continue;
            const Rect& r = row.rect;
            // The first selected row is taken as it is, which keeps the empty rectangle's own
            // corners out of the union. Later rows stretch it: rows at 10 to 28 and 28 to 46 give
            // 10 to 46. With the selection out of view no row matches and the rectangle stays as
            // it was made.
            node.rect = node.rect.empty() ? r
                                          : Rect{std::min(node.rect.x0, r.x0), std::min(node.rect.y0, r.y0),
                                                 std::max(node.rect.x1, r.x1), std::max(node.rect.y1, r.y1)};
        }
        nodes.push_back(std::move(node));
    }
}

}  // namespace gc
