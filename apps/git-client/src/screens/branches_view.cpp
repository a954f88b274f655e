#include "screens/branches_view.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "app/dispatch.hpp"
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
constexpr int HEADING = 2;
constexpr toolkit::TextStyle CODE{.monospace = true};
constexpr double BAND = 56;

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

const RemoteButton& remote_button(RemoteKind kind) {
    for (const RemoteButton& button : REMOTE_BUTTONS) {
        if (button.kind == kind) return button;
    }
    return REMOTE_BUTTONS[0];
}

double line_height(toolkit::TextRenderer& text, double size) { return text.measure("Ag", size).line_height; }

double pill_height(toolkit::TextRenderer& text) { return std::max(line_height(text, 12) + 2.5, 18.0); }

// Text whose line box is vertically centred on `center`.
void draw_centered(toolkit::FrameContext& f, std::string_view text, double x, double center, double size,
                   toolkit::TextStyle style, Color color) {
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
    return f.text.elide_to_width_styled(text, size, style, std::max(width, 1.0));
}

// Adds a hit entry; returns whether the pointer rests on it.
bool add_hit(GitClientWindow& window, BranchHit hit) {
    const bool hovered = window.hovered_dashboard_item == window.records.branch_hits.size();
    window.records.branch_hits.push_back(std::move(hit));
    return hovered;
}

// A pill at (x, top); returns its width.
double draw_pill(toolkit::FrameContext& f, std::string_view text, double x, double top, Color fill, Color ink) {
    const double h = pill_height(f.text);
    const double width = text_width(f, text, 12) + 12;
    f.painter.fill_rounded_rect(Rect::from_size(x, top, width, h), h / 2, fill);
    draw_centered(f, text, x + 6, top + h / 2, 12, {}, ink);
    return width;
}

// The card's frame, title and count; returns the rectangle its rows may use.
Rect draw_card(toolkit::FrameContext& f, const Rect& card, std::string_view title, size_t count) {
    const toolkit::Theme& theme = f.theme;
    toolkit::surface::card(f.painter, theme, card, 10);
    const double title_center = card.y0 + 20;
    draw_centered(f, title, card.x0 + 16, title_center, 13, {.weight = HEADING}, theme.text_primary);
    const double pill_x = card.x0 + 16 + text_width(f, title, 13, {.weight = HEADING}) + 8;
    draw_pill(f, fmt::format("{}", count), pill_x, title_center - pill_height(f.text) / 2,
              toolkit::Colors::lift(theme, theme.success, 0.72), theme.text_primary);
    f.painter.line({card.x0 + 12, card.y0 + 40}, {card.x1 - 12, card.y0 + 40}, 1,
                   toolkit::Colors::lift(theme, theme.success, 0.35));
    return {card.x0, card.y0 + 48 + 4, card.x1, card.y1 - 12};
}

void draw_branch_rows(GitClientWindow& window, toolkit::FrameContext& f, const Rect& card, const Rect& rows) {
    const toolkit::Theme& theme = f.theme;
    double y = rows.y0;
    for (const BranchRecord& branch : window.app.snapshot.branches) {
        if (y + 22 > rows.y1) break;
        const double center = y + 11;
        const bool deletable = !branch.is_head && !branch.is_remote;
        const Rect row{card.x0 + 8, y - 2, deletable ? card.x1 - 38 : card.x1 - 8, y + 24};
        if (!branch.is_head) {
            if (add_hit(window, {.kind = BranchHit::Kind::Checkout, .name = branch.name, .rect = row})) {
                f.painter.fill_rounded_rect(row, 6, toolkit::Colors::mix(theme.surface_panel, theme.accent_subtle, 0.7));
            }
        }
        const Color ink = branch.is_head ? theme.accent : theme.text_primary;
        f.painter.fill_circle({card.x0 + 19, center}, 3, ink);
        draw_centered(f, elided(f, branch.name, 12.5, card.width() - 170, {.weight = LABEL}), card.x0 + 30, center,
                      12.5, {.weight = LABEL}, ink);

        double right = card.x1 - 16;
        if (deletable) {
            const Rect cross{card.x1 - 36, y - 2, card.x1 - 10, y + 24};
            const bool hovered = add_hit(window, {.kind = BranchHit::Kind::Delete, .name = branch.name, .rect = cross});
            if (hovered) f.painter.fill_rounded_rect(cross, 6, toolkit::Colors::lift(theme, theme.danger, 0.8));
            draw_centered(f, "\u2715", card.x1 - 30, center, 12, {}, theme.danger);
            right -= 24;
        }
        const double id_width = text_width(f, branch.short_id, 11);
        draw_centered(f, branch.short_id, right - id_width, center, 11, {}, theme.text_secondary);
        if (branch.ahead != 0 || branch.behind != 0) {
            const std::string counts = fmt::format("\u2191{} \u2193{}", branch.ahead, branch.behind);
            draw_centered(f, counts, right - id_width - 10 - text_width(f, counts, 10.5), center, 10.5, {},
                          theme.text_secondary);
        }
        y += 26;
    }
}

