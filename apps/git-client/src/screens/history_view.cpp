/*
 * Draws the commit list and the side pane describing the selected commit, and adds the
 * accessibility nodes that are not controls. For the list, the scroll offset is clamped first,
 * then the visible rows are worked out and painted in layers: selection fill, lane graph, row
 * texts, hover box. Drawing a row records where its badges and date landed; declaring the row as a
 * control and finding the hovered date both read those records, so they have to run after it. The
 * details pane flows downwards from its own scroll offset and learns its content height once
 * everything has been laid out.
 */
#include "screens/history_view.hpp"
#include "screens/read_failure_band.hpp"
#include "screens/text_wrap.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "highlight/highlight.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"
#include "toolkit/widgets.hpp"

namespace gc {
namespace {

using toolkit::Color;
using toolkit::Point;
using toolkit::Rect;

// The weight handed to the weighted text calls; measuring and drawing must use the same one or the
// shortened text would not match its room.
constexpr int LABEL = 1;
constexpr toolkit::TextStyle CODE{.monospace = true};
constexpr double LINE_GAP = 5;  // between the summary line and the author line
// Commit messages can be arbitrarily long; what the details wrap is cut here so a frame stays
// cheap. Nobody reads past this in a side pane.
constexpr size_t MAX_WRAPPED_BYTES = 16 * 1024;

// Measured on a fixed sample, so a row's layout does not depend on the letters in its own texts.
double line_height(toolkit::TextRenderer& text, double size) { return text.measure("Ag", size).line_height; }

// Said below a failed read's reason while an earlier read's commits are on screen.
std::string_view history_stale_note(const GitClientWindow& window) {
    // With no commits on screen there is nothing stale to point at, so the failure is shown
    // without a note.
    if (window.app.snapshot().commits.empty()) return {};
    return "The list below is stale: it shows the last read that worked";
}

// UTF-8 continuation bytes look like 10xxxxxx, so masking with 0xC0 gives 0x80 for them and
// something else for a byte that starts a character. In C3 A9 ("é"), offset 1 is therefore no
// boundary. Both ends of the text count as boundaries, which also keeps the index in range.
bool is_boundary(std::string_view text, size_t at) {
    return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The text cut at a character boundary after at most `limit` bytes.
std::string_view cut_bytes(std::string_view text, size_t limit) {
    // Past this return `limit` is a valid index into the text. The loop below then steps back to
    // the start of a character: C3 A9 cut at 1 becomes empty rather than half a character.
    if (text.size() <= limit) return text;
    while (limit > 0 && !is_boundary(text, limit)) --limit;
    // The result views the caller's bytes and must not outlive them.
    return text.substr(0, limit);
}

// The ellipsis is added after the cut, so a shortened text can exceed MAX_WRAPPED_BYTES by the
// length of that mark.
std::string capped(std::string_view text) {
    if (text.size() <= MAX_WRAPPED_BYTES) return std::string(text);
    return std::string(cut_bytes(text, MAX_WRAPPED_BYTES)) + "\u2026";
}

// The ref badges from `x`, up to `limit`; returns where the last one ends (x when none was drawn).
// Each is at most MAX_BADGE_WIDTH wide; those that find no room are counted in a last "+n" badge.
double draw_badges(toolkit::FrameContext& f, const std::vector<RefLabel>& labels, double x, double top, double limit,
                   double height, bool on_selection, HistoryRowParts& parts) {
    // The right edge of the last pill drawn; the `badge` lambda moves it, and callers compare it
    // with x to learn whether anything was drawn.
    double end = x;
    const double h12 = line_height(f.text, 12);
    // Draws one pill and records it with its whole name, which is what the accessibility tree
    // reads when the drawn text is shortened.
    auto badge = [&](double left, double width, const std::string& text, const std::string& full, BadgeColors colors) {
        const Rect pill = Rect::from_size(left, top, width, height);
        f.painter.fill_rounded_rect(pill, height / 2, colors.fill);
        if (colors.outline) f.painter.stroke_rounded_rect(pill.inset(0.5, 0.5), height / 2, 1, *colors.outline);
        f.text.draw_text(f.painter, text, {left + 6, top + (height - h12) / 2}, 12, colors.text);
        parts.badges.push_back({pill, text, full});
        end = pill.x1;
    };
    for (size_t k = 0; k < labels.size(); ++k) {
        const double left = k == 0 ? x : end + 6;
        const std::string_view name = cut_bytes(labels[k].text, 256);
        // The 12 added here is the padding, 6 on each side of the text.
        const double natural = f.text.measure(name, 12).width + 12;
        // What a "+n" badge for the rest would need.
        const size_t rest = labels.size() - k - 1;
        // The 18 is the "+n" pill's 12 of padding and the 6 gap before it. Each badge leaves this
        // much free, so the count still finds room if the next label does not.
        const double reserve = rest == 0 ? 0 : f.text.measure(fmt::format("+{}", rest), 12).width + 18;
        const double room = std::min(limit - left - reserve, MAX_BADGE_WIDTH);
        // A label is shortened as long as it gets at least 64 px; below that, it and the labels
        // after it collapse into the count. With three labels and no room for the second, the last
        // pill reads "+2".
        if (natural > room && room < 64) {
            std::vector<std::string_view> hidden;
            for (size_t j = k; j < labels.size(); ++j) hidden.push_back(labels[j].text);
            const std::string more = fmt::format("+{}", labels.size() - k);
            const double width = f.text.measure(more, 12).width + 12;
            // The first label has no earlier badge that kept space for the count, so on a very
            // narrow row even "+n" may not fit and nothing is drawn.
            if (left + width <= limit) {
                badge(left, width, more, fmt::format("{}", fmt::join(hidden, ", ")),
                      badge_colors(f.theme, RefLabelKind::RemoteBranch, on_selection));
            }
            // Leaves the loop whether or not the count was drawn, since the labels from k on have
            // been dealt with.
            break;
        }
        // A label that needs shortening has at least 64 px here, which leaves 52 or more for its
        // text inside the padding.
        const double width = std::min(natural, room);
        const std::string text = width < natural ? f.text.elide_to_width(name, 12, width - 12) : std::string(name);
        badge(left, width, text, labels[k].text, badge_colors(f.theme, labels[k].kind, on_selection));
    }
    return end;
}

// The relative date's absolute form, shown while the pointer rests on it.
void draw_hover(GitClientWindow& window, toolkit::FrameContext& f, const Rect& pane) {
    // The recorded date rectangles are not clipped to the list, so the pane is tested first;
    // otherwise the hidden part of a half-scrolled row would react to the pointer.
    if (!window.pointer || !pane.contains(*window.pointer)) return;
    for (const HistoryRowParts& parts : window.records.history.rows) {
        if (!parts.date.contains(*window.pointer)) continue;
        const CommitRecord& commit = window.app.snapshot().commits[parts.row];
        const std::string text = format_commit_date(commit.time, commit.time_offset);
        const double h12 = line_height(f.text, 12);
        const double width = f.text.measure(text, 12).width + 16, height = h12 + 10;
        double top = parts.date.y1 + 4;
        // Flips the box above the date when it would run below the list. For a date from 80 to 95,
        // a 25 px box and a list ending at 110, the box would reach 124, so its top goes to 51.
        if (top + height > pane.y1) top = parts.date.y0 - 4 - height;
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires; a box wider than the list starts at the left margin.
        const double left = std::clamp(parts.date.x0, pane.x0 + 4, std::max(pane.x0 + 4, pane.x1 - 4 - width));
        const Rect box = Rect::from_size(left, top, width, height);
        f.painter.fill_rounded_rect(box, 5, f.theme.surface_panel);
        f.painter.stroke_rounded_rect(box.inset(0.5, 0.5), 5, 1, f.theme.border);
        f.text.draw_text(f.painter, text, {box.x0 + 8, box.y0 + 5}, 12, f.theme.text_primary);
        window.records.history.hover = HistoryHover{parts.row, text, box};
        return;
    }
}

// Lays out one row in the compact or the two-line form. Both fill `parts` as they go, and the
// row's background has already been painted by the caller, beneath the graph.
void draw_row(GitClientWindow& window, toolkit::FrameContext& f, const GraphGeometry& g, const HistoryMetrics& m,
              size_t i) {
    const toolkit::Theme& theme = f.theme;
    const CommitRecord& commit = window.app.snapshot().commits[i];
    const bool selected = i == window.app.selected_commit();
    const double row_top = g.row_top(i);
    const double x = g.text_column();
    const double h13 = line_height(f.text, 13), h12 = line_height(f.text, 12), h115 = line_height(f.text, 11.5);
    const bool pills = !commit.labels.empty();
    HistoryRowParts parts{.row = i};

    const std::string id = commit.id.substr(0, 7);
    const double id_width = f.text.measure_styled(id, 12, CODE).width;
    // Fixes the right-hand column first; in the compact form the date and author are then placed
    // leftwards from it, and the badges and summary share what remains.
    const double id_x = g.pane.x1 - 14 - id_width;
    const double right = g.pane.x1 - 14;
    const std::string when_text = fmt::format("\u00b7  {}", commit.relative_time);

    if (window.app.view_settings().compact_history) {
        // One line: badges and summary, then author and date, then the id.
        const double middle = row_top + m.row / 2;
        f.text.draw_text_styled(f.painter, id, {id_x, middle - h12 / 2}, 12, CODE, theme.text_secondary);
        const double when_width = std::min(f.text.measure(when_text, 11.5).width, 110.0);
        const double when_x = id_x - theme.gap * 2 - when_width;
        const std::string when = f.text.elide_to_width(when_text, 11.5, when_width);
        f.text.draw_text(f.painter, when, {when_x, middle - h115 / 2}, 11.5, theme.text_secondary);
        // Measured again after shortening, so the hover target is as wide as the text actually
        // drawn.
        parts.date = Rect::from_size(when_x, middle - h115 / 2, f.text.measure(when, 11.5).width, h115);
        // The author gives way first when the list is narrow.
        const double author_room = std::min(140.0, (when_x - theme.gap - x) * 0.3);
        double text_end = when_x - theme.gap;
        // The author is left out below 40 px, which happens once the space up to the date falls
        // under about 133 px, as it gets 30% of that space. The summary then takes over its place.
        if (author_room >= 40) {
            const std::string author = f.text.elide_to_width(cut_bytes(commit.author_name, 256), 12, author_room);
            const double author_width = f.text.measure(author, 12).width;
            text_end = when_x - theme.gap - author_width;
            f.text.draw_text(f.painter, author, {text_end, middle - h12 / 2}, 12, theme.text_primary);
            text_end -= theme.gap * 2;
        }
        double summary_x = x;
        if (pills) {
            // Badges get at most 45% of the space: with 400 px free they end by 180. The max stops
            // a negative width from moving the limit left of x.
            const double limit = x + std::max(text_end - x, 0.0) * 0.45;
            const double end = draw_badges(f, commit.labels, x, middle - m.pill / 2, limit, m.pill,
                                           selected, parts);
            if (end > x) summary_x = end + theme.gap;
        }
        // With less than 12 px left no summary is drawn, and `parts.summary` stays empty to say
        // so.
        if (summary_x + 12 <= text_end) {
            const std::string summary = f.text.elide_to_width_weighted(cut_bytes(commit.summary, 512), 13, LABEL,
                                                                       text_end - summary_x);
            f.text.draw_text_weighted(f.painter, summary, {summary_x, middle - h13 / 2}, 13, LABEL, theme.text_primary);
            parts.summary = Rect::from_size(summary_x, middle - h13 / 2, text_end - summary_x, h13);
        }
    } else {
        // The two lines sit in the middle of the row, level with the node; never above 9 px.
        const double block = (pills ? std::max(m.pill, h13 + 1) : h13 + 1) + LINE_GAP + h12;
        // With text heights of 16 and 15 px and no badges the block is 17 + 5 + 15 = 37, so in a
        // 68 px row it starts 15.5 px down.
        const double top = std::max(row_top + 9, row_top + (m.row - block) / 2);
        // This one pixel offset is the reason the block above counts the first line as h13 + 1.
        const double line1 = top + 1;
        f.text.draw_text_styled(f.painter, id, {id_x, line1 + (h13 - h12) / 2}, 12, CODE, theme.text_secondary);

        double summary_x = x;
        if (pills) {
            // The summary keeps the larger part of the line.
            const double limit = x + std::max(id_x - theme.gap - x, 0.0) * 0.45;
            const double end = draw_badges(f, commit.labels, x, top, limit, m.pill, selected, parts);
            if (end > x) summary_x = end + theme.gap;
        }
        // The floor of 12 lets a tight summary use part of the gap before the id. With the id at
        // 200, a gap of 8 and the summary at 186, the remaining 6 is raised to 12, and the text
        // ends at 198.
        const double summary_room = std::max(id_x - theme.gap - summary_x, 12.0);
        if (summary_x + 12 <= id_x) {
            const std::string summary =
                f.text.elide_to_width_weighted(cut_bytes(commit.summary, 512), 13, LABEL, summary_room);
            const double summary_top = pills ? top + (m.pill - h13) / 2 : line1;
            f.text.draw_text_weighted(f.painter, summary, {summary_x, summary_top}, 13, LABEL, theme.text_primary);
            parts.summary = Rect::from_size(summary_x, summary_top, summary_room, h13);
        }

        // Must add up the same way as `block`, or the two lines would no longer be centred in the
        // row.
        const double line2 = (pills ? top + std::max(m.pill, h13 + 1) : line1 + h13) + LINE_GAP;
        // The author is held to 60% of the line so that a long name cannot push the date out; the
        // date gets whatever is left.
        const std::string author =
            f.text.elide_to_width(cut_bytes(commit.author_name, 256), 12, std::max((right - x) * 0.6, 12.0));
        const double author_width = f.text.measure(author, 12).width;
        f.text.draw_text(f.painter, author, {x, line2}, 12, theme.text_primary);
        const double time_x = x + author_width + theme.gap;
        const std::string when = f.text.elide_to_width(when_text, 11.5, std::max(right - time_x, 12.0));
        const double when_top = line2 + (h12 - h115) / 2;
        f.text.draw_text(f.painter, when, {time_x, when_top}, 11.5, theme.text_secondary);
        parts.date = Rect::from_size(time_x, when_top, f.text.measure(when, 11.5).width, h115);
    }

    // On a pixel's middle, so the hairline stays one crisp pixel.
    const double separator = std::floor(row_top + m.row + (m.pitch - m.row) / 2) + 0.5;
    // Starts at the text column, so the hairline does not cut through the graph's lanes.
    f.painter.line({x, separator}, {g.pane.x1 - 8, separator}, 1, theme.border);
    // Recorded even when the summary was left out, because the hover text and the badge nodes look
    // the row up here.
    window.records.history.rows.push_back(std::move(parts));
}

Color kind_color(const toolkit::Theme& theme, ChangeKind kind) {
    switch (kind) {
        case ChangeKind::Added: return theme.success;
        case ChangeKind::Modified:
        case ChangeKind::TypeChanged: return theme.warning;
        case ChangeKind::Deleted: return theme.danger;
        case ChangeKind::Renamed: return theme.info;
        case ChangeKind::Untracked: return theme.success;
        case ChangeKind::Conflicted: return theme.danger;
    }
    // Reached only by a value that none of the cases names.
    return theme.text_primary;
}

// Lines of wrapped text from `y`; only those inside the clip are drawn. Returns the y below them.
double draw_wrapped(toolkit::FrameContext& f, const std::vector<std::string>& lines, double x, double y, double size,
                    Color color, const Rect& clip) {
    const double h = line_height(f.text, size);
    for (const std::string& line : lines) {
        // Lines outside the clip are skipped but still move y, since the caller derives the
        // scrollable height from the y returned.
        if (y + h >= clip.y0 && y <= clip.y1) f.text.draw_text(f.painter, line, {x, y}, size, color);
        y += h;
    }
    return y;
}

}  // namespace

// `row` is the height a row fills and `pitch` the distance between row tops, so their difference
// is the gap where the separator goes. With line heights of 15 and 16, the pill is 18 and a
// compact row is 24 with a pitch of 25. At an inset of 12, a normal row is 75 with a pitch of 87.
HistoryMetrics history_metrics(toolkit::TextRenderer& text, const toolkit::Theme& theme, HistoryDensity density) {
    HistoryMetrics m;
    const double h12 = line_height(text, 12), h13 = line_height(text, 13);
    m.pill = std::max(h12 + 2.5, 18.0);
    if (density == HistoryDensity::Compact) {
        m.row = std::max(m.pill, h13) + 6;
        m.pitch = m.row + 1;
        return m;
    }
    m.row = std::max(m.pill + 9 + 3 + h13 + 2 + h12 + theme.inset, 68.0);
    m.pitch = m.row + theme.inset;
    return m;
}

// The values are fill, text and outline, in that order; without an outline the pill is only
// filled.
BadgeColors badge_colors(const toolkit::Theme& theme, RefLabelKind kind, bool on_selection) {
    switch (kind) {
        case RefLabelKind::Head: return {theme.accent, theme.white, std::nullopt};
        case RefLabelKind::LocalBranch:
            // On the selected row the subtle accent is the row's own fill.
            if (on_selection) return {theme.surface_panel, theme.text_primary, theme.accent};
            return {theme.accent_subtle, theme.text_primary, std::nullopt};
        case RefLabelKind::RemoteBranch: return {theme.border, theme.text_secondary, std::nullopt};
        case RefLabelKind::Tag: {
            // Whichever of the light and dark text reads better on the tag's fill.
            const Color text = toolkit::Colors::contrast_ratio(theme.white, theme.warning) >=
                                       toolkit::Colors::contrast_ratio(theme.surface_control, theme.warning)
                                   ? theme.white
                                   : theme.surface_control;
            return {theme.warning, text, std::nullopt};
        }
    }
    return {theme.accent_subtle, theme.text_primary, std::nullopt};
}

// Builds the labelled lines of the details pane. Parents and refs are left out when there are
// none, as for a root commit. Values are joined at full length here, and shortening is left to the
// drawing code, which knows the width.
std::vector<DetailFact> detail_facts(const CommitRecord& commit) {
    std::vector<DetailFact> facts;
    facts.push_back({.label = "commit", .value = commit.id.substr(0, 12), .styled = true});
    facts.push_back({.label = "date",
                     .value = commit.relative_time,
                     .detail = format_commit_date(commit.time, commit.time_offset)});
    if (!commit.parents.empty()) {
        facts.push_back({.label = "parents", .value = fmt::format("{}", fmt::join(commit.parents, ", "))});
    }
    if (!commit.labels.empty()) {
        std::vector<std::string_view> texts;
        for (const RefLabel& label : commit.labels) texts.push_back(label.text);
        facts.push_back({.label = "refs", .value = fmt::format("{}", fmt::join(texts, ", "))});
    }
    return facts;
}

namespace {

// A row chooses its commit; only its visible part can be pressed. Its badges are read by their
// whole names, also where the row shows them shortened.
void declare_row(GitClientWindow& window, size_t index, const Rect& pane) {
    const CommitRecord& commit = window.app.snapshot().commits[index];
    const auto& rows = window.records.history_rows;
    const auto drawn = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.first == index; });
    // A row that was not recorded as drawn in this frame gets no control.
    if (drawn == rows.end()) return;
    toolkit::AccessNode node = access_node("git.commit:" + commit.id,
                                           fmt::format("{} by {}, {}", commit.summary, commit.author_name, commit.relative_time),
                                           toolkit::AccessRole::ListItem);
    node.description = format_commit_date(commit.time, commit.time_offset);
    node.rect = drawn->second.intersect(pane);
    node.selected = index == window.app.selected_commit();
    for (const HistoryRowParts& parts : window.records.history.rows) {
        if (parts.row != index) continue;
        for (size_t k = 0; k < parts.badges.size(); ++k) {
            // The index counts drawn pills, so a closing "+n" pill gets a node too, labelled with
            // the names it hides.
            toolkit::AccessNode badge = access_node(fmt::format("git.commit:{}.ref:{}", commit.id, k),
                                                    parts.badges[k].full_text, toolkit::AccessRole::Label);
            badge.rect = parts.badges[k].rect.intersect(pane);
            node.children.push_back(std::move(badge));
        }
    }
    // The handler keeps the index and not the commit, because a reload may replace the snapshot
    // before the press arrives. The bounds check makes a press on a row that no longer exists do
    // nothing.
    window.records.controls.declare(ControlGroup::History, std::move(node), [&window, index](const ControlPress&) {
        if (index >= window.app.snapshot().commits.size()) return;
        window.app.select_commit(index);
    });
}

}  // namespace

