/*
 * Paints one frame of the git client's window and records what can be pressed in it. draw_frame
 * starts with empty frame records, then either draws the screen for opening a repository or
 * computes the header layout, the content layout from the header's height, and paints both. The
 * layout functions only compute rectangles; the drawing functions paint into them and, at the same
 * time, declare controls with an access node, its rect and a press handler, so what can be pressed
 * matches what was painted. Handlers run after the frame, so they hold the window by reference and
 * read its state again when pressed.
 */
#include "screens/frame.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "screens/branches_view.hpp"
#include "screens/changes_panel.hpp"
#include "screens/diff_view.hpp"
#include "screens/history_view.hpp"
#include "app/dispatch.hpp"
#include "app/local_worker.hpp"
#include "app/settings.hpp"
#include "screens/palette.hpp"
#include "common/text.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/state_document.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"
#include "toolkit/widgets.hpp"

namespace gc {
namespace {

using toolkit::AccessNode;
using toolkit::AccessRole;
using toolkit::Color;
using toolkit::Point;
using toolkit::Rect;

constexpr int LABEL = 1;  // text weights
constexpr int TITLE = 3;
constexpr double SWITCH_WIDTH = 34, SWITCH_HEIGHT = 20;  // the on/off switch's track
// The scrim's opacity once the pane is fully revealed; draw_content multiplies it by the reveal,
// so halfway through the slide it is 0.225.
constexpr float SCRIM_ALPHA = 0.45f;
constexpr double SHADOW_WIDTH = 14;

// Measured on a fixed sample with a capital and a descender, so a row's height does not depend on
// the text it will hold.
double line_height(toolkit::TextRenderer& text, double size) { return text.measure("Ag", size).line_height; }

// The most lines a notice takes on the open screen; the fourth holds all that remains, elided.
constexpr size_t NOTICE_LINES = 4;

// `text` broken at spaces into lines no wider than `width`, at most `most` of them; a word wider
// than a line, and whatever is left for the last line, are elided.
std::vector<std::string> wrap_words(toolkit::TextRenderer& text, std::string_view words, double size, double width,
                                    size_t most) {
    std::vector<std::string> lines;
    std::string_view rest = words;
    while (!rest.empty() && lines.size() < most) {
        // The last permitted line takes the whole remainder, elided if too wide, so nothing is
        // dropped without an ellipsis. The same branch ends the loop early when the remainder
        // already fits. With `most` at 0 the loop is never entered and the result is empty.
        if (lines.size() + 1 == most || text.measure(rest, size).width <= width) {
            lines.push_back(text.elide_to_width(rest, size, width));
            break;
        }
        // The longest run of whole words that fits; the first word alone when none does.
        size_t end = rest.find(' ');
        // The remainder as a whole is known not to fit here, so stopping at its last space loses
        // nothing. For "aa bb cc" with room for two words, `end` moves from 2 to 5, the line
        // becomes "aa bb" and "cc" is left for the next pass. If even the first word is too wide,
        // the loop breaks at once with `end` still behind that word.
        for (size_t next = end; next != std::string_view::npos; next = rest.find(' ', next + 1)) {
            if (text.measure(rest.substr(0, next), size).width > width) break;
            end = next;
        }
        // No space at all: the remainder is one long word, which is elided as a line of its own.
        if (end == std::string_view::npos) end = rest.size();
        lines.push_back(text.elide_to_width(rest.substr(0, end), size, width));
        // Skips the space at the break, so the next line does not start with it. When the line
        // used everything, the empty remainder ends the loop.
        rest = end < rest.size() ? rest.substr(end + 1) : std::string_view{};
    }
    return lines;
}

// Two readings of one animation progress. The reveal scales the pane's width in a wide window and
// the opacity of scrim and shadow; the slide places the fixed-width pane of a narrow window.
double pane_reveal(const GitClientWindow& window) { return toolkit::FlapState{window.pane_progress}.reveal(); }
double pane_slide(const GitClientWindow& window) { return toolkit::FlapState{window.pane_progress}.slide(); }

// The status line's one link and what it does.
struct StatusLink {
    // Its rect is not set where the link is made: draw_title_block fills it in once the width of
    // the status text beside it is known.
    AccessNode node;
    ControlAction press;
};

// Serves both a local job's hook and a remote operation's hook. The handler calls both cancel
// functions, so it need not know which of the two the link was offered for.
StatusLink cancel_link(GitClientWindow& window) {
    StatusLink link{access_node("git.cancel-commit", "Cancel", AccessRole::Button), [&window](const ControlPress&) {
                        cancel_local_job(window.app);
                        cancel_remote_hook(window.app);
                    }};
    link.node.description = "Stops the hook that is running (Escape)";
    return link;
}

// Carries out the confirmed discard from the diff header. Selection may have moved since the
// button was drawn, so the section is checked again here: no selection, a staged file or a
// conflict leaves everything as it is.
void discard_selected_file(GitClientWindow& window) {
    if (!window.app.selected_section() || *window.app.selected_section() == ChangeSection::Staged ||
        *window.app.selected_section() == ChangeSection::Conflicts) {
        return;
    }
    on_discard_entry(window.app, *window.app.selected_section(), window.app.selected_file());
}

// Text vertically centred in `rect`, from x.
void draw_centered_line(toolkit::FrameContext& f, std::string_view text, double x, const Rect& rect, double size,
                        int weight, Color color) {
    const double h = f.text.measure_weighted(text, size, weight).line_height;
    f.text.draw_text_weighted(f.painter, text, {x, rect.y0 + (rect.height() - h) / 2}, size, weight, color);
}

void draw_centered_text(toolkit::FrameContext& f, std::string_view text, const Rect& rect, double size, int weight,
                        Color color) {
    const auto m = f.text.measure_weighted(text, size, weight);
    f.text.draw_text_weighted(f.painter, text,
                              {rect.x0 + (rect.width() - m.width) / 2, rect.y0 + (rect.height() - m.line_height) / 2},
                              size, weight, color);
}

// The fork sign of the no-repository screen, drawn as a vector icon: no installed font has it.
void draw_fork_icon(toolkit::Painter& painter, const Rect& box, Color color) {
    // The shape scales with the box. For the 24 by 28 box of the open screen the two upper dots
    // lie 6.24 to either side of the middle, 6.6 below the box's top, and the curves join 18.4
    // below it.
    const double cx = box.center().x;
    const double top = box.y0 + 4, bottom = box.y1 - 4;
    const double spread = box.width() * 0.26;
    const double r = 2.6;
    toolkit::Path path;
    // The first control point lies straight below the dot and the second straight above the join,
    // so both curves leave and arrive vertically and run into the stem without a corner.
    path.move_to({cx - spread, top + r})
        .cubic_to({cx - spread, top + (bottom - top) * 0.55}, {cx, top + (bottom - top) * 0.4},
                  {cx, top + (bottom - top) * 0.72});
    path.move_to({cx + spread, top + r})
        .cubic_to({cx + spread, top + (bottom - top) * 0.55}, {cx, top + (bottom - top) * 0.4},
                  {cx, top + (bottom - top) * 0.72});
    path.move_to({cx, top + (bottom - top) * 0.72}).line_to({cx, bottom - r});
    painter.stroke_path(path, 2.2, color);
    painter.fill_circle({cx - spread, top + r}, r, color);
    painter.fill_circle({cx + spread, top + r}, r, color);
    painter.fill_circle({cx, bottom - r}, r, color);
}

// An outlined triangle with an exclamation mark, drawn rather than taken from a font so that it
// is the same on every desktop and never turns into a colour emoji.
void draw_warning_mark(toolkit::Painter& painter, const Rect& box, Color color) {
    toolkit::Path triangle;
    triangle.move_to({box.center().x, box.y0}).line_to({box.x1, box.y1}).line_to({box.x0, box.y1}).close();
    painter.stroke_path(triangle, 1.4, color);
    // The exclamation mark is placed in shares of the height so that it stays inside the triangle.
    // In the 11 pixel box of the head badge, its bar runs from about 4.2 to 7.5 and its dot sits
    // at about 9.2.
    const double x = box.center().x;
    painter.line({x, box.y0 + box.height() * 0.38}, {x, box.y0 + box.height() * 0.68}, 1.4, color);
    painter.fill_circle({x, box.y0 + box.height() * 0.84}, 0.8, color);
}

// Stacks badge, title, hint, path row and notice downwards from one `top`, each offset from the
// one before it. Nothing here reads the snapshot, as there is no repository to describe.
void draw_open_screen(GitClientWindow& window, toolkit::FrameContext& f) {
    const Rect& w = f.window;
    const toolkit::Theme& theme = f.theme;
    // Keeps 24 pixels free on either side until the card reaches 520: a 400 pixel window gives a
    // 352 pixel card that starts at 24.
    const double card_width = std::min(w.width() - 48, 520.0);
    const double left = w.x0 + (w.width() - card_width) / 2;
    // Starts 30% down the window but never less than 80 pixels: 600 high gives 180, 200 high gives
    // 80.
    const double top = w.y0 + std::max(0.3 * w.height(), 80.0);
    // The rect has no height; only its horizontal centre is used, to line up the badge and the
    // centred texts.
    const Rect card{left, top, left + card_width, top};

    const Rect badge = Rect::from_size(card.center().x - 22, top, 44, 44);
    f.painter.fill_rounded_rect(badge, 12, theme.accent_subtle);
    draw_fork_icon(f.painter, Rect::from_size(badge.x0 + 10, badge.y0 + 8, 24, 28), theme.accent);

    const double title_top = top + 64;
    const std::string title = "No repository open";
    const double title_width = f.text.measure_weighted(title, 20, TITLE).width;
    f.text.draw_text_weighted(f.painter, title, {card.center().x - title_width / 2, title_top}, 20, TITLE,
                              theme.text_primary);

    const double hint_top = title_top + 30;
    const std::string hint = f.text.elide_to_width(
        "Open a git repository to view its changes, history and branches.", 13, card_width);
    const double hint_width = f.text.measure(hint, 13).width;
    f.text.draw_text(f.painter, hint, {card.center().x - hint_width / 2, hint_top}, 13, theme.text_secondary);

    const double row_top = hint_top + 40;
    // The button takes 92 pixels and the gap 10, so a 520 pixel card leaves 418 for the path.
    const Rect input = {left, row_top, left + card_width - 92 - 10, row_top + 40};
    const Rect open = {input.x1 + 10, row_top, left + card_width, row_top + 40};
    window.repository_path_input.apply_layout_external(input);
    window.repository_path_input.draw(f.painter, f.text, theme, f.state);
    // A path of nothing but blanks counts as empty, and the same test guards the handler below.
    const bool disabled = trim(window.repository_path_input.text()).empty();
    const bool hovered = window.pointer && open.contains(*window.pointer);
    toolkit::Button::paint(f.painter, f.text, theme, open, "Open", 14, 8, toolkit::ButtonTone::Accent,
                           toolkit::ButtonEmphasis::Strong, {.hovered = hovered, .disabled = disabled});
    AccessNode path = text_input_node(window, FocusedInput::RepositoryPath, "git.open-path");
    path.label = "Repository path";
    // The rect has to be set before the node is moved into the records; after the move this local
    // no longer holds the node.
    path.rect = input;
    window.records.controls.declare(ControlGroup::OpenScreen, std::move(path),
                                    focus_input_on_press(window, FocusedInput::RepositoryPath));
    AccessNode open_node = access_node("git.open-repository", "Open repository", AccessRole::Button);
    open_node.disabled = disabled;
    open_node.rect = open;
    window.records.controls.declare(ControlGroup::OpenScreen, std::move(open_node), [&window](const ControlPress&) {
        // Tests the text as it is at the press, not as it was when the button was drawn, so a
        // stale enabled state cannot open an empty path.
        if (!trim(window.repository_path_input.text()).empty()) window.open_repository_from_input();
    });

    if (window.app.notice()) {
        // The reason a repository did not open is often a chain of causes: it wraps, so the last
        // cause, usually the one that explains, is read rather than cut off.
        const double line_top = row_top + 56;
        const double advance = line_height(f.text, 12.5) + 2;
        const auto lines = wrap_words(f.text, *window.app.notice(), 12.5, card_width, NOTICE_LINES);
        for (size_t i = 0; i < lines.size(); ++i) {
            const double width = f.text.measure(lines[i], 12.5).width;
            f.text.draw_text(f.painter, lines[i], {card.center().x - width / 2, line_top + i * advance}, 12.5,
                             theme.danger);
        }
    }
}

// Drawn only when the header layout provides a rect for it, which it does for narrow windows. Its
// look, label and checked state come from the one `open` value, so they cannot disagree.
void draw_navigation_toggle(GitClientWindow& window, toolkit::FrameContext& f, const Rect& r) {
    const bool open = window.pane_effectively_open(f.window.width());
    Color icon = f.theme.text_secondary;
    if (open) {
        f.painter.fill_rounded_rect(r, 8, f.theme.accent);
        icon = f.theme.white;
    } else {
        toolkit::surface::card(f.painter, f.theme, r, 8);
    }
    // Three bars of 2 pixels at steps of 6 are 14 high together. In a 32 pixel square the first
    // starts 9 below the top and the others at 15 and 21.
    const double first = r.y0 + (r.height() - 14) / 2;
    for (int bar = 0; bar < 3; ++bar) {
        f.painter.fill_rounded_rect({r.x0 + 8, first + bar * 6, r.x1 - 8, first + bar * 6 + 2}, 1, icon);
    }
    AccessNode toggle = access_node("git.navigation-toggle",
                                    open ? "Hide repository navigation" : "Show repository navigation", AccessRole::Toggle);
    toggle.checked = open;
    toggle.rect = r;
    window.records.controls.declare(ControlGroup::Navigation, std::move(toggle), [&window](const ControlPress&) {
        // Negates what is in effect at the current width, not the stored flag, as the two may
        // differ. The width comes from the frame records because the frame context belongs to the
        // drawing, not to the later press.
        window.pane_open = !window.pane_effectively_open(window.records.window.width());
    });
}

// Lays out two lines: name, head badge and repository state on the first, status and its link on
// the second. On the first line items claim room from left to right, with `used` marking how far
// it is taken; on the second the link goes before the text.
void draw_title_block(GitClientWindow& window, toolkit::FrameContext& f, const Rect& room) {
    const toolkit::Theme& theme = f.theme;
    const double h15 = line_height(f.text, 15), h115 = line_height(f.text, 11.5);
    // At least 40 pixels, so the widths passed to the eliding calls stay usable when the room is
    // very small.
    const double available = std::max(room.width(), 40.0);
    // Centres both lines as one block, with a gap of 3 between them.
    const double top = room.y0 + (room.height() - (h15 + 3 + h115)) / 2;

    const std::string name = f.text.elide_to_width_weighted(window.app.snapshot().name, 15, TITLE, available);
    const double name_width = f.text.measure_weighted(name, 15, TITLE).width;
    f.text.draw_text_weighted(f.painter, name, {room.x0, top}, 15, TITLE, theme.text_primary);

    window.records.repository_name = Rect{room.x0, top, room.x0 + name_width, top + h15};

    // A detached HEAD is a state to notice, not a branch: it wears the warning colour and an
    // outline mark, so it is told apart without relying on the hue alone.
    const bool detached = window.app.snapshot().head_kind == HeadKind::Detached;
    const std::string& head = window.app.snapshot().head_label;
    const double pill_height = std::max(line_height(f.text, 14) + 2.5, 20.0);
    // The 11 pixel mark and a 6 pixel gap to the label.
    const double mark_width = detached ? 17 : 0;
    const double pill_width = f.text.measure(head, 14).width + 12 + mark_width;
    double used = name_width;
    // The badge is shown whole or not at all. With 200 available and a name of 120, a badge of 70
    // needs 198 and fits, while one of 75 is left out; `used` then stays at the name's width and
    // head_badge is not recorded.
    if (!head.empty() && name_width + 8 + pill_width <= available) {
        const Rect pill =
            Rect::from_size(room.x0 + name_width + 8, top + (h15 - pill_height) / 2, pill_width, pill_height);
        if (detached) {
            const Color ink = theme.kind == toolkit::ThemeKind::Dark ? Color::rgb(0x111317) : theme.white;
            f.painter.fill_rounded_rect(pill, pill_height / 2, theme.warning);
            draw_warning_mark(f.painter, Rect::from_size(pill.x0 + 6, pill.center().y - 5.5, 11, 11), ink);
            draw_centered_line(f, head, pill.x0 + 6 + mark_width, pill, 14, 0, ink);
        } else {
            f.painter.fill_rounded_rect(pill, pill_height / 2, theme.accent);
            draw_centered_line(f, head, pill.x0 + 6, pill, 14, 0, theme.white);
        }
        window.records.head_badge = pill;
        used = pill.x1 - room.x0;
    }
    // The state in progress takes what is left of the line, elided; it is never dropped
    // entirely while there is room for a few letters, because it changes what a commit does.
    const std::string state = repo_state_text(window.app.snapshot());
    const double state_room = available - used - 10;
    // Below the theme's smallest text width the state is left out and repo_state stays unset in
    // the records.
    if (!state.empty() && state_room >= theme.min_text_width) {
        const std::string shown = f.text.elide_to_width_weighted(state, 13, LABEL, state_room);
        const double state_x = room.x0 + used + 10;
        const Rect line{state_x, top, state_x + f.text.measure_weighted(shown, 13, LABEL).width, top + h15};
        draw_centered_line(f, shown, state_x, line, 13, LABEL, theme.danger);
        window.records.repo_state = line;
    }

    Color color = theme.text_secondary;
    std::string status;
    // True only when none of the first three branches below applies, since a running job or a
    // notice has a more urgent claim to the line. An undoable discard in turn hides the last
    // report.
    const bool offer_undo =
        window.app.last_discard() && !window.app.remote_worker() && !window.app.local_worker() && !window.app.notice();
    // The status line's one link: what can be done about what it says.
    const char* link = nullptr;
    // Must be set whenever `link` is set: the drawing below tests only `link` and then
    // dereferences this.
    std::optional<StatusLink> link_control;
    // The order of these branches is the order of priority: running local work, running remote
    // work, a notice, an undoable discard, the last report, and finally the count of pending
    // changes.
    if (window.app.local_worker()) {
        status = local_worker_text(*window.app.local_worker());
        // Only a hook can be stopped: what libgit2 or a signer does runs to its end.
        if (window.app.local_worker()->running_hook) {
            link = "Cancel";
            link_control = cancel_link(window);
        }
    } else if (window.app.remote_worker()) {
        if (const auto hook = remote_hook_running(window.app)) {
            status = fmt::format("Running {} hook\u2026", *hook);
            link = "Cancel";
            link_control = cancel_link(window);
        } else {
            status = remote_running_text();
        }
    } else if (window.app.notice()) {
        status = *window.app.notice();
        color = theme.danger;
        // The link appears only when there is output to show, since draw_hook_output returns at
        // once without any.
        if (window.app.hook_output()) {
            link = "Show output";
            link_control = StatusLink{access_node("git.show-hook-output", "Show output", AccessRole::Button),
                                      [&window](const ControlPress&) { window.open_hook_output(); }};
            link_control->node.description = "Shows everything the failed hook printed (O)";
        }
    } else if (offer_undo) {
        status = fmt::format("Discarded {}: a copy is in the trash",
                             utf8_lossy(window.app.last_discard()->original.filename().string()));
    } else if (window.app.report()) {
        status = *window.app.report();
    } else {
        status = pending_changes_text(window.app.snapshot());
        if (window.app.reading()) status += " \u00b7 refreshing\u2026";
    }
    // Stored in full, before the eliding below, so the text is complete here even when the window
    // shows only part of it.
    window.status_text = status;
    const double status_top = top + h15 + 3;
    // Cannot overwrite a Cancel or Show output link, because `offer_undo` already rules out the
    // states that set one.
    if (offer_undo) {
        link = "Undo discard";
        link_control = StatusLink{access_node("git.undo-discard", "Undo discard", AccessRole::Button),
                                  [&window](const ControlPress&) { on_undo_discard(window.app); }};
        link_control->node.description = "Puts back what the last discard replaced (Ctrl+Z)";
    }
    // The link claims its room first, so it stays whole while the status gives way.
    double status_room = available;
    if (link != nullptr) {
        const double link_width = f.text.measure_weighted(link, 11.5, LABEL).width;
        const double status_width = f.text.measure(status, 11.5).width;
        // With 300 available and a link of 60, the status gets 230. A status of 100 puts the link
        // at 110, right behind the text; one of 400 is elided to 230 and the link starts at 240
        // and ends at 300.
        status_room = std::max(available - link_width - 10, 0.0);
        const double link_x = room.x0 + std::min(status_width, status_room) + 10;
        f.text.draw_text_weighted(f.painter, link, {link_x, status_top}, 11.5, LABEL, theme.accent_text);
        // The pressable area extends 4 pixels sideways and 2 up and down beyond the text, which
        // makes a small link easier to hit. Both members are moved out just below, so the rect
        // must be set first.
        link_control->node.rect = Rect{link_x - 4, status_top - 2, link_x + link_width + 4, status_top + h115 + 2};
        window.records.controls.declare(ControlGroup::StatusLinks, std::move(link_control->node),
                                        std::move(link_control->press));
    }
    f.text.draw_text(f.painter, f.text.elide_to_width(status, 11.5, status_room), {room.x0, status_top}, 11.5, color);
    // Covers the first line only, at the full room's width rather than that of the text; the
    // second line has its own record.
    window.records.title_block = Rect{room.x0, top, room.x0 + available, top + h15};
    window.records.status_line = Rect{room.x0, status_top, room.x0 + available, status_top + h115};
}

// Walks the tabs from left to right using the widths that layout_header measured.
// header.tab_widths must therefore have one entry per tab, in the order of screen_tabs().
void draw_switcher(GitClientWindow& window, toolkit::FrameContext& f, const HeaderLayout& header) {
    const double x = header.switcher_x;
    // switcher_x is where the first tab starts; the card reaches 6 pixels further out on both
    // sides.
    const Rect card{x - 6, header.switcher_y, x + header.switcher_width + 6, header.switcher_y + header.control_height};
    toolkit::surface::card_filled(f.painter, f.theme, card, 9, f.theme.surface_control);
    double tab_x = x;
    const auto& tabs = screen_tabs();
    for (size_t i = 0; i < tabs.size(); ++i) {
        const Rect tab{tab_x, card.y0 + 4, tab_x + header.tab_widths[i], card.y1 - 4};
        const bool current = tabs[i].screen == window.app.screen();
        if (current) f.painter.fill_rounded_rect(tab, 7, f.theme.accent);
        draw_centered_text(f, tabs[i].label, tab, 13, LABEL, current ? f.theme.white : f.theme.text_secondary);
        AccessNode tab_node = access_node(tabs[i].access_id, tabs[i].label, AccessRole::Tab);
        tab_node.selected = current;
        tab_node.rect = tab;
        window.records.controls.declare(ControlGroup::Tabs, std::move(tab_node),
                                        [&window, screen = tabs[i].screen](const ControlPress&) {
                                            window.app.set_screen(screen);
                                        });
        tab_x = tab.x1 + 6;
    }
}

// Paints the layout control and the syntax switch. Both presses go through change_view_setting and
// change nothing here; the new look comes from the view settings read in a later frame.
void draw_toolbar(GitClientWindow& window, toolkit::FrameContext& f, const HeaderLayout& header) {
    const toolkit::Theme& theme = f.theme;
    const Rect& control = header.layout_control;
    toolkit::surface::card_filled(f.painter, theme, control, 9, theme.surface_control);
    const double middle = control.center().x;
    const bool split = window.app.view_settings().split_layout;
    const Rect unified_half{control.x0, control.y0, middle, control.y1};
    const Rect split_half{middle, control.y0, control.x1, control.y1};
    // Inset by 3 on the outer sides but flush with the middle, so the highlight reads as one half
    // of the control.
    const Rect selected = split ? Rect{middle, control.y0 + 3, control.x1 - 3, control.y1 - 3}
                                : Rect{control.x0 + 3, control.y0 + 3, middle, control.y1 - 3};
    f.painter.fill_rounded_rect(selected, 7, theme.accent);
    draw_centered_text(f, "Unified", unified_half, 12, LABEL, split ? theme.text_secondary : theme.white);
    draw_centered_text(f, "Split", split_half, 12, LABEL, split ? theme.white : theme.text_secondary);
    // Both halves form a single control whose value names the current layout. The press handler
    // tells them apart by comparing the pointer's x with the captured `middle`; a press exactly on
    // it counts as Split.
    AccessNode layout = access_node("git.diff-layout", "Diff layout", AccessRole::Control);
    layout.value = split ? "Split" : "Unified";
    layout.rect = control;
    window.records.controls.declare(ControlGroup::Toolbar, std::move(layout), [&window, middle](const ControlPress& press) {
        // A press on the half that is not selected switches to it, as the "d" key would.
        const bool to_split = press.event.position.x >= middle;
        if (to_split != window.app.view_settings().split_layout) {
            change_view_setting(window, SetDiffLayout{to_split ? "split" : "unified"}, press.state);
        }
    });

    // An on/off setting looks like a switch: its label, then a track whose knob says the state.
    const Rect& toggle = header.syntax_toggle;
    const bool on = window.app.view_settings().syntax_highlight;
    const Rect track = Rect::from_size(toggle.x1 - SWITCH_WIDTH, toggle.center().y - SWITCH_HEIGHT / 2, SWITCH_WIDTH,
                                       SWITCH_HEIGHT);
    // Leaves a 3 pixel rim: in the 20 pixel track the knob has radius 7 and its centre sits 10
    // from the end it rests at.
    const double knob_radius = SWITCH_HEIGHT / 2 - 3;
    if (on) {
        f.painter.fill_rounded_rect(track, SWITCH_HEIGHT / 2, theme.accent);
        f.painter.fill_circle({track.x1 - SWITCH_HEIGHT / 2, track.center().y}, knob_radius, theme.white);
    } else {
        // The off track keeps a 3:1 outline against the header, as a control's boundary must.
        f.painter.fill_rounded_rect(track, SWITCH_HEIGHT / 2, theme.surface_control);
        f.painter.stroke_rounded_rect(track, SWITCH_HEIGHT / 2, 1.2, theme.text_muted);
        f.painter.fill_circle({track.x0 + SWITCH_HEIGHT / 2, track.center().y}, knob_radius, theme.text_muted);
    }
    draw_centered_line(f, "Syntax", toggle.x0, toggle, 12, LABEL, theme.text_secondary);
    AccessNode syntax = access_node("git.syntax-highlight", "Syntax highlighting", AccessRole::Toggle);
    syntax.checked = on;
    // The whole area with the label is pressable, not just the track.
    syntax.rect = toggle;
    window.records.controls.declare(ControlGroup::Toolbar, std::move(syntax), [&window](const ControlPress& press) {
        change_view_setting(window, SetSyntaxHighlight{!window.app.view_settings().syntax_highlight}, press.state);
    });
}

// The background comes first, as the title, tabs and toolbar are painted on top of it.
void draw_header(GitClientWindow& window, toolkit::FrameContext& f, const HeaderLayout& header) {
    const Rect bar{f.window.x0, f.window.y0, f.window.x1, f.window.y0 + header.height};
    f.painter.fill_rect(bar, f.theme.surface_panel);
    toolkit::surface::edge_on(f.painter, f.theme, bar, toolkit::surface::Edge::Bottom);
    if (header.navigation_toggle) draw_navigation_toggle(window, f, *header.navigation_toggle);
    draw_title_block(window, f, header.title);
    draw_switcher(window, f, header);
    // The diff settings act on the Changes screen only; elsewhere their room stays empty, so
    // the title and the tabs stand still between screens.
    if (window.app.screen() == Screen::Changes) draw_toolbar(window, f, header);
}

// Claims room from right to left: the counts, then the discard button if the section allows one,
// and the path gets what remains.
void draw_diff_header(GitClientWindow& window, toolkit::FrameContext& f, const Rect& r) {
    const toolkit::Theme& theme = f.theme;
    f.painter.fill_rect(r, theme.surface_panel);
    toolkit::surface::edge_on(f.painter, theme, r, toolkit::surface::Edge::Bottom);

    const FileDiff* diff = window.app.selected_diff();
    if (diff == nullptr) {
        // With nothing changed there is nothing to select; the list says the tree is clean.
        const RepoSnapshot& s = window.app.snapshot();
        const bool clean = s.conflicts.empty() && s.staged.empty() && s.unstaged.empty() && s.untracked.empty();
        if (!clean) draw_centered_line(f, "Select a file to view its diff", r.x0 + 16, r, 13, 0, theme.text_secondary);
        return;
    }

    const std::string counts = fmt::format("+{}  \u2212{}", count_additions(*diff), count_deletions(*diff));
    const double counts_width = f.text.measure(counts, 12).width;
    const double counts_x = r.x1 - 16 - counts_width;
    draw_centered_line(f, counts, counts_x, r, 12, 0, theme.text_secondary);

    double path_limit = counts_x;
    // Relies on a selected diff coming with a selected section, as the section is dereferenced
    // without a test. Keep the two in step when changing the selection.
    const bool discardable = *window.app.selected_section() == ChangeSection::Unstaged ||
                             *window.app.selected_section() == ChangeSection::Untracked;
    if (discardable) {
        // The label asks and the button turns strong while the confirmation is pending. The longer
        // label widens the button to the left, and the path gives way to it.
        const bool armed = window.app.pending_confirmation().kind == PendingConfirmation::Kind::DiscardFile;
        const std::string label = armed ? "Discard file?" : "Discard file";
        const double width = f.text.measure_weighted(label, 11.5, LABEL).width + 20;
        const Rect button{counts_x - 12 - width, r.y0 + 6, counts_x - 12, r.y1 - 6};
        const bool hovered = window.pointer && button.contains(*window.pointer);
        toolkit::Button::paint(f.painter, f.text, theme, button, label, 11.5, 6, toolkit::ButtonTone::Danger,
                               armed ? toolkit::ButtonEmphasis::Strong : toolkit::ButtonEmphasis::Quiet,
                               {.hovered = hovered});
        AccessNode discard = access_node("git.discard-file", "Discard file changes", AccessRole::Button);
        discard.rect = button;
        window.records.controls.declare(ControlGroup::DiffHeader, std::move(discard), [&window](const ControlPress& press) {
            // Takes two presses. The first finds nothing armed and arms the confirmation; the
            // second carries that confirmation in press.armed and discards. The handler decides by
            // what was armed for this press, not by the label that was drawn.
            if (press.armed.kind == PendingConfirmation::Kind::DiscardFile) {
                discard_selected_file(window);
            } else {
                window.app.notices().arm({PendingConfirmation::Kind::DiscardFile, 0});
            }
        });
        path_limit = button.x0;
    }
    // A renamed file shows both its old and its new path.
    const std::string path =
        diff->old_path ? fmt::format("{}  \u2192  {}", *diff->old_path, diff->path) : diff->path;
    // Takes off the 16 pixel left margin and a 24 pixel gap before the next item. With the bar
    // starting at 300 and a limit of 900 the path gets 560; it never gets less than 40.
    const double room = std::max(path_limit - (r.x0 + 16) - 24, 40.0);
    draw_centered_line(f, f.text.elide_to_width_weighted(path, 13, LABEL, room), r.x0 + 16, r, 13, LABEL,
                       theme.text_primary);
}

// Anchored to the window's right edge and painted after the branches panel, so it lies on top of
// that panel.
void draw_branch_controls(GitClientWindow& window, toolkit::FrameContext& f, const Rect& content) {
    if (!window.app.repository_path()) return;
    const double x1 = f.window.x1, x0 = f.window.x0;
    const double top = content.y0 + 14;
    // Normally 180 wide, but its left edge stops 180 pixels into the window. Below a width of 738
    // it therefore shrinks: 700 leaves 142, and 600 leaves 42, which is under the limit of 60, so
    // the field is neither drawn nor declared while the button stays.
    const Rect input{std::max(x1 - 558, x0 + 180), top, x1 - 378, top + 28};
    if (input.width() >= 60) {
        window.branch_name_input.apply_layout_external(input);
        window.branch_name_input.draw(f.painter, f.text, f.theme, f.state);
        AccessNode name = text_input_node(window, FocusedInput::BranchName, "git.new-branch-name");
        name.rect = input;
        window.records.controls.declare(ControlGroup::BranchInputs, std::move(name),
                                        focus_input_on_press(window, FocusedInput::BranchName));
    }
    const Rect button{x1 - 370, top, x1 - 300, top + 28};
    const bool disabled = trim(window.branch_name_input.text()).empty();
    const bool hovered = window.pointer && button.contains(*window.pointer);
    toolkit::Button::paint(f.painter, f.text, f.theme, button, "Branch", 12, 6, toolkit::ButtonTone::Accent,
                           toolkit::ButtonEmphasis::Quiet, {.hovered = hovered, .disabled = disabled});
    AccessNode create = access_node("git.create-branch", "Create branch", AccessRole::Button);
    create.disabled = disabled;
    create.rect = button;
    window.records.controls.declare(ControlGroup::BranchInputs, std::move(create),
                                    [&window](const ControlPress&) { window.create_branch_from_input(); });
}

// Paints the main area first, then the scrim, then the pane and its shadow. The order matters: the
// pane must not be dimmed, and its shadow has to fall on the content already there.
void draw_content(GitClientWindow& window, toolkit::FrameContext& f, const ContentLayout& layout) {
    window.records.scrim = layout.scrim;
    window.records.pane = layout.pane;
    if (window.app.screen() == Screen::Branches) {
        draw_branches_panel(window, f, layout.main);
        draw_branch_controls(window, f, layout.content);
        return;
    }
    if (window.app.screen() == Screen::Changes) {
        // layout_content sets diff_header exactly when the screen is Changes, which makes the
        // dereference valid. A change to one condition needs the same change in the other.
        draw_diff_header(window, f, *layout.diff_header);
        draw_diff_view(window, f, Rect{layout.main.x0, layout.diff_header->y1, layout.main.x1, layout.main.y1});
    } else if (window.app.selected_commit() < window.app.snapshot().commits.size()) {
        draw_commit_details(window, f, layout.main);
    }
    // The scrim dims what lies beneath the sliding pane without blacking it out, so people keep
    // their place; the pane's shadow sets it above the dimmed content.
    const float reveal = static_cast<float>(pane_reveal(window));
    if (layout.scrim) f.painter.fill_rect(*layout.scrim, f.theme.black.with_alpha(SCRIM_ALPHA * reveal));
    if (!layout.pane) return;
    if (window.app.screen() == Screen::Changes) {
        draw_changes_panel(window, f, *layout.pane);
    } else {
        draw_history_list(window, f, *layout.pane);
    }
    // Only a sliding pane has a scrim, so a pane docked in a wide window casts no shadow. The
    // gradient begins at the pane's right edge and fades to nothing over SHADOW_WIDTH.
    if (layout.scrim) {
        const Rect& p = *layout.pane;
        const Rect shadow{p.x1, p.y0, p.x1 + SHADOW_WIDTH, p.y1};
        f.painter.fill_linear_gradient(shadow, {p.x1, p.y0}, f.theme.black.with_alpha(0.28f * reveal),
                                       {shadow.x1, p.y0}, f.theme.black.with_alpha(0));
    }
}

}  // namespace

// The single way by which the header's controls change a view setting. With a state document the
// change runs through an action host built on it; without one no host can be built, so the setting
// is applied to the app directly.
void change_view_setting(GitClientWindow& window, const GitClientAction& action, toolkit::UiState& state) {
    toolkit::StateDocument* document = state.document();
    if (document == nullptr) {
        set_view_setting_locally(window.app, action);
        return;
    }
    toolkit::ActionHost host(state.action_registry(), *document);
    set_view_setting_from_window(window.app, action, host);
}

// Built once on first use and never changed, so the returned reference stays valid. Its order is
// the order of the tabs on screen and of HeaderLayout::tab_widths.
const std::vector<ScreenTab>& screen_tabs() {
    static const std::vector<ScreenTab> tabs = {
        {Screen::Changes, "Changes", "git.screen.changes"},
        {Screen::History, "History", "git.screen.history"},
        {Screen::Branches, "Branches & Remotes", "git.screen.branches"},
    };
    return tabs;
}

// Joins the state's label and the conflict count, each only if present: one conflict without a
// label gives "1 conflict". With neither the result is empty, and draw_title_block then leaves the
// state out.
std::string repo_state_text(const RepoSnapshot& snapshot) {
    const size_t conflicts = snapshot.conflicts.size();
    const std::string count = conflicts == 0 ? std::string()
                                             : fmt::format("{} conflict{}", conflicts, conflicts == 1 ? "" : "s");
    if (snapshot.state_label.empty()) return count;
    if (count.empty()) return snapshot.state_label;
    return fmt::format("{} \u00b7 {}", snapshot.state_label, count);
}

// Adds up entries, not distinct files: a path that is both in the staged and in the unstaged list
// counts twice.
std::string pending_changes_text(const RepoSnapshot& snapshot) {
    const size_t count =
        snapshot.conflicts.size() + snapshot.staged.size() + snapshot.unstaged.size() + snapshot.untracked.size();
    return fmt::format("{} pending change{}", count, count == 1 ? "" : "s");
}

// Takes 56% of the width but at least 420, and is capped so that PANE_WIDTH remains beside it. At
// 700 wide, 56% is only 392, so 420 applies before the cap. The reveal scales the result, which
// lets the list grow from nothing as it opens.
double history_list_width(double width, double reveal) {
    return std::min(std::max(0.56 * width, 420.0), width - PANE_WIDTH) * reveal;
}

// Measures the controls, places them from the right as if everything fitted on one row, and moves
// the tabs and then the toolbar to rows of their own when the title would get too little room.
HeaderLayout layout_header(toolkit::TextRenderer& text, const Rect& window, Screen screen) {
    HeaderLayout h;
    const double width = window.width();
    const double left = window.x0 + 20, right = window.x1 - 20;
    const double h15 = line_height(text, 15), h115 = line_height(text, 11.5), h13 = line_height(text, 13);
    // Both halves get the wider label's width, so the divider is exactly in the middle, where
    // draw_toolbar splits the control.
    const double segment = std::max(text.measure_weighted("Unified", 12, LABEL).width,
                                    text.measure_weighted("Split", 12, LABEL).width) +
                           24;
    const double layout_width = 2 * segment + 6;
    const double syntax_width = text.measure_weighted("Syntax", 12, LABEL).width + 8 + SWITCH_WIDTH;
    const double tab_padding = width < 420 ? 16 : 28;
    for (const auto& tab : screen_tabs()) {
        h.tab_widths.push_back(text.measure_weighted(tab.label, 13, LABEL).width + tab_padding);
    }
    double tabs_total = 0;
    for (double w : h.tab_widths) tabs_total += w;
    // The 12 stands for the two 6 pixel gaps that draw_switcher puts between three tabs: widths of
    // 80, 80 and 160 give 332. A fourth tab would need another 6.
    h.switcher_width = tabs_total + 12;
    h.control_height = std::max(h13 + 14, 32.0);
    // High enough for the two title lines with margins of 9 and a gap of 3, for a control with 6
    // around it, and never below 56. Line heights of 20 and 15 give exactly 56.
    const double row1 = std::max({9 + h15 + 3 + h115 + 9, h.control_height + 12, 56.0});
    const double row2 = std::max(h.control_height + 12, 44.0);

    const double toolbar_x = right - (layout_width + 12 + syntax_width);
    // This is the left edge of the switcher's card; the extra 12 are the 6 pixels by which the
    // card exceeds the tabs on either side.
    const double switcher_x = toolbar_x - 12 - (h.switcher_width + 12);
    const bool narrow = is_narrow(width, screen);
    const double toggle_width = narrow ? 44 : 0;
    const double title_x = left + toggle_width;
    const double title_room = switcher_x - 8 - title_x;
    const double free_room = toolbar_x - 12 - title_x;

    const double y0 = window.y0;
    auto centered = [&](double row_top, double row_height) { return row_top + (row_height - h.control_height) / 2; };
    double toolbar_y;
    // Say the layout control is 140 wide, the syntax switch 80 and the tabs 330, without a
    // navigation toggle. At 900 wide the title would get 266, so one row is enough. At 700 it
    // would get 66, so the tabs move to a second row and the title has 416.
    if (title_room >= 96) {
        h.rows = 1;
        h.height = row1;
        h.title = {title_x, y0, switcher_x - 8, y0 + row1};
        // Steps from the card's edge to the first tab, which is what switcher_x means to
        // draw_switcher. The other two arrangements add the same 6 to the left margin.
        h.switcher_x = switcher_x + 6;
        h.switcher_y = centered(y0, row1);
        toolbar_y = centered(y0, row1);
    } else if (free_room >= 40) {
        h.rows = 2;
        h.height = row1 + row2;
        h.title = {title_x, y0, toolbar_x - 12, y0 + row1};
        toolbar_y = centered(y0, row1);
        h.switcher_x = left + 6;
        h.switcher_y = centered(y0 + row1, row2);
    } else {
        // Even without the tabs the toolbar leaves the title less than 40, so the title gets the
        // full width and the toolbar goes below the tabs.
        h.rows = 3;
        h.height = 2 * row1 + row2;
        h.title = {title_x, y0, right, y0 + row1};
        h.switcher_x = left + 6;
        h.switcher_y = centered(y0 + row1, row2);
        toolbar_y = centered(y0 + row1 + row2, row1);
    }
    h.layout_control = Rect::from_size(toolbar_x, toolbar_y, layout_width, h.control_height);
    h.syntax_toggle = Rect::from_size(toolbar_x + layout_width + 12, toolbar_y, syntax_width, h.control_height);
    // With a 32 pixel control height the toggle spans 12 to 44, clear of the title, which starts
    // at 64 in a narrow window.
    if (narrow) h.navigation_toggle = Rect::from_size(window.x0 + 12, centered(y0, row1), h.control_height, h.control_height);
    return h;
}

// Splits the area below the header into pane, main area and diff header. The pane's position is
// settled first, because the scrim and the diff header are copied from `main` after its left edge
// has moved.
ContentLayout layout_content(const GitClientWindow& window, toolkit::TextRenderer& text, const Rect& bounds,
                             double header_height) {
    ContentLayout c;
    c.content = {bounds.x0, bounds.y0 + header_height, bounds.x1, bounds.y1};
    c.main = c.content;
    // The branches screen has no side pane, so its main area is the whole content and pane, scrim
    // and diff header stay unset.
    if (window.app.screen() == Screen::Branches) return c;
    const double width = bounds.width();
    const double reveal = pane_reveal(window);
    const bool narrow = is_narrow(width, window.app.screen());
    if (!narrow) {
        // In a wide window the pane is docked: its width grows with the reveal and the main area
        // begins where it ends.
        const double pane_width = window.app.screen() == Screen::Changes ? PANE_WIDTH * reveal : history_list_width(width, reveal);
        // A sliver of half a pixel or less is not worth a pane; leaving it unset also keeps its
        // controls from being declared.
        if (pane_width > 0.5) c.pane = Rect{c.content.x0, c.content.y0, c.content.x0 + pane_width, c.content.y1};
        c.main.x0 = c.content.x0 + pane_width;
    } else if (reveal > 0.001) {
        // In a narrow window the pane keeps its full width and moves: at a slide of 0 it lies just
        // outside the left edge, at 0.5 half of it is in view, at 1 it is flush with the edge.
        const double x = bounds.x0 - (1 - pane_slide(window)) * PANE_WIDTH;
        c.pane = Rect{x, c.content.y0, x + PANE_WIDTH, c.content.y1};
        // The pane pushes the content aside rather than covering it: what stays in view is whole,
        // never words cut off at the pane's edge.
        c.main.x0 = std::max(c.content.x0, c.pane->x1);
        // Copied after the shift, so the scrim covers the pushed content beside the pane and not
        // the pane itself.
        c.scrim = c.main;
    }
    if (window.app.screen() == Screen::Changes) {
        const double height = std::max(line_height(text, 13) + 18, 36.0);
        c.diff_header = Rect{c.main.x0, c.main.y0, c.main.x1, c.main.y0 + height};
    }
    return c;
}

// A failed hook's whole output over the content, as a log: one row per line, cut at the pane's
// width, from the first line the reader scrolled to.
void draw_hook_output(GitClientWindow& window, toolkit::FrameContext& f, const Rect& content) {
    if (!window.hook_output_open || !window.app.hook_output()) return;
    const toolkit::Theme& theme = f.theme;
    // A translucent veil dims the content, so the log stands out while what is behind it remains
    // recognisable.
    f.painter.fill_rect(content, theme.surface_control.with_alpha(0.6f));
    const Rect pane{content.x0 + 24, content.y0 + 16, std::max(content.x1 - 24, content.x0 + 48),
                    std::max(content.y1 - 16, content.y0 + 80)};
    toolkit::surface::card_filled(f.painter, theme, pane, 12, theme.surface_panel);
    window.records.hook_output_pane = pane;
    const double title_height = line_height(f.text, 14);
    f.text.draw_text_weighted(f.painter, "Hook output", {pane.x0 + 16, pane.y0 + 12}, 14, TITLE, theme.text_primary);
    const std::string keys = "Esc closes \u00b7 \u2191\u2193 PgUp PgDn scroll";
    const double keys_width = f.text.measure(keys, 11.5).width;
    f.text.draw_text(f.painter, keys, {pane.x1 - 16 - keys_width, pane.y0 + 14}, 11.5, theme.text_secondary);

    const toolkit::TextStyle code{.weight = 0, .monospace = true, .italic = false};
    const double row = f.text.measure_styled("Ag", 12.5, code).line_height + 2;
    const Rect body{pane.x0 + 16, pane.y0 + 12 + title_height + 10, pane.x1 - 16, pane.y1 - 12};
    const std::string_view output = *window.app.hook_output();
    // Text after the last newline counts as a line of its own: "a\nb\n" and "a\nb" both give 2.
    size_t line_count = std::count(output.begin(), output.end(), '\n') + (output.ends_with('\n') ? 0 : 1);
    // Whole rows that fit, at least 1 even when the body has no height. It is kept on the window,
    // so the page size is known outside the drawing too.
    window.hook_output_page = std::max<size_t>(1, static_cast<size_t>(std::max(body.height(), 0.0) / row));
    const size_t last_first = line_count > window.hook_output_page ? line_count - window.hook_output_page : 0;
    // Pulls the scroll position back into range, and writes it back to the window so an overshoot
    // does not pile up. With 50 lines and a page of 20 the last valid first line is 30, so 45
    // becomes 30.
    window.hook_output_first_line = std::min(window.hook_output_first_line, last_first);
    size_t start = 0;
    // Finds the first visible line by stepping over newlines from the start, which needs no index
    // of lines but takes longer the further down the reader is.
    for (size_t skipped = 0; skipped < window.hook_output_first_line && start < output.size(); ++skipped) {
        const size_t end = output.find('\n', start);
        start = end == std::string_view::npos ? output.size() : end + 1;
    }
    f.painter.push_clip(body);
    double y = body.y0;
    // Draws whole rows only; the half pixel of tolerance keeps rounding from dropping the last row
    // that fits.
    while (start < output.size() && y + row <= body.y1 + 0.5) {
        const size_t end = std::min(output.find('\n', start), output.size());
        // A hook can print arbitrary bytes, so the line is made valid UTF-8 before it is measured
        // and drawn.
        const std::string line = utf8_lossy(output.substr(start, end - start));
        f.text.draw_text_styled(f.painter, f.text.elide_to_width_styled(line, 12.5, code, body.width()), {body.x0, y},
                                12.5, code, theme.text_primary);
        y += row;
        // After a last line without a newline this lies one past the end, and the loop's first
        // test stops before it is used.
        start = end + 1;
    }
    f.painter.pop_clip();
}

// Both layouts are computed before anything of them is painted, the header's first because the
// content starts at its height. Paint order is stacking order: content, hook output, header, then
// the palette on top.
void draw_frame(GitClientWindow& window, toolkit::FrameContext& f) {
    // Drops the last frame's rects and controls, so something no longer drawn cannot be pressed.
    // Whatever is drawn has to declare itself again in this frame.
    window.records = FrameRecords{};
    window.records.window = f.window;
    f.painter.fill_rect(f.window, f.theme.surface_control);
    // Returns before the header, the palette and the modal rules below, none of which apply
    // without a repository.
    if (window.app.no_repository()) {
        draw_open_screen(window, f);
        return;
    }
    const HeaderLayout header = layout_header(f.text, f.window, window.app.screen());
    window.records.header_height = header.height;
    const ContentLayout content = layout_content(window, f.text, f.window, header.height);
    draw_content(window, f, content);
    draw_hook_output(window, f, content.content);
    draw_header(window, f, header);
    if (palette_is_open(window)) window.palette->draw(window, f);
    // A modal pane leaves what it does not hold drawn but out of reach (frame_input.cpp routes
    // presses so): the open hook output everything, the open narrow pane the header but for its
    // toggle, and what lies beside it.
    const double width = f.window.width();
    // Comes after the drawing, when the frame's controls have been declared; controls added later
    // would escape the rule.
    if (window.hook_output_open && window.app.hook_output()) {
        window.records.controls.disable_where([](const Control&) { return true; });
    } else if (is_narrow(width, window.app.screen()) && window.pane_effectively_open(width)) {
        window.records.controls.disable_where([&](const Control& control) {
            // A control is judged by its centre, so one that straddles an edge belongs to the side
            // holding its middle. The limit is the pane's full width, not how far it has slid in,
            // so the same controls are blocked throughout the animation.
            const Point at = control.node.rect.center();
            return control.node.id != "git.navigation-toggle" &&
                   (at.y < header.height || at.x > f.window.x0 + PANE_WIDTH);
        });
    }
}

}  // namespace gc
