#include "screens/diff_view.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "app/dispatch.hpp"
#include "common/text_cells.hpp"
#include "screens/diff_view_impl.hpp"
#include "screens/diff_rows.hpp"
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

constexpr double CODE_SIZE = 12.5;
constexpr toolkit::TextStyle CODE{.monospace = true};
constexpr double BUTTON_SIZE = 11;
constexpr int BUTTON_WEIGHT = 1;
constexpr double BOTTOM_MARGIN = 8;
constexpr double SUMMARY_SIZE = 12;
constexpr int SUMMARY_WEIGHT = 1;
const std::string ELLIPSIS = "\u2026";
const std::string CONTINUES = "\u203A";

// The byte where `text` passes `columns` cells of code.
size_t cut_code(std::string_view text, size_t columns) { return cut_at_columns(text, columns, DIFF_TAB_STOP); }

Color theme_color(const toolkit::Theme& theme, ColorToken token) {
    switch (token) {
        case ColorToken::TextPrimary: return theme.text_primary;
        case ColorToken::TextSecondary: return theme.text_secondary;
        case ColorToken::TextMuted: return theme.text_muted;
        // Green means an added line here, so strings take a colour of their own.
        case ColorToken::Success: return theme.code_string;
        case ColorToken::Warning: return theme.warning;
        case ColorToken::Info: return theme.info;
        case ColorToken::CodeKeyword: return theme.code_keyword;
    }
    return theme.text_primary;
}

// ---- drawing ---------------------------------------------------------------------------------

struct ViewContext {
    toolkit::FrameContext& f;
    const toolkit::Theme& theme;
    const DiffMetrics& m;
    DiffRowTable& rows;
    const FileDiff& diff;
    double advance;  // one cell of the code face
    bool highlight;
    bool whitespace;
    std::optional<LineRange> selection = std::nullopt;
};

double code_width(toolkit::TextRenderer& text, std::string_view s) {
    return text.measure_styled(s, CODE_SIZE, CODE).width;
}

bool is_blank_byte(char c) { return c == ' ' || c == '\t'; }

// The byte where a line's trailing blanks start; its size when there are none.
size_t trailing_blanks(std::string_view line) {
    size_t end = line.size();
    while (end > 0 && is_blank_byte(line[end - 1])) --end;
    return end;
}

// The row background of a line of `kind`: the view's own for context, a tint for a change.
Color line_color(const toolkit::Theme& theme, DiffLineKind kind) {
    if (kind == DiffLineKind::Addition) return theme.diff_added_line;
    if (kind == DiffLineKind::Deletion) return theme.diff_removed_line;
    return theme.surface_control;
}

// A line of code to draw: its bytes [begin, end) from `at`, in a row from `top` to `bottom`.
struct CodeRun {
    std::string_view line;
    size_t begin = 0, end = 0;
    Point at;
    double top = 0, bottom = 0;
    DiffLineKind kind = DiffLineKind::Context;
    const std::vector<ByteSpan>* changed = nullptr;  // the words that differ from the counterpart
    size_t trailing = 0;  // where the whole line's trailing blanks start (`line` may be cut short)
};

// The x of each byte offset in `offsets` (ascending, within the run), laid out as draw_code lays
// the run out: tabs to the next stop, a monospace ASCII run by whole cells, anything else
// measured.
std::vector<double> offsets_x(ViewContext& c, const CodeRun& run, const std::vector<size_t>& offsets) {
    std::vector<double> xs;
    xs.reserve(offsets.size());
    size_t column = 0;
    bool ascii = true;
    std::string shown;
    size_t next = 0;
    const auto place = [&](size_t i) {
        while (next < offsets.size() && offsets[next] <= i) {
            xs.push_back(ascii ? run.at.x + double(column) * c.advance : run.at.x + code_width(c.f.text, shown));
            ++next;
        }
    };
    for (size_t i = run.begin; i < run.end && next < offsets.size();) {
        place(i);
        const Cluster cluster = next_cluster(run.line, i);
        if (cluster.length > 1 || static_cast<unsigned char>(run.line[i]) >= 0x80) ascii = false;
        const size_t cells = advance_cells(cluster, column, DIFF_TAB_STOP);
        if (cluster.tab) {
            shown.append(cells, ' ');
        } else {
            shown.append(run.line.substr(i, cluster.length));
        }
        column += cells;
        i += cluster.length;
    }
    place(run.end);
    return xs;
}

