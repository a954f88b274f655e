/*
 * Draws the working-tree side panel: a scrolling list of changed files above a fixed box for
 * committing. Sizes come first, from the fonts and theme, and the same figures then serve the
 * scroll height, the drawing and the press areas, so the three must change together. While
 * drawing, controls are declared with the action a press runs, and the window's records take the
 * list area, the failure band and the clean-state rectangle. The accessibility pass reads those
 * records afterwards, so it describes the last frame drawn. File data comes from the app's
 * snapshot, which the drawing code itself does not modify.
 */
#include "screens/changes_panel.hpp"


#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "app/dispatch.hpp"
#include "common/text.hpp"
#include "highlight/highlight.hpp"
#include "screens/read_failure_band.hpp"
#include "toolkit/painter.hpp"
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
using toolkit::TextStyle;

constexpr int LABEL = 1;  // text weights
constexpr int STRONG_LABEL = 2;
// The layout measures the line counts in this style and draw_row draws them in it; a different
// style in either place would shift the counts against the button.
constexpr TextStyle COUNTS_STYLE{.monospace = true};
// The panel is a few hundred pixels wide: text is cut to this many bytes before it is measured,
// so a pathological path costs no more than one that fills the row.
constexpr size_t MEASURED_BYTES = 512;
// Under a failed read, the lists an earlier read left.
bool working_tree_clean(const RepoSnapshot& s);

// Said below a failed read's reason while an earlier read's lists are on screen.
std::string_view changes_stale_note(const GitClientWindow& window) {
    // With all four lists empty there is nothing old on screen to warn about, so the note is
    // empty. The drawn band and its accessibility node both take their text from here.
    return working_tree_clean(window.app.snapshot()) ? std::string_view() : STALE_LISTS_NOTE;
}

// Ties a section to its two spellings: the title can be reworded freely, while changing the name
// changes the identifiers of the controls in that section.
struct SectionInfo {
    ChangeSection section;
    const char* title;
    const char* name;  // in accessibility identifiers
};
// In the order drawn (CHANGE_SECTIONS_IN_ORDER).
constexpr std::array<SectionInfo, 4> SECTIONS = {{
    {ChangeSection::Conflicts, "Conflicts", "Conflicts"},
    {ChangeSection::Staged, "Staged Changes", "Staged"},
    {ChangeSection::Unstaged, "Unstaged Changes", "Unstaged"},
    {ChangeSection::Untracked, "Untracked Files", "Untracked"},
}};

// Looks the section up in SECTIONS. A section absent from the table gives an empty string, never
// null, so the result can go straight into fmt::format.
const char* section_name(ChangeSection section) {
    for (const auto& info : SECTIONS) {
        if (info.section == section) return info.name;
    }
    return "";
}

// The conflicts section exists only while there are conflicts; the others always show, empty or not.
bool section_shown(const RepoSnapshot& snapshot, ChangeSection section) {
    // Both the height sum and the drawing loop in draw_changes_panel ask this; if they disagreed,
    // the scroll range would not match what is drawn.
    return section != ChangeSection::Conflicts || !snapshot.conflicts.empty();
}

// Unmerged paths are only shown for now: staging one would record a resolution.
bool has_file_buttons(ChangeSection section) { return section != ChangeSection::Conflicts; }


// The switch has no default label, so the return after it covers a value that matches none of the
// cases.
Color kind_color(const toolkit::Theme& theme, ChangeKind kind) {
    switch (kind) {
        case ChangeKind::Added:
        case ChangeKind::Untracked: return theme.success;
        case ChangeKind::Modified:
        case ChangeKind::TypeChanged: return theme.warning;
        case ChangeKind::Deleted:
        case ChangeKind::Conflicted: return theme.danger;
        case ChangeKind::Renamed: return theme.info;
    }
    return theme.text_secondary;
}

// At most `limit` bytes, never splitting a UTF-8 sequence.
std::string_view cut_bytes(std::string_view text, size_t limit) {
    // Past this return the text is longer than the limit, which is what makes reading text[end] at
    // end == limit valid below.
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // UTF-8 continuation bytes have the form 10xxxxxx, so the loop backs up until the cut falls
    // before a lead byte. For "aé" (three bytes) and a limit of 2, text[2] is a continuation byte,
    // end drops to 1, and the result is "a".
    return text.substr(0, end);
}

// Measures a fixed sample with a tall letter and a descender, so the height does not depend on the
// text that will be shown.
double line_height(toolkit::TextRenderer& text, double size, int weight = 0) {
    return text.measure_weighted("Ag", size, weight).line_height;
}

