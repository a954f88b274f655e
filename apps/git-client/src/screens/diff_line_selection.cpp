// The diff view's line selection: what it covers, how a press or a key moves it, and staging,
// unstaging or discarding the lines it holds.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatch.hpp"
#include "screens/diff_view.hpp"
#include "screens/diff_view_impl.hpp"

namespace gc {
namespace {

// Finds a line by its side and number, not by a remembered index. Context and header lines have no
// such name and never match; absent means the diff does not hold the line.
std::optional<size_t> index_of(const FileDiff& diff, const ChosenLine& wanted) {
    for (size_t i = 0; i < diff.lines.size(); ++i) {
        if (chosen_line(diff.lines[i]) == wanted) return i;
    }
    return std::nullopt;
}

// The next (`step` 1) or previous (-1) changed line from `from`, or `from` at the end.
std::optional<size_t> next_change(const FileDiff& diff, std::optional<size_t> from, int step) {
    if (!from) {
        // With nothing selected, either direction starts at the first changed line of the diff.
        for (size_t i = 0; i < diff.lines.size(); ++i) {
            if (is_change(diff.lines[i].kind)) return i;
        }
        return std::nullopt;
    }
    for (long long i = static_cast<long long>(*from) + step; i >= 0 && i < static_cast<long long>(diff.lines.size());
         i += step) {
        if (is_change(diff.lines[size_t(i)].kind)) return size_t(i);
    }
    return from;
}

// Brings the line cursor into view from the rows the last frame recorded.
void reveal_cursor(GitClientWindow& window, size_t cursor) {
    const auto& area = window.records.diff_view;
    if (!area) return;
    const double L = window.records.diff_line_rows.empty() ? 18 : window.records.diff_line_rows.front().rect.height();
    for (const DiffLineRow& row : window.records.diff_line_rows) {
        if (row.line != cursor) continue;
        // One row is kept free between the cursor and either edge. With the view's top at 100, L
        // at 18 and the row at 110, the scroll drops by 8, which puts the row at 118.
        if (row.rect.y0 < area->rect.y0 + L) window.diff_scroll -= area->rect.y0 + L - row.rect.y0;
        if (row.rect.y1 > area->rect.y1 - L) window.diff_scroll += row.rect.y1 - (area->rect.y1 - L);
        window.diff_scroll = std::clamp(window.diff_scroll, 0.0, area->max_offset());
        return;
    }
    // Not drawn last frame: the rows are in table order, so move a screen towards it.
    const auto& rows = window.records.diff_line_rows;
    if (rows.empty()) return;
    // A page is the view less two rows, so some rows stay in sight across the jump: 400 high with
    // rows of 18 moves 364. It is never less than one row, however low the view.
    const double page = std::max(area->rect.height() - 2 * L, L);
    window.diff_scroll = std::clamp(window.diff_scroll + (cursor < rows.front().line ? -page : page), 0.0, area->max_offset());
}

}  // namespace

bool is_change(DiffLineKind kind) { return kind == DiffLineKind::Addition || kind == DiffLineKind::Deletion; }

// Names a changed line by side and number. The side is needed because a removed and an added line
// may carry the same number. Lines without such a name cannot be selected.
std::optional<ChosenLine> chosen_line(const DiffLine& line) {
    if (line.kind == DiffLineKind::Addition && line.new_line) return ChosenLine{LineSide::New, *line.new_line};
    if (line.kind == DiffLineKind::Deletion && line.old_line) return ChosenLine{LineSide::Old, *line.old_line};
    return std::nullopt;
}

// The functions here dereference the selected section, entry and diff without further checks, so
// they must ask this first, directly or through selection_range.
bool lines_selectable(const GitClientWindow& window) {
    return window.app.selected_section() && *window.app.selected_section() != ChangeSection::Conflicts &&
           window.app.selected_entry() != nullptr && window.app.selected_diff() != nullptr;
}

std::optional<LineRange> selection_range(const GitClientWindow& window) {
    const auto& selection = window.line_selection;
    if (!selection || !lines_selectable(window)) return std::nullopt;
    // A selection belongs to one section and one path. After another file is chosen it counts as
    // none, though the window still holds it.
    if (selection->section != *window.app.selected_section() || selection->path != path_bytes(*window.app.selected_entry())) {
        return std::nullopt;
    }
    const FileDiff& diff = *window.app.selected_diff();
    const auto anchor = index_of(diff, selection->anchor);
    const auto cursor = index_of(diff, selection->cursor);
    if (!anchor || !cursor) return std::nullopt;
    // The ends are put in order while the cursor is kept apart, since the selection may have grown
    // upwards: anchor at 9 and cursor at 4 give first 4, last 9, cursor 4.
    return LineRange{std::min(*anchor, *cursor), std::max(*anchor, *cursor), *cursor};
}

// A range may run across context lines and hunk headers; those count as not selected. `index` is
// compared with the range before it is used on the lines.
bool line_selected(const std::optional<LineRange>& range, const FileDiff& diff, size_t index) {
    return range && index >= range->first && index <= range->last && is_change(diff.lines[index].kind);
}

void select_line(GitClientWindow& window, size_t index, bool extend) {
    const auto line = chosen_line(window.app.selected_diff()->lines[index]);
    if (!line) return;
    auto& selection = window.line_selection;
    // Extending moves the cursor and leaves the anchor. If the old selection no longer resolves on
    // this diff, the press starts a new one with both ends on the same line.
    if (extend && selection_range(window)) {
        selection->cursor = *line;
        return;
    }
    selection = GitClientWindow::DiffLineSelection{*window.app.selected_section(), path_bytes(*window.app.selected_entry()),
                                                   *line, *line};
}

void act_on_lines(GitClientWindow& window, LinesAction action, PendingConfirmation armed) {
    const std::vector<ChosenLine> lines = selected_diff_lines(window);
    if (lines.empty()) return;
    // Lines were found, so selection_range succeeded and line_selection is sure to hold a value
    // here.
    const ChangeSection section = window.line_selection->section;
    const std::string path = window.line_selection->path;
    // The lines were chosen on the diff the window shows; the operation holds it to that.
    const std::string listed = window.app.selected_diff()->fingerprint;
    if (action == LinesAction::Stage) {
        window.app.notices().disarm();
        // The one Stage action works both ways: on the staged section it takes the lines out
        // again.
        on_lines(window.app, section == ChangeSection::Staged ? LineAction::Unstage : LineAction::Stage, path,
                 format_line_selection(lines), listed);
    } else if (section != ChangeSection::Unstaged) {
        return;
    } else if (armed.kind != PendingConfirmation::Kind::DiscardLines) {
        // The first discard only arms the confirmation. The lines go when a later call passes that
        // confirmation in as `armed`, so callers must hand over what was armed before the press.
        window.app.notices().arm({PendingConfirmation::Kind::DiscardLines, 0});
        return;
    } else {
        on_lines(window.app, LineAction::Discard, path, format_line_selection(lines), listed);
    }
    // The numbers name other lines once the diff is read again.
    if (!window.app.notice()) window.line_selection.reset();
}


std::vector<ChosenLine> selected_diff_lines(const GitClientWindow& window) {
    const auto range = selection_range(window);
    if (!range) return {};
    std::vector<ChosenLine> lines;
    const FileDiff& diff = *window.app.selected_diff();
    // `last` is included, and both ends came from index_of, so every index is within the diff.
    // Context lines and headers between them give no entry.
    for (size_t i = range->first; i <= range->last; ++i) {
        if (const auto line = chosen_line(diff.lines[i])) lines.push_back(*line);
    }
    return lines;
}

// Returns whether the key was used. Escape, "s" and "x" are left to the caller when no selection
// resolves, while the moving keys are taken even if the diff has no changed line.
bool key_diff_view(GitClientWindow& window, const toolkit::KeyEvent& key) {
    if (window.app.screen() != Screen::Changes || !lines_selectable(window)) return false;
    const auto range = selection_range(window);
    if (key.key == toolkit::Key::Escape) {
        if (!range) return false;
        window.line_selection.reset();
        window.app.notices().disarm();
        return true;
    }
    if (key.text == "s" || key.text == "x") {
        if (!range) return false;
        // Taken before acting, as act_on_lines needs to know what was armed before this key. The
        // first "x" finds nothing armed and arms it, the second brings it along and discards; an
        // "s" in between disarms.
        const PendingConfirmation armed = window.app.notices().take_confirmation();
        act_on_lines(window, key.text == "s" ? LinesAction::Stage : LinesAction::Discard, armed);
        return true;
    }
    const bool shift = (key.modifiers & toolkit::Shift) != 0;
    int step = 0;
    bool extend = false;
    if (key.text == "j" || key.text == "k") {
        step = key.text == "j" ? 1 : -1;
    } else if (key.text == "J" || key.text == "K") {
        step = key.text == "J" ? 1 : -1;
        extend = true;
    } else if (shift && (key.key == toolkit::Key::Down || key.key == toolkit::Key::Up)) {
        step = key.key == toolkit::Key::Down ? 1 : -1;
        extend = true;
    } else {
        return false;
    }
    const FileDiff& diff = *window.app.selected_diff();
    // Moves from the cursor, not from an end of the range. At the last change the same line comes
    // back, so a plain "j" there shrinks a longer selection to that line.
    const auto next = next_change(diff, range ? std::optional<size_t>(range->cursor) : std::nullopt, step);
    if (!next) return true;  // nothing changed to select
    // Moving withdraws an armed discard; otherwise the next "x" would discard lines other than
    // those the first one was pressed for.
    window.app.notices().disarm();
    select_line(window, *next, extend && range);
    reveal_cursor(window, *next);
    return true;
}

}  // namespace gc
