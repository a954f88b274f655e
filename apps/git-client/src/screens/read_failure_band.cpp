/*
 * Turns an error into a warning band across the top of a rectangle, and into the matching status
 * node for a screen reader. Both take their wording from the same helper, so the spoken reason
 * matches the drawn one, except that the drawn one may be cut short. Nothing is kept between
 * calls, so the node gets its rectangle from the caller.
 */
#include "screens/read_failure_band.hpp"

#include <algorithm>
#include <vector>

#include "screens/text_wrap.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"

namespace gc {
namespace {

constexpr int STRONG = 2;
constexpr double TITLE_SIZE = 12.5, NOTE_SIZE = 11.5;
// A reason longer than this many lines ends in an ellipsis; the notice line has it whole.
constexpr size_t MAX_REASON_LINES = 3;

}  // namespace

std::string read_failure_text(const Error& failure) {
    std::string text = error_text(failure);
    // An error's text starts in lower case, as git's do.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    // Only an ASCII letter is raised; an empty text, or one starting with a digit or a multi-byte
    // character, comes back unchanged.
    return text;
}

toolkit::Rect draw_read_failure_band(toolkit::FrameContext& f, const toolkit::Rect& area, const Error& failure,
                                     std::string_view stale_note) {
    const toolkit::Theme& theme = f.theme;
    const double p = theme.padding;
    const double title_h = f.text.measure_weighted("Ag", TITLE_SIZE, STRONG).line_height;
    const double note_h = f.text.measure("Ag", NOTE_SIZE).line_height;
    // The 3 is the coloured strip at the left edge. With a padding of 8, an area 300 wide leaves
    // 300 - 16 - 3 = 281 for text; the floor of 1 keeps the wrap width positive in a very narrow
    // area.
    const double room = std::max(area.width() - 2 * p - 3, 1.0);
    std::vector<std::string> lines = wrap_text(
        read_failure_text(failure), room,
        [&](std::string_view text) { return f.text.measure_weighted(text, TITLE_SIZE, STRONG).width; });
    if (lines.size() > MAX_REASON_LINES) {
        lines.resize(MAX_REASON_LINES);
        // The ellipsis is added before eliding, so it marks the cut even when the third line would
        // fit by itself.
        lines.back() = f.text.elide_to_width_weighted(lines.back() + " \u2026", TITLE_SIZE, STRONG, room);
    }
    const bool stale = !stale_note.empty();
    const double height =
        p + title_h * static_cast<double>(lines.size()) + (stale ? 4 + note_h : 0) + p;
    // A low area cuts the band short, and the clip below then keeps the text from running past it.
    const toolkit::Rect band{area.x0, area.y0, area.x1, std::min(area.y0 + height, area.y1)};
    f.painter.fill_rect(band, theme.surface_control);
    f.painter.fill_rect(toolkit::Rect{band.x0, band.y0, band.x0 + 3, band.y1}, theme.danger);
    f.painter.push_clip(band);
    double y = band.y0 + p;
    for (const std::string& line : lines) {
        f.text.draw_text_weighted(f.painter, line, {band.x0 + 3 + p, y}, TITLE_SIZE, STRONG, theme.danger);
        y += title_h;
    }
    if (stale) {
        const std::string note = f.text.elide_to_width(stale_note, NOTE_SIZE, room);
        f.text.draw_text(f.painter, note, {band.x0 + 3 + p, y + 4}, NOTE_SIZE, theme.text_secondary);
    }
    f.painter.pop_clip();
    return band;
}

toolkit::AccessNode read_failure_node(std::string id, const toolkit::Rect& band, const Error& failure,
                                      std::string_view stale_note) {
    toolkit::AccessNode node;
    node.id = std::move(id);
    node.label = read_failure_text(failure);
    node.description = std::string(stale_note);
    node.role = toolkit::AccessRole::Status;
    node.rect = band;
    return node;
}

}  // namespace gc