// Draws with the baseline at `baseline`, so texts of different sizes on one row line up.
void draw_on_baseline(toolkit::FrameContext& f, std::string_view text, double x, double baseline, double size,
                      TextStyle style, Color color) {
    // Drawing takes the top left corner of the text, so the ascent is subtracted to bring the
    // baseline to the requested height.
    const double ascent = f.text.measure_styled(text, size, style).ascent;
    f.text.draw_text_styled(f.painter, text, {x, baseline - ascent}, size, style, color);
}

// The baseline of a line of `size` text vertically centred in [top, top + height).
double centered_baseline(toolkit::TextRenderer& text, double top, double height, double size, TextStyle style) {
    // With a height of 30, a line height of 16 and an ascent of 12, the line starts 7 below top
    // and its baseline lies at top + 19.
    const auto m = text.measure_styled("Ag", size, style);
    return top + (height - m.line_height) / 2 + m.ascent;
}

// A text wider or taller than the box is not cut: the offset turns negative and it overhangs
// equally on both sides.
void draw_centered(toolkit::FrameContext& f, std::string_view text, const Rect& box, double size, int weight,
                   Color color) {
    const auto m = f.text.measure_weighted(text, size, weight);
    f.text.draw_text_weighted(f.painter, text,
                              {box.x0 + (box.width() - m.width) / 2, box.y0 + (box.height() - m.line_height) / 2},
                              size, weight, color);
}

// A control of the list, pressed only where it shows.
void declare(GitClientWindow& window, AccessNode node, const Rect& visible, ControlAction press) {
    // A row half scrolled out is drawn clipped, and this gives its controls the same cut;
    // otherwise a press on the commit box or failure band could land on a row hidden beneath it.
    // The commit box does not scroll, so it declares its controls directly.
    node.rect = node.rect.intersect(visible);
    window.records.controls.declare(ControlGroup::Changes, std::move(node), std::move(press));
}

// The rectangle is stored as given. List buttons are clipped later by declare, which reads the
// rectangle from the node.
AccessNode button_node(std::string id, std::string label, const Rect& rect) {
    AccessNode node = access_node(std::move(id), std::move(label), AccessRole::Button);
    node.rect = rect;
    return node;
}

// Lays the header out from both ends: the link is placed from the right, the title from the left,
// and the pill follows the title.
void draw_section_header(GitClientWindow& window, toolkit::FrameContext& f, const SectionInfo& info, size_t count,
                         const Rect& header, const Rect& visible) {
    const toolkit::Theme& theme = f.theme;
    const TextStyle title_style{.weight = STRONG_LABEL};
    const double baseline = centered_baseline(f.text, header.y0, header.height(), 12, title_style);

    // The link claims its room first; the title gets what is left beside the pill.
    double link_x0 = header.x1 - 14;
    // An empty section has nothing to act on and conflicts have no file actions, so neither gets a
    // link. link_x0 then stays at the right margin and the title may use that room.
    if (count > 0 && has_file_buttons(info.section)) {
        const bool staged = info.section == ChangeSection::Staged;
        const char* label = staged ? "Unstage all" : "Stage all";
        const double width = f.text.measure_weighted(label, 11, LABEL).width;
        link_x0 = header.x1 - 14 - width;
        draw_on_baseline(f, label, link_x0, baseline, 11, {.weight = LABEL}, theme.accent_text);
        // The press area spans the full header height and reaches 4 beyond the label on either
        // side, which makes the small text easier to hit.
        const Rect link{link_x0 - 4, header.y0, header.x1 - 10, header.y1};
        if (staged) {
            declare(window, button_node(fmt::format("git.changes.unstage-all:{}", info.name), "Unstage all changes", link),
                    visible, [&window](const ControlPress&) { on_unstage_all(window.app); });
        } else {
            // Unstaged and Untracked both get this link, and the action receives no section, so
            // either one runs the same command. The section name in the identifier keeps the two
            // controls apart.
            declare(window, button_node(fmt::format("git.changes.stage-all:{}", info.name), "Stage all changes", link),
                    visible, [&window](const ControlPress&) { on_stage_all(window.app); });
        }
    }

    const std::string count_text = fmt::format("{}", count);
    const double pill_height = std::max(line_height(f.text, 10) + 2.5, 16.0);
    const double pill_width = f.text.measure_weighted(count_text, 10, LABEL).width + 12;
    const double title_x = header.x0 + 14;
    // Space left for the title once the link, the pill and a gap on either side of the pill are
    // taken. With link_x0 at 230, a gap of 8, a pill of 20 and title_x at 14, that is 180. The
    // lower bound of 0 keeps a narrow header from passing a negative width.
    const double room = std::max(link_x0 - theme.gap - pill_width - theme.gap - title_x, 0.0);
    const std::string title = f.text.elide_to_width_weighted(info.title, 12, STRONG_LABEL, room);
    draw_on_baseline(f, title, title_x, baseline, 12, title_style, theme.text_secondary);

    // Measured after eliding, so the pill sits beside the title as shown rather than where the
    // full title would have ended.
    const double title_width = f.text.measure_weighted(title, 12, STRONG_LABEL).width;
    const Rect pill = Rect::from_size(title_x + title_width + theme.gap, header.y0 + (header.height() - pill_height) / 2,
                                      pill_width, pill_height);
    // A radius of half the height gives the pill fully round ends; the minimum height of 16 keeps
    // it from becoming too flat with a small font.
    toolkit::surface::card_filled(f.painter, theme, pill, pill_height / 2, theme.surface_control);
    draw_centered(f, count_text, pill, 10, LABEL, theme.text_secondary);
}