// The tinted backgrounds behind a run's text: the changed words in the stronger tint of the
// line's side, and trailing blanks when blanks are marked.
void draw_code_marks(ViewContext& c, const CodeRun& run) {
    struct Mark {
        size_t begin, end;
        Color color;
    };
    std::vector<Mark> marks;
    if (run.changed != nullptr) {
        const Color word = run.kind == DiffLineKind::Addition ? c.theme.diff_added_word : c.theme.diff_removed_word;
        for (const ByteSpan& span : *run.changed) {
            if (span.end <= run.begin || span.begin >= run.end) continue;
            marks.push_back({std::max(span.begin, run.begin), std::min(span.end, run.end), word});
        }
    }
    if (c.whitespace) {
        const size_t trailing = std::max(run.trailing, run.begin);
        if (trailing < run.end) marks.push_back({trailing, run.end, c.theme.diff_trailing_space});
    }
    if (marks.empty()) return;
    std::vector<size_t> offsets;
    for (const Mark& mark : marks) offsets.insert(offsets.end(), {mark.begin, mark.end});
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    const std::vector<double> xs = offsets_x(c, run, offsets);
    const auto x_of = [&](size_t byte) {
        return xs[size_t(std::lower_bound(offsets.begin(), offsets.end(), byte) - offsets.begin())];
    };
    for (const Mark& mark : marks) {
        c.f.painter.fill_rect({x_of(mark.begin), run.top, x_of(mark.end), run.bottom}, mark.color);
    }
}

// Draws a run as code: tabs become spaces up to the next tab stop, tokens are coloured when
// highlighting is on, and blanks get their markers.
void draw_code(ViewContext& c, const CodeRun& run, const std::vector<Token>& tokens) {
    draw_code_marks(c, run);
    struct Marker {
        double x;
        bool tab;
    };
    std::vector<Marker> markers;
    const std::string_view line = run.line;
    size_t column = 0;
    double x = run.at.x;
    std::string shown;
    const auto draw_piece = [&](size_t from, size_t to, Color color) {
        shown.clear();
        const double piece_x = x;
        const size_t piece_column = column;
        bool ascii = true;
        for (size_t i = from; i < to;) {
            const Cluster cluster = next_cluster(line, i);
            if (cluster.length > 1 || static_cast<unsigned char>(line[i]) >= 0x80) ascii = false;
            const size_t cells = advance_cells(cluster, column, DIFF_TAB_STOP);
            if (c.whitespace && cluster.blank) {
                // A monospace ASCII run places every cell exactly; otherwise measure what precedes.
                const double mx = ascii ? piece_x + double(column - piece_column) * c.advance
                                        : piece_x + code_width(c.f.text, shown);
                markers.push_back({mx, cluster.tab});
            }
            if (cluster.tab) {
                shown.append(cells, ' ');
            } else {
                shown.append(line.substr(i, cluster.length));
            }
            column += cells;
            i += cluster.length;
        }
        c.f.text.draw_text_styled(c.f.painter, shown, {x, run.at.y}, CODE_SIZE, CODE, color);
        x += code_width(c.f.text, shown);
    };
    if (!c.highlight) {
        draw_piece(run.begin, run.end, c.theme.text_primary);
    } else {
        const auto from =
            std::partition_point(tokens.begin(), tokens.end(), [&](const Token& t) { return t.end <= run.begin; });
        for (auto it = from; it != tokens.end(); ++it) {
            const Token& token = *it;
            if (token.begin >= run.end) break;
            draw_piece(std::max(token.begin, run.begin), std::min(token.end, run.end),
                       theme_color(c.theme, token_color(token.kind)));
        }
    }
    for (const Marker& marker : markers) {
        c.f.text.draw_text_styled(c.f.painter, marker.tab ? "\u2192" : "\u00B7", {marker.x, run.at.y}, CODE_SIZE, CODE,
                                  c.theme.diff_mark);
    }
}

// When `line` runs on past `right` (code from `text_x`, not wrapped), a "›" at the edge says
// so, over a strip of the row's own colour.
void draw_continuation(ViewContext& c, std::string_view line, Color background, double text_x, double right,
                       double top) {
    const double room = right - text_x;
    if (room <= 0) return;
    const size_t fits = size_t(std::floor(room / c.advance));
    // No byte takes more cells than a tab, so a line this short fits without measuring.
    if (line.size() * DIFF_TAB_STOP <= fits || cut_code(line, fits) >= line.size()) return;
    const double width = std::ceil(c.advance * 1.5);
    const Rect strip{right - width, top, right, top + c.m.line_pitch};
    c.f.painter.fill_rect(strip, background);
    c.f.painter.line({strip.x0 + 0.5, strip.y0 + 3}, {strip.x0 + 0.5, strip.y1 - 3}, 1, c.theme.border);
    const double glyph = code_width(c.f.text, CONTINUES);
    c.f.text.draw_text_styled(c.f.painter, CONTINUES, {strip.x0 + (width - glyph) / 2, top + c.m.text_offset},
                              CODE_SIZE, CODE, c.theme.text_secondary);
}

