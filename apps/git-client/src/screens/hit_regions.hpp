#pragma once
// What the panels record while drawing besides their controls (controls.hpp): the rows of the
// diff and of the lists, which keys and the wheel move through, and the scrollable areas.

#include <cstddef>
#include <cstdint>
#include <string>

#include "toolkit/geometry.hpp"

namespace gc {

// A code line of the diff as the last frame drew it (`line` indexes FileDiff::lines); a row
// that wraps or a line of both halves of the split layout records one rectangle each.
struct DiffLineRow {
    size_t line = 0;
    toolkit::Rect rect = {};
};

// The lists of the Branches & Remotes screen, in the order keyboard focus walks them.
enum class BranchCard : uint8_t { Branches = 0, Tags = 1, Stashes = 2, Remotes = 3 };
inline constexpr size_t BRANCH_CARD_COUNT = 4;

// An entry of one of those lists as the last frame drew it; only entries at least partly in view
// are recorded.
struct BranchListRow {
    BranchCard card = BranchCard::Branches;
    size_t entry = 0;        // the entry's place in its list, headings included
    std::string name = {};   // the branch, tag or remote name; "stash@{n}" for a stash
    toolkit::Rect rect = {};  // the whole row; it may reach beyond the list's visible part
    bool focused = false;
};

// A region whose content is taller than the region itself.
struct ScrollArea {
    toolkit::Rect rect;
    double content_height = 0;
    // The largest offset that still shows content (0 when everything fits).
    double max_offset() const { return content_height > rect.height() ? content_height - rect.height() : 0; }
};

}  // namespace gc