// Paints the selection first, then the row's contents, since later drawing covers earlier. The
// rectangles that are painted are also the ones declared as controls, both from layout_change_row.
void draw_row(GitClientWindow& window, toolkit::FrameContext& f, const ChangesMetrics& m, ChangeSection section,
              size_t index, const FileEntry& entry, const Rect& row, const Rect& visible) {
    const toolkit::Theme& theme = f.theme;
    // The index counts within one section, so the section must match too; otherwise the row at the
    // same position in another section would light up as well.
    const bool selected = window.app.selected_section() == section && window.app.selected_file() == index;
    if (selected) {
        f.painter.fill_rect(row, theme.accent_subtle);
        f.painter.fill_rect({row.x0, row.y0, row.x0 + 3, row.y1}, theme.accent);
    }

    const ChangeRowLayout layout = layout_change_row(f.text, theme, m, entry, row);
    const bool staged = section == ChangeSection::Staged;
    if (has_file_buttons(section)) {
        // Staging is an action, not an addition: the button stays neutral, and green and red are
        // left to the line counts.
        toolkit::surface::card_filled(f.painter, theme, layout.button, 6, theme.surface_panel);
        // Uses the true minus sign, which matches the plus in width better than a hyphen. A button
        // in the Staged section takes the file out of the index; elsewhere it puts it in.
        draw_centered(f, staged ? "\u2212" : "+", layout.button, 14, 0, theme.text_secondary);
    }

    const TextStyle name_style{.weight = LABEL};
    const double baseline = centered_baseline(f.text, row.y0, row.height(), 12.5, name_style);
    if (!layout.counts.empty()) {
        // Added lines read in the success colour and removed ones in danger, as in the diff.
        const std::string added = fmt::format("+{}", entry.additions);
        // The leading space belongs to the removed part so that the two pieces together spell the
        // string the layout measured, such as "+12 -3". Changing the format here or in
        // layout_change_row alone would misplace the counts.
        const std::string removed = fmt::format(" -{}", entry.deletions);
        draw_on_baseline(f, added, layout.counts_x, baseline, 11, COUNTS_STYLE, theme.success);
        const double added_width = f.text.measure_styled(added, 11, COUNTS_STYLE).width;
        draw_on_baseline(f, removed, layout.counts_x + added_width, baseline, 11, COUNTS_STYLE, theme.danger);
    }
    const std::string letter(1, status_letter(entry.kind));
    draw_on_baseline(f, letter, row.x0 + 14, baseline, 12, {}, kind_color(theme, entry.kind));
    draw_on_baseline(f, layout.name, layout.name_x, baseline, 12.5, name_style, theme.text_primary);
    if (!layout.directory.empty()) {
        draw_on_baseline(f, layout.directory, layout.directory_x, baseline, 11, {}, theme.text_secondary);
    }

    const char* name = section_name(section);
    // Identifiers are built from the file's path, not its row number, while the press handlers
    // below work by section and index.
    const std::string token = path_token(path_bytes(entry));
    if (has_file_buttons(section)) {
        const char* verb = staged ? "Unstage" : "Stage";
        // The handler keeps the section and index by value and the window by reference. The index
        // is a position in the list drawn this frame, so the control fits that list and must be
        // declared anew when the list changes.
        declare(window,
                button_node(fmt::format("git.change.{}:{}:{}", verb, name, token), fmt::format("{} {}", verb, entry.path),
                            layout.button),
                visible, [&window, section, index](const ControlPress&) { on_toggle_entry(window.app, section, index); });
    }
    AccessNode open = access_node(fmt::format("git.change.open:{}:{}", name, token),
                                  entry.conflict ? fmt::format("Open {} diff, {}", entry.path, conflict_text(*entry.conflict))
                                                 : fmt::format("Open {} diff, {}", entry.path, status_letter(entry.kind)),
                                  AccessRole::ListItem);
    // This area stops short of the button, so opening a diff and staging a file do not compete for
    // the same press. On a conflict row, which has no button, it covers the full width.
    open.rect = layout.select;
    open.selected = selected;
    declare(window, std::move(open), visible, [&window, section, index](const ControlPress&) {
        window.app.select_file(section, index);
    });
}