void draw_hunk_bar(ViewContext& c, const Rect& row) {
    c.f.painter.fill_rect(row, c.theme.surface_panel);
    c.f.painter.line({row.x0, row.y0 + 0.5}, {row.x1, row.y0 + 0.5}, 1, c.theme.border);
    c.f.painter.line({row.x0, row.y1 - 0.5}, {row.x1, row.y1 - 0.5}, 1, c.theme.border);
}

// Where a row is drawn: the unified layout's whole width, or one half of the split layout (the
// old side left, the new side right).
enum class RowSide : uint8_t { Unified, Old, New };

// The background of a row by its line's kind, with the line-number gutter up to `gutter_right`
// in the stronger tint; a half tints only the lines of its own side.
void draw_row_background(ViewContext& c, const Rect& row, double gutter_right, DiffLineKind kind, RowSide side) {
    const bool additions = side != RowSide::Old;
    const bool deletions = side != RowSide::New;
    const Rect gutter{row.x0, row.y0, std::min(gutter_right, row.x1), row.y1};
    switch (kind) {
        case DiffLineKind::Addition:
            if (!additions) break;
            c.f.painter.fill_rect(row, c.theme.diff_added_line);
            c.f.painter.fill_rect(gutter, c.theme.diff_added_gutter);
            break;
        case DiffLineKind::Deletion:
            if (!deletions) break;
            c.f.painter.fill_rect(row, c.theme.diff_removed_line);
            c.f.painter.fill_rect(gutter, c.theme.diff_removed_gutter);
            break;
        case DiffLineKind::HunkHeader: draw_hunk_bar(c, row); break;
        case DiffLineKind::FileHeader: c.f.painter.fill_rect(row, c.theme.surface_panel); break;
        case DiffLineKind::Context: break;
    }
}

void draw_number_right(ViewContext& c, std::optional<uint32_t> number, double right, double y) {
    if (!number) return;
    const std::string text = fmt::format("{}", *number);
    c.f.text.draw_text_styled(c.f.painter, text, {right - code_width(c.f.text, text), y}, CODE_SIZE, CODE,
                              c.theme.text_secondary);
}

// Header text of a row, cut to the cells that can show before `right`.
void draw_header_text(ViewContext& c, const DiffLine& line, Point at, double right, Color color) {
    const size_t columns = size_t(std::max(0.0, std::ceil((right - at.x) / c.advance))) * 2 + 8;
    const std::string readable = line.kind == DiffLineKind::FileHeader ? readable_header(line.text) : line.text;
    const std::string_view text = std::string_view(readable).substr(0, cut_code(readable, columns));
    c.f.text.draw_text_styled(c.f.painter, text, at, CODE_SIZE, CODE, color);
}

bool pointer_on(const GitClientWindow& window, const Rect& rect) { return window.pointer && rect.contains(*window.pointer); }

// Selected lines take the selection blue instead of their tint, which stays in the number gutter
// (up to `gutter_right`) so that added and removed lines still tell apart; a bar marks the left
// edge.
void mark_selected_row(ViewContext& c, const Rect& row, double gutter_right) {
    const bool dark = c.theme.kind == toolkit::ThemeKind::Dark;
    c.f.painter.fill_rect({std::min(gutter_right, row.x1), row.y0, row.x1, row.y1}, c.theme.accent_subtle);
    c.f.painter.fill_rect({row.x0, row.y0, row.x0 + 3, row.y1}, dark ? c.theme.accent_text : c.theme.accent);
}

// The colour behind a line's code: the selection's, or its own tint.
Color row_color(const ViewContext& c, size_t index) {
    if (line_selected(c.selection, c.diff, index)) return c.theme.accent_subtle;
    return line_color(c.theme, c.diff.lines[index].kind);
}

