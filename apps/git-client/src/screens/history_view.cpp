#include "screens/history_view.hpp"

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

constexpr int LABEL = 1;
constexpr toolkit::TextStyle CODE{.monospace = true};
constexpr double LANE_WIDTH = 18;
constexpr double LINE_GAP = 5;  // between the summary line and the author line
// Commit messages can be arbitrarily long; what the details wrap is cut here so a frame stays
// cheap. Nobody reads past this in a side pane.
constexpr size_t MAX_WRAPPED_BYTES = 16 * 1024;

double line_height(toolkit::TextRenderer& text, double size) { return text.measure("Ag", size).line_height; }

Color lane_color(const toolkit::Theme& theme, size_t lane) {
    const Color palette[] = {theme.lane_extra_1, theme.success, theme.warning,
                             theme.info,         theme.lane_extra_2, theme.danger};
    return palette[lane % 6];
}

bool is_boundary(std::string_view text, size_t at) {
    return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The text cut at a character boundary after at most `limit` bytes.
std::string_view cut_bytes(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    while (limit > 0 && !is_boundary(text, limit)) --limit;
    return text.substr(0, limit);
}

std::string capped(std::string_view text) {
    if (text.size() <= MAX_WRAPPED_BYTES) return std::string(text);
    return std::string(cut_bytes(text, MAX_WRAPPED_BYTES)) + "\u2026";
}

// The longest prefix of `word` (at least one character) that fits `width`.
size_t fitting_prefix(std::string_view word, double width, const std::function<double(std::string_view)>& measure) {
    std::vector<size_t> stops;
    for (size_t i = 1; i <= word.size(); ++i) {
        if (is_boundary(word, i)) stops.push_back(i);
    }
    size_t lo = 0, hi = stops.size();  // stops[lo - 1] fits, stops[hi] does not
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (measure(word.substr(0, stops[mid])) <= width) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo == 0 ? stops.front() : stops[lo - 1];
}

void wrap_paragraph(std::string_view paragraph, double width, const std::function<double(std::string_view)>& measure,
                    std::vector<std::string>& lines) {
    std::string line;
    size_t pos = 0;
    while (pos < paragraph.size()) {
        if (paragraph[pos] == ' ') {
            ++pos;
            continue;
        }
        size_t end = paragraph.find(' ', pos);
        if (end == std::string_view::npos) end = paragraph.size();
        std::string_view word = paragraph.substr(pos, end - pos);
        pos = end;
        if (!line.empty()) {
            std::string candidate = line + " " + std::string(word);
            if (measure(candidate) <= width) {
                line = std::move(candidate);
                continue;
            }
            lines.push_back(std::move(line));
            line.clear();
        }
        while (measure(word) > width) {
            const size_t cut = fitting_prefix(word, width, measure);
            if (cut >= word.size()) break;  // a single character wider than the line stays whole
            lines.emplace_back(word.substr(0, cut));
            word.remove_prefix(cut);
        }
        line = std::string(word);
    }
    lines.push_back(std::move(line));
}

struct Geometry {
    HistoryMetrics metrics;
    Rect pane;
    double scroll = 0;
    double row_top(size_t i) const { return pane.y0 - scroll + static_cast<double>(i) * metrics.pitch; }
    double row_center(size_t i) const { return row_top(i) + metrics.row / 2; }
};

size_t lane_of(const GitClientWindow& window, size_t row) {
    const auto& lanes = window.app.history_graph.lanes;
    return row < lanes.size() ? lanes[row] : window.app.snapshot.commits[row].lane;
}

void draw_edges(GitClientWindow& window, toolkit::FrameContext& f, const Geometry& g) {
    const size_t rows = window.app.snapshot.commits.size();
    for (const GraphEdge& edge : window.app.history_graph.edges) {
        if (edge.from_row >= rows || edge.to_row >= rows) continue;
        const double ya = g.row_center(edge.from_row), yb = g.row_center(edge.to_row);
        if (std::max(ya, yb) < g.pane.y0 || std::min(ya, yb) > g.pane.y1) continue;
        const Point a{lane_center_x(g.pane.x0, edge.from_lane), ya};
        const Point b{lane_center_x(g.pane.x0, edge.to_lane), yb};
        const Color color = lane_color(f.theme, std::max(edge.from_lane, edge.to_lane));
        if (std::abs(a.x - b.x) < 0.5) {
            f.painter.line(a, b, 2, color);
            continue;
        }
        const double middle = (ya + yb) / 2;
        toolkit::Path path;
        path.move_to(a).cubic_to({a.x, middle}, {b.x, middle}, b);
        f.painter.stroke_path(path, 2, color);
    }
}

Color pill_fill(const toolkit::Theme& theme, RefLabelKind kind) {
    switch (kind) {
        case RefLabelKind::Head: return theme.accent;
        case RefLabelKind::LocalBranch: return theme.accent_subtle;
        case RefLabelKind::RemoteBranch: return theme.success.with_alpha(60.0f / 255.0f);
        case RefLabelKind::Tag: return theme.warning.with_alpha(220.0f / 255.0f);
    }
    return theme.accent_subtle;
}

Color pill_text(const toolkit::Theme& theme, RefLabelKind kind) {
    switch (kind) {
        case RefLabelKind::Head: return theme.white;
        case RefLabelKind::LocalBranch: return theme.text_primary;
        case RefLabelKind::RemoteBranch: return theme.success;
        case RefLabelKind::Tag: return theme.surface_control;
    }
    return theme.text_primary;
}

// The ref pills from `x`, up to `limit`; returns where the last one ends (x when none was drawn).
double draw_pills(toolkit::FrameContext& f, const std::vector<RefLabel>& labels, double x, double top, double limit,
                  double height) {
    double end = x;
    const double h12 = line_height(f.text, 12);
    for (size_t k = 0; k < labels.size(); ++k) {
        const double left = k == 0 ? x : end + 6;
        const double room = limit - left;
        std::string text = labels[k].text;
        double width = f.text.measure(cut_bytes(text, 256), 12).width + 12;
        if (width > room) {
            // Only the first pill is shortened; any later one that does not fit ends the row.
            if (k > 0 || room < 24) break;
            text = f.text.elide_to_width(cut_bytes(text, 256), 12, room - 12);
            width = room;
        }
        const Rect pill = Rect::from_size(left, top, width, height);
        f.painter.fill_rounded_rect(pill, height / 2, pill_fill(f.theme, labels[k].kind));
        f.text.draw_text(f.painter, cut_bytes(text, 256), {left + 6, top + (height - h12) / 2}, 12,
                         pill_text(f.theme, labels[k].kind));
        end = pill.x1;
    }
    return end;
}

void draw_row(GitClientWindow& window, toolkit::FrameContext& f, const Geometry& g, size_t i) {
    const toolkit::Theme& theme = f.theme;
    const CommitRecord& commit = window.app.snapshot.commits[i];
    const double row_top = g.row_top(i);
    const double x = history_text_column(g.pane.x0, window.app.history_graph.lane_count);
    const double h13 = line_height(f.text, 13), h12 = line_height(f.text, 12);
    const bool pills = !commit.labels.empty();
    // The two lines sit in the middle of the row, level with the node; never above 9 px.
    const double block = (pills ? std::max(g.metrics.pill, h13 + 1) : h13 + 1) + LINE_GAP + h12;
    const double top = std::max(row_top + 9, row_top + (g.metrics.row - block) / 2);

    const size_t lane = lane_of(window, i);
    const Point node{lane_center_x(g.pane.x0, lane), g.row_center(i)};
    const bool merge = commit.parents.size() > 1;
    f.painter.fill_circle(node, merge ? 6.5 : 5, lane_color(theme, lane));
    if (merge) f.painter.fill_circle(node, 2, theme.surface_control);

    const std::string id = commit.id.substr(0, 7);
    const double id_width = f.text.measure_styled(id, 12, CODE).width;
    const double id_x = g.pane.x1 - 14 - id_width;
    const double line1 = top + 1;
    f.text.draw_text_styled(f.painter, id, {id_x, line1 + (h13 - h12) / 2}, 12, CODE, theme.text_secondary);

    double summary_x = x;
    if (pills) {
        const double end = draw_pills(f, commit.labels, x, top, id_x - theme.gap, g.metrics.pill);
        if (end > x) summary_x = end + theme.gap;
    }
    const double summary_room = std::max(id_x - theme.gap - summary_x, 12.0);
    if (summary_x + 12 <= id_x) {
        const std::string summary =
            f.text.elide_to_width_weighted(cut_bytes(commit.summary, 512), 13, LABEL, summary_room);
        const double summary_top = pills ? top + (g.metrics.pill - h13) / 2 : line1;
        f.text.draw_text_weighted(f.painter, summary, {summary_x, summary_top}, 13, LABEL, theme.text_primary);
    }

    const double line2 = (pills ? top + std::max(g.metrics.pill, h13 + 1) : line1 + h13) + LINE_GAP;
    const double right = g.pane.x1 - 14;
    const std::string author =
        f.text.elide_to_width(cut_bytes(commit.author_name, 256), 12, std::max((right - x) * 0.6, 12.0));
    const double author_width = f.text.measure(author, 12).width;
    f.text.draw_text(f.painter, author, {x, line2}, 12, theme.text_primary);
    const double time_x = x + author_width + theme.gap;
    const std::string when = f.text.elide_to_width(fmt::format("\u00b7  {}", commit.relative_time), 11.5,
                                                   std::max(right - time_x, 12.0));
    f.text.draw_text(f.painter, when, {time_x, line2 + (h12 - line_height(f.text, 11.5)) / 2}, 11.5,
                     theme.text_secondary);

    const double separator = row_top + g.metrics.row + theme.inset / 2;
    f.painter.line({x, separator}, {g.pane.x1 - 8, separator}, 1, toolkit::Colors::lift(theme, theme.success, 0.35));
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
    return theme.text_primary;
}

// Lines of wrapped text from `y`; only those inside the clip are drawn. Returns the y below them.
double draw_wrapped(toolkit::FrameContext& f, const std::vector<std::string>& lines, double x, double y, double size,
                    Color color, const Rect& clip) {
    const double h = line_height(f.text, size);
    for (const std::string& line : lines) {
        if (y + h >= clip.y0 && y <= clip.y1) f.text.draw_text(f.painter, line, {x, y}, size, color);
        y += h;
    }
    return y;
}

}  // namespace