// Draws one section from `top` and returns where the next one starts.
double draw_section(GitClientWindow& window, toolkit::FrameContext& f, const ChangesMetrics& m, const SectionInfo& info,
                    double top, const Rect& panel, const Rect& visible) {
    // The heights used here must equal those of changes_section_height, or scrolling would end too
    // early or too late. Anything outside the visible area is neither drawn nor declared but still
    // counts towards the returned position.
    const auto& entries = section_entries(window.app.snapshot(), info.section);
    const Rect header{panel.x0, top, panel.x1, top + m.section_header};
    if (header.y1 > visible.y0 && header.y0 < visible.y1) {
        draw_section_header(window, f, info, entries.size(), header, visible);
    }
    if (entries.empty()) {
        const Rect line{panel.x0, header.y1 + f.theme.inset, panel.x1, header.y1 + f.theme.inset + m.empty_line};
        if (line.y1 > visible.y0 && line.y0 < visible.y1) {
            const double baseline = centered_baseline(f.text, line.y0, line.height(), 12, {});
            draw_on_baseline(f, "\u2014 nothing here \u2014", line.x0 + 20, baseline, 12, {}, f.theme.text_secondary);
        }
        // Header, inset and one line: the same sum changes_section_height gives for zero entries.
        return line.y1;
    }
    // Only the rows that show are visited, however long the list.
    const double rows_top = header.y1;
    const double n = static_cast<double>(entries.size());
    // With rows 30 high starting at -100 and a visible span of 0 to 200, first is floor(100 / 30)
    // = 3 and last is ceil(300 / 30) = 10, so rows 3 to 9 are drawn. The clamp keeps a section
    // wholly above or below the view within 0 to n, and also keeps a negative number from being
    // converted to size_t, which is undefined.
    const double first = std::clamp(std::floor((visible.y0 - rows_top) / m.row), 0.0, n);
    const double last = std::clamp(std::ceil((visible.y1 - rows_top) / m.row), 0.0, n);
    for (auto i = static_cast<size_t>(first); i < static_cast<size_t>(last); ++i) {
        const Rect row{panel.x0, rows_top + static_cast<double>(i) * m.row, panel.x1,
                       rows_top + static_cast<double>(i + 1) * m.row};
        // The range is found by floating-point division, so a row that merely touches the edge can
        // slip in; this drops it.
        if (row.y1 <= visible.y0 || row.y0 >= visible.y1) continue;
        draw_row(window, f, m, info.section, i, entries[i], row, visible);
    }
    // The 8 separates this section from the next header and is included in changes_section_height
    // too.
    return rows_top + n * m.row + 8;
}

// Looks at the lists alone. It is also true when a read failed and left them empty, so a caller
// that wants to say "clean" must check for a failure as well.
bool working_tree_clean(const RepoSnapshot& s) {
    return s.conflicts.empty() && s.staged.empty() && s.unstaged.empty() && s.untracked.empty();
}

// Nothing to stage or commit reads as one calm statement, not as three empty lists.
void draw_clean_state(GitClientWindow& window, toolkit::FrameContext& f, const Rect& list) {
    const toolkit::Theme& theme = f.theme;
    const double title_h = f.text.measure_weighted("Ag", 14, STRONG_LABEL).line_height;
    const double note_h = f.text.measure("Ag", 12).line_height;
    const double mark = 36;
    // Height of the mark, title and note with the gaps of 14 and 4 between them; the drawing
    // positions below repeat the same gaps.
    const double block = mark + 14 + title_h + 4 + note_h;
    // Centres the block and lifts it by 20. For a list 400 high and a block of 88 the offset is
    // 156 - 20 = 136; for a list 100 high it would be -14, so the minimum of 16 applies.
    const double top = list.y0 + std::max((list.height() - block) / 2 - 20, 16.0);
    const Point c{list.center().x, top + mark / 2};
    // The radius is reduced by 1 so that the 1.5 wide stroke stays inside the 36 square: 17 + 0.75
    // is below 18.
    f.painter.stroke_circle(c, mark / 2 - 1, 1.5, theme.text_muted);
    toolkit::Path tick;
    tick.move_to({c.x - 7, c.y + 0.5}).line_to({c.x - 2, c.y + 5.5}).line_to({c.x + 8, c.y - 5});
    f.painter.stroke_path(tick, 2, theme.text_muted);
    const char* title = "Working tree clean";
    const char* note = "Nothing to stage or commit";
    const double title_w = f.text.measure_weighted(title, 14, STRONG_LABEL).width;
    const double note_w = f.text.measure(note, 12).width;
    const double title_y = top + mark + 14;
    f.text.draw_text_weighted(f.painter, title, {c.x - title_w / 2, title_y}, 14, STRONG_LABEL, theme.text_primary);
    f.text.draw_text(f.painter, note, {c.x - note_w / 2, title_y + title_h + 4}, 12, theme.text_secondary);
    // Recorded for append_changes_access, which reports the clean state only when this rectangle
    // is set.
    window.records.clean_state = Rect{list.x0, top, list.x1, title_y + title_h + 4 + note_h};
}

