#include "toolkit/widgets.hpp"

#include <QColor>
#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "toolkit/painter.hpp"
#include "toolkit/qt_runtime.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"

namespace toolkit {

namespace {

constexpr Color WHITE = Color::rgb(0xFFFFFF);
constexpr Color BLACK = Color::rgb(0x000000);
// WCAG AA for body text.
constexpr double READABLE = 4.5;

// a·(1 - t) + b·t, so that t = 0 and t = 1 give exactly a and b.
float mix_channel(float a, float b, double t) { return static_cast<float>(a * (1 - t) + b * t); }

Color over(Color fg, Color bg) {
    return {mix_channel(bg.r, fg.r, fg.a), mix_channel(bg.g, fg.g, fg.a), mix_channel(bg.b, fg.b, fg.a), 1};
}

bool is_dark(Color c) { return Colors::contrast_ratio(c, WHITE) > Colors::contrast_ratio(c, BLACK); }

// `fg` moved towards black or white (whichever is away from `bg`) until it reads on `bg`.
Color readable_on(Color fg, Color bg, double ratio = READABLE) {
    Color towards = is_dark(bg) ? WHITE : BLACK;
    Color c = fg;
    for (int step = 1; step <= 20 && Colors::contrast_ratio(c, bg) < ratio; ++step) {
        c = Colors::mix(fg, towards, step * 0.05);
    }
    return c;
}

// A fill darkened until white text on it reads. Lightness goes down in HSL: mixing with black
// would turn a light red into brown. Saturation is capped so the darker fill does not glare.
Color fill_for_white_text(Color fill) {
    if (Colors::contrast_ratio(WHITE, fill) >= READABLE) return fill;
    QColor hsl = detail::to_qcolor(fill).toHsl();
    const float saturation = std::min(hsl.hslSaturationF(), 0.62f);
    for (float lightness = hsl.lightnessF(); lightness > 0; lightness -= 0.02f) {
        QColor c = QColor::fromHslF(hsl.hslHueF(), saturation, std::max(lightness, 0.0f), fill.a);
        Color out{static_cast<float>(c.redF()), static_cast<float>(c.greenF()), static_cast<float>(c.blueF()), fill.a};
        if (Colors::contrast_ratio(WHITE, out) >= READABLE) return out;
    }
    return BLACK;
}

struct ButtonLook {
    Color fill;
    Color border;
    bool has_border;
    Color label;
};

ButtonLook button_look(const Theme& theme, bool hovered, ButtonTone tone, ButtonEmphasis emphasis) {
    const bool dark = theme.kind == ThemeKind::Dark;
    const Color panel = theme.surface_panel;
    const bool strong = emphasis == ButtonEmphasis::Strong;
    switch (tone) {
        case ButtonTone::Danger: {
            if (strong) {
                Color fill = fill_for_white_text(theme.danger);
                if (hovered) fill = Colors::mix(fill, BLACK, 0.12);
                return {fill, {}, false, WHITE};
            }
            Color fill = hovered ? Colors::mix(panel, theme.danger, dark ? 0.16 : 0.08) : panel;
            Color border = hovered ? theme.danger : Colors::mix(theme.border, theme.danger, 0.55);
            return {fill, border, true, readable_on(theme.danger, fill)};
        }
        case ButtonTone::Accent: {
            if (strong) {
                Color fill = fill_for_white_text(theme.accent);
                if (hovered) fill = dark ? Colors::mix(fill, WHITE, 0.08) : Colors::mix(fill, BLACK, 0.12);
                return {fill, {}, false, WHITE};
            }
            Color fill = hovered ? theme.accent_subtle : panel;
            Color border = hovered ? theme.accent : Colors::mix(theme.border, theme.accent, 0.45);
            return {fill, border, true, readable_on(theme.accent, fill)};
        }
        case ButtonTone::Neutral: break;
    }
    if (strong) {
        Color fill = Colors::mix(panel, theme.text_primary, (dark ? 0.12 : 0.09) + (hovered ? 0.06 : 0.0));
        return {fill, {}, false, readable_on(theme.text_primary, fill)};
    }
    Color fill = hovered ? Colors::mix(panel, theme.text_primary, dark ? 0.07 : 0.04) : panel;
    Color border = hovered ? Colors::mix(theme.border, theme.text_primary, 0.18) : theme.border;
    return {fill, border, true, readable_on(theme.text_primary, fill)};
}

ButtonLook disabled_look(const Theme& theme) {
    // Sunk towards the window's background: less there than an active button.
    Color fill = Colors::mix(theme.surface_control, theme.surface_panel, 0.4);
    return {fill, theme.border, true, readable_on(theme.text_muted, fill)};
}

// Palettes of ten hues at one lightness each: on the light theme dark enough for white text
// (≥ 4.5:1), on the dark theme light enough to read on the dark surfaces while white initials
// on them still reach 3:1.
constexpr std::array<uint32_t, 10> CATEGORICAL_LIGHT = {0x4171D2, 0x1E8070, 0x1F8438, 0x8C7221, 0xAE6029,
                                                        0xD13D3D, 0xD03582, 0x9D4DD5, 0x6C62DA, 0x247C99};
constexpr std::array<uint32_t, 10> CATEGORICAL_DARK = {0x6E93DD, 0x27A590, 0x28A948, 0xB2902A, 0xD38045,
                                                       0xDE7373, 0xDD6EA6, 0xB67BE0, 0x8F87E3, 0x2FA0C6};

double clamp_unit(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

// The first grapheme of `word` that starts with a letter or digit; empty when there is none.
QString first_letter(const QString& word) {
    for (qsizetype i = 0; i < word.size(); ++i) {
        char32_t cp = word.at(i).unicode();
        if (word.at(i).isHighSurrogate() && i + 1 < word.size()) {
            cp = QChar::surrogateToUcs4(word.at(i), word.at(i + 1));
        }
        if (!QChar::isLetterOrNumber(cp)) {
            if (cp >= 0x10000) ++i;
            continue;
        }
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
        finder.setPosition(i);
        qsizetype end = finder.toNextBoundary();
        if (end <= i) end = i + (cp >= 0x10000 ? 2 : 1);
        return word.mid(i, end - i);
    }
    return {};
}

}  // namespace

// ---- Colors -------------------------------------------------------------------------------

Color Colors::mix(Color a, Color b, double t) {
    t = clamp_unit(t);
    return {mix_channel(a.r, b.r, t), mix_channel(a.g, b.g, t), mix_channel(a.b, b.b, t), mix_channel(a.a, b.a, t)};
}

Color Colors::lift(const Theme& theme, Color color, double amount) {
    return mix(color, theme.surface_control, amount);
}

Color Colors::categorical(const Theme& theme, size_t index) {
    const auto& palette = theme.kind == ThemeKind::Dark ? CATEGORICAL_DARK : CATEGORICAL_LIGHT;
    return Color::rgb(palette[index % palette.size()]);
}

double Colors::contrast_ratio(Color a, Color b) {
    // A translucent colour is judged as it shows over the other one.
    Color fa = over(a, over(b, WHITE));
    Color fb = over(b, WHITE);
    auto linear = [](float c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    auto luminance = [&](Color c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); };
    double la = luminance(fa), lb = luminance(fb);
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

// ---- Button -------------------------------------------------------------------------------

void Button::paint(Painter& painter, TextRenderer& text, const Theme& theme, const Rect& rect, std::string_view label,
                   double size, double radius, ButtonTone tone, ButtonEmphasis emphasis, ButtonState state) {
    if (rect.empty()) return;
    // A button that cannot act loses its colour but keeps a label that reads: people need to
    // know what is unavailable, not only that something is.
    ButtonLook look = state.disabled ? disabled_look(theme) : button_look(theme, state.hovered, tone, emphasis);
    painter.fill_rounded_rect(rect, radius, look.fill);
    if (look.has_border) painter.stroke_rounded_rect(rect, radius, 1.0, look.border);
    // Callers size buttons to their label plus a little room; the side padding shrinks before
    // the label is cut.
    const double full_width = text.measure_weighted(label, size, 1).width;
    double side = std::min(std::clamp(rect.height() / 2, 6.0, 12.0), std::max((rect.width() - full_width) / 2, 2.0));
    std::string shown = text.elide_to_width_weighted(label, size, 1, std::max(rect.width() - 2 * side, 0.0));
    TextMetrics m = text.measure_weighted(shown, size, 1);
    Point center = rect.center();
    text.draw_text_weighted(painter, shown, {center.x - m.width / 2, center.y - m.line_height / 2}, size, 1,
                            look.label);
}

// ---- surfaces -----------------------------------------------------------------------------

namespace surface {

void card(Painter& painter, const Theme& theme, const Rect& rect, double radius) {
    card_filled(painter, theme, rect, radius, theme.surface_panel);
}

void card_filled(Painter& painter, const Theme& theme, const Rect& rect, double radius, Color fill) {
    painter.fill_rounded_rect(rect, radius, fill);
    painter.stroke_rounded_rect(rect, radius, 1.0, theme.border);
}

void edge_on(Painter& painter, const Theme& theme, const Rect& rect, Edge edge) {
    constexpr double SHADOW = 6.0;
    const Color shade = BLACK.with_alpha(theme.kind == ThemeKind::Dark ? 0.30f : 0.06f);
    const Color clear = BLACK.with_alpha(0.0f);
    switch (edge) {
        case Edge::Top:
            painter.fill_linear_gradient({rect.x0, rect.y0 - SHADOW, rect.x1, rect.y0}, {rect.x0, rect.y0}, shade,
                                         {rect.x0, rect.y0 - SHADOW}, clear);
            painter.fill_rect({rect.x0, rect.y0, rect.x1, rect.y0 + 1}, theme.border);
            break;
        case Edge::Bottom:
            painter.fill_linear_gradient({rect.x0, rect.y1, rect.x1, rect.y1 + SHADOW}, {rect.x0, rect.y1}, shade,
                                         {rect.x0, rect.y1 + SHADOW}, clear);
            painter.fill_rect({rect.x0, rect.y1 - 1, rect.x1, rect.y1}, theme.border);
            break;
        case Edge::Left:
            painter.fill_linear_gradient({rect.x0 - SHADOW, rect.y0, rect.x0, rect.y1}, {rect.x0, rect.y0}, shade,
                                         {rect.x0 - SHADOW, rect.y0}, clear);
            painter.fill_rect({rect.x0, rect.y0, rect.x0 + 1, rect.y1}, theme.border);
            break;
        case Edge::Right:
            painter.fill_linear_gradient({rect.x1, rect.y0, rect.x1 + SHADOW, rect.y1}, {rect.x1, rect.y0}, shade,
                                         {rect.x1 + SHADOW, rect.y0}, clear);
            painter.fill_rect({rect.x1 - 1, rect.y0, rect.x1, rect.y1}, theme.border);
            break;
    }
}

}  // namespace surface

// ---- FlapState ----------------------------------------------------------------------------

double FlapState::reveal() const {
    // Smoothstep: the pane's width starts and ends its change gently.
    double p = clamp_unit(progress);
    return p * p * (3 - 2 * p);
}

double FlapState::slide() const {
    // Ease-out cubic: the pane moves in quickly and settles into place.
    double q = 1 - clamp_unit(progress);
    return 1 - q * q * q;
}

// ---- Avatar -------------------------------------------------------------------------------

std::string Avatar::initials_for_name(std::string_view name) {
    QString text = detail::qstring_from_utf8(name);
    std::vector<QString> letters;
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && text.at(i).isSpace()) ++i;
        qsizetype start = i;
        while (i < text.size() && !text.at(i).isSpace()) ++i;
        if (i == start) break;
        QString letter = first_letter(text.mid(start, i - start));
        if (!letter.isEmpty()) letters.push_back(letter);
    }
    if (letters.empty()) return "?";
    QString initials = letters.front();
    if (letters.size() > 1) initials += letters.back();
    return detail::to_utf8(initials.toUpper().normalized(QString::NormalizationForm_C));
}

void Avatar::draw_at(Painter& painter, TextRenderer& text, const Rect& square, std::string_view initials,
                     Color color) {
    double d = std::min(square.width(), square.height());
    if (!(d > 0)) return;
    Point c = square.center();
    painter.fill_circle(c, d / 2, color);
    double size = d * 0.40;
    TextMetrics m = text.measure_weighted(initials, size, 2);
    if (m.width > d * 0.78 && m.width > 0) {
        size *= d * 0.78 / m.width;
        m = text.measure_weighted(initials, size, 2);
    }
    // The dark theme's lighter hues cannot carry white initials; near-black reads on all of them.
    const Color ink = Colors::contrast_ratio(WHITE, color) >= READABLE ? WHITE : Color::rgb(0x111317);
    text.draw_text_weighted(painter, initials, {c.x - m.width / 2, c.y - m.line_height / 2}, size, 2, ink);
}

}  // namespace toolkit