void draw_history_list(GitClientWindow& window, toolkit::FrameContext& f, const Rect& whole) {
    Rect pane = whole;
    // Cleared first so that a band from an earlier failure does not linger once a read has worked.
    window.records.history_read_failure.reset();
    if (const std::optional<Error>& failure = window.app.snapshot().failures.history; failure && !pane.empty()) {
        const Rect band = draw_read_failure_band(f, pane, *failure, history_stale_note(window));
        window.records.history_read_failure = band;
        // The list shrinks by the band's height before any geometry is computed, so rows,
        // scrolling and clipping all start below it.
        pane.y0 = band.y1;
    }
    const HistoryDensity density =
        window.app.view_settings().compact_history ? HistoryDensity::Compact : HistoryDensity::Normal;
    const HistoryMetrics m = history_metrics(f.text, f.theme, density);
    // The scroll is 0 for now and is filled in after clamping; no row position may be asked of `g`
    // before that.
    GraphGeometry g{pane, 0, m.row, m.pitch, fit_graph(pane.width(), window.app.history_graph().lane_count)};
    const size_t count = window.app.snapshot().commits.size();
    // Adds 8 px below the last row: 100 commits at a pitch of 25 make 2508.
    const ScrollArea area{pane, static_cast<double>(count) * m.pitch + 8};
    // A reload can shorten the list under an old offset.
    window.history_scroll = std::clamp(window.history_scroll, 0.0, area.max_offset());
    g.scroll = window.history_scroll;
    window.records.history_list = area;
    window.records.history.fit = g.fit;

    f.painter.fill_rect(pane, f.theme.surface_control);
    f.painter.push_clip(pane);
    // Jumps straight to the row at the top edge instead of walking the whole history: a scroll of
    // 60 at a pitch of 25 starts at row 2.
    const size_t first = static_cast<size_t>(std::max(0.0, std::floor(g.scroll / m.pitch)));
    std::vector<size_t> visible;
    for (size_t i = first; i < count; ++i) {
        const double top = g.row_top(i);
        if (top > pane.y1) break;
        // Skips a starting row of which only the gap below is in view. At a pitch of 87, a row
        // height of 75 and a scroll of 80, row 0 ends 5 px above the list. Later rows lie lower,
        // so `visible` remains one unbroken run.
        if (top + m.row < pane.y0) continue;
        visible.push_back(i);
    }
    for (size_t i : visible) {
        const Rect row{pane.x0, g.row_top(i), pane.x1, g.row_top(i) + m.row};
        // Recorded for each visible row, before the selection test skips the rest of the loop
        // body.
        window.records.history_rows.emplace_back(i, row);
        if (i != window.app.selected_commit()) continue;
        f.painter.fill_rect(row, f.theme.accent_subtle);
        f.painter.fill_rect({row.x0, row.y0, row.x0 + 3, row.y1}, f.theme.accent);
    }
    // The graph takes a first and a last row, so it needs at least one. It is drawn after the
    // selection fill, which would otherwise cover its lines.
    if (!visible.empty()) draw_graph(window, f, g, visible.front(), visible.back());
    for (size_t i : visible) draw_row(window, f, g, m, i);
    // Runs after the rows are drawn, because the badge nodes are built from what they recorded.
    for (size_t i : visible) declare_row(window, i, pane);
    // Comes last so that the box lies on top of neighbouring rows.
    draw_hover(window, f, pane);
    if (count == 0 && window.app.history_pending()) {
        // The window came up before the history was read; it fills in here when it arrives.
        const std::string_view text = HISTORY_PENDING_TEXT;
        const double width = f.text.measure(text, 12).width;
        f.text.draw_text(f.painter, text, {(pane.x0 + pane.x1 - width) / 2, pane.y0 + 24}, 12,
                         f.theme.text_secondary);
    }
    f.painter.pop_clip();
}