// Each row is filled from the right: buttons take their width first, and the identity or branch
// text is elided to what remains. The message input gets the height between the two rows.
void draw_commit_box(GitClientWindow& window, toolkit::FrameContext& f, const ChangesMetrics& m, const Rect& box) {
    const toolkit::Theme& theme = f.theme;
    const double p = theme.padding;
    f.painter.fill_rect(box, theme.surface_control);
    toolkit::surface::edge_on(f.painter, theme, box, toolkit::surface::Edge::Top);

    // Identity row.
    const RepoSnapshot& s = window.app.snapshot();
    const Rect avatar = Rect::from_size(box.x0 + p, box.y0 + p, m.identity, m.identity);
    toolkit::Avatar::draw_at(f.painter, f.text, avatar, toolkit::Avatar::initials_for_name(s.user_name),
                             toolkit::Colors::categorical(theme, identity_color_index(s.user_email)));
    const std::string identity = identity_line(s);
    double identity_right = box.x1 - p;
    // Undo sits on this row, where the commit it takes back was made, while that is still HEAD.
    if (undo_offered(window)) {
        const char* undo = "Undo commit";
        const double w = f.text.measure_weighted(undo, 11.5, STRONG_LABEL).width + 2 * p;
        const Rect r{identity_right - w, avatar.y0, identity_right, avatar.y1};
        const bool over = window.pointer && r.contains(*window.pointer);
        toolkit::Button::paint(f.painter, f.text, theme, r, undo, 11.5, 6, toolkit::ButtonTone::Neutral,
                               toolkit::ButtonEmphasis::Quiet, {.hovered = over});
        window.records.controls.declare(
            ControlGroup::Changes, button_node("git.changes.undo-commit", "Undo the last commit, keeping its changes staged", r),
            [&window](const ControlPress&) { on_undo_commit(window.app); });
        // The padding is added here because identity_room subtracts it again; the text then ends
        // one gap before the button. With r.x0 at 200, a gap of 8 and padding of 12,
        // identity_right is 204 and the text ends at 192.
        identity_right = r.x0 - theme.gap + p;
    }
    const double identity_room =
        std::max(identity_right - p - (avatar.x1 + theme.gap), theme.min_text_width);
    const std::string shown = f.text.elide_to_width(cut_bytes(identity, MEASURED_BYTES), 11.5, identity_room);
    draw_on_baseline(f, shown, avatar.x1 + theme.gap, centered_baseline(f.text, avatar.y0, m.identity, 11.5, {}),
                     11.5, {}, theme.text_secondary);

    // Message input.
    const Rect input{box.x0 + p, box.y0 + p + m.identity + 10, box.x1 - p, box.y1 - p - m.button - 10};
    // The input takes its rectangle for this frame before it draws, and the same rectangle goes
    // into its accessibility node.
    window.commit_message_input.apply_layout_external(input);
    window.commit_message_input.draw(f.painter, f.text, theme, f.state);
    AccessNode message = text_input_node(window, FocusedInput::CommitMessage, "git.commit-message");
    message.rect = input;
    window.records.controls.declare(ControlGroup::CommitMessage, std::move(message),
                                    focus_input_on_press(window, FocusedInput::CommitMessage));

    // Commit button and the branch it commits on.
    const std::string label = window.amend_mode ? std::string("Amend") : commit_button_label(s.staged.size());
    // The minimum of 138 keeps the button from changing width among short labels such as "Amend"
    // and "Commit". It is anchored at the right, so a longer label grows to the left.
    const double width = std::max(f.text.measure_weighted(label, 12, STRONG_LABEL).width + 2 * p, 138.0);
    const Rect button{box.x1 - p - width, box.y1 - p - m.button, box.x1 - p, box.y1 - p};
    const bool enabled = commit_enabled(window);
    const bool hovered = enabled && window.pointer && button.contains(*window.pointer);
    toolkit::Button::paint(f.painter, f.text, theme, button, label, 12, 6, toolkit::ButtonTone::Accent,
                           toolkit::ButtonEmphasis::Strong, {.hovered = hovered, .disabled = !enabled});
    AccessNode commit = button_node("git.changes.commit",
                                    window.amend_mode ? "Amend the last commit" : "Commit staged changes", button);
    // A disabled button is still declared, so it stays in the accessibility tree with its state.
    commit.disabled = !enabled;
    window.records.controls.declare(ControlGroup::Changes, std::move(commit),
                                    [&window](const ControlPress&) { window.commit_from_input(); });

    // The Amend switch, where the branch line keeps some room.
    double left = button.x0;
    // Places a button to the left of the previous one, or skips it entirely, drawing and control
    // alike, when the branch line would fall below min_text_width. With left at 300, a gap of 8, a
    // width of 70 and the text starting at 12, the branch line would keep 210.
    const auto side_button = [&](std::string_view text, bool on, bool disabled, AccessNode node, ControlAction press) {
        const double w = f.text.measure_weighted(text, 12, STRONG_LABEL).width + 2 * p;
        if (left - theme.gap - w - (box.x0 + p) < theme.min_text_width) return;
        const Rect r{left - theme.gap - w, button.y0, left - theme.gap, button.y1};
        const bool over = !disabled && window.pointer && r.contains(*window.pointer);
        toolkit::Button::paint(f.painter, f.text, theme, r, text, 12, 6, toolkit::ButtonTone::Neutral,
                               on ? toolkit::ButtonEmphasis::Strong : toolkit::ButtonEmphasis::Quiet,
                               {.hovered = over, .disabled = disabled});
        node.rect = r;
        node.checked = on;
        window.records.controls.declare(ControlGroup::Changes, std::move(node), std::move(press));
        left = r.x0;
    };
    // The demonstration repository has no commit to replace.
    if (window.app.repository_path()) {
        AccessNode amend = access_node("git.changes.amend", "Amend the last commit", AccessRole::Toggle);
        // Once on, it can always be switched off.
        amend.disabled = !amend_toggle_enabled(window) && !window.amend_mode;
        side_button("Amend", window.amend_mode, !amend_toggle_enabled(window), std::move(amend),
                    [&window](const ControlPress&) {
                        // The condition is tested again when pressed, because the state may differ
                        // from what it was when the control was declared.
                        if (amend_toggle_enabled(window) || window.amend_mode) window.toggle_amend();
                    });
    }

    // If the Amend switch was skipped or not offered, left is still the commit button's edge and
    // the branch line gets that extra room.
    const double head_room = std::max(left - 10 - (box.x0 + p), theme.min_text_width);
    const std::string head =
        f.text.elide_to_width(cut_bytes(fmt::format("on {}", s.head_label), MEASURED_BYTES), 11.5, head_room);
    draw_on_baseline(f, head, box.x0 + p, centered_baseline(f.text, button.y0, button.height(), 11.5, {}), 11.5, {},
                     theme.text_secondary);
}

}  // namespace