// The hunk buttons of a header row, right to left; returns the left edge of the leftmost.
double draw_hunk_buttons(GitClientWindow& window, ViewContext& c, const Rect& view, const Rect& row, size_t hunk,
                         double right) {
    // A button half scrolled out is pressed only where it shows.
    const auto declare = [&](const char* verb, std::string label, const Rect& rect, ControlAction press) {
        toolkit::AccessNode node = access_node(fmt::format("git.hunk:{}:{}", hunk, verb), std::move(label),
                                               toolkit::AccessRole::Button);
        node.rect = rect.intersect(view);
        window.records.controls.declare(ControlGroup::HunkButtons, std::move(node), std::move(press));
    };
    const bool staged = window.app.selected_section() == ChangeSection::Staged;
    const bool hovered = window.hovered_hunk == hunk;
    const std::string stage_label = staged ? "Unstage hunk" : "Stage hunk";
    const double stage_width = c.f.text.measure_weighted(stage_label, BUTTON_SIZE, BUTTON_WEIGHT).width + 20;
    const Rect stage{right - stage_width, row.y0 + 2, right, row.y1 - 2};
    toolkit::Button::paint(c.f.painter, c.f.text, c.theme, stage, stage_label, BUTTON_SIZE, 5,
                           hovered ? toolkit::ButtonTone::Accent : toolkit::ButtonTone::Neutral,
                           toolkit::ButtonEmphasis::Quiet, {.hovered = pointer_on(window, stage)});
    declare("Toggle", stage_label, stage, [&window, hunk](const ControlPress&) { on_hunk_stage(window.app, hunk); });
    if (staged) return stage.x0;
    const bool pending = window.app.pending_confirmation() == PendingConfirmation{PendingConfirmation::Kind::Row, hunk};
    const std::string discard_label = pending ? "Discard?" : "Discard";
    const double discard_width = c.f.text.measure_weighted(discard_label, BUTTON_SIZE, BUTTON_WEIGHT).width + 20;
    const double discard_right = stage.x0 - c.theme.gap;
    const Rect discard{discard_right - discard_width, row.y0 + 2, discard_right, row.y1 - 2};
    toolkit::Button::paint(c.f.painter, c.f.text, c.theme, discard, discard_label, BUTTON_SIZE, 5,
                           toolkit::ButtonTone::Danger,
                           hovered || pending ? toolkit::ButtonEmphasis::Strong : toolkit::ButtonEmphasis::Quiet,
                           {.hovered = pointer_on(window, discard)});
    declare("Discard", "Discard hunk", discard, [&window, hunk](const ControlPress& press) {
        if (press.armed == PendingConfirmation{PendingConfirmation::Kind::Row, hunk}) {
            on_discard_hunk(window.app, hunk);
        } else {
            window.app.notices().arm({PendingConfirmation::Kind::Row, hunk});
        }
    });
    return discard.x0;
}

// A hunk's header across `row`: its "@@" line, and the hunk buttons at the right end.
void draw_hunk_header(GitClientWindow& window, ViewContext& c, const Rect& view, const Rect& row, const DiffLine& line,
                      double text_x) {
    // An unmerged path has nothing to stage or discard hunk by hunk until it is resolved.
    const bool actionable = window.app.selected_section() != ChangeSection::Conflicts;
    const double buttons_left = actionable ? draw_hunk_buttons(window, c, view, row, line.hunk, row.x1 - c.theme.gap)
                                           : row.x1 - c.theme.gap;
    const std::string shown = ellipsize(c.f.text, line.text, buttons_left - c.theme.gap - text_x);
    c.f.text.draw_text_styled(c.f.painter, shown, {text_x, row.y0 + c.m.text_offset}, CODE_SIZE, CODE,
                              c.theme.text_secondary);
}

// One diff line of the unified layout: its first row at `top`, `rows` rows in all (more than
// one only when wrapped). `segments` are the byte offsets where the rows that need drawing
// start, up to `text_end`.
void draw_unified_line(GitClientWindow& window, ViewContext& c, const Rect& view, size_t index, double top,
                       size_t rows, const std::vector<size_t>& segments, size_t text_end) {
    const DiffLine& line = c.diff.lines[index];
    const DiffMetrics& m = c.m;
    const double L = m.line_pitch;
    const Rect all{view.x0, top, view.x1, top + L * double(rows)};
    const double x = view.x0;
    const double border_x = x + m.gutter - c.theme.inset;
    draw_row_background(c, all, border_x, line.kind, RowSide::Unified);
    if (is_code(line.kind)) {
        if (line_selected(c.selection, c.diff, index)) mark_selected_row(c, all, border_x);
        if (const Rect shown = all.intersect(view); !shown.empty()) window.records.diff_line_rows.push_back({index, shown});
    }
    const double text_y = top + m.text_offset;
    draw_number_right(c, line.old_line, x + m.old_edge, text_y);
    draw_number_right(c, line.new_line, x + m.new_edge, text_y);
    c.f.painter.line({border_x, all.y0}, {border_x, all.y1}, 1, c.theme.border);
    if (line.kind == DiffLineKind::Addition) {
        c.f.text.draw_text_styled(c.f.painter, "+", {x + m.gutter, text_y}, CODE_SIZE, CODE, c.theme.success);
    } else if (line.kind == DiffLineKind::Deletion) {
        c.f.text.draw_text_styled(c.f.painter, "-", {x + m.gutter, text_y}, CODE_SIZE, CODE, c.theme.danger);
    }
    const double text_x = x + m.gutter + 14;
    if (line.kind == DiffLineKind::HunkHeader) {
        draw_hunk_header(window, c, view, {view.x0, top, view.x1, top + L}, line, text_x);
        return;
    }
    if (line.kind == DiffLineKind::FileHeader) {
        draw_header_text(c, line, {text_x, text_y}, view.x1, c.theme.text_secondary);
        return;
    }
    const std::string_view text = std::string_view(line.text).substr(0, text_end);
    const std::vector<Token> tokens = c.highlight ? tokenize(text, c.diff.language) : std::vector<Token>{};
    const std::vector<ByteSpan>& changed = c.rows.word_spans(c.diff, index);
    const size_t trailing = trailing_blanks(line.text);
    for (size_t k = 0; k < segments.size(); ++k) {
        const double row_top = top + L * double(k);
        if (row_top + L <= view.y0 || row_top >= view.y1) continue;
        const size_t begin = segments[k];
        const size_t end = k + 1 < segments.size() ? segments[k + 1] : text_end;
        draw_code(c,
                  {text, begin, end, {text_x, row_top + m.text_offset}, row_top, row_top + L, line.kind, &changed,
                   trailing},
                  tokens);
    }
    if (!window.app.view_settings().wrap_lines) {
        draw_continuation(c, line.text, row_color(c, index), text_x, view.x1, top);
    }
}

