/*
 * Draws the branches screen: a header band with the remote buttons, then a two-by-two grid of
 * cards listing branches, tags, stashes and remotes. draw_branches_panel lays out the cards, and
 * draw_list asks branch_list_entries for the rows and hands those in view to the drawing function
 * for their kind. Drawing also records list areas, row rectangles and controls with their press
 * handlers in window.records. The hover, press and accessibility functions at the end read those
 * records, so they answer for the last drawn frame and need one to have been drawn.
 */
#include "screens/branches_view.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "app/dispatch.hpp"
#include "screens/branches_lists.hpp"
#include "screens/read_failure_band.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"
#include "toolkit/widgets.hpp"

namespace gc {
namespace {

// Said below a failed read's reason while an earlier read's branches, tags, stashes or remotes
// are on screen.
std::string_view branches_stale_note(const GitClientWindow& window) {
    const RepoSnapshot& s = window.app.snapshot();
    // With nothing on screen there are no stale lists to warn about, so the note is empty.
    if (s.branches.empty() && s.tags.empty() && s.stashes.empty() && s.remotes.empty()) return {};
    return STALE_LISTS_NOTE;
}

using toolkit::Color;
using toolkit::Point;
using toolkit::Rect;

constexpr int LABEL = 1;
constexpr int HEADING = 2;
constexpr toolkit::TextStyle CODE{.monospace = true};
constexpr double BAND = 56;

// A card: its title line, the hairline under it, and the list below.
constexpr double CARD_TITLE = 40;
constexpr double CROSS_WIDTH = 26;  // the delete mark's column at the right of the branch list

// The rectangles from remote_button_rects are matched to this table by position, so a new button
// needs just another row here.
struct RemoteButton {
    RemoteKind kind;
    const char* label;
    const char* access_id;
    const char* access_label;
};
// Left to right across the header.
constexpr RemoteButton REMOTE_BUTTONS[] = {
    {RemoteKind::Fetch, "Fetch", "git.remote.fetch", "Fetch from remote"},
    {RemoteKind::Pull, "Pull", "git.remote.pull", "Pull from remote"},
    {RemoteKind::Push, "Push", "git.remote.push", "Push to remote"},
};

// Measures a fixed sample instead of the text to be drawn, so the height does not vary with the
// words.
double line_height(toolkit::TextRenderer& text, double size) { return text.measure("Ag", size).line_height; }

double pill_height(toolkit::TextRenderer& text) { return std::max(line_height(text, 12) + 2.5, 18.0); }

// Text whose line box is vertically centred on `center`.
void draw_centered(toolkit::FrameContext& f, std::string_view text, double x, double center, double size,
                   toolkit::TextStyle style, Color color) {
    // The sample is measured in the same style as the text, because a monospace or heavier face
    // may have a different line height. Texts sharing a centre and style thus share a baseline.
    const double h = f.text.measure_styled("Ag", size, style).line_height;
    f.text.draw_text_styled(f.painter, text, {x, center - h / 2}, size, style, color);
}

double text_width(toolkit::FrameContext& f, std::string_view text, double size, toolkit::TextStyle style = {}) {
    return f.text.measure_styled(text, size, style).width;
}

std::string elided(toolkit::FrameContext& f, std::string_view text, double size, double width,
                   toolkit::TextStyle style = {}) {
    // Names and messages are short in practice; the cut keeps a pathological one cheap.
    if (text.size() > 1024) text = text.substr(0, 1024);
    // Callers subtract columns from the row width and may arrive at zero or less on a narrow
    // window; the floor of 1 keeps the requested width positive.
    return f.text.elide_to_width_styled(text, size, style, std::max(width, 1.0));
}

bool pointer_in(const GitClientWindow& window, const Rect& rect) {
    // False while no pointer position is known.
    return window.pointer && rect.contains(*window.pointer);
}

// Declares a control, clipped to what shows of it; returns whether the pointer rests on it.
bool declare(GitClientWindow& window, ControlGroup group, toolkit::AccessNode node, const Rect& visible,
             ControlAction press) {
    // Clipping comes before the hover test and the declaration, so the scrolled-away part of a row
    // cannot be pressed or hovered. A control that is clipped away completely is not declared, and
    // its handler is dropped with it.
    node.rect = node.rect.intersect(visible);
    if (node.rect.empty()) return false;
    const bool hovered = pointer_in(window, node.rect);
    window.records.controls.declare(group, std::move(node), std::move(press));
    return hovered;
}

toolkit::AccessNode button(std::string id, std::string label, const Rect& rect) {
    toolkit::AccessNode node = access_node(std::move(id), std::move(label), toolkit::AccessRole::Button);
    node.rect = rect;
    return node;
}

// A press on an entry of a list, or on one of its buttons, also puts the keyboard focus there,
// as a list selects.
void focus_entry(GitClientWindow& window, BranchCard card, size_t entry) {
    window.branch_focus = GitClientWindow::BranchFocus{card, entry};
    // The selected stash follows the focus at once: a press on a stash opens its files, and a
    // press in another card closes them.
    select_focused_stash(window);
}

// Declared ahead of its definition because the handlers built in draw_stash_row call it.
std::string stash_id(const RepoSnapshot& snapshot, size_t index);

// The count beside a card's title: neutral, since it tells how many and nothing about them.
void draw_count(toolkit::FrameContext& f, std::string_view text, double x, double center) {
    const toolkit::Theme& theme = f.theme;
    const double h = pill_height(f.text);
    // At least as wide as it is high, so a one-digit count sits in a circle and longer ones
    // stretch into a pill. The text is centred below because this minimum may leave more than 6 on
    // each side.
    const double width = std::max(text_width(f, text, 11.5, {.weight = LABEL}) + 12, h);
    const Rect pill = Rect::from_size(x, center - h / 2, width, h);
    f.painter.fill_rounded_rect(pill, h / 2, theme.surface_control);
    f.painter.stroke_rounded_rect(pill, h / 2, 1, theme.border);
    const double text_x = x + (width - text_width(f, text, 11.5, {.weight = LABEL})) / 2;
    draw_centered(f, text, text_x, center, 11.5, {.weight = LABEL}, theme.text_secondary);
}

// A card's frame, title and count, and the hairline under them; returns where its list shows.
Rect draw_card(toolkit::FrameContext& f, const Rect& card, std::string_view title, size_t count) {
    const toolkit::Theme& theme = f.theme;
    toolkit::surface::card(f.painter, theme, card, 10);
    const double title_center = card.y0 + CARD_TITLE / 2;
    draw_centered(f, title, card.x0 + 16, title_center, 13, {.weight = HEADING}, theme.text_primary);
    draw_count(f, fmt::format("{}", count), card.x0 + 16 + text_width(f, title, 13, {.weight = HEADING}) + 8,
               title_center);
    // The line and the returned list area are inset by 1 at the sides to leave the card's border
    // visible. A card from (0, 0) to (300, 200) gives a list area from (1, 41) to (299, 194).
    f.painter.line({card.x0 + 1, card.y0 + CARD_TITLE}, {card.x1 - 1, card.y0 + CARD_TITLE}, 1, theme.border);
    // The list stops short of the rounded corners at the bottom.
    return {card.x0 + 1, card.y0 + CARD_TITLE + 1, card.x1 - 1, card.y1 - 6};
}

// What a row of the list looks like at rest, hovered or focused: the focused entry is blue (the
// selection's colour) with a ring, a hovered one only a neutral fill.
void draw_row_state(toolkit::FrameContext& f, const Rect& row, bool hovered, bool focused) {
    const Rect shape{row.x0 + 6, row.y0 + 1, row.x1 - 6, row.y1 - 1};
    // Focus is tested first, so a row that is both focused and hovered keeps the focus look.
    if (focused) {
        f.painter.fill_rounded_rect(shape, 6, f.theme.accent_subtle);
        f.painter.stroke_rounded_rect(shape, 6, 1.5, f.theme.accent);
    } else if (hovered) {
        f.painter.fill_rounded_rect(shape, 6, f.theme.surface_control);
    }
}

// Lives for the drawing of a single row. Press handlers run later, so they must copy what they
// need from it and not capture the context itself.
struct RowContext {
    GitClientWindow& window;
    toolkit::FrameContext& f;
    const Rect& list;  // the visible part of the list
    Rect row;          // this entry's row
    BranchCard card = BranchCard::Branches;
    size_t entry = 0;  // its place in the list
    bool hovered = false;
    bool focused = false;
};

// The ✕ of a branch: the first press arms it and says what the deletion would lose; the press
// that follows deletes what was confirmed.
void delete_branch_on_press(GitClientWindow& window, const std::string& name, const PendingConfirmation& armed) {
    // The question must be armed for this very branch; one armed for another branch or for a stash
    // does not count, and the press then starts a new question below.
    if (armed.kind == PendingConfirmation::Kind::DeleteBranch && armed.branch == name) {
        // A press while the count (or any job) runs is refused; the question stays, to be
        // answered once its label says what would be lost.
        if (window.app.local_worker()) window.app.notices().arm(armed);
        // The label said what would be lost; deleting then is what was confirmed.
        run_branch_command(window.app, BranchDelete{name, armed.unmerged > 0 ? BranchDeletion::Force : BranchDeletion::IfMerged});
        return;
    }
    // A first press deletes nothing: it hands over to the code that arms the question.
    arm_branch_deletion(window.app, name);
}

void draw_branch_row(RowContext& c, const BranchEntry& entry) {
    const toolkit::Theme& theme = c.f.theme;
    const BranchRecord& branch = c.window.app.snapshot().branches[entry.index];
    const Rect& row = c.row;
    const double center = (row.y0 + row.y1) / 2;
    // The current branch and remote-tracking branches get no delete mark.
    const bool deletable = !branch.is_head && !branch.is_remote;
    const PendingConfirmation& pending = c.window.app.pending_confirmation();
    const bool armed = deletable && pending.kind == PendingConfirmation::Kind::DeleteBranch && pending.branch == branch.name;
    // The mark's resting place: in a row from 0 to 300 it spans 268 to 294.
    Rect cross{row.x1 - 6 - CROSS_WIDTH, row.y0 + 1, row.x1 - 6, row.y1 - 1};
    const std::string armed_label = armed ? delete_confirmation_label(pending.unmerged) : std::string();
    if (armed) {
        // The armed mark grows leftward into a labelled button over the id and the counts.
        const double width = text_width(c.f, armed_label, 11.5, {.weight = LABEL}) + 20;
        // Grows left to fit the label but stops 66 from the row's left edge: 26 for the indent and
        // 40 for some of the name. In a row from 0 to 300, a label 90 wide needs 110, so the
        // button starts at 184.
        cross.x0 = std::max(row.x0 + 26 + 40, cross.x1 - width);
    }
    bool cross_hovered = false;
    // Copied into locals for the handlers below, which outlive this row context.
    GitClientWindow& window = c.window;
    const BranchCard card = c.card;
    const size_t at = c.entry;
    if (!branch.is_head) {
        // Ends where the delete mark begins, so the two controls do not overlap and a press means
        // one thing. Without a mark it takes the full row.
        const Rect select{row.x0, row.y0, deletable ? cross.x0 : row.x1, row.y1};
        toolkit::AccessNode node = button("git.branch.checkout:" + branch.name, "Check out " + branch.name, select);
        // The checkout control stands for the row in the accessibility tree, so it carries the
        // keyboard focus. The current branch has no such control and gets a list item from
        // draw_list instead.
        node.focused = c.focused;
        declare(window, ControlGroup::BranchButtons, std::move(node), c.list,
                [&window, card, at, name = branch.name](const ControlPress&) {
                    // The row takes the focus before the command starts, so the highlight stays
                    // with what was pressed.
                    focus_entry(window, card, at);
                    // The demonstration has no repository to check out in: it stays as is.
                    run_branch_command(window.app, BranchCheckout{name});
                });
    }
    if (deletable) {
        // Present for the pointer and the accessibility tree always; drawn only where it is about
        // to be used, so that the list does not read as a column of red marks.
        toolkit::AccessNode node = button("git.branch.delete:" + branch.name, "Delete " + branch.name, cross);
        if (armed) node.description = fmt::format("{} — press again to delete", armed_label);
        cross_hovered = declare(window, ControlGroup::BranchButtons, std::move(node), c.list,
                                [&window, card, at, name = branch.name](const ControlPress& press) {
                                    focus_entry(window, card, at);
                                    // Without a real repository the press moves the focus and asks
                                    // nothing.
                                    if (!window.app.repository_path()) return;
                                    delete_branch_on_press(window, name, press.armed);
                                });
    }
    draw_row_state(c.f, row, c.hovered, c.focused);

    const double name_x = row.x0 + 26;
    if (branch.is_head) c.f.painter.fill_circle({row.x0 + 17, center}, 3.5, theme.accent_text);
    // `right` is the edge of the space still free. The id, the counts and then the name are fitted
    // from right to left, each stepping it back by its width and a gap of 10, so the name gets
    // what remains and is the part that is shortened.
    double right = armed ? cross.x0 - 10 : cross.x0;
    const double id_width = text_width(c.f, branch.short_id, 11, CODE);
    draw_centered(c.f, branch.short_id, right - id_width, center, 11, CODE, theme.text_secondary);
    right -= id_width + 10;
    // A branch level with its upstream shows no counts, which leaves more room for the name.
    if (branch.ahead != 0 || branch.behind != 0) {
        const std::string counts = fmt::format("\u2191{} \u2193{}", branch.ahead, branch.behind);
        right -= text_width(c.f, counts, 10.5);
        draw_centered(c.f, counts, right, center, 10.5, {}, theme.text_secondary);
        right -= 10;
    }
    const toolkit::TextStyle style{.weight = branch.is_head ? HEADING : LABEL};
    draw_centered(c.f, elided(c.f, entry.text, 12.5, right - name_x, style), name_x, center, 12.5, style,
                  theme.text_primary);
    if (armed) {
        toolkit::Button::paint(c.f.painter, c.f.text, theme, cross,
                               elided(c.f, armed_label, 11.5, cross.width() - 20, {.weight = LABEL}), 11.5, 6,
                               toolkit::ButtonTone::Danger, toolkit::ButtonEmphasis::Strong,
                               {.hovered = cross_hovered});
        // The armed button already fills the mark's place, so the plain mark must not be drawn
        // over it.
        return;
    }
    // The focus counts as well as the pointer, so someone on the keyboard also sees that the
    // branch can be deleted.
    if (deletable && (c.hovered || c.focused || cross_hovered)) {
        if (cross_hovered) c.f.painter.fill_rounded_rect(cross, 6, theme.surface_control);
        const double w = text_width(c.f, "\u2715", 12);
        draw_centered(c.f, "\u2715", cross.x0 + (cross.width() - w) / 2, center, 12, {}, theme.danger);
    }
}

void draw_pointer_row(RowContext& c, const BranchEntry& entry) {
    // The hover state is passed as false because a row without a button of its own gets no hover
    // fill; the tag and remote rows do the same.
    draw_row_state(c.f, c.row, false, c.focused);
    const double center = (c.row.y0 + c.row.y1) / 2;
    draw_centered(c.f, elided(c.f, entry.text, 12.5, c.row.width() - 32 - CROSS_WIDTH), c.row.x0 + 26, center, 12.5,
                  {}, c.f.theme.text_secondary);
}

void draw_tag_row(RowContext& c, const BranchEntry& entry) {
    const toolkit::Theme& theme = c.f.theme;
    const TagRecord& tag = c.window.app.snapshot().tags[entry.index];
    draw_row_state(c.f, c.row, false, c.focused);
    const double center = (c.row.y0 + c.row.y1) / 2;
    const double id_width = text_width(c.f, tag.short_id, 11, CODE);
    const double id_x = c.row.x1 - 16 - id_width;
    draw_centered(c.f, tag.short_id, id_x, center, 11, CODE, theme.text_secondary);
    const double name_x = c.row.x0 + 16;
    // The id is placed first and the name is cut to end 12 before it, so a long tag name cannot
    // run into the id.
    const std::string name = elided(c.f, tag.name, 12.5, id_x - 12 - name_x, {.weight = LABEL});
    draw_centered(c.f, name, name_x, center, 12.5, {.weight = LABEL}, theme.text_primary);
    if (!tag.message || tag.message->empty()) return;
    const double subject_x = name_x + text_width(c.f, name, 12.5, {.weight = LABEL}) + 10;
    const double room = id_x - 12 - subject_x;
    // The message appears only if a readable width is left between the name and the id; otherwise
    // it is dropped whole, not squeezed into a few letters.
    if (room >= theme.min_text_width) {
        draw_centered(c.f, elided(c.f, *tag.message, 11.5, room), subject_x, center, 11.5, {}, theme.text_secondary);
    }
}

void draw_stash_row(RowContext& c, const BranchEntry& entry) {
    const toolkit::Theme& theme = c.f.theme;
    const StashRecord& stash = c.window.app.snapshot().stashes[entry.index];
    const Rect& row = c.row;
    const double center = (row.y0 + row.y1) / 2;
    // Drop throws the entry away: its first press arms it and says so, the second drops.
    const bool drop_armed =
        c.window.app.pending_confirmation() == PendingConfirmation{PendingConfirmation::Kind::DropStash, stash.index};
    GitClientWindow& window = c.window;
    const BranchCard card = c.card;
    const size_t at = c.entry;
    const size_t index = stash.index;
    struct Button {
        toolkit::AccessNode node;
        std::string_view label;
        bool danger;
        ControlAction press;
    };
    toolkit::AccessNode apply_node = button(fmt::format("git.stash.apply:{}", index), fmt::format("Apply stash {}", index), {});
    // Apply carries the row's focus because Enter or Space on a focused stash applies it.
    apply_node.focused = c.focused;
    // Each acts on the stash it was drawn for: the operation refuses when the list moved since.
    const auto act = [&window, card, at, index](auto make) {
        // Wraps the three actions alike: the row takes the focus first, then the action runs if a
        // real repository is open. `make` also receives the question that was armed at the press,
        // which Drop needs.
        return [&window, card, at, index, make](const ControlPress& press) {
            focus_entry(window, card, at);
            if (window.app.repository_path()) make(window, index, press.armed);
        };
    };
    // Listed from right to left, the order in which the loop below places them: Drop at the edge,
    // then Pop, then Apply.
    Button buttons[] = {
        {button(fmt::format("git.stash.drop:{}", index),
                drop_armed ? fmt::format("Drop stash {}? Press again to drop it", index)
                           : fmt::format("Drop stash {}", index),
                {}),
         drop_armed ? "Drop?" : "Drop", true,
         act([](GitClientWindow& w, size_t i, const PendingConfirmation& armed) {
             // The question passed along with the press decides, not the state captured when the
             // row was drawn. If it matches this stash the drop runs; otherwise the press arms it.
             if (armed == PendingConfirmation{PendingConfirmation::Kind::DropStash, i}) {
                 run_branch_command(w.app, StashDrop{i, stash_id(w.app.snapshot(), i)});
             } else {
                 w.app.notices().arm({PendingConfirmation::Kind::DropStash, i});
             }
         })},
        {button(fmt::format("git.stash.pop:{}", index), fmt::format("Pop stash {}", index), {}), "Pop", false,
         act([](GitClientWindow& w, size_t i, const PendingConfirmation&) {
             run_branch_command(w.app, StashPop{i, stash_id(w.app.snapshot(), i)});
         })},
        {std::move(apply_node), "Apply", false, act([](GitClientWindow& w, size_t i, const PendingConfirmation&) {
             run_branch_command(w.app, StashApply{i, stash_id(w.app.snapshot(), i)});
         })}};
    draw_row_state(c.f, row, false, c.focused);
    double right = row.x1 - 6;
    for (Button& button : buttons) {
        const double width = text_width(c.f, button.label, 11.5, {.weight = LABEL});
        // The label gets 10 of padding on each side, and 2 separate neighbouring buttons. With
        // `right` at 294 and a label 30 wide, the button spans 244 to 294 and the next one ends at
        // 242.
        const Rect rect{right - width - 20, row.y0 + 1, right, row.y1 - 1};
        button.node.rect = rect;
        const bool hovered =
            declare(window, ControlGroup::BranchButtons, std::move(button.node), c.list, std::move(button.press));
        right = rect.x0 - 2;
        if (button.danger && drop_armed) {
            toolkit::Button::paint(c.f.painter, c.f.text, theme, rect, std::string(button.label), 11.5, 6,
                                   toolkit::ButtonTone::Danger, toolkit::ButtonEmphasis::Strong, {.hovered = hovered});
            // An armed Drop is painted as a full button with its own text, so the flat style below
            // is skipped.
            continue;
        }
        if (hovered) c.f.painter.fill_rounded_rect(rect, 6, button.danger ? theme.surface_control : theme.accent_subtle);
        draw_centered(c.f, std::string(button.label), rect.x0 + 10, center, 11.5, {.weight = LABEL},
                      button.danger ? theme.danger : theme.accent_text);
    }
    // After the loop `right` lies 2 to the left of Apply, so adding 2 gives Apply's left edge. The
    // rectangle has no width; its x0 marks where the message must stop.
    const Rect apply{right + 2, row.y0 + 1, right + 2, row.y1 - 1};

    const double label_x = row.x0 + 16;
    const double label_width = text_width(c.f, entry.text, 11, CODE);
    draw_centered(c.f, entry.text, label_x, center, 11, CODE, theme.text_secondary);
    const double message_x = label_x + label_width + 10;
    const double room = apply.x0 - 8 - message_x;
    // On a narrow card the message gives way and the stash name and the buttons stay.
    if (room >= theme.min_text_width) {
        draw_centered(c.f, elided(c.f, stash.message, 12, room), message_x, center, 12, {}, theme.text_primary);
    }
}

void draw_remote_row(RowContext& c, const BranchEntry& entry) {
    const toolkit::Theme& theme = c.f.theme;
    const RemoteRecord& remote = c.window.app.snapshot().remotes[entry.index];
    draw_row_state(c.f, c.row, false, c.focused);
    const double width = c.row.width() - 32;
    // Two lines in a row 40 high, centred at 13 and 29. These offsets depend on the remote row
    // height set in branches_lists.cpp and must change with it.
    draw_centered(c.f, elided(c.f, remote.name, 12.5, width, {.weight = LABEL}), c.row.x0 + 16, c.row.y0 + 13, 12.5,
                  {.weight = LABEL}, theme.text_primary);
    draw_centered(c.f, elided(c.f, remote.url, 11, width, CODE), c.row.x0 + 16, c.row.y0 + 29, 11, CODE,
                  theme.text_secondary);
}

void draw_heading_row(RowContext& c, const BranchEntry& entry) {
    // Centred at 15 in a row 26 high, slightly below the middle, which sets the heading closer to
    // its own group than to the one above.
    draw_centered(c.f, elided(c.f, entry.text, 11.5, c.row.width() - 32, {.weight = HEADING}), c.row.x0 + 16,
                  c.row.y0 + 15, 11.5, {.weight = HEADING}, c.f.theme.text_muted);
}

void draw_placeholder_row(RowContext& c, const BranchEntry& entry) {
    draw_centered(c.f, entry.text, c.row.x0 + 16, (c.row.y0 + c.row.y1) / 2, 12, {}, c.f.theme.text_muted);
}

// The accessibility node of an entry that no hit entry stands for; empty id for the others.
std::pair<std::string, std::string> entry_access(const RepoSnapshot& snapshot, const BranchEntry& entry) {
    switch (entry.kind) {
        case BranchEntry::Kind::Branch: {
            const BranchRecord& branch = snapshot.branches[entry.index];
            // Other branches already have their checkout control, so a second node would announce
            // them twice.
            if (!branch.is_head) return {};
            return {"git.branch:" + branch.name, branch.name + ", current branch"};
        }
        case BranchEntry::Kind::Pointer: {
            const BranchRecord& branch = snapshot.branches[entry.index];
            return {"git.branch:" + branch.name, fmt::format("{} \u2192 {}", branch.name, branch.points_to.value_or(""))};
        }
        case BranchEntry::Kind::Tag: {
            const TagRecord& tag = snapshot.tags[entry.index];
            // Leaves out empty parts together with their commas: "v1.0, First release, 1a2b3c4"
            // with a message, "v1.0, 1a2b3c4" without one.
            std::string label = tag.name;
            if (tag.message && !tag.message->empty()) label += ", " + *tag.message;
            if (!tag.short_id.empty()) label += ", " + tag.short_id;
            return {"git.tag:" + tag.name, std::move(label)};
        }
        case BranchEntry::Kind::Remote: {
            const RemoteRecord& remote = snapshot.remotes[entry.index];
            return {"git.remote:" + remote.name, remote.name + ", " + remote.url};
        }
        case BranchEntry::Kind::Heading:
        // Stashes are reached through their three buttons, and headings and placeholders take no
        // focus, so these kinds yield an empty id.
        case BranchEntry::Kind::Stash:
        case BranchEntry::Kind::Placeholder: break;
    }
    return {};
}

std::string entry_name(const RepoSnapshot& snapshot, const BranchEntry& entry) {
    switch (entry.kind) {
        case BranchEntry::Kind::Branch:
        // Uses the full name from the snapshot because the row's text has lost its remote: "main"
        // under two remotes would otherwise be recorded twice under the same name.
        case BranchEntry::Kind::Pointer: return snapshot.branches[entry.index].name;
        default: return entry.text;
    }
}

// A thin thumb at the right edge of a list that scrolls, so that more entries read as there.
void draw_scroll_thumb(toolkit::FrameContext& f, const ScrollArea& area, double offset) {
    if (area.max_offset() <= 0) return;
    const Rect& view = area.rect;
    // The thumb's share of the view equals the view's share of the content: a view 200 high over
    // content 800 high gives 50. Below 24 it would be hard to see, so very long lists get that
    // minimum.
    const double length = std::max(view.height() * view.height() / area.content_height, 24.0);
    // The offset is scaled to the track left over by the thumb, so the thumb touches the bottom
    // exactly when the list is scrolled to its end.
    const double top = view.y0 + (view.height() - length) * (offset / area.max_offset());
    f.painter.fill_rounded_rect({view.x1 - 5, top + 2, view.x1 - 2, top + length - 2}, 1.5, f.theme.text_faint);
}

void draw_list(GitClientWindow& window, toolkit::FrameContext& f, BranchCard card, const Rect& list) {
    const std::vector<BranchEntry> entries = branch_list_entries(window.app.snapshot(), card);
    const ScrollArea area{list, branch_list_height(entries)};
    double& scroll = window.branch_list_scroll[branch_card_slot(card)];
    // A reload can shorten the list under an old offset.
    scroll = std::clamp(scroll, 0.0, area.max_offset());
    // Recorded before the early return below, so that the wheel and the keyboard find the current
    // area, even an empty one, and not that of an earlier frame.
    window.records.branch_lists[branch_card_slot(card)] = area;
    if (list.empty()) return;

    f.painter.push_clip(list);
    for (size_t i = 0; i < entries.size(); ++i) {
        const BranchEntry& entry = entries[i];
        const double top = list.y0 + entry.top - scroll;
        // Entries are ordered from top to bottom, so the first one below the view ends the loop,
        // while those above it are merely skipped. Rows out of view thus declare no controls.
        if (top >= list.y1) break;
        if (top + entry.height <= list.y0) continue;
        RowContext c{window, f, list, Rect{list.x0, top, list.x1, top + entry.height}, card, i};
        // Without a focus this comparison is false for each row.
        c.focused = window.branch_focus == GitClientWindow::BranchFocus{card, i};
        // The part of a row cut off by the list's edge does not react to the pointer.
        c.hovered = pointer_in(window, c.row.intersect(list));
        switch (entry.kind) {
            case BranchEntry::Kind::Heading: draw_heading_row(c, entry); break;
            case BranchEntry::Kind::Branch: draw_branch_row(c, entry); break;
            case BranchEntry::Kind::Pointer: draw_pointer_row(c, entry); break;
            case BranchEntry::Kind::Tag: draw_tag_row(c, entry); break;
            case BranchEntry::Kind::Stash: draw_stash_row(c, entry); break;
            case BranchEntry::Kind::Remote: draw_remote_row(c, entry); break;
            case BranchEntry::Kind::Placeholder: draw_placeholder_row(c, entry); break;
        }
        if (!entry.focusable()) continue;
        // The row's rectangle is stored unclipped, which is why press_branches also tests the
        // list's area.
        window.records.branch_rows.push_back({.card = card,
                                              .entry = i,
                                              .name = entry_name(window.app.snapshot(), entry),
                                              .rect = c.row,
                                              .focused = c.focused});
        // An entry that no button of its own stands for is a control by itself: a press focuses it.
        auto [access_id, access_label] = entry_access(window.app.snapshot(), entry);
        if (access_id.empty()) continue;
        toolkit::AccessNode node = access_node(std::move(access_id), std::move(access_label), toolkit::AccessRole::ListItem);
        node.rect = c.row;
        node.focused = c.focused;
        declare(window, ControlGroup::BranchEntries, std::move(node), list,
                [&window, card, i](const ControlPress&) { focus_entry(window, card, i); });
    }
    // Drawn after the rows so that it lies on top of them, and inside the clip so that it stays
    // within the list.
    draw_scroll_thumb(f, area, scroll);
    f.painter.pop_clip();
}

// The selected stash's changed files at the bottom of the stashes card, as the History screen's
// details list a commit's; answers what is left of `list` for the entries above them.
Rect draw_stash_files(GitClientWindow& window, toolkit::FrameContext& f, const Rect& list) {
    const GitClientApp& app = window.app;
    // A list lower than 140 is not split, as neither half would show much.
    if (!app.selected_stash() || list.height() < 140) return list;
    const auto stash = std::find_if(app.snapshot().stashes.begin(), app.snapshot().stashes.end(),
                                    [&](const StashRecord& s) { return s.id == *app.selected_stash(); });
    // A reload may have removed the selected stash; the card then shows its entries alone.
    if (stash == app.snapshot().stashes.end()) return list;
    const toolkit::Theme& theme = f.theme;
    // A stash is itself a commit, so its files are asked for through the same call as a commit's,
    // with a record in which just the id is filled in.
    CommitRecord stash_commit;
    stash_commit.id = stash->id;
    const std::vector<FileEntry>* files = app.commit_files(stash_commit);
    constexpr double HEADING_ROW = 30, FILE_ROW = 22;
    // A null result means the files are still being read and an empty one that there are none;
    // both need one row for their message.
    const size_t rows = files != nullptr ? std::max<size_t>(files->size(), 1) : 1;
    // Three files need 30 + 66 + 6 = 102. In a list 300 high they get it; in one 180 high the cap
    // of half leaves 90, and the rest is cut off, so the entries above keep at least half.
    const double height = std::min(list.height() / 2, HEADING_ROW + FILE_ROW * static_cast<double>(rows) + 6);
    const Rect area{list.x0, list.y1 - height, list.x1, list.y1};
    f.painter.line({area.x0, area.y0}, {area.x1, area.y0}, 1, theme.border);
    const std::string heading = fmt::format("Files in stash@{{{}}}", stash->index);
    draw_centered(f, heading, area.x0 + 16, area.y0 + HEADING_ROW / 2, 11.5, {.weight = HEADING}, theme.text_muted);
    f.painter.push_clip(area);
    double top = area.y0 + HEADING_ROW;
    if (files == nullptr || files->empty()) {
        draw_centered(f, files == nullptr ? "Reading the files\u2026" : "No tracked files changed", area.x0 + 16,
                      top + FILE_ROW / 2, 12, {}, theme.text_muted);
    } else {
        for (const FileEntry& file : *files) {
            if (top >= area.y1) break;
            const Rect row{area.x0, top, area.x1, top + FILE_ROW};
            const double center = top + FILE_ROW / 2;
            const std::string added = fmt::format("+{}", file.additions);
            const std::string removed = fmt::format("\u2212{}", file.deletions);
            // The counts are set from the right edge inward, and the path is then shortened to end
            // 12 before them.
            const double removed_x = row.x1 - 16 - text_width(f, removed, 11, CODE);
            const double added_x = removed_x - 8 - text_width(f, added, 11, CODE);
            draw_centered(f, added, added_x, center, 11, CODE, theme.success);
            draw_centered(f, removed, removed_x, center, 11, CODE, theme.danger);
            const std::string path =
                file.old_path ? fmt::format("{} \u2192 {}", *file.old_path, file.path) : file.path;
            draw_centered(f, elided(f, path, 12, added_x - 12 - (row.x0 + 16)), row.x0 + 16, center, 12, {},
                          theme.text_primary);
            // Stored clipped to the area, so that the accessibility node covers just the part of
            // the row on screen.
            window.records.stash_file_rows.emplace_back(path, added + " " + removed, row.intersect(area));
            top += FILE_ROW;
        }
    }
    f.painter.pop_clip();
    // The caller draws the stash entries in this reduced area, so their scrolling is measured
    // against what is really left.
    return {list.x0, list.y0, list.x1, area.y0};
}

// Where the header text must stop: before the new-branch controls the frame puts at the top
// right of a real repository, else before the remote buttons.
double header_text_limit(const GitClientWindow& window, const Rect& content, double buttons_left) {
    if (!window.app.repository_path()) return buttons_left - 16;
    // With content from 0 to 1200 the input starts at 642 and has 180 of room, so the text stops
    // before it. With content 600 wide it would start at 180 with 42 of room, under the 60
    // required, so 230 is used instead. The figures must agree with where the frame places those
    // controls.
    const double input_left = std::max(content.x1 - 558, content.x0 + 180);
    const double controls_left = content.x1 - 378 - input_left >= 60 ? input_left : content.x1 - 370;
    return std::min(buttons_left, controls_left) - 16;
}

// Why a disabled button cannot run, under the button while the pointer rests on it.
void draw_reason(toolkit::FrameContext& f, const Rect& button, std::string_view reason, const Rect& bounds) {
    const toolkit::Theme& theme = f.theme;
    const double width = std::min(text_width(f, reason, 11.5) + 20, bounds.width() - 16);
    const double height = line_height(f.text, 11.5) + 12;
    // The bubble lines up with the button's right edge and stays 8 inside the bounds on both
    // sides; a reason too long for that is shortened.
    const double x1 = std::min(button.x1, bounds.x1 - 8);
    const Rect bubble{std::max(x1 - width, bounds.x0 + 8), button.y1 + 6, x1, button.y1 + 6 + height};
    f.painter.fill_rounded_rect(bubble, 6, theme.surface_panel);
    f.painter.stroke_rounded_rect(bubble, 6, 1, theme.border);
    draw_centered(f, elided(f, reason, 11.5, bubble.width() - 20), bubble.x0 + 10, (bubble.y0 + bubble.y1) / 2, 11.5,
                  {}, theme.text_primary);
}

// The commit listed as stash@{index}, so the operation can tell when the list moved since.
std::string stash_id(const RepoSnapshot& snapshot, size_t index) {
    for (const StashRecord& stash : snapshot.stashes) {
        if (stash.index == index) return stash.id;
    }
    // Reached when no stash carries that number; the caller gets an empty id.
    return {};
}

}  // namespace

std::string head_tracking_line(const RepoSnapshot& snapshot) {
    // Tested before the branches, so a repository without commits does not fall through to
    // "detached".
    if (snapshot.head_kind == HeadKind::Unborn) return "no commits yet";
    for (const BranchRecord& branch : snapshot.branches) {
        if (!branch.is_head) continue;
        // Gives for example "origin/main  ↑2 ↓0". Falling out of the loop means that no branch is
        // the current one.
        return fmt::format("{}  \u2191{} \u2193{}", branch.upstream.value_or("no upstream"), branch.ahead,
                           branch.behind);
    }
    return "detached";
}

std::vector<Rect> remote_button_rects(toolkit::TextRenderer& text, const Rect& content) {
    std::vector<Rect> rects(std::size(REMOTE_BUTTONS));
    double right = content.x1 - 16;
    // Placed from the right edge inward but stored in table order, so rects[0] is the leftmost
    // button. The test precedes the decrement because an unsigned counter cannot go below zero.
    // With the right edge at 1000 and short labels at the minimum of 72, the buttons span 912 to
    // 984, 832 to 904 and 752 to 824.
    for (size_t k = rects.size(); k-- > 0;) {
        const double width = std::max(text.measure(REMOTE_BUTTONS[k].label, 12).width + 32, 72.0);
        rects[k] = {right - width, content.y0 + (BAND - 30) / 2, right, content.y0 + (BAND + 30) / 2};
        right -= width + 8;
    }
    return rects;
}

void draw_branches_panel(GitClientWindow& window, toolkit::FrameContext& f, const Rect& content) {
    const toolkit::Theme& theme = f.theme;
    const Rect band{content.x0, content.y0, content.x1, content.y0 + BAND};
    f.painter.fill_rect(band, theme.surface_panel);
    toolkit::surface::edge_on(f.painter, theme, band, toolkit::surface::Edge::Bottom);

    const std::vector<Rect> buttons = remote_button_rects(f.text, content);
    // This is a width, not a position: the limit less the left margin. Below the theme's minimum,
    // both header lines are left out.
    const double limit = header_text_limit(window, content, buttons[0].x0) - (content.x0 + 16);
    if (limit >= theme.min_text_width) {
        f.text.draw_text(f.painter, elided(f, window.app.snapshot().head_label, 14, limit), {content.x0 + 16, content.y0 + 12},
                         14, theme.text_primary);
        f.text.draw_text(f.painter, elided(f, head_tracking_line(window.app.snapshot()), 11.5, limit),
                         {content.x0 + 16, content.y0 + 32}, 11.5, theme.text_secondary);
    }
    // Held back until the cards are drawn, because the bubble hangs below the band and they would
    // cover it.
    std::optional<std::pair<Rect, std::string>> reason_shown;
    for (size_t k = 0; k < std::size(REMOTE_BUTTONS); ++k) {
        const RemoteKind kind = REMOTE_BUTTONS[k].kind;
        const std::optional<std::string> reason = remote_operation_unavailable(window.app.snapshot(), kind);
        toolkit::AccessNode node = button(REMOTE_BUTTONS[k].access_id, REMOTE_BUTTONS[k].access_label, buttons[k]);
        if (reason) {
            node.disabled = true;
            node.description = *reason;
        }
        // A disabled button is declared too, as its hover is what brings up the reason. The
        // handler asks again at the press, since the snapshot may have changed after this frame.
        const bool hovered = declare(window, ControlGroup::BranchButtons, std::move(node), content,
                                     [&window, kind](const ControlPress&) {
                                         // A button that cannot run takes the press and does nothing:
                                         // its reason shows on hover.
                                         if (!remote_operation_unavailable(window.app.snapshot(), kind)) {
                                             window.app.request_remote_operation(kind);
                                         }
                                     });
        toolkit::Button::paint(f.painter, f.text, theme, buttons[k], REMOTE_BUTTONS[k].label, 12, 6,
                               kind == RemoteKind::Push ? toolkit::ButtonTone::Accent : toolkit::ButtonTone::Neutral,
                               toolkit::ButtonEmphasis::Quiet, {.hovered = hovered, .disabled = reason.has_value()});
        if (hovered && reason) reason_shown = {buttons[k], *reason};
    }

    Rect grid{content.x0 + 16, band.y1 + 16, content.x1 - 16, content.y1 - 16};
    // Cleared on each draw, so a band from an earlier frame does not linger in the accessibility
    // tree once the read succeeds.
    window.records.branches_read_failure.reset();
    if (const std::optional<Error>& failure = window.app.snapshot().failures.refs; failure && !grid.empty()) {
        const Rect said = draw_read_failure_band(f, grid, *failure, branches_stale_note(window));
        window.records.branches_read_failure = said;
        // The cards move down by the band's height and a gap, and the size test below then judges
        // what is left.
        grid.y0 = said.y1 + 16;
    }
    // Leaves at least 1 for each card beside the gap of 16; anything smaller would give empty or
    // negative rectangles.
    if (grid.width() >= 16 + 2 && grid.height() >= 16 + 2) {
        const double card_width = (grid.width() - 16) / 2, card_height = (grid.height() - 16) / 2;
        const auto cell = [&](int column, int row) {
            return Rect::from_size(grid.x0 + column * (card_width + 16), grid.y0 + row * (card_height + 16),
                                   card_width, card_height);
        };
        struct Card {
            BranchCard card;
            Rect rect;
            const char* title;
            size_t count;
        };
        const RepoSnapshot& snapshot = window.app.snapshot();
        // The counts come from the snapshot and not from the rows, so headings and placeholders
        // are not counted.
        const Card cards[] = {
            {BranchCard::Branches, cell(0, 0), "Branches", snapshot.branches.size()},
            {BranchCard::Tags, cell(1, 0), "Tags", snapshot.tags.size()},
            {BranchCard::Stashes, cell(0, 1), "Stashes", snapshot.stashes.size()},
            {BranchCard::Remotes, cell(1, 1), "Remotes", snapshot.remotes.size()},
        };
        for (const Card& card : cards) {
            f.painter.push_clip(card.rect);
            Rect list = draw_card(f, card.rect, card.title, card.count);
            // The files take their share from the bottom before the entries are drawn, so
            // draw_list records the smaller area for this card.
            if (card.card == BranchCard::Stashes) list = draw_stash_files(window, f, list);
            draw_list(window, f, card.card, list);
            f.painter.pop_clip();
        }
    }
    if (reason_shown) draw_reason(f, reason_shown->first, reason_shown->second, content);
}

void hover_branches(GitClientWindow& window, Point p) {
    // Reset first, so that leaving a button or the screen also ends the hover.
    window.hovered_dashboard_item.reset();
    if (window.app.screen() != Screen::Branches) return;
    const Control* control = window.records.controls.at(p);
    if (control != nullptr && control->group == ControlGroup::BranchButtons) window.hovered_dashboard_item = control->node.id;
}

std::string delete_confirmation_label(size_t unmerged) {
    if (unmerged == 0) return "Delete?";
    // Gives "Delete? 1 commit not merged" or "Delete? 3 commits not merged".
    return fmt::format("Delete? {} commit{} not merged", unmerged, unmerged == 1 ? "" : "s");
}

bool press_branches(GitClientWindow& window, Point p) {
    for (const BranchListRow& row : window.records.branch_rows) {
        const std::optional<ScrollArea>& area = window.records.branch_lists[branch_card_slot(row.card)];
        // The point must also lie in the list's visible area, because a half-scrolled row reaches
        // past it and would catch presses meant for the card's title or the stash files.
        if (!row.rect.contains(p) || !area || !area->rect.contains(p)) continue;
        focus_entry(window, row.card, row.entry);
        return true;
    }
    return false;
}

void append_branches_access(const GitClientWindow& window, std::vector<toolkit::AccessNode>& nodes) {
    // The band belongs to the last drawn frame and the error to the present snapshot, which may be
    // newer, so both must exist before the error is read.
    if (const auto& band = window.records.branches_read_failure; band && window.app.snapshot().failures.refs) {
        nodes.push_back(read_failure_node("git.branches.read-failure", *band, *window.app.snapshot().failures.refs,
                                          branches_stale_note(window)));
    }
    for (const auto& [path, counts, rect] : window.records.stash_file_rows) {
        // Files cut off at the card's bottom edge have nothing on screen and get no node.
        if (rect.empty()) continue;
        toolkit::AccessNode node;
        node.id = "git.stash.file:" + path;
        node.label = path + ", " + counts;
        // A file is listed to be read: a press on it does nothing.
        node.role = toolkit::AccessRole::Label;
        node.rect = rect;
        nodes.push_back(std::move(node));
    }
}

}  // namespace gc