// Heights follow the measured fonts, with a minimum for small ones. For a row, a line height of 16
// gives 28 and is raised to 30, while 22 gives 34.
ChangesMetrics changes_metrics(toolkit::TextRenderer& text, const toolkit::Theme& theme) {
    ChangesMetrics m;
    const double h12_strong = line_height(text, 12, STRONG_LABEL);
    m.row = std::max(line_height(text, 12.5, LABEL) + 12, 30.0);
    m.section_header = std::max(h12_strong + 12, 30.0);
    m.empty_line = std::max(line_height(text, 12) + 6, 22.0);
    m.identity = std::max(line_height(text, 11.5), 22.0);
    // Room for two lines of message text plus 21 for the space around them.
    m.message = std::max(2 * line_height(text, 13) + 21, 54.0);
    m.button = std::max(h12_strong + 12, 30.0);
    // The 20 is the two gaps of 10 around the input in draw_commit_box. With a button of 30, a
    // message of 54, an identity row of 22 and padding of 14 the box is 154, and taking the other
    // parts off again leaves the input its 54.
    m.commit_box = std::max(m.button + m.message + m.identity + 2 * theme.padding + 20, 150.0);
    return m;
}

// Must give the same height by which draw_section advances. Three entries with a header and rows
// of 30 make 30 + 90 + 8 = 128.
double changes_section_height(const ChangesMetrics& metrics, const toolkit::Theme& theme, size_t entries) {
    if (entries == 0) return metrics.section_header + theme.inset + metrics.empty_line;
    return metrics.section_header + static_cast<double>(entries) * metrics.row + 8;
}