// The rows of the table before `skipped` hold the file header lines the summary row stands for.
void draw_unified(GitClientWindow& window, ViewContext& c, const Rect& view, double scroll, size_t skipped) {
    const DiffMetrics& m = c.m;
    const double L = m.line_pitch;
    const double text_x = view.x0 + m.gutter + 14;
    const auto& lines = c.diff.lines;
    if (!window.app.view_settings().wrap_lines) {
        // Unwrapped rows only show what fits; cells are cut generously past the edge because
        // glyphs of other fonts may be narrower than a cell.
        const size_t columns = size_t(std::max(0.0, std::ceil((view.x1 - text_x) / c.advance))) * 2 + 8;
        const size_t first = std::max(skipped, size_t(std::max(0.0, std::floor(scroll / L))));
        const size_t last = std::min(lines.size(), size_t(std::max(0.0, std::ceil((scroll + view.height()) / L))));
        for (size_t i = first; i < last; ++i) {
            const double top = view.y0 - scroll + double(i) * L;
            draw_unified_line(window, c, view, i, top, 1, {0}, cut_code(lines[i].text, columns));
        }
        return;
    }
    const size_t columns = std::max<size_t>(1, size_t(std::floor((view.x1 - c.theme.inset - text_x) / c.advance)));
    const std::vector<size_t>& start = window.diff_rows.wrap_starts(c.diff, columns);
    const double first_row = std::max(0.0, std::floor(scroll / L));
    // The line holding the first visible row.
    size_t i = size_t(std::upper_bound(start.begin(), start.end(), size_t(first_row)) - start.begin());
    i = std::max(skipped, i == 0 ? 0 : i - 1);
    const size_t visible_end_row = size_t(std::max(0.0, std::ceil((scroll + view.height()) / L)));
    for (; i < lines.size() && start[i] < visible_end_row; ++i) {
        const double top = view.y0 - scroll + double(start[i]) * L;
        std::vector<size_t> segments{0};
        size_t text_end = lines[i].text.size();
        if (is_code(lines[i].kind)) {
            // Rows past the view are neither cut out nor drawn.
            const size_t wanted = visible_end_row - start[i];
            walk_wrapped_rows(lines[i].text, columns, DIFF_TAB_STOP, [&](size_t byte) {
                if (segments.size() >= wanted) {
                    text_end = byte;
                    return false;
                }
                segments.push_back(byte);
                return true;
            });
        }
        draw_unified_line(window, c, view, i, top, start[i + 1] - start[i], segments, text_end);
    }
}

void draw_split_half(ViewContext& c, size_t index, const Rect& half, RowSide side) {
    const DiffLine& line = c.diff.lines[index];
    const double number_right = half.x0 + c.m.old_edge + c.theme.inset;
    draw_row_background(c, half, number_right + c.theme.inset, line.kind, side);
    if (line_selected(c.selection, c.diff, index)) mark_selected_row(c, half, number_right + c.theme.inset);
    const double text_y = half.y0 + c.m.text_offset;
    draw_number_right(c, side == RowSide::Old ? line.old_line : line.new_line, number_right, text_y);
    const Point at{number_right + 10, text_y};
    c.f.painter.push_clip(half);
    if (!is_code(line.kind)) {
        draw_header_text(c, line, at, half.x1, c.theme.text_secondary);
    } else {
        const size_t columns = size_t(std::max(0.0, std::ceil((half.x1 - at.x) / c.advance))) * 2 + 8;
        const std::string_view text = std::string_view(line.text).substr(0, cut_code(line.text, columns));
        // The split layout colours every file with the generic word set.
        const std::vector<Token> tokens = c.highlight ? tokenize(text, "text") : std::vector<Token>{};
        draw_code(c,
                  {text, 0, text.size(), at, half.y0, half.y1, line.kind, &c.rows.word_spans(c.diff, index),
                   trailing_blanks(line.text)},
                  tokens);
        draw_continuation(c, line.text, row_color(c, index), at.x, half.x1, half.y0);
    }
    c.f.painter.pop_clip();
}