HistoryMetrics history_metrics(toolkit::TextRenderer& text, const toolkit::Theme& theme) {
    HistoryMetrics m;
    const double h12 = line_height(text, 12), h13 = line_height(text, 13);
    m.pill = std::max(h12 + 2.5, 18.0);
    m.row = std::max(m.pill + 9 + 3 + h13 + 2 + h12 + theme.inset, 68.0);
    m.pitch = m.row + theme.inset;
    return m;
}

double lane_center_x(double x0, size_t lane) { return x0 + 16 + LANE_WIDTH * static_cast<double>(lane) + 9; }

double history_text_column(double x0, size_t lane_count) {
    return x0 + static_cast<double>(std::max<size_t>(lane_count, 1)) * LANE_WIDTH + 16 + 8 + 6;
}

std::vector<DetailFact> detail_facts(const CommitRecord& commit) {
    std::vector<DetailFact> facts;
    facts.push_back({.label = "commit", .value = commit.id.substr(0, 12), .styled = true});
    facts.push_back({.label = "date", .value = commit.relative_time});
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

std::vector<std::string> wrap_text(std::string_view text, double width,
                                   const std::function<double(std::string_view)>& measure) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        wrap_paragraph(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), width,
                       measure, lines);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

void draw_history_list(GitClientWindow& window, toolkit::FrameContext& f, const Rect& pane) {
    Geometry g{history_metrics(f.text, f.theme), pane, 0};
    const size_t count = window.app.snapshot.commits.size();
    const ScrollArea area{pane, static_cast<double>(count) * g.metrics.pitch + 8};
    // A reload can shorten the list under an old offset.
    window.history_scroll = std::clamp(window.history_scroll, 0.0, area.max_offset());
    g.scroll = window.history_scroll;
    window.records.history_list = area;

    f.painter.fill_rect(pane, f.theme.surface_control);
    f.painter.push_clip(pane);
    const size_t first = static_cast<size_t>(std::max(0.0, std::floor(g.scroll / g.metrics.pitch)));
    std::vector<size_t> visible;
    for (size_t i = first; i < count; ++i) {
        const double top = g.row_top(i);
        if (top > pane.y1) break;
        if (top + g.metrics.row < pane.y0) continue;
        visible.push_back(i);
    }
    for (size_t i : visible) {
        const Rect row{pane.x0, g.row_top(i), pane.x1, g.row_top(i) + g.metrics.row};
        window.records.history_rows.emplace_back(i, row);
        if (i != window.app.selected_commit) continue;
        f.painter.fill_rect(row, toolkit::Colors::lift(f.theme, f.theme.success, 0.72));
        f.painter.fill_rect({row.x0, row.y0, row.x0 + 3, row.y1}, f.theme.accent);
    }
    draw_edges(window, f, g);
    for (size_t i : visible) draw_row(window, f, g, i);
    if (count == 0 && window.app.history_pending) {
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
    if (window.app.selected_commit >= window.app.snapshot.commits.size()) return;
    const CommitRecord& commit = window.app.snapshot.commits[window.app.selected_commit];
    f.painter.fill_rect(area, theme.surface_panel);
    toolkit::surface::edge_on(f.painter, theme, area, toolkit::surface::Edge::Left);
    f.painter.line({area.x0 + 0.5, area.y0}, {area.x0 + 0.5, area.y1}, 1, theme.border);
    f.painter.push_clip(area);

    const double x = area.x0 + 20, x1 = area.x1;
    const double width = std::max(area.width() - 40, 1.0);
    const double start = area.y0 + 20 - window.details_scroll;
    double y = start;

    auto measure16 = [&](std::string_view s) { return f.text.measure(s, 16).width; };
    y = draw_wrapped(f, wrap_text(capped(commit.summary), width, measure16), x, y, 16, theme.text_primary, area);

    y += 14;
    const Rect avatar = Rect::from_size(x, y, 32, 32);
    toolkit::Avatar::draw_at(f.painter, f.text, avatar, toolkit::Avatar::initials_for_name(commit.author_name),
                             toolkit::Colors::categorical(theme, identity_color_index(commit.author_email)));
    const double name_room = std::max(width - 42, 12.0);
    f.text.draw_text_weighted(f.painter,
                              f.text.elide_to_width_weighted(cut_bytes(commit.author_name, 256), 13, LABEL, name_room),
                              {x + 42, y}, 13, LABEL, theme.text_primary);
    f.text.draw_text(f.painter, f.text.elide_to_width(cut_bytes(commit.author_email, 256), 12, name_room),
                     {x + 42, y + 17}, 12, theme.text_secondary);
    y += 44;

    const double value_room = std::max(width - 70, 12.0);
    for (const DetailFact& fact : detail_facts(commit)) {
        f.text.draw_text(f.painter, fact.label, {x, y}, 12, theme.text_secondary);
        if (fact.styled) {
            f.text.draw_text_styled(f.painter, fact.value, {x + 70, y}, 12, CODE, theme.text_primary);
        } else {
            f.text.draw_text(f.painter, f.text.elide_to_width(cut_bytes(fact.value, 2048), 12, value_room),
                             {x + 70, y}, 12, theme.text_primary);
        }
        y += 22;
    }

    y += 8;
    f.painter.line({x, y}, {x1 - 20, y}, 1, toolkit::Colors::lift(theme, theme.success, 0.35));
    y += 14;
    if (!commit.body.empty()) {
        auto measure13 = [&](std::string_view s) { return f.text.measure(s, 13).width; };
        y = draw_wrapped(f, wrap_text(capped(commit.body), width, measure13), x, y, 13, theme.text_muted, area);
        y += 18;
    }

    if (!commit.files.empty()) {
        f.text.draw_text_weighted(f.painter, "Changed files", {x, y}, 12, LABEL, theme.text_secondary);
        y += 24;
        const double h12 = line_height(f.text, 12), h115 = line_height(f.text, 11.5);
        for (const FileEntry& file : commit.files) {
            if (y + 24 >= area.y0 && y <= area.y1) {
                f.text.draw_text(f.painter, std::string(1, status_letter(file.kind)), {x, y}, 12,
                                 kind_color(theme, file.kind));
                const std::string counts = fmt::format("+{} -{}", file.additions, file.deletions);
                const double counts_width = f.text.measure(counts, 11.5).width;
                f.text.draw_text(f.painter, counts, {x1 - 20 - counts_width, y + (h12 - h115) / 2}, 11.5,
                                 theme.text_secondary);
                const double path_room = std::max(std::min(width - 80, x1 - 20 - counts_width - 8 - (x + 18)), 12.0);
                f.text.draw_text(f.painter, f.text.elide_to_width(cut_bytes(file.path, 1024), 12, path_room),
                                 {x + 18, y}, 12, theme.text_primary);
            }
            y += 24;
        }
    }
    f.painter.pop_clip();
    window.records.details = ScrollArea{area, y - start + 20 + 20};
    window.details_scroll = std::clamp(window.details_scroll, 0.0, window.records.details->max_offset());
}

bool press_history(GitClientWindow& window, Point p) {
    const auto& list = window.records.history_list;
    if (!list || !list->rect.contains(p)) return false;
    for (const auto& [index, row] : window.records.history_rows) {
        if (!row.contains(p) || index >= window.app.snapshot.commits.size()) continue;
        window.app.selected_commit = index;
        window.details_scroll = 0;
        return true;
    }
    return false;
}

void append_history_access(const GitClientWindow& window, std::vector<toolkit::AccessNode>& nodes) {
    const auto& list = window.records.history_list;
    if (!list) return;
    if (window.app.snapshot.commits.empty() && window.app.history_pending) {
        toolkit::AccessNode node;
        node.id = "git.history.pending";
        node.label = std::string(HISTORY_PENDING_TEXT);
        node.role = toolkit::AccessRole::Status;
        node.rect = list->rect;
        nodes.push_back(std::move(node));
    }
    for (const auto& [index, row] : window.records.history_rows) {
        if (index >= window.app.snapshot.commits.size()) continue;
        // Only the visible part of a row can be pressed.
        const Rect visible = row.intersect(list->rect);
        if (visible.width() <= 0 || visible.height() <= 0) continue;
        const CommitRecord& commit = window.app.snapshot.commits[index];
        toolkit::AccessNode node;
        node.id = "git.commit:" + commit.id;
        node.label = fmt::format("{} by {}, {}", commit.summary, commit.author_name, commit.relative_time);
        node.role = toolkit::AccessRole::ListItem;
        node.rect = visible;
        node.selected = index == window.app.selected_commit;
        nodes.push_back(std::move(node));
    }
}

}  // namespace gc