// Zero gives plain "Commit", one gives "Commit 1 file", three gives "Commit 3 files".
std::string commit_button_label(size_t staged_count) {
    if (staged_count == 0) return "Commit";
    return fmt::format("Commit {} file{}", staged_count, staged_count == 1 ? "" : "s");
}

// Amend mode hides the undo button, as does having no commit to undo. The first test also
// guarantees that undoable_commit holds a value when it is dereferenced in the loop.
bool undo_offered(const GitClientWindow& window) {
    const GitClientApp& app = window.app;
    if (!app.undoable_commit() || window.amend_mode) return false;
    // Offered only while HEAD's branch still names that commit; elsewhere HEAD may have moved.
    for (const BranchRecord& branch : app.snapshot().branches) {
        // The first local branch marked as head settles the answer, whichever way the comparison
        // goes; remote branches are passed over.
        if (branch.is_head && !branch.is_remote) return branch.short_id == *app.undoable_commit();
    }
    // Reached when no local branch is head, so there is no branch id to compare: a detached HEAD
    // keeps the offer, and any other state, such as an unborn branch, does not.
    return app.snapshot().head_kind == HeadKind::Detached;
}

std::string identity_line(const RepoSnapshot& snapshot) {
    if (snapshot.user_name.empty()) return "Set git identity";
    return fmt::format("{} <{}>", snapshot.user_name, snapshot.user_email);
}

// Works from the right edge inwards: button, then counts, then the limit for the text. The name is
// fitted before the directory, so in a narrow row the directory is the first to go.
ChangeRowLayout layout_change_row(toolkit::TextRenderer& text, const toolkit::Theme& theme,
                                  const ChangesMetrics& metrics, const FileEntry& entry, const Rect& row) {
    ChangeRowLayout l;
    // A row without a button gives its room to the selection (an empty rectangle stays at the edge).
    const double button_width = has_file_buttons(entry.section) ? 20 * metrics.row / 30 : 0;
    // The button is 20 wide at the usual row height of 30 and scales with it, so a row of 36 gives
    // 24. For a conflict the width is 0 and the left and right edges coincide.
    l.button = Rect{row.x1 - 8 - button_width, row.y0 + theme.inset, row.x1 - 8, row.y1 - theme.inset};
    l.select = Rect{row.x0, row.y0, button_width > 0 ? l.button.x0 - theme.inset : row.x1, row.y1};

    double limit = l.button.x0 - 8;  // where the name and directory must end
    // With both counts at zero nothing is shown and the name may run up to the button. Otherwise,
    // with the button at 272, counts 50 wide and a gap of 8, the counts start at 214 and the text
    // must end by 206.
    if (entry.additions != 0 || entry.deletions != 0) {
        l.counts = fmt::format("+{} -{}", entry.additions, entry.deletions);
        l.counts_x = l.button.x0 - 8 - text.measure_styled(l.counts, 11, COUNTS_STYLE).width;
        limit = l.counts_x - theme.gap;
    }

    // Only the text is cut here; slash is a position in the full path and can lie beyond the end
    // of this view.
    const std::string_view path = cut_bytes(entry.path, MEASURED_BYTES);
    const size_t slash = entry.path.rfind('/');
    // A rename reads "old → new": by names alone beside their directory when it kept it,
    // otherwise by whole paths.
    std::string renamed;
    bool whole_paths = false;
    if (entry.old_path) {
        // For a path without a slash rfind gives npos, and npos + 1 wraps to 0: the directory
        // compares as empty and the file name is the entire path. So a rename within the top
        // directory counts as keeping its directory.
        const size_t old_slash = entry.old_path->rfind('/');
        const bool same_directory = std::string_view(*entry.old_path).substr(0, old_slash + 1) ==
                                    std::string_view(entry.path).substr(0, slash + 1);
        // "src/a.cpp" renamed to "src/b.cpp" shows "a.cpp → b.cpp" with src beside it; moved to
        // "lib/a.cpp" it shows both full paths and no separate directory.
        renamed = same_directory
                      ? fmt::format("{} \u2192 {}", entry.old_path->substr(old_slash + 1), entry.path.substr(slash + 1))
                      : fmt::format("{} \u2192 {}", *entry.old_path, entry.path);
        whole_paths = !same_directory;
    }
    const bool has_directory = slash != std::string::npos && !whole_paths;
    const std::string_view name =
        cut_bytes(entry.old_path ? std::string_view(renamed)
                  : has_directory ? std::string_view(entry.path).substr(slash + 1)
                                  : std::string_view(entry.path),
                  MEASURED_BYTES);
    l.name_x = row.x0 + 32;
    // The name may use the whole width up to the limit; the maximum with 0 covers a row too narrow
    // to hold any of it.
    l.name = text.elide_to_width_weighted(name, 12.5, LABEL, std::max(limit - l.name_x, 0.0));
    if (!has_directory) return l;
    l.directory_x = l.name_x + text.measure_weighted(l.name, 12.5, LABEL).width + 6;
    const double rest = limit - l.directory_x;
    // A directory squeezed below min_text_width would be an unreadable stub, so the field stays
    // empty and draw_row skips it.
    if (rest < theme.min_text_width) return l;
    // The minimum matters when the last slash lies past the cut: with a slash at 600 and a path
    // cut to 512 bytes, the 512 bytes are used. The trailing slash is not part of the result.
    l.directory = text.elide_to_width(path.substr(0, std::min(slash, path.size())), 11, rest);
    return l;
}