void draw_commit_details(GitClientWindow& window, toolkit::FrameContext& f, const Rect& area) {
    const toolkit::Theme& theme = f.theme;
    // Also covers an empty history, where no index is valid; nothing is painted or recorded then.
    if (window.app.selected_commit() >= window.app.snapshot().commits.size()) return;
    const CommitRecord& commit = window.app.snapshot().commits[window.app.selected_commit()];
    f.painter.fill_rect(area, theme.surface_panel);
    toolkit::surface::edge_on(f.painter, theme, area, toolkit::surface::Edge::Left);
    f.painter.line({area.x0 + 0.5, area.y0}, {area.x0 + 0.5, area.y1}, 1, theme.border);
    f.painter.push_clip(area);

    const double x = area.x0 + 20, x1 = area.x1;
    const double width = std::max(area.width() - 40, 1.0);
    // Scrolling shifts the starting point and everything follows from it, so y - start is the
    // content's height at any offset.
    const double start = area.y0 + 20 - window.details_scroll;
    double y = start;

    // Wrapping has to measure at the size the text is drawn in, or lines would overrun the pane.
    auto measure16 = [&](std::string_view s) { return f.text.measure(s, 16).width; };
    y = draw_wrapped(f, wrap_text(capped(commit.summary), width, measure16), x, y, 16, theme.text_primary, area);

    y += 14;
    const Rect avatar = Rect::from_size(x, y, 32, 32);
    // The initials come from the name but the colour from the email address, so a changed display
    // name does not by itself change the colour.
    toolkit::Avatar::draw_at(f.painter, f.text, avatar, toolkit::Avatar::initials_for_name(commit.author_name),
                             toolkit::Colors::categorical(theme, identity_color_index(commit.author_email)));
    const double name_room = std::max(width - 42, 12.0);
    f.text.draw_text_weighted(f.painter,
                              f.text.elide_to_width_weighted(cut_bytes(commit.author_name, 256), 13, LABEL, name_room),
                              {x + 42, y}, 13, LABEL, theme.text_primary);
    f.text.draw_text(f.painter, f.text.elide_to_width(cut_bytes(commit.author_email, 256), 12, name_room),
                     {x + 42, y + 17}, 12, theme.text_secondary);
    // The avatar's 32 px and a gap of 12.
    y += 44;

    // Values start 70 px in, to the right of the label column.
    const double value_room = std::max(width - 70, 12.0);
    for (const DetailFact& fact : detail_facts(commit)) {
        f.text.draw_text(f.painter, fact.label, {x, y}, 12, theme.text_secondary);
        if (fact.styled) {
            f.text.draw_text_styled(f.painter, fact.value, {x + 70, y}, 12, CODE, theme.text_primary);
        } else {
            const std::string value = f.text.elide_to_width(cut_bytes(fact.value, 2048), 12, value_room);
            f.text.draw_text(f.painter, value, {x + 70, y}, 12, theme.text_primary);
            const double detail_x = x + 70 + f.text.measure(value, 12).width + 10;
            // The detail is dropped when less than 24 px remain. With 230 px for values, one of
            // 150 leaves 70 after the 10 px gap and keeps its detail; one of 200 leaves 20 and
            // loses it.
            if (!fact.detail.empty() && x + 70 + value_room - detail_x >= 24) {
                f.text.draw_text(f.painter, f.text.elide_to_width(fact.detail, 12, x + 70 + value_room - detail_x),
                                 {detail_x, y}, 12, theme.text_secondary);
            }
        }
        y += 22;
    }

    y += 8;
    f.painter.line({x, y}, {x1 - 20, y}, 1, theme.border);
    y += 14;
    if (!commit.body.empty()) {
        auto measure13 = [&](std::string_view s) { return f.text.measure(s, 13).width; };
        y = draw_wrapped(f, wrap_text(capped(commit.body), width, measure13), x, y, 13, theme.text_muted, area);
        y += 18;
    }

    const std::vector<FileEntry>* files = window.app.commit_files(commit);
    // A null list and an empty one are treated alike: no heading and no rows.
    if (files != nullptr && !files->empty()) {
        f.text.draw_text_weighted(f.painter, "Changed files", {x, y}, 12, LABEL, theme.text_secondary);
        y += 24;
        const double h12 = line_height(f.text, 12), h115 = line_height(f.text, 11.5);
        for (const FileEntry& file : *files) {
            // Files out of view cost no measuring, yet y still advances for them so that the
            // scroll range covers the full list.
            if (y + 24 >= area.y0 && y <= area.y1) {
                f.text.draw_text(f.painter, std::string(1, status_letter(file.kind)), {x, y}, 12,
                                 kind_color(theme, file.kind));
                // Green and red stand for added and deleted lines only.
                const std::string added = fmt::format("+{}", file.additions);
                const std::string deleted = fmt::format("-{}", file.deletions);
                const double deleted_width = f.text.measure(deleted, 11.5).width;
                const double added_width = f.text.measure(added, 11.5).width;
                const double counts_width = added_width + 6 + deleted_width;
                const double counts_top = y + (h12 - h115) / 2;
                f.text.draw_text(f.painter, added, {x1 - 20 - counts_width, counts_top}, 11.5, theme.success);
                f.text.draw_text(f.painter, deleted, {x1 - 20 - deleted_width, counts_top}, 11.5, theme.danger);
                // The path takes the smaller of a fixed limit and the space up to the counts. With
                // a width of 300, counts of 50 px leave 224, so the limit of 220 holds; counts of
                // 80 leave 194, which then applies.
                const double path_room = std::max(std::min(width - 80, x1 - 20 - counts_width - 8 - (x + 18)), 12.0);
                f.text.draw_text(f.painter, f.text.elide_to_width(cut_bytes(file.path, 1024), 12, path_room),
                                 {x + 18, y}, 12, theme.text_primary);
            }
            y += 24;
        }
    }
    f.painter.pop_clip();
    // Adds the 20 px margin above the content and another 20 below: 500 px of content scrolls as
    // 540.
    window.records.details = ScrollArea{area, y - start + 20 + 20};
    // The height is known only now, so an offset that was too large has already been used for this
    // frame, and the corrected one applies from the next.
    window.details_scroll = std::clamp(window.details_scroll, 0.0, window.records.details->max_offset());
}

// Adds the failure band and the pending notice; the commit rows are not added here, as they were
// declared as controls while drawing.
void append_history_access(const GitClientWindow& window, std::vector<toolkit::AccessNode>& nodes) {
    // Both are checked because the band was recorded at the last draw while the failure is read
    // from the current snapshot, which may have changed since, and it is dereferenced below.
    if (const auto& band = window.records.history_read_failure; band && window.app.snapshot().failures.history) {
        nodes.push_back(read_failure_node("git.history.read-failure", *band, *window.app.snapshot().failures.history,
                                          history_stale_note(window)));
    }
    const auto& list = window.records.history_list;
    // Without a recorded list there is no rectangle to give the pending notice.
    if (!list) return;
    if (window.app.snapshot().commits.empty() && window.app.history_pending()) {
        toolkit::AccessNode node;
        node.id = "git.history.pending";
        node.label = std::string(HISTORY_PENDING_TEXT);
        node.role = toolkit::AccessRole::Status;
        node.rect = list->rect;
        nodes.push_back(std::move(node));
    }
}

}  // namespace gc
