#pragma once
// Small drawn controls and surfaces. Drawing only: hit testing and state belong to the caller,
// which records the rectangles it drew.

#include <cstddef>
#include <string>
#include <string_view>

#include "toolkit/geometry.hpp"

namespace toolkit {

class Painter;
class TextRenderer;
struct Theme;

// What pressing the button does, as a colour.
enum class ButtonTone { Neutral, Accent, Danger };

// Quiet: outlined on the panel, for actions at rest. Strong: filled, for the action the view is
// about or one that is armed.
enum class ButtonEmphasis { Quiet, Strong };

struct ButtonState {
    bool hovered = false;
    bool disabled = false;  // drawn faded; hover does not show
};

struct Button {
    static void paint(Painter& painter, TextRenderer& text, const Theme& theme, const Rect& rect,
                      std::string_view label, double size, double radius, ButtonTone tone, ButtonEmphasis emphasis,
                      ButtonState state);
};

namespace surface {
// A raised card: fill (surface_panel unless given) with a hairline border.
void card(Painter& painter, const Theme& theme, const Rect& rect, double radius);
void card_filled(Painter& painter, const Theme& theme, const Rect& rect, double radius, Color fill);
enum class Edge { Top, Bottom, Left, Right };
// A hairline separator along one edge of `rect`, with a soft shadow on the far side.
void edge_on(Painter& painter, const Theme& theme, const Rect& rect, Edge edge);
}  // namespace surface

// The side pane's animation as fractions: progress runs from 0 (closed) to 1 (open).
struct FlapState {
    double progress = 1.0;
    // Visible fraction of the pane, eased.
    double reveal() const;
    // Slide position of the pane, eased: 0 fully out of view, 1 in place.
    double slide() const;
};

struct Colors {
    // `color` moved towards the theme's background by `amount` (0 unchanged, 1 background).
    static Color lift(const Theme& theme, Color color, double amount);
    // The n-th colour of a palette of distinct hues that read on the theme; the palette repeats.
    static Color categorical(const Theme& theme, size_t index);
    // a·(1 - t) + b·t per channel (alpha included), t clamped to [0, 1].
    static Color mix(Color a, Color b, double t);
    // The WCAG 2 contrast ratio, 1 to 21; a translucent colour counts as drawn over the other.
    static double contrast_ratio(Color a, Color b);
};

struct Avatar {
    // Up to two initials: first letters of the first and last words, upper-cased; words without
    // a letter or digit are skipped, and a name without any gives "?".
    static std::string initials_for_name(std::string_view name);
    // A filled circle in `color` inscribed in `square` with the initials centred in white.
    static void draw_at(Painter& painter, TextRenderer& text, const Rect& square, std::string_view initials,
                        Color color);
};

}  // namespace toolkit