void draw_tag_rows(GitClientWindow& window, toolkit::FrameContext& f, const Rect& card, const Rect& rows) {
    const toolkit::Theme& theme = f.theme;
    const double h = pill_height(f.text);
    const double pitch = std::max(h + 10, 28.0);
    double y = rows.y0;
    for (const TagRecord& tag : window.app.snapshot.tags) {
        if (y + h > rows.y1) break;
        const double center = y + h / 2;
        const double id_width = text_width(f, tag.short_id, 11);
        draw_centered(f, tag.short_id, card.x1 - 16 - id_width, center, 11, {}, theme.text_secondary);
        const std::string name = elided(f, tag.name, 12, card.width() - 16 - 16 - id_width - 8 - 12);
        const double pill = draw_pill(f, name, card.x0 + 16, y, theme.warning.with_alpha(220.0f / 255.0f),
                                      theme.surface_control);
        if (tag.message && !tag.message->empty()) {
            const double room = card.width() - pill - 8 - 90;
            if (room >= theme.min_text_width) {
                draw_centered(f, elided(f, *tag.message, 11, room), card.x0 + 16 + pill + 8, center, 11, {},
                              theme.text_secondary);
            }
        }
        y += pitch;
    }
}

void draw_stash_rows(GitClientWindow& window, toolkit::FrameContext& f, const Rect& card, const Rect& rows) {
    const toolkit::Theme& theme = f.theme;
    if (window.app.snapshot.stashes.empty()) {
        if (rows.y0 + 22 <= rows.y1) {
            draw_centered(f, "No stashed changes", card.x0 + 16, rows.y0 + 11, 12, {}, theme.text_faint);
        }
        return;
    }
    double y = rows.y0;
    for (const StashRecord& stash : window.app.snapshot.stashes) {
        if (y + 22 > rows.y1) break;
        const double center = y + 11;
        const double apply_width = text_width(f, "Apply", 11, {.weight = LABEL});
        const double apply_x = card.x1 - 14 - apply_width;
        const Rect hit{apply_x - 6, y - 2, card.x1, y + 18 + 6};
        if (add_hit(window, {.kind = BranchHit::Kind::ApplyStash, .stash_index = stash.index, .rect = hit})) {
            f.painter.fill_rounded_rect({hit.x0, hit.y0, hit.x1 - 8, hit.y1}, 6, theme.accent_subtle);
        }
        draw_centered(f, "Apply", apply_x, center, 11, {.weight = LABEL}, theme.accent);

        const std::string label = fmt::format("stash@{{{}}}", stash.index);
        const double label_width = text_width(f, label, 11, CODE);
        draw_centered(f, label, card.x0 + 16, center, 11, CODE, theme.accent);
        const double room = std::min(card.width() - label_width - 90, apply_x - 8 - (card.x0 + 16 + label_width + 8));
        if (room >= theme.min_text_width) {
            draw_centered(f, elided(f, stash.message, 12, room), card.x0 + 16 + label_width + 8, center, 12, {},
                          theme.text_primary);
        }
        y += 26;
    }
}

void draw_remote_rows(GitClientWindow& window, toolkit::FrameContext& f, const Rect& card, const Rect& rows) {
    const toolkit::Theme& theme = f.theme;
    const double h11 = line_height(f.text, 11);
    double y = rows.y0;
    for (const RemoteRecord& remote : window.app.snapshot.remotes) {
        if (y + 16 + h11 > rows.y1) break;
        f.text.draw_text_weighted(f.painter, elided(f, remote.name, 12.5, card.width() - 32, {.weight = LABEL}),
                                  {card.x0 + 16, y}, 12.5, LABEL, theme.text_primary);
        f.text.draw_text(f.painter, elided(f, remote.url, 11, card.width() - 32), {card.x0 + 16, y + 16}, 11,
                         theme.text_secondary);
        y += 40;
    }
}

// Where the header text must stop: before the new-branch controls the frame puts at the top
// right of a real repository, else before the remote buttons.
double header_text_limit(const GitClientWindow& window, const Rect& content, double buttons_left) {
    if (!window.app.repository_path) return buttons_left - 16;
    const double input_left = std::max(content.x1 - 558, content.x0 + 180);
    const double controls_left = content.x1 - 378 - input_left >= 60 ? input_left : content.x1 - 370;
    return std::min(buttons_left, controls_left) - 16;
}

}  // namespace

std::string head_tracking_line(const RepoSnapshot& snapshot) {
    for (const BranchRecord& branch : snapshot.branches) {
        if (!branch.is_head) continue;
        return fmt::format("{}  \u2191{} \u2193{}", branch.upstream.value_or("no upstream"), branch.ahead,
                           branch.behind);
    }
    return "detached";
}

