#pragma once
// Colour tokens and metrics shared by every drawing of the window.

#include <array>
#include <optional>
#include <string_view>

#include "toolkit/geometry.hpp"

namespace toolkit {

enum class ThemeKind { Light, Dark };

struct Theme {
    ThemeKind kind = ThemeKind::Light;
    Color text_primary, text_secondary, text_muted, text_faint;
    Color accent, accent_subtle;
    Color surface_control, surface_panel, border;
    Color success, warning, danger, info;
    Color code_keyword;
    // The accent as text (links, text buttons): the dark theme's accent fill is too dark to read
    // on its surfaces.
    Color accent_text;
    Color white = Color::rgb(0xffffff), black = Color::rgb(0x000000);
    // Metrics: padding P, inset Q, gap G and the narrowest width worth drawing text into.
    double padding = 12, inset = 6, gap = 8, min_text_width = 24;
    // The history graph's lanes, repeating after the last: each pair far apart in hue or
    // lightness (CIEDE2000 at least 20), each at 3:1 or more on surface_control.
    std::array<Color, 8> lane_colors{};
    // The diff view's own colours. Every code colour reads at 4.5:1 on the line and word tints;
    // the gutter tints carry only line numbers (text_secondary). Strings take code_string there
    // so that green and red keep meaning added and removed.
    Color diff_added_line, diff_added_word, diff_added_gutter;
    Color diff_removed_line, diff_removed_word, diff_removed_gutter;
    Color diff_trailing_space, diff_mark, code_string;
};

Theme light_theme();
Theme dark_theme();
Theme theme_for(ThemeKind kind);

// The desktop's colour-scheme preference (the freedesktop settings portal), Light when it cannot
// be read.
ThemeKind desktop_theme_kind();

// "light" or "dark" to a kind; absent for anything else.
std::optional<ThemeKind> parse_theme_kind(std::string_view name);

}  // namespace toolkit