void draw_split(GitClientWindow& window, ViewContext& c, const Rect& view, double scroll, size_t skipped) {
    const double L = c.m.line_pitch;
    const std::vector<SplitRow>& rows = window.diff_rows.split(c.diff);
    const double mid = (view.x0 + view.x1) / 2;
    const size_t first = std::max(skipped, size_t(std::max(0.0, std::floor(scroll / L))));
    const size_t last = std::min(rows.size(), size_t(std::max(0.0, std::ceil((scroll + view.height()) / L))));
    for (size_t k = first; k < last; ++k) {
        const double top = view.y0 - scroll + double(k) * L;
        const Rect row{view.x0, top, view.x1, top + L};
        // A hunk's header spans both halves, so that its buttons have the room they have in the
        // unified layout.
        const bool hunk_header = rows[k].left && rows[k].left == rows[k].right &&
                                 c.diff.lines[*rows[k].left].kind == DiffLineKind::HunkHeader;
        if (hunk_header) {
            draw_hunk_bar(c, row);
            const double text_x = view.x0 + c.m.old_edge + c.theme.inset + 10;
            draw_hunk_header(window, c, view, row, c.diff.lines[*rows[k].left], text_x);
            continue;
        }
        const auto half = [&](std::optional<size_t> line, const Rect& rect, RowSide side) {
            if (!line) return;
            draw_split_half(c, *line, rect, side);
            const Rect shown = rect.intersect(view);
            if (is_code(c.diff.lines[*line].kind) && !shown.empty()) window.records.diff_line_rows.push_back({*line, shown});
        };
        half(rows[k].left, {view.x0, top, mid, top + L}, RowSide::Old);
        half(rows[k].right, {mid, top, view.x1, top + L}, RowSide::New);
        c.f.painter.line({mid, top}, {mid, top + L}, 1, c.theme.border);
    }
}

// Rows of the layout's table, file header lines included.
size_t table_rows(GitClientWindow& window, const ViewContext& c, const Rect& view) {
    if (window.app.view_settings().split_layout) return window.diff_rows.split(c.diff).size();
    if (!window.app.view_settings().wrap_lines) return c.diff.lines.size();
    const double text_x = view.x0 + c.m.gutter + 14;
    const size_t columns = std::max<size_t>(1, size_t(std::floor((view.x1 - c.theme.inset - text_x) / c.advance)));
    return window.diff_rows.wrap_starts(c.diff, columns).back();
}

// Interface text centred in the row from `top`.
void draw_on_row(ViewContext& c, std::string_view text, double x, double top, Color color, int weight) {
    const double height = c.f.text.measure_weighted("M", SUMMARY_SIZE, weight).line_height;
    c.f.text.draw_text_styled(c.f.painter, text, {x, top + (c.m.line_pitch - height) / 2}, SUMMARY_SIZE,
                              {.weight = weight}, color);
}

// The summary that stands for the file header lines, in one row from `top`.
void draw_summary_row(ViewContext& c, const Rect& view, double top) {
    const Rect row{view.x0, top, view.x1, top + c.m.line_pitch};
    c.f.painter.fill_rect(row, c.theme.surface_panel);
    c.f.painter.line({row.x0, row.y1 - 0.5}, {row.x1, row.y1 - 0.5}, 1, c.theme.border);
    const double x0 = view.x0 + c.theme.padding;
    const std::string hint = "h \u00B7 raw header";
    const double hint_width = c.f.text.measure_weighted(hint, SUMMARY_SIZE, 0).width;
    double right = view.x1 - c.theme.padding;
    const double hint_x = right - hint_width;
    const std::string path = diff_summary_path(c.diff);
    const std::string details = diff_summary_details(c.diff);
    const double path_width = c.f.text.measure_weighted(path, SUMMARY_SIZE, SUMMARY_WEIGHT).width;
    if (hint_x > x0 + path_width + 4 * c.theme.gap) {
        draw_on_row(c, hint, hint_x, top, c.theme.text_secondary, 0);
        right = hint_x - 2 * c.theme.gap;
    }
    const std::string shown_path =
        c.f.text.elide_to_width_weighted(path, SUMMARY_SIZE, SUMMARY_WEIGHT, std::max(right - x0, 0.0));
    draw_on_row(c, shown_path, x0, top, c.theme.text_primary, SUMMARY_WEIGHT);
    const double details_x =
        x0 + c.f.text.measure_weighted(shown_path, SUMMARY_SIZE, SUMMARY_WEIGHT).width + 2 * c.theme.gap;
    if (!details.empty() && right - details_x > c.theme.min_text_width) {
        draw_on_row(c, c.f.text.elide_to_width(details, SUMMARY_SIZE, right - details_x), details_x, top,
                    c.theme.text_secondary, 0);
    }
}