std::vector<Rect> remote_button_rects(toolkit::TextRenderer& text, const Rect& content) {
    std::vector<Rect> rects(std::size(REMOTE_BUTTONS));
    double right = content.x1 - 16;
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
    const double limit = header_text_limit(window, content, buttons[0].x0) - (content.x0 + 16);
    if (limit >= theme.min_text_width) {
        f.text.draw_text(f.painter, elided(f, window.app.snapshot.head_label, 14, limit), {content.x0 + 16, content.y0 + 12},
                         14, theme.text_primary);
        f.text.draw_text(f.painter, elided(f, head_tracking_line(window.app.snapshot), 11.5, limit),
                         {content.x0 + 16, content.y0 + 32}, 11.5, theme.text_secondary);
    }
    for (size_t k = 0; k < std::size(REMOTE_BUTTONS); ++k) {
        const RemoteKind kind = REMOTE_BUTTONS[k].kind;
        const bool hovered =
            add_hit(window, {.kind = BranchHit::Kind::RemoteOperation, .remote = kind, .rect = buttons[k]});
        toolkit::Button::paint(f.painter, f.text, theme, buttons[k], REMOTE_BUTTONS[k].label, 12, 6,
                               kind == RemoteKind::Push ? toolkit::ButtonTone::Accent : toolkit::ButtonTone::Neutral,
                               toolkit::ButtonEmphasis::Quiet, {.hovered = hovered});
    }

    const Rect grid{content.x0 + 16, band.y1 + 16, content.x1 - 16, content.y1 - 16};
    if (grid.width() < 16 + 2 || grid.height() < 16 + 2) return;
    const double card_width = (grid.width() - 16) / 2, card_height = (grid.height() - 16) / 2;
    const auto cell = [&](int column, int row) {
        return Rect::from_size(grid.x0 + column * (card_width + 16), grid.y0 + row * (card_height + 16), card_width,
                               card_height);
    };
    struct Card {
        Rect rect;
        const char* title;
        size_t count;
        void (*rows)(GitClientWindow&, toolkit::FrameContext&, const Rect&, const Rect&);
    };
    const Card cards[] = {
        {cell(0, 0), "Branches", window.app.snapshot.branches.size(), draw_branch_rows},
        {cell(1, 0), "Tags", window.app.snapshot.tags.size(), draw_tag_rows},
        {cell(0, 1), "Stashes", window.app.snapshot.stashes.size(), draw_stash_rows},
        {cell(1, 1), "Remotes", window.app.snapshot.remotes.size(), draw_remote_rows},
    };
    for (const Card& card : cards) {
        f.painter.push_clip(card.rect);
        const Rect rows = draw_card(f, card.rect, card.title, card.count);
        card.rows(window, f, card.rect, rows);
        f.painter.pop_clip();
    }
}

void hover_branches(GitClientWindow& window, Point p) {
    window.hovered_dashboard_item.reset();
    if (window.app.screen != Screen::Branches) return;
    const auto& hits = window.records.branch_hits;
    for (size_t i = 0; i < hits.size(); ++i) {
        if (hits[i].rect.contains(p)) {
            window.hovered_dashboard_item = i;
            return;
        }
    }
}

bool press_branches(GitClientWindow& window, Point p) {
    const auto& hits = window.records.branch_hits;
    const auto found = std::find_if(hits.begin(), hits.end(), [&](const BranchHit& h) { return h.rect.contains(p); });
    if (found == hits.end()) return false;
    const BranchHit hit = *found;  // the operation reloads the snapshot and the next frame the hits
    if (hit.kind == BranchHit::Kind::RemoteOperation) {
        window.app.request_remote_operation(hit.remote);
        return true;
    }
    // The demonstration data has no repository to check out, delete or apply in: it stays as is.
    if (!window.app.repository_path) return true;
    switch (hit.kind) {
        case BranchHit::Kind::Checkout: run_branch_command(window.app, BranchCheckout{hit.name}); break;
        case BranchHit::Kind::Delete: run_branch_command(window.app, BranchDelete{hit.name}); break;
        case BranchHit::Kind::ApplyStash: run_branch_command(window.app, StashApply{hit.stash_index}); break;
        case BranchHit::Kind::RemoteOperation: break;
    }
    return true;
}

void append_branches_access(const GitClientWindow& window, std::vector<toolkit::AccessNode>& nodes) {
    for (const BranchHit& hit : window.records.branch_hits) {
        if (hit.rect.width() <= 0 || hit.rect.height() <= 0) continue;
        toolkit::AccessNode node;
        node.role = toolkit::AccessRole::Button;
        node.rect = hit.rect;
        switch (hit.kind) {
            case BranchHit::Kind::RemoteOperation:
                node.id = remote_button(hit.remote).access_id;
                node.label = remote_button(hit.remote).access_label;
                break;
            case BranchHit::Kind::Checkout:
                node.id = "git.branch.checkout:" + hit.name;
                node.label = "Check out " + hit.name;
                break;
            case BranchHit::Kind::Delete:
                node.id = "git.branch.delete:" + hit.name;
                node.label = "Delete " + hit.name;
                break;
            case BranchHit::Kind::ApplyStash:
                node.id = fmt::format("git.stash.apply:{}", hit.stash_index);
                node.label = fmt::format("Apply stash {}", hit.stash_index);
                break;
        }
        nodes.push_back(std::move(node));
    }
}

}  // namespace gc
