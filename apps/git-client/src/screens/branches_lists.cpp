/*
 * Turns a repository snapshot into the rows of four lists, gives them fixed positions, and moves
 * keyboard focus and scrolling over them. The rows are not stored: key handling rebuilds them from
 * the snapshot, so a BranchFocus identifies a row by its card and its position in the rebuilt
 * vector. A key goes through key_branches, which moves, activates or clears the focus and then
 * brings the selected stash in line with it. Scroll offsets live in the window, while the visible
 * areas come from the records of a drawn frame, so a list without a recorded area does not scroll.
 */
#include "screens/branches_lists.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "app/dispatch.hpp"

namespace gc {
namespace {

constexpr double LIST_PAD = 6;     // above the first entry and below the last
constexpr double ROW = 26;         // one entry
constexpr double GROUP_ROW = 26;   // a group's heading
constexpr double REMOTE_ROW = 40;  // a remote: its name over its URL

// The remote a remote-tracking branch belongs to: the longest configured remote name that
// prefixes it (names may hold '/'), else the part before its first '/'.
std::string remote_of(const RepoSnapshot& snapshot, std::string_view branch) {
    std::string best;
    for (const RemoteRecord& remote : snapshot.remotes) {
        // The size test on the branch comes before the index into it, so the character after the
        // remote's name exists. With remotes "team" and "team/eu", the branch "team/eu/main"
        // matches both and the longer "team/eu" wins; "teamwork/x" matches neither because no '/'
        // follows "team".
        if (remote.name.size() > best.size() && branch.size() > remote.name.size() &&
            branch.starts_with(remote.name) && branch[remote.name.size()] == '/') {
            best = remote.name;
        }
    }
    if (!best.empty()) return best;
    // A name without '/' gives npos here, and the whole name becomes the group.
    return std::string(branch.substr(0, branch.find('/')));
}

// Strips the group and its '/': "origin/main" in group "origin" becomes "main". A name that does
// not continue with '/' after the group comes back whole. The result is a view into `name`, so it
// lives no longer than that string.
std::string_view without_prefix(std::string_view name, std::string_view group) {
    if (name.size() > group.size() && name.starts_with(group) && name[group.size()] == '/') {
        return name.substr(group.size() + 1);
    }
    return name;
}

// Local branches first, under "Local"; then each remote's branches under the remote's name, in
// the order the snapshot lists them.
std::vector<BranchEntry> branch_entries(const RepoSnapshot& snapshot) {
    std::vector<BranchEntry> entries;
    const auto& branches = snapshot.branches;
    if (std::any_of(branches.begin(), branches.end(), [](const BranchRecord& b) { return !b.is_remote; })) {
        entries.push_back({.kind = BranchEntry::Kind::Heading, .text = "Local", .height = GROUP_ROW});
        for (size_t i = 0; i < branches.size(); ++i) {
            if (branches[i].is_remote) continue;
            entries.push_back({.kind = BranchEntry::Kind::Branch, .index = i, .text = branches[i].name});
        }
    }
    // Groups keep the order in which their first branch appears in the snapshot. They come from
    // the branches and not from the list of remotes, so a remote without branches gets no heading.
    std::vector<std::string> groups;
    for (const BranchRecord& branch : branches) {
        if (!branch.is_remote) continue;
        std::string group = remote_of(snapshot, branch.name);
        if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(std::move(group));
    }
    for (const std::string& group : groups) {
        entries.push_back({.kind = BranchEntry::Kind::Heading, .text = group, .height = GROUP_ROW});
        for (size_t i = 0; i < branches.size(); ++i) {
            const BranchRecord& branch = branches[i];
            if (!branch.is_remote || remote_of(snapshot, branch.name) != group) continue;
            // A branch that points to another is shown as a pair, with the group taken off both
            // sides: "origin/HEAD" pointing to "origin/main" reads "HEAD → main".
            if (branch.points_to) {
                entries.push_back({.kind = BranchEntry::Kind::Pointer,
                                   .index = i,
                                   .text = fmt::format("{} \u2192 {}", without_prefix(branch.name, group),
                                                       without_prefix(*branch.points_to, group))});
            } else {
                entries.push_back(
                    {.kind = BranchEntry::Kind::Branch, .index = i, .text = std::string(without_prefix(branch.name, group))});
            }
        }
    }
    if (entries.empty()) entries.push_back({.kind = BranchEntry::Kind::Placeholder, .text = "No branches"});
    return entries;
}

}  // namespace

std::vector<BranchEntry> branch_list_entries(const RepoSnapshot& snapshot, BranchCard card) {
    std::vector<BranchEntry> entries;
    switch (card) {
        case BranchCard::Branches: entries = branch_entries(snapshot); break;
        case BranchCard::Tags:
            for (size_t i = 0; i < snapshot.tags.size(); ++i) {
                entries.push_back({.kind = BranchEntry::Kind::Tag, .index = i, .text = snapshot.tags[i].name});
            }
            if (entries.empty()) entries.push_back({.kind = BranchEntry::Kind::Placeholder, .text = "No tags"});
            break;
        case BranchCard::Stashes:
            for (size_t i = 0; i < snapshot.stashes.size(); ++i) {
                // The doubled braces print literal ones, so index 0 gives "stash@{0}". The number
                // shown is the record's own index, while `.index` is the position in the
                // snapshot's vector; code that uses an entry must not mix the two.
                entries.push_back({.kind = BranchEntry::Kind::Stash,
                                   .index = i,
                                   .text = fmt::format("stash@{{{}}}", snapshot.stashes[i].index)});
            }
            if (entries.empty()) entries.push_back({.kind = BranchEntry::Kind::Placeholder, .text = "No stashed changes"});
            break;
        case BranchCard::Remotes:
            for (size_t i = 0; i < snapshot.remotes.size(); ++i) {
                entries.push_back(
                    {.kind = BranchEntry::Kind::Remote, .index = i, .text = snapshot.remotes[i].name, .height = REMOTE_ROW});
            }
            if (entries.empty()) entries.push_back({.kind = BranchEntry::Kind::Placeholder, .text = "No remotes"});
            break;
    }
    // Stacks the entries from the top padding down. Headings and remotes arrive with their own
    // height, and the rest still hold 0 and get ROW. A heading starts at 6, the first branch at 32
    // and the second at 58; two remotes start at 6 and 46.
    double top = LIST_PAD;
    for (BranchEntry& entry : entries) {
        if (entry.height == 0) entry.height = ROW;
        entry.top = top;
        top += entry.height;
    }
    return entries;
}

double branch_list_height(const std::vector<BranchEntry>& entries) {
    // The last entry's bottom plus the lower padding: a heading and two branches end at 58 + 26,
    // which gives 90.
    return entries.empty() ? 0 : entries.back().top + entries.back().height + LIST_PAD;
}

namespace {

// Scrolls the list so that the focused entry shows whole; the first entry of a list brings its
// heading along.
void reveal_focus(GitClientWindow& window) {
    // Works from the area recorded when the list was last drawn. A focus index that a reload left
    // past the end is ignored here, because the snapshot may be newer than the focus.
    if (!window.branch_focus) return;
    const BranchCard card = window.branch_focus->card;
    const std::optional<ScrollArea>& area = window.records.branch_lists[branch_card_slot(card)];
    if (!area) return;
    const std::vector<BranchEntry> entries = branch_list_entries(window.app.snapshot(), card);
    if (window.branch_focus->entry >= entries.size()) return;
    const BranchEntry& entry = entries[window.branch_focus->entry];
    double& scroll = window.branch_list_scroll[branch_card_slot(card)];
    const bool first = std::none_of(entries.begin(), entries.begin() + static_cast<long>(window.branch_focus->entry),
                                    [](const BranchEntry& e) { return e.focusable(); });
    // For the first focusable entry the target is the very top of the content, so the padding and
    // the heading above it come into view too. The last entry likewise brings the padding below
    // it.
    const double top = first ? 0 : entry.top;
    const double bottom = entry.top + entry.height + (window.branch_focus->entry + 1 == entries.size() ? LIST_PAD : 0);
    // An entry spanning 110 to 136 in a view 100 high moves an offset of 0 to 36. The bottom edge
    // is tested second, so it decides when both edges cannot fit, and the clamp then keeps the
    // offset inside the range of the recorded content.
    if (top < scroll) scroll = top;
    if (bottom > scroll + area->rect.height()) scroll = bottom - area->rect.height();
    scroll = std::clamp(scroll, 0.0, area->max_offset());
}

// Every focusable entry of every list, in the order the keyboard walks them.
std::vector<GitClientWindow::BranchFocus> focus_order(const RepoSnapshot& snapshot) {
    std::vector<GitClientWindow::BranchFocus> order;
    for (BranchCard card : BRANCH_CARDS_IN_ORDER) {
        const std::vector<BranchEntry> entries = branch_list_entries(snapshot, card);
        for (size_t i = 0; i < entries.size(); ++i) {
            // The stored index counts headings and placeholders as well, since it has to match the
            // positions in branch_list_entries. A list that holds just a placeholder adds nothing,
            // so Tab passes over it.
            if (entries[i].focusable()) order.push_back({card, i});
        }
    }
    return order;
}

// The number of entries a page of `card`'s list shows.
long page_entries(const GitClientWindow& window, BranchCard card) {
    const std::optional<ScrollArea>& area = window.records.branch_lists[branch_card_slot(card)];
    if (!area) return 1;
    // One less than the number of rows that fit, so a page step keeps one row of context: a view
    // 260 high holds ten rows and moves by nine. A very low view still moves by one.
    return std::max(1L, static_cast<long>(area->rect.height() / ROW) - 1);
}

bool move_focus(GitClientWindow& window, const toolkit::KeyEvent& key) {
    using toolkit::Key;
    constexpr Key MOVES[] = {Key::Down, Key::Up, Key::Home, Key::End, Key::PageDown, Key::PageUp, Key::Tab};
    // Other keys are turned away before the lists are built, and the caller learns that the key
    // was not used.
    if (std::find(std::begin(MOVES), std::end(MOVES), key.key) == std::end(MOVES)) return false;
    const std::vector<GitClientWindow::BranchFocus> order = focus_order(window.app.snapshot());
    if (order.empty()) return false;
    const auto current = window.branch_focus ? std::find(order.begin(), order.end(), *window.branch_focus) : order.end();
    if (current == order.end()) {
        // The first key only puts the focus on the first entry (a reload may have taken the old
        // one away).
        window.branch_focus = order.front();
        reveal_focus(window);
        return true;
    }
    const long at = current - order.begin();
    const BranchCard card = current->card;
    // The span of the focused entry's own list within `order`.
    long first = at, last = at;
    while (first > 0 && order[first - 1].card == card) --first;
    while (last + 1 < static_cast<long>(order.size()) && order[last + 1].card == card) ++last;
    // Down and Up are bounded by the whole order and so cross from one list into the next, while
    // Home, End and the page keys are bounded by `first` and `last`, the current list.
    long next = at;
    switch (key.key) {
        case toolkit::Key::Down: next = std::min(at + 1, static_cast<long>(order.size()) - 1); break;
        case toolkit::Key::Up: next = std::max(at - 1, 0L); break;
        case toolkit::Key::Home: next = first; break;
        case toolkit::Key::End: next = last; break;
        case toolkit::Key::PageDown: next = std::min(at + page_entries(window, card), last); break;
        case toolkit::Key::PageUp: next = std::max(at - page_entries(window, card), first); break;
        case toolkit::Key::Tab: {
            // The next (Shift: previous) list's first entry.
            const bool back = key.modifiers & toolkit::Shift;
            // With branches at 0 to 2 and tags at 3 to 4, Shift+Tab on 4 goes to 2, the last entry
            // of the previous list, and the loop below walks back to 0. In the first list,
            // Shift+Tab ends on that list's first entry; in the last list, Tab stays put.
            next = back ? (first == 0 ? at : first - 1) : (last + 1 < static_cast<long>(order.size()) ? last + 1 : at);
            if (back) {
                while (next > 0 && order[next - 1].card == order[next].card) --next;
            }
            break;
        }
        default: return false;
    }
    window.branch_focus = order[static_cast<size_t>(next)];
    reveal_focus(window);
    return true;
}

// Enter or Space on the focused entry does what a press on it does.
bool activate_focus(GitClientWindow& window) {
    if (!window.branch_focus) return false;
    const std::vector<BranchEntry> entries = branch_list_entries(window.app.snapshot(), window.branch_focus->card);
    // The focus may be older than the snapshot, so its index is checked before use.
    if (window.branch_focus->entry >= entries.size()) return false;
    const BranchEntry& entry = entries[window.branch_focus->entry];
    if (entry.kind == BranchEntry::Kind::Branch) {
        const BranchRecord& branch = window.app.snapshot().branches[entry.index];
        // The current branch needs no checkout, but the key still counts as handled.
        if (branch.is_head) return true;
        run_branch_command(window.app, BranchCheckout{branch.name});
        return true;
    }
    if (entry.kind == BranchEntry::Kind::Stash) {
        const size_t index = window.app.snapshot().stashes[entry.index].index;
        const std::string& id = window.app.snapshot().stashes[entry.index].id;
        run_branch_command(window.app, StashApply{index, id});
        return true;
    }
    // Tags, remotes and pointers have no action, so the key is reported as unused.
    return false;
}

}  // namespace

bool wheel_branches(GitClientWindow& window, const toolkit::WheelEvent& wheel) {
    for (BranchCard card : BRANCH_CARDS_IN_ORDER) {
        const std::optional<ScrollArea>& area = window.records.branch_lists[branch_card_slot(card)];
        if (!area || !area->rect.contains(wheel.position)) continue;
        double& scroll = window.branch_list_scroll[branch_card_slot(card)];
        // The offset stops at both ends, yet the event counts as handled there too, so a wheel
        // turn over a list that cannot move further is not passed on.
        scroll = std::clamp(scroll + wheel.dy, 0.0, area->max_offset());
        return true;
    }
    return false;
}

bool key_branches(GitClientWindow& window, const toolkit::KeyEvent& key) {
    bool handled = false;
    if (key.key == toolkit::Key::Enter || key.key == toolkit::Key::Space) {
        handled = activate_focus(window);
    } else if (key.key == toolkit::Key::Escape) {
        // Escape is handled when there was a focus to drop; without one it is left for the caller.
        handled = window.branch_focus.has_value();
        window.branch_focus.reset();
    } else {
        handled = move_focus(window, key);
    }
    // Runs after each of the three paths, since moving, clearing or acting on the focus may change
    // which stash is selected.
    select_focused_stash(window);
    return handled;
}

void select_focused_stash(GitClientWindow& window) {
    // Stays empty unless the focus rests on a real stash entry, and passing it on empty clears the
    // selection. Moving from a stash to a tag therefore deselects the stash.
    std::optional<std::string> selected;
    if (window.branch_focus && window.branch_focus->card == BranchCard::Stashes) {
        const std::vector<BranchEntry> entries = branch_list_entries(window.app.snapshot(), BranchCard::Stashes);
        if (window.branch_focus->entry < entries.size() && entries[window.branch_focus->entry].kind == BranchEntry::Kind::Stash) {
            selected = window.app.snapshot().stashes[entries[window.branch_focus->entry].index].id;
        }
    }
    window.app.select_stash(std::move(selected));
}

}  // namespace gc
