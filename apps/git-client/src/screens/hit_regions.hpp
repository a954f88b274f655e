#pragma once
// What the panels record while drawing: the regions a press can land on and the scrollable
// areas, read back by pointer handling, the accessibility tree and the wheel.

#include <cstddef>
#include <cstdint>
#include <string>

#include "remote/remote_job.hpp"
#include "repository/snapshot.hpp"
#include "toolkit/geometry.hpp"

namespace gc {

struct ChangesHit {
    enum class Kind : uint8_t {
        Row = 0,
        RowButton = 1,
        StageAll = 2,
        UnstageAll = 3,
        Commit = 4,
        MessageInput = 5,
        AmendToggle = 6,
        UndoCommit = 7
    };
    Kind kind = Kind::Row;
    ChangeSection section = ChangeSection::Staged;
    size_t index = 0;  // the entry within its section (rows and row buttons)
    toolkit::Rect rect;
};

struct HunkHit {
    enum class Kind : uint8_t { Stage = 0, Discard = 1 };  // Stage also unstages in the staged section
    size_t hunk = 0;
    Kind kind = Kind::Stage;
    toolkit::Rect rect;
};

// A code line of the diff as the last frame drew it (`line` indexes FileDiff::lines); a row
// that wraps or a line of both halves of the split layout records one rectangle each.
struct DiffLineRow {
    size_t line = 0;
    toolkit::Rect rect = {};
};

// The buttons beside the selected lines of the diff; Stage also unstages in the staged section.
struct LineHit {
    enum class Kind : uint8_t { Stage = 0, Discard = 1 };
    Kind kind = Kind::Stage;
    toolkit::Rect rect = {};
    std::string label = {};
};

struct BranchHit {
    enum class Kind : uint8_t { RemoteOperation = 0, Checkout = 1, Delete = 2, ApplyStash = 3, PopStash = 4, DropStash = 5 };
    Kind kind = Kind::RemoteOperation;
    RemoteKind remote = RemoteKind::Fetch;  // RemoteOperation: which one
    size_t stash_index = 0;                 // ApplyStash, PopStash, DropStash: the stash's place in the list
    std::string name = {};                  // Checkout and Delete: the branch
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
    // For the accessibility tree: entries that a press cannot act on have a node of their own;
    // the others are reached through their hit entry. Empty for those.
    std::string access_id = {};
    std::string access_label = {};
};

// A region whose content is taller than the region itself.
struct ScrollArea {
    toolkit::Rect rect;
    double content_height = 0;
    // The largest offset that still shows content (0 when everything fits).
    double max_offset() const { return content_height > rect.height() ? content_height - rect.height() : 0; }
};

}  // namespace gc
