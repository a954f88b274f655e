#pragma once
// Measuring and drawing text. Sizes are in logical pixels; weight is 0 (body) to 3 (titles).
// Interface text uses the proportional family, code the monospace family.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/geometry.hpp"

namespace toolkit {

class Painter;

struct TextStyle {
    int weight = 0;
    bool monospace = false;
    bool italic = false;
};

struct TextMetrics {
    double width = 0;
    double line_height = 0;
    double ascent = 0;
};

// Text is UTF-8; each invalid byte shows as U+FFFD and keeps its own caret stop. Fonts: Inter
// for the interface and JetBrains Mono for code, falling back to the desktop's default families.
// Weights 0 to 3 are regular, medium, semibold and bold. The first renderer of a process makes a
// headless Qt application object if none exists (see FrameHarness).
class TextRenderer {
public:
    TextRenderer();
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    TextMetrics measure(std::string_view text, double size);
    TextMetrics measure_weighted(std::string_view text, double size, int weight);
    TextMetrics measure_styled(std::string_view text, double size, TextStyle style);

    // Draws with the top left of the line box at `top_left`.
    void draw_text(Painter& painter, std::string_view text, Point top_left, double size, Color color);
    void draw_text_weighted(Painter& painter, std::string_view text, Point top_left, double size, int weight,
                            Color color);
    void draw_text_styled(Painter& painter, std::string_view text, Point top_left, double size, TextStyle style,
                          Color color);

    // The text cut at the end with "…" so that it fits `width`; unchanged when it fits.
    std::string elide_to_width(std::string_view text, double size, double width);
    std::string elide_to_width_weighted(std::string_view text, double size, int weight, double width);
    std::string elide_to_width_styled(std::string_view text, double size, TextStyle style, double width);

    // x offsets of every caret position (grapheme boundary) from the start of the line, with the
    // byte offset each stands at; the first is (0, 0) and the last is (width, text.size()).
    struct Caret {
        double x;
        size_t byte;
    };
    std::vector<Caret> caret_stops(std::string_view text, double size, TextStyle style);

    // How many glyphs of `text` would be drawn as an empty box because no installed font covers
    // their character.
    size_t missing_glyphs(std::string_view text, double size, TextStyle style);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace toolkit