// The selected lines' buttons, at the right end of the topmost selected row in view.
void draw_line_buttons(GitClientWindow& window, ViewContext& c, const Rect& view) {
    if (!c.selection) return;
    const Rect* anchor_row = nullptr;
    size_t count = 0;
    for (size_t i = c.selection->first; i <= c.selection->last; ++i) count += is_change(c.diff.lines[i].kind) ? 1 : 0;
    for (const DiffLineRow& row : window.records.diff_line_rows) {
        if (!line_selected(c.selection, c.diff, row.line)) continue;
        if (anchor_row == nullptr || row.rect.y0 < anchor_row->y0) anchor_row = &row.rect;
    }
    if (anchor_row == nullptr || count == 0) return;
    const double L = c.m.line_pitch;
    // A row cut by the view's top still gets whole buttons.
    const double top = std::clamp(anchor_row->y1 - L, view.y0, view.y1 - L);
    const bool staged = window.app.selected_section() == ChangeSection::Staged;
    const std::string noun = count == 1 ? "line" : fmt::format("{} lines", count);
    const auto button = [&](LinesAction action, std::string label, double right, toolkit::ButtonTone tone,
                            bool strong) {
        const double width = c.f.text.measure_weighted(label, BUTTON_SIZE, BUTTON_WEIGHT).width + 20;
        const Rect rect{right - width, top + 2, right, top + L - 2};
        const bool hovered = pointer_on(window, rect);
        toolkit::Button::paint(c.f.painter, c.f.text, c.theme, rect, label, BUTTON_SIZE, 5, tone,
                               strong || hovered ? toolkit::ButtonEmphasis::Strong : toolkit::ButtonEmphasis::Quiet,
                               {.hovered = hovered});
        toolkit::AccessNode node = access_node(action == LinesAction::Stage ? "git.lines:Toggle" : "git.lines:Discard",
                                               std::move(label), toolkit::AccessRole::Button);
        node.rect = rect;
        window.records.controls.declare(ControlGroup::LineButtons, std::move(node), [&window, action](const ControlPress& press) {
            act_on_lines(window, action, press.armed);
        });
        return rect.x0;
    };
    const double stage_left = button(LinesAction::Stage, fmt::format("{} {}", staged ? "Unstage" : "Stage", noun),
                                     view.x1 - c.theme.gap, toolkit::ButtonTone::Accent, true);
    if (window.app.selected_section() != ChangeSection::Unstaged) return;
    const bool pending = window.app.pending_confirmation().kind == PendingConfirmation::Kind::DiscardLines;
    // Like every destructive button, it stands out once armed for its second press.
    button(LinesAction::Discard, fmt::format("Discard {}{}", noun, pending ? "?" : ""), stage_left - c.theme.gap,
           toolkit::ButtonTone::Danger, pending);
}

}  // namespace

DiffMetrics diff_metrics(toolkit::TextRenderer& text, const toolkit::Theme& theme, const FileDiff& diff) {
    uint32_t largest = 0;
    for (const DiffLine& line : diff.lines) {
        largest = std::max({largest, line.old_line.value_or(0), line.new_line.value_or(0)});
    }
    DiffMetrics m;
    m.digits = std::max(2, int(fmt::formatted_size("{}", largest)));
    const double W = text.measure_styled(std::string(size_t(m.digits), '0'), CODE_SIZE, CODE).width;
    const double hM = text.measure_styled("M", CODE_SIZE, CODE).line_height;
    const double Q = theme.inset;
    m.line_pitch = std::max(hM + 2, 18.0);
    m.text_offset = (m.line_pitch - hM) / 2;
    m.old_edge = std::max(W + 2 * Q, 40.0);
    m.new_edge = m.old_edge + std::max(W + 2 * Q, 44.0);
    m.gutter = std::max(3 * Q + m.new_edge, 96.0);
    return m;
}

std::string ellipsize(toolkit::TextRenderer& text, std::string_view line, double limit) {
    if (line.empty() || !(limit > 0)) return {};
    const double ellipsis = code_width(text, ELLIPSIS);
    // No character is narrower than a quarter of a cell in practice, so a line longer than four
    // times the cells of the limit cannot fit; measuring only that much keeps huge lines cheap.
    const double cell = code_width(text, "0");
    const size_t bound = cell > 0 ? size_t(std::ceil(limit / cell)) * 4 + 4 : line.size();
    const size_t cut = cut_code(line, bound);
    if (cut == line.size() && code_width(text, line) <= limit) return std::string(line);
    if (ellipsis > limit) return ELLIPSIS;
    // Character boundaries of the measurable part; the longest prefix that fits is found by
    // bisection, since a longer prefix is never narrower.
    std::vector<size_t> ends{0};
    for (size_t i = 0; i < cut;) {
        i += next_cluster(line, i).length;
        ends.push_back(std::min(i, cut));
    }
    const double room = limit - ellipsis;
    size_t lo = 0, hi = ends.size();  // ends[lo] fits; nothing from hi on is known to fit
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (code_width(text, line.substr(0, ends[mid])) <= room) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    std::string_view prefix = line.substr(0, ends[lo]);
    while (!prefix.empty() && (prefix.back() == ' ' || prefix.back() == '\t')) prefix.remove_suffix(1);
    return std::string(prefix) + ELLIPSIS;
}