// Splits the panel, works out the total list height, draws the lists and then the commit box. The
// records it resets or sets here hold until the next draw.
void draw_changes_panel(GitClientWindow& window, toolkit::FrameContext& f, const Rect& panel) {
    const toolkit::Theme& theme = f.theme;
    const ChangesMetrics m = changes_metrics(f.text, theme);
    f.painter.fill_rect(panel, theme.surface_panel);

    // The commit box keeps its full height and the list gets the rest. In a panel shorter than the
    // box the list becomes empty and the box shrinks to the panel.
    const double box_top = std::max(panel.y1 - m.commit_box, panel.y0);
    Rect list{panel.x0, panel.y0, panel.x1, box_top};
    // Cleared on each draw, so a band from an earlier frame is not reported once the read succeeds
    // or the list has no room.
    window.records.read_failure.reset();
    const std::optional<Error>& failure = window.app.snapshot().failures.work;
    if (failure && !list.empty()) {
        // The lists cannot show what is there: why stands in their place.
        const Rect band = draw_read_failure_band(f, list, *failure, changes_stale_note(window));
        window.records.read_failure = band;
        // The lists start below the band, and the shortened rectangle is also what is recorded as
        // the scroll area and used for clipping.
        list.y0 = band.y1;
    }
    double content_height = 0;
    for (const auto& info : SECTIONS) {
        if (!section_shown(window.app.snapshot(), info.section)) continue;
        // Sums full heights, including rows out of view, so the scroll range does not depend on
        // the current position.
        content_height += changes_section_height(m, theme, section_entries(window.app.snapshot(), info.section).size());
    }
    window.records.changes_list = ScrollArea{list, content_height};
    window.records.clean_state.reset();

    if (!list.empty() && working_tree_clean(window.app.snapshot())) {
        // Nothing listed because nothing could be read is not a clean work tree.
        if (!failure) draw_clean_state(window, f, list);
    } else if (!list.empty()) {
        // Partly visible rows would otherwise paint over the failure band or the commit box. The
        // push and the pop must stay paired, or the commit box below would be clipped to the list.
        f.painter.push_clip(list);
        // Scrolling moves the start above the list's top edge; each section then begins where the
        // previous one returned.
        double top = list.y0 - window.changes_scroll;
        for (const auto& info : SECTIONS) {
            if (section_shown(window.app.snapshot(), info.section)) top = draw_section(window, f, m, info, top, panel, list);
        }
        f.painter.pop_clip();
    }

    draw_commit_box(window, f, m, Rect{panel.x0, box_top, panel.x1, panel.y1});
    // Drawn last, so that the row highlights and the commit box background do not cover the
    // panel's edge line.
    toolkit::surface::edge_on(f.painter, theme, panel, toolkit::surface::Edge::Right);
}

// Relies on draw_changes_panel having run, since the rectangles come from its records.
void append_changes_access(const GitClientWindow& window, std::vector<AccessNode>& nodes) {
    // The band is from the last draw while the failure is read from the current snapshot, so both
    // are checked before either is dereferenced.
    if (const auto& band = window.records.read_failure; band && window.app.snapshot().failures.work) {
        nodes.push_back(read_failure_node("git.changes.read-failure", *band, *window.app.snapshot().failures.work,
                                          changes_stale_note(window)));
    }
    if (const auto& clean = window.records.clean_state) {
        AccessNode node;
        node.id = "git.changes.clean";
        node.label = "Working tree clean";
        node.description = "Nothing to stage or commit";
        node.role = AccessRole::Status;
        node.rect = *clean;
        nodes.push_back(std::move(node));
    }
}

}  // namespace gc
