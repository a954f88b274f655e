#pragma once
// The diff view's private half: the lines chosen in it, shared by its drawing (diff_view.cpp),
// its pointer and access handling (diff_input.cpp) and its keys (diff_line_selection.cpp). The
// public face is in diff_view.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/chosen_lines.hpp"
#include "repository/diff_model.hpp"
#include "screens/git_client_window.hpp"

namespace gc {

// The line selection as indices into the diff's lines.
struct LineRange {
    size_t first = 0, last = 0, cursor = 0;
};

bool is_change(DiffLineKind kind);
// The number that names a changed line to the operations; none for other lines.
std::optional<ChosenLine> chosen_line(const DiffLine& line);
// Lines can be chosen in every list but the conflicts.
bool lines_selectable(const GitClientWindow& window);
// The selection's first and last index in the selected diff, when it belongs to that diff.
std::optional<LineRange> selection_range(const GitClientWindow& window);
bool line_selected(const std::optional<LineRange>& range, const FileDiff& diff, size_t index);
// Makes the changed line at `index` the selection, or with `extend` its new cursor.
void select_line(GitClientWindow& window, size_t index, bool extend);

enum class LinesAction : uint8_t { Stage = 0, Discard = 1 };  // Stage also unstages in the staged list
// Stages (unstages) or discards the selected lines; a discard only when it was armed.
void act_on_lines(GitClientWindow& window, LinesAction action, PendingConfirmation armed);

}  // namespace gc