void draw_diff_view(GitClientWindow& window, toolkit::FrameContext& frame, const toolkit::Rect& view) {
    const toolkit::Theme& theme = frame.theme;
    frame.painter.fill_rect(view, theme.surface_control);
    if (view.empty()) return;
    const FileDiff* diff = window.app.selected_diff();
    if (diff == nullptr) return;
    if (diff->lines.empty()) {
        frame.text.draw_text(frame.painter, "No changes to display", {view.x0 + 24, view.y0 + 24}, 14,
                             theme.text_secondary);
        return;
    }
    const DiffMetrics m = diff_metrics(frame.text, theme, *diff);
    window.diff_rows.follow(*diff);
    ViewContext c{frame,
                  theme,
                  m,
                  window.diff_rows,
                  *diff,
                  code_width(frame.text, "0000000000") / 10,
                  window.app.view_settings().syntax_highlight,
                  window.app.view_settings().show_whitespace,
                  selection_range(window)};
    // The file header lines make one summary row unless the raw lines were asked for. Every
    // layout gives each header line one row of its own, first, so the summary takes their place
    // by shifting the table's rows.
    const size_t skipped = window.raw_diff_headers ? 0 : leading_header_lines(*diff);
    const double summary_rows = window.raw_diff_headers ? 0 : 1;
    const double L = m.line_pitch;
    const double rows = double(table_rows(window, c, view) - skipped) + summary_rows;
    const double message_height = diff->is_binary ? 48 : 0;
    const ScrollArea area{view, rows * L + message_height + BOTTOM_MARGIN};
    window.records.diff_view = area;
    // A diff that shrank (a hunk staged, a smaller file chosen) must not leave the view past its end.
    window.diff_scroll = std::clamp(window.diff_scroll, 0.0, area.max_offset());
    const double table_scroll = window.diff_scroll + (double(skipped) - summary_rows) * L;
    frame.painter.push_clip(view);
    if (window.app.view_settings().split_layout) {
        draw_split(window, c, view, table_scroll, skipped);
    } else {
        draw_unified(window, c, view, table_scroll, skipped);
    }
    draw_line_buttons(window, c, view);
    if (summary_rows > 0 && window.diff_scroll < L) {
        draw_summary_row(c, view, view.y0 - window.diff_scroll);
        window.records.diff_summary = Rect{view.x0, view.y0 - window.diff_scroll, view.x1, view.y0 - window.diff_scroll + L};
    }
    if (diff->is_binary) {
        frame.text.draw_text(frame.painter, "Binary file \u2014 no textual diff",
                             {view.x0 + 24, view.y0 - window.diff_scroll + rows * L + 24}, 14, theme.text_secondary);
    }
    frame.painter.pop_clip();
}

std::string readable_size(uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
    if (bytes < 1024 * 1024) return fmt::format("{:.1f} KiB", double(bytes) / 1024);
    return fmt::format("{:.1f} MiB", double(bytes) / (1024 * 1024));
}

std::string diff_summary_path(const FileDiff& diff) {
    return diff.old_path ? fmt::format("{} \u2192 {}", *diff.old_path, diff.path) : diff.path;
}

std::string diff_summary_details(const FileDiff& diff) {
    std::vector<std::string> parts;
    if (diff.is_new) parts.emplace_back("new file");
    if (diff.is_deleted) parts.emplace_back("deleted");
    if (diff.old_path && diff.similarity) parts.push_back(fmt::format("similarity {}%", *diff.similarity));
    if (diff.old_mode && diff.new_mode && *diff.old_mode != *diff.new_mode) {
        parts.push_back(fmt::format("mode {:o} \u2192 {:o}", *diff.old_mode, *diff.new_mode));
    } else if (diff.is_new && diff.new_mode && *diff.new_mode != 0100644) {
        parts.push_back(fmt::format("mode {:o}", *diff.new_mode));
    }
    if (diff.is_binary) {
        if (diff.old_size && diff.new_size && !diff.is_new && !diff.is_deleted) {
            parts.push_back(fmt::format("binary, {} \u2192 {}", readable_size(*diff.old_size),
                                        readable_size(*diff.new_size)));
        } else if (diff.new_size && !diff.is_deleted) {
            parts.push_back(fmt::format("binary, {}", readable_size(*diff.new_size)));
        } else if (diff.old_size) {
            parts.push_back(fmt::format("binary, {}", readable_size(*diff.old_size)));
        } else {
            parts.emplace_back("binary");
        }
    }
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "  \u00B7  ") + part;
    return text;
}

}  // namespace gc
