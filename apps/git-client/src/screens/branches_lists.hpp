#pragma once
// The four lists of the Branches & Remotes screen as entries, and the keyboard focus and the
// wheel that move through them. The entries are laid out from the snapshot alone, with fixed
// heights, so that a key can scroll the focused entry into view between two frames; the view
// (branches_view.hpp) draws them where this layout puts them.

#include <cstdint>
#include <string>
#include <vector>

#include "screens/git_client_window.hpp"

namespace gc {

// The lists in the order the keyboard walks them.
inline constexpr BranchCard BRANCH_CARDS_IN_ORDER[] = {BranchCard::Branches, BranchCard::Tags, BranchCard::Stashes,
                                                       BranchCard::Remotes};

constexpr size_t branch_card_slot(BranchCard card) { return static_cast<size_t>(card); }

// One line of a list.
struct BranchEntry {
    enum class Kind : uint8_t { Heading, Branch, Pointer, Tag, Stash, Remote, Placeholder };
    Kind kind = Kind::Placeholder;
    size_t index = 0;  // into the snapshot's list of that kind
    std::string text;  // what the row shows as its name (a heading's title)
    double top = 0;    // from the top of the list's content
    double height = 0;  // 0 until laid out

    bool focusable() const { return kind != Kind::Heading && kind != Kind::Placeholder; }
};

// The entries of one list: the branches as "Local" and then each remote's under its name (a
// symbolic reference as a pointer, "HEAD → main"), the tags, the stashes or the remotes; a
// placeholder when the list is empty.
std::vector<BranchEntry> branch_list_entries(const RepoSnapshot& snapshot, BranchCard card);

// The height of a list's content, its padding included.
double branch_list_height(const std::vector<BranchEntry>& entries);

// The wheel over a list scrolls that list; false elsewhere.
bool wheel_branches(GitClientWindow& window, const toolkit::WheelEvent& wheel);

// Keys of the lists: Up and Down move the focus through every entry, Home, End, Page Up and Page
// Down within the focused entry's list, Tab and Shift+Tab to the next or previous list; each move
// scrolls the focused entry into view. Enter or Space does what a press on the entry does;
// Escape takes the focus away. False for any other key.
bool key_branches(GitClientWindow& window, const toolkit::KeyEvent& key);

// Makes the focused stash entry, if any, the one whose files the screen shows.
void select_focused_stash(GitClientWindow& window);

}  // namespace gc
