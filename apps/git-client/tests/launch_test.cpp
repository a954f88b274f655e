// The toolkit's rendering core, drawn headless on Qt's offscreen platform: text measurement and
// caret mapping, the painter (fills, clips, layers, scale), widgets' pure logic, themes, launch
// arguments and the desktop colour-scheme preference.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "test_support.hpp"
#include "toolkit/application.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/launch.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"
#include "toolkit/widgets.hpp"

namespace {

using namespace toolkit;
using gc::test::TempDir;

// ---- helpers ------------------------------------------------------------------------------

class DrawApp : public Application {
public:
    explicit DrawApp(std::function<void(FrameContext&)> body) : body_(std::move(body)) {}
    void draw(FrameContext& frame) override { body_(frame); }

private:
    std::function<void(FrameContext&)> body_;
};

struct Rgba {
    int r, g, b, a;
};

std::ostream& operator<<(std::ostream& os, const Rgba& c) {
    return os << "rgba(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

Rgba rgba_of(Color c) {
    auto byte = [](float v) { return static_cast<int>(std::lround(v * 255)); };
    return {byte(c.r), byte(c.g), byte(c.b), byte(c.a)};
}

bool near(const Rgba& a, const Rgba& b, int tolerance = 2) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
           std::abs(a.a - b.a) <= tolerance;
}

struct Frame {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    Rgba at(int x, int y) const {
        size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }
};

Frame render(double width, double height, std::function<void(FrameContext&)> body, double scale = 1.0,
             ThemeKind theme = ThemeKind::Light) {
    UiState state;
    DrawApp app(std::move(body));
    FrameHarness harness(state, app, width, height, theme, scale);
    harness.render();
    return {harness.pixels(), harness.pixel_width(), harness.pixel_height()};
}

const Color RED = Color::rgb(0xD02020);
const Color BLUE = Color::rgb(0x2040D0);

// WCAG 2 contrast, computed here rather than with the toolkit's own function.
double wcag_contrast(Color a, Color b) {
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    auto lum = [&](Color c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); };
    double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Width and height from a PNG file's header, or {-1, -1} when it is not a PNG.
std::pair<int, int> png_size(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(24, '\0');
    if (!in.read(head.data(), 24) || head.substr(0, 8) != "\x89PNG\r\n\x1a\n" || head.substr(12, 4) != "IHDR") {
        return {-1, -1};
    }
    auto be32 = [&](size_t at) {
        return (static_cast<int>(static_cast<uint8_t>(head[at])) << 24) |
               (static_cast<int>(static_cast<uint8_t>(head[at + 1])) << 16) |
               (static_cast<int>(static_cast<uint8_t>(head[at + 2])) << 8) | static_cast<uint8_t>(head[at + 3]);
    };
    return {be32(16), be32(20)};
}

// ---- text ---------------------------------------------------------------------------------

TEST(TextRenderer, WidthsGrowWithTextAndWeight) {
    TextRenderer text;
    TextMetrics one = text.measure("Commit", 13);
    TextMetrics longer = text.measure("Commit all", 13);
    TextMetrics bigger = text.measure("Commit", 20);
    TextMetrics bold = text.measure_weighted("Commit", 13, 3);
    EXPECT_GT(one.width, 20);
    EXPECT_GT(longer.width, one.width);
    EXPECT_GT(bigger.width, one.width);
    EXPECT_GT(bold.width, one.width);
    EXPECT_GT(text.measure_weighted("Commit", 13, 1).width, one.width);
    EXPECT_GT(one.line_height, 13);
    EXPECT_GT(one.ascent, 0);
    EXPECT_LT(one.ascent, one.line_height);
    EXPECT_EQ(text.measure("", 13).width, 0);
    // The code family is monospaced: narrow and wide letters take the same room.
    TextStyle mono{0, true, false};
    EXPECT_NEAR(text.measure_styled("iiii", 13, mono).width, text.measure_styled("WWWW", 13, mono).width, 0.01);
    EXPECT_LT(text.measure("iiii", 13).width, text.measure("WWWW", 13).width);
}

TEST(TextRenderer, ElideCutsWithEllipsisToFit) {
    TextRenderer text;
    const std::string ellipsis = "\u2026";
    struct Case {
        std::string input;
        double width;
    };
    const Case cases[] = {
        {"apps/git-client/src/toolkit/painter.cpp", 120},
        {"apps/git-client/src/toolkit/painter.cpp", 30},
        {"Grüße aus Köln und München", 90},
        {"emoji 😀😀😀😀😀😀 tail", 60},
        {"word word word word", 70},
    };
    for (const auto& c : cases) {
        std::string out = text.elide_to_width(c.input, 13, c.width);
        ASSERT_GE(out.size(), ellipsis.size()) << c.input;
        EXPECT_TRUE(out.ends_with(ellipsis)) << c.input << " -> " << out;
        EXPECT_LE(text.measure(out, 13).width, c.width) << c.input << " -> " << out;
        std::string kept = out.substr(0, out.size() - ellipsis.size());
        EXPECT_TRUE(c.input.starts_with(kept)) << c.input << " -> " << out;
        EXPECT_FALSE(kept.ends_with(" ")) << c.input << " -> " << out;
        // As long as it can: the next longer cut that ends in a visible character would not fit.
        size_t next = 0;
        for (const auto& stop : text.caret_stops(c.input, 13, {})) {
            if (stop.byte <= kept.size()) continue;
            if (c.input.substr(kept.size(), stop.byte - kept.size()).find_first_not_of(' ') == std::string::npos) {
                continue;
            }
            next = stop.byte;
            break;
        }
        ASSERT_GT(next, 0u) << c.input;
        EXPECT_GT(text.measure(c.input.substr(0, next) + ellipsis, 13).width, c.width) << c.input;
    }
    const std::string fits = "short";
    EXPECT_EQ(text.elide_to_width(fits, 13, text.measure(fits, 13).width), fits);
    EXPECT_EQ(text.elide_to_width_weighted(fits, 13, 3, 1000), fits);
    EXPECT_EQ(text.elide_to_width("anything", 13, 1), "");
    std::string bold = text.elide_to_width_weighted("a long bold title to cut", 15, 3, 80);
    EXPECT_TRUE(bold.ends_with(ellipsis));
    EXPECT_LE(text.measure_weighted(bold, 15, 3).width, 80);
}

TEST(TextRenderer, CaretStopsStandAtGraphemeBoundaries) {
    TextRenderer text;
    struct Case {
        std::string input;
        std::vector<size_t> bytes;
    };
    const Case cases[] = {
        {"abc", {0, 1, 2, 3}},
        {"h\u00e9!", {0, 1, 3, 4}},             // é precomposed: two bytes, one stop
        {"e\u0301x", {0, 3, 4}},                // e + combining acute: one grapheme
        {"a\U0001F600b", {0, 1, 5, 6}},         // emoji outside the BMP: four bytes
        {"\U0001F1E9\U0001F1EA.", {0, 8, 9}},  // a flag is two regional indicators
        {"", {0}},
    };
    for (const auto& c : cases) {
        auto stops = text.caret_stops(c.input, 13, {});
        std::vector<size_t> bytes;
        for (const auto& s : stops) bytes.push_back(s.byte);
        EXPECT_EQ(bytes, c.bytes) << c.input;
        ASSERT_FALSE(stops.empty()) << c.input;
        EXPECT_EQ(stops.front().x, 0) << c.input;
        EXPECT_DOUBLE_EQ(stops.back().x, text.measure(c.input, 13).width) << c.input;
        for (size_t i = 1; i < stops.size(); ++i) EXPECT_GT(stops[i].x, stops[i - 1].x) << c.input << " stop " << i;
    }
    // A stop stands where the prefix before it ends.
    auto stops = text.caret_stops("Hello, world", 13, {});
    EXPECT_NEAR(stops[5].x, text.measure("Hello", 13).width, 0.5);
}

TEST(TextRenderer, InvalidUtf8IsDrawnAndMappedByteByByte) {
    TextRenderer text;
    const std::string bad = "a\xff" "b\xc3";  // a stray byte and a truncated sequence
    auto stops = text.caret_stops(bad, 13, {});
    std::vector<size_t> bytes;
    for (const auto& s : stops) bytes.push_back(s.byte);
    EXPECT_EQ(bytes, (std::vector<size_t>{0, 1, 2, 3, 4}));
    EXPECT_GT(text.measure(bad, 13).width, text.measure("ab", 13).width);
    std::string cut = text.elide_to_width(bad + bad + bad + bad, 13, 30);
    EXPECT_TRUE(cut.ends_with("\u2026"));
    // Overlong encodings, surrogates and truncated four-byte sequences are invalid as well.
    for (std::string s : {std::string("\xc0\xaf"), std::string("\xed\xa0\x80"), std::string("\xf0\x9f\x98")}) {
        EXPECT_EQ(text.caret_stops(s, 13, {}).size(), s.size() + 1) << s.size();
    }
    Frame frame = render(80, 30, [&](FrameContext& f) { f.text.draw_text(f.painter, bad, {4, 4}, 13, BLUE); });
    EXPECT_EQ(frame.width, 80);
}

TEST(TextRenderer, DrawsInsideItsLineBoxFromTheTopLeft) {
    Frame frame = render(200, 60, [](FrameContext& f) {
        f.text.draw_text_weighted(f.painter, "HHHH", {20, 10}, 20, 3, Color::rgb(0x000000));
    });
    TextRenderer text;
    TextMetrics m = text.measure_weighted("HHHH", 20, 3);
    const Rgba background = rgba_of(light_theme().surface_control);
    int inked_min_x = 1000, inked_max_x = -1, inked_min_y = 1000, inked_max_y = -1;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            if (near(frame.at(x, y), background, 8)) continue;
            inked_min_x = std::min(inked_min_x, x), inked_max_x = std::max(inked_max_x, x);
            inked_min_y = std::min(inked_min_y, y), inked_max_y = std::max(inked_max_y, y);
        }
    }
    EXPECT_GE(inked_min_x, 20);
    EXPECT_LE(inked_max_x, 20 + m.width + 1);
    EXPECT_GE(inked_min_y, 10);
    EXPECT_LE(inked_max_y, 10 + m.ascent + 1);  // capitals sit on the baseline
    EXPECT_GT(inked_max_y - inked_min_y, 10);
}

// ---- painter and harness ------------------------------------------------------------------

TEST(FrameHarness, FillsRectOnThemeBackgroundAndWritesPng) {
    TempDir dir;
    UiState state;
    DrawApp app([](FrameContext& f) { f.painter.fill_rect(Rect::from_size(10, 10, 20, 20), RED); });
    FrameHarness harness(state, app, 64, 48, ThemeKind::Dark, 1.0);
    auto png = dir.path() / "frame.png";
    ASSERT_TRUE(harness.render_png(png.string()).has_value());
    EXPECT_EQ(png_size(png), std::make_pair(64, 48));
    Frame frame{harness.pixels(), harness.pixel_width(), harness.pixel_height()};
    ASSERT_EQ(frame.pixels.size(), 64u * 48u * 4u);
    EXPECT_TRUE(near(frame.at(20, 20), rgba_of(RED))) << frame.at(20, 20);
    EXPECT_TRUE(near(frame.at(5, 5), rgba_of(dark_theme().surface_control))) << frame.at(5, 5);
    EXPECT_TRUE(near(frame.at(30, 30), rgba_of(dark_theme().surface_control))) << frame.at(30, 30);

    auto written = harness.render_png((dir.path() / "missing" / "frame.png").string());
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().find("missing/frame.png"), std::string::npos) << written.error();
}

TEST(Painter, RoundedCornersLeaveBackgroundAndStrokesStayInside) {
    Frame frame = render(100, 100, [](FrameContext& f) {
        f.painter.fill_rounded_rect(Rect::from_size(10, 10, 60, 60), 20, RED);
        f.painter.stroke_rounded_rect(Rect::from_size(80, 10, 10, 10), 0, 2, BLUE);
    });
    const Rgba background = rgba_of(light_theme().surface_control);
    EXPECT_TRUE(near(frame.at(10, 10), background)) << frame.at(10, 10);
    EXPECT_TRUE(near(frame.at(12, 12), background)) << frame.at(12, 12);
    EXPECT_TRUE(near(frame.at(40, 10), rgba_of(RED))) << frame.at(40, 10);
    EXPECT_TRUE(near(frame.at(40, 40), rgba_of(RED))) << frame.at(40, 40);
    EXPECT_TRUE(near(frame.at(80, 15), rgba_of(BLUE))) << frame.at(80, 15);
    EXPECT_TRUE(near(frame.at(79, 15), background)) << frame.at(79, 15);
    EXPECT_TRUE(near(frame.at(85, 15), background)) << frame.at(85, 15);
}

TEST(Painter, ClipsRestrictDrawingUntilPopped) {
    Frame frame = render(100, 60, [](FrameContext& f) {
        f.painter.push_clip(Rect::from_size(0, 0, 50, 60));
        f.painter.push_clip(Rect::from_size(10, 0, 100, 30));  // nested clips intersect
        f.painter.fill_rect(Rect::from_size(0, 0, 100, 60), RED);
        f.painter.pop_clip();
        f.painter.fill_rect(Rect::from_size(0, 40, 100, 10), BLUE);
        f.painter.pop_clip();
        f.painter.fill_rect(Rect::from_size(90, 0, 10, 10), BLUE);
    });
    const Rgba background = rgba_of(light_theme().surface_control);
    EXPECT_TRUE(near(frame.at(20, 10), rgba_of(RED))) << frame.at(20, 10);
    EXPECT_TRUE(near(frame.at(5, 10), background)) << frame.at(5, 10);
    EXPECT_TRUE(near(frame.at(60, 10), background)) << frame.at(60, 10);
    EXPECT_TRUE(near(frame.at(20, 35), background)) << frame.at(20, 35);
    EXPECT_TRUE(near(frame.at(20, 45), rgba_of(BLUE))) << frame.at(20, 45);
    EXPECT_TRUE(near(frame.at(70, 45), background)) << frame.at(70, 45);
    EXPECT_TRUE(near(frame.at(95, 5), rgba_of(BLUE))) << frame.at(95, 5);
}

TEST(Painter, RoundedClipCutsCornersSmoothly) {
    Frame frame = render(100, 100, [](FrameContext& f) {
        f.painter.push_clip_rounded(Rect::from_size(10, 10, 80, 80), 30);
        f.painter.fill_rect(Rect::from_size(0, 0, 100, 100), RED);
        f.painter.pop_clip();
    });
    const Rgba background = rgba_of(light_theme().surface_control);
    EXPECT_TRUE(near(frame.at(12, 12), background)) << frame.at(12, 12);
    EXPECT_TRUE(near(frame.at(5, 50), background)) << frame.at(5, 50);
    EXPECT_TRUE(near(frame.at(50, 50), rgba_of(RED))) << frame.at(50, 50);
    EXPECT_TRUE(near(frame.at(50, 11), rgba_of(RED))) << frame.at(50, 11);
    // Along the arc some pixel is partly covered: the edge is antialiased.
    bool blended = false;
    for (int x = 10; x < 40 && !blended; ++x) {
        Rgba p = frame.at(x, 20);
        blended = !near(p, background, 10) && !near(p, rgba_of(RED), 10);
    }
    EXPECT_TRUE(blended);
}

TEST(Painter, LayerCompositesItsContentOnceWithItsOpacity) {
    Frame frame = render(100, 40, [](FrameContext& f) {
        f.painter.fill_rect(Rect::from_size(0, 0, 100, 40), Color::rgb(0xFFFFFF));
        f.painter.push_layer(0.5f);
        // Overlapping shapes inside one layer: the top one covers the other fully, and only the
        // composite is half transparent.
        f.painter.fill_rect(Rect::from_size(10, 10, 40, 20), RED);
        f.painter.fill_rect(Rect::from_size(30, 10, 40, 20), BLUE);
        f.painter.pop_layer();
    });
    auto half = [](int over) { return (over + 255) / 2; };
    const Rgba blue = rgba_of(BLUE), red = rgba_of(RED);
    const Rgba half_blue{half(blue.r), half(blue.g), half(blue.b), 255};
    const Rgba half_red{half(red.r), half(red.g), half(red.b), 255};
    EXPECT_TRUE(near(frame.at(40, 20), half_blue, 3)) << frame.at(40, 20);
    EXPECT_TRUE(near(frame.at(60, 20), half_blue, 3)) << frame.at(60, 20);
    EXPECT_TRUE(near(frame.at(20, 20), half_red, 3)) << frame.at(20, 20);
    EXPECT_TRUE(near(frame.at(90, 5), {255, 255, 255, 255})) << frame.at(90, 5);
}

TEST(Painter, UnbalancedPopsAreIgnoredAndOpenEntriesClosedAtFrameEnd) {
    Frame frame = render(40, 40, [](FrameContext& f) {
        f.painter.pop_clip();
        f.painter.pop_layer();
        f.painter.push_layer(0.0f);
        f.painter.fill_rect(Rect::from_size(0, 0, 20, 40), RED);  // invisible layer
        f.painter.pop_clip();                                     // not a clip: ignored
        f.painter.pop_layer();
        f.painter.push_clip(Rect::from_size(20, 0, 20, 40));
        f.painter.fill_rect(Rect::from_size(0, 0, 40, 40), BLUE);
        // left open: the frame's end closes it
    });
    EXPECT_TRUE(near(frame.at(10, 20), rgba_of(light_theme().surface_control))) << frame.at(10, 20);
    EXPECT_TRUE(near(frame.at(30, 20), rgba_of(BLUE))) << frame.at(30, 20);
}

TEST(FrameHarness, ScaleTwoDoublesEveryLogicalPixel) {
    auto body = [](FrameContext& f) {
        EXPECT_EQ(f.window, (Rect{0, 0, 30, 20}));
        f.painter.fill_rect(Rect::from_size(10, 5, 10, 10), RED);
        f.painter.push_clip(Rect::from_size(0, 0, 15, 20));
        f.painter.push_layer(1.0f);
        f.painter.fill_rect(Rect::from_size(0, 0, 5, 5), BLUE);
        f.painter.pop_layer();
        f.painter.pop_clip();
    };
    Frame one = render(30, 20, body, 1.0);
    Frame two = render(30, 20, body, 2.0);
    ASSERT_EQ(one.width, 30);
    ASSERT_EQ(two.width, 60);
    ASSERT_EQ(two.height, 40);
    EXPECT_TRUE(near(two.at(20, 10), rgba_of(RED))) << two.at(20, 10);
    EXPECT_TRUE(near(two.at(39, 29), rgba_of(RED))) << two.at(39, 29);
    EXPECT_TRUE(near(two.at(19, 10), rgba_of(light_theme().surface_control))) << two.at(19, 10);
    EXPECT_TRUE(near(two.at(40, 30), rgba_of(light_theme().surface_control))) << two.at(40, 30);
    EXPECT_TRUE(near(two.at(9, 9), rgba_of(BLUE))) << two.at(9, 9);
    EXPECT_TRUE(near(two.at(10, 10), rgba_of(light_theme().surface_control))) << two.at(10, 10);
}

TEST(Painter, PathsFillAndStroke) {
    Frame frame = render(100, 60, [](FrameContext& f) {
        Path triangle;
        triangle.move_to({10, 50}).line_to({50, 50}).line_to({10, 10}).close();
        f.painter.fill_path(triangle, RED);
        Path curve;
        curve.move_to({60, 30}).cubic_to({70, 10}, {80, 50}, {90, 30}).quad_to({95, 20}, {98, 30});
        f.painter.stroke_path(curve, 3, BLUE);
        f.painter.line({60, 55}, {95, 55}, 2, BLUE);
    });
    const Rgba background = rgba_of(light_theme().surface_control);
    EXPECT_TRUE(near(frame.at(15, 45), rgba_of(RED))) << frame.at(15, 45);
    EXPECT_TRUE(near(frame.at(45, 15), background)) << frame.at(45, 15);
    EXPECT_TRUE(near(frame.at(60, 30), rgba_of(BLUE), 40)) << frame.at(60, 30);
    EXPECT_TRUE(near(frame.at(75, 30), rgba_of(BLUE), 40)) << frame.at(75, 30);
    EXPECT_TRUE(near(frame.at(75, 45), background)) << frame.at(75, 45);
    EXPECT_TRUE(near(frame.at(80, 55), rgba_of(BLUE), 40)) << frame.at(80, 55);
}

// ---- widgets ------------------------------------------------------------------------------

TEST(Widgets, ButtonsDrawTheirToneEmphasisAndState) {
    // One row per tone and emphasis, in both themes; each button's fill is sampled at its left
    // edge (away from the label) and its label must leave ink in the middle.
    struct Look {
        int emphasis, tone;
        const char* label;
    };
    const Look looks[] = {{1, 0, "Cancel"}, {2, 0, "Neutral"}, {1, 1, "Branch"}, {2, 1, "Open"},
                          {1, 2, "Discard file?"}, {1, 4, "Discard file"}};
    for (ThemeKind kind : {ThemeKind::Light, ThemeKind::Dark}) {
        const Theme theme = theme_for(kind);
        auto row_rect = [](size_t i, int column) { return Rect::from_size(16 + column * 150, 16 + i * 44, 130, 32); };
        Frame frame = render(480, 16 + 6 * 44, [&](FrameContext& f) {
            for (size_t i = 0; i < std::size(looks); ++i) {
                for (int column = 0; column < 3; ++column) {
                    Button::paint(f.painter, f.text, f.theme, row_rect(i, column), looks[i].label, 13, 8, column == 1,
                                  column == 2, looks[i].emphasis, looks[i].tone);
                }
            }
        }, 1.0, kind);
        if (const char* dir = std::getenv("TOOLKIT_TEST_GALLERY")) {
            UiState state;
            DrawApp app([&](FrameContext& f) {
                for (size_t i = 0; i < std::size(looks); ++i) {
                    for (int column = 0; column < 3; ++column) {
                        Button::paint(f.painter, f.text, f.theme, row_rect(i, column), looks[i].label, 13, 8,
                                      column == 1, column == 2, looks[i].emphasis, looks[i].tone);
                    }
                }
            });
            FrameHarness(state, app, 480, 16 + 6 * 44, kind, 2.0)
                .render_png(std::string(dir) + (kind == ThemeKind::Dark ? "/buttons-dark.png" : "/buttons-light.png"));
        }
        const Rgba background = rgba_of(theme.surface_control);
        for (size_t i = 0; i < std::size(looks); ++i) {
            std::string row = std::string(looks[i].label) + (kind == ThemeKind::Dark ? " dark" : " light");
            Rect normal = row_rect(i, 0), hovered = row_rect(i, 1), disabled = row_rect(i, 2);
            Rgba fill = frame.at(static_cast<int>(normal.x0) + 4, static_cast<int>(normal.center().y));
            Rgba fill_hovered = frame.at(static_cast<int>(hovered.x0) + 4, static_cast<int>(hovered.center().y));
            Rgba fill_disabled = frame.at(static_cast<int>(disabled.x0) + 4, static_cast<int>(disabled.center().y));
            EXPECT_FALSE(near(fill, fill_hovered, 1)) << row << ": hover changes nothing";
            auto distance = [](Rgba a, Rgba b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); };
            EXPECT_LT(distance(fill_disabled, background), distance(fill, background) + 1) << row;
            if (looks[i].tone == 1 && looks[i].emphasis == 2) {
                EXPECT_TRUE(near(fill, rgba_of(theme.accent), 3)) << row << " " << fill;
            }
            if (looks[i].tone == 2 || (looks[i].tone == 1 && looks[i].emphasis == 2)) {
                // White labels on strong fills: check the fill against white.
                Color fill_color = Color::rgb((fill.r << 16) | (fill.g << 8) | fill.b);
                EXPECT_GE(wcag_contrast(fill_color, Color::rgb(0xFFFFFF)), 4.5) << row;
            }
            bool inked = false;
            for (int x = static_cast<int>(normal.x0) + 12; x < static_cast<int>(normal.x1) - 12 && !inked; ++x) {
                inked = !near(frame.at(x, static_cast<int>(normal.center().y)), fill, 30);
            }
            EXPECT_TRUE(inked) << row << ": no label";
        }
    }
}

TEST(Widgets, FlapFractionsAreEasedWithinTheUnitInterval) {
    for (double p : {0.0, 1.0}) {
        FlapState flap{p};
        EXPECT_EQ(flap.reveal(), p);
        EXPECT_EQ(flap.slide(), p);
    }
    EXPECT_EQ(FlapState{-0.5}.reveal(), 0.0);
    EXPECT_EQ(FlapState{1.5}.slide(), 1.0);
    EXPECT_EQ(FlapState{std::nan("")}.reveal(), 0.0);
    double last_reveal = 0, last_slide = 0;
    for (int i = 1; i <= 100; ++i) {
        FlapState flap{i / 100.0};
        EXPECT_GE(flap.reveal(), last_reveal) << i;
        EXPECT_GE(flap.slide(), last_slide) << i;
        last_reveal = flap.reveal(), last_slide = flap.slide();
    }
    // Eased, not linear: the slide leads at the start.
    EXPECT_GT(FlapState{0.25}.slide(), 0.25);
    EXPECT_LT(FlapState{0.1}.reveal(), 0.1);
}

TEST(Widgets, LiftMovesTowardsTheBackgroundSurface) {
    for (ThemeKind kind : {ThemeKind::Light, ThemeKind::Dark}) {
        Theme theme = theme_for(kind);
        EXPECT_EQ(Colors::lift(theme, theme.accent, 0.0), theme.accent);
        EXPECT_EQ(Colors::lift(theme, theme.accent, 1.0), theme.surface_control);
        EXPECT_EQ(Colors::lift(theme, theme.danger.with_alpha(0.5f), 1.0), theme.surface_control);
        Color mid = Colors::lift(theme, theme.accent, 0.5);
        EXPECT_NEAR(mid.r, (theme.accent.r + theme.surface_control.r) / 2, 1e-6);
        EXPECT_EQ(Colors::lift(theme, theme.accent, 2.0), theme.surface_control);
    }
    EXPECT_NEAR(Colors::contrast_ratio(Color::rgb(0xFFFFFF), Color::rgb(0x000000)), 21.0, 1e-9);
    EXPECT_NEAR(Colors::contrast_ratio(Color::rgb(0x777777), Color::rgb(0xFFFFFF)), 4.48, 0.01);
}

TEST(Widgets, CategoricalPaletteHasDistinctReadableHuesAndCycles) {
    for (ThemeKind kind : {ThemeKind::Light, ThemeKind::Dark}) {
        Theme theme = theme_for(kind);
        std::set<std::tuple<float, float, float>> distinct;
        size_t period = 0;
        for (size_t i = 0; i < 32; ++i) {
            Color c = Colors::categorical(theme, i);
            if (i > 0 && period == 0 && c == Colors::categorical(theme, 0)) period = i;
            if (period == 0) distinct.insert({c.r, c.g, c.b});
            EXPECT_GE(wcag_contrast(c, theme.surface_panel), 3.0) << i;
        }
        EXPECT_GE(distinct.size(), 8u);
        ASSERT_GT(period, 0u);
        EXPECT_EQ(Colors::categorical(theme, period + 3), Colors::categorical(theme, 3));
    }
}

TEST(Widgets, InitialsFromFirstAndLastWords) {
    struct Case {
        std::string name, initials;
    };
    const Case cases[] = {
        {"Ada Lovelace", "AL"},
        {"plato", "P"},
        {"", "?"},
        {"   ", "?"},
        {"  jean-luc  picard ", "JP"},
        {"\u00e9mile zola", "\u00c9Z"},
        {"e\u0301mile zola", "\u00c9Z"},           // decomposed é comes out composed
        {"Grace Brewster Murray Hopper", "GH"},
        {"(Ada) lovelace", "AL"},                 // punctuation before the letter is skipped
        {"\u00f8ystein \u00e5sen", "\u00d8\u00c5"},
        {"\xff\xfe", "?"},                        // invalid bytes are no letters
        {"-- --", "?"},
    };
    for (const auto& c : cases) EXPECT_EQ(Avatar::initials_for_name(c.name), c.initials) << c.name;
}

TEST(Widgets, AvatarFillsACircleWithWhiteInitials) {
    Frame frame = render(60, 60, [](FrameContext& f) {
        Avatar::draw_at(f.painter, f.text, Rect::from_size(10, 10, 40, 40), "AL", BLUE);
    });
    const Rgba background = rgba_of(light_theme().surface_control);
    EXPECT_TRUE(near(frame.at(11, 11), background)) << frame.at(11, 11);  // outside the circle
    EXPECT_TRUE(near(frame.at(14, 30), rgba_of(BLUE))) << frame.at(14, 30);
    int white = 0;
    for (int x = 18; x < 42; ++x) white += near(frame.at(x, 30), {255, 255, 255, 255}, 40) ? 1 : 0;
    EXPECT_GT(white, 2);
}

TEST(Widgets, SurfacesDrawBorderAndEdgeShadow) {
    Theme theme = light_theme();
    Frame frame = render(100, 60, [](FrameContext& f) {
        surface::card(f.painter, f.theme, Rect::from_size(10, 10, 40, 20), 0);
        surface::edge_on(f.painter, f.theme, Rect::from_size(60, 0, 40, 20), surface::Edge::Bottom);
    });
    EXPECT_TRUE(near(frame.at(30, 20), rgba_of(theme.surface_panel))) << frame.at(30, 20);
    EXPECT_TRUE(near(frame.at(10, 20), rgba_of(theme.border))) << frame.at(10, 20);
    EXPECT_TRUE(near(frame.at(80, 19), rgba_of(theme.border))) << frame.at(80, 19);
    Rgba below = frame.at(80, 20), further = frame.at(80, 30);
    EXPECT_LT(below.r, further.r) << below;  // the shadow darkens just below the edge
    EXPECT_TRUE(near(further, rgba_of(theme.surface_control))) << further;
}

// ---- themes -------------------------------------------------------------------------------

TEST(Theme, TextAndStrongFillsMeetContrastTargets) {
    struct Pair {
        const char* name;
        Color Theme::*foreground;
        Color Theme::*background;
        double minimum;
    };
    const Pair pairs[] = {
        {"text_primary on surface_panel", &Theme::text_primary, &Theme::surface_panel, 4.5},
        {"text_primary on surface_control", &Theme::text_primary, &Theme::surface_control, 4.5},
        {"text_secondary on surface_panel", &Theme::text_secondary, &Theme::surface_panel, 4.5},
        {"text_secondary on surface_control", &Theme::text_secondary, &Theme::surface_control, 4.5},
        {"text_muted on surface_panel", &Theme::text_muted, &Theme::surface_panel, 4.5},
        {"danger on surface_control", &Theme::danger, &Theme::surface_control, 4.5},
        {"danger on surface_panel", &Theme::danger, &Theme::surface_panel, 4.5},
        {"success on surface_panel", &Theme::success, &Theme::surface_panel, 4.5},
        {"white on accent", &Theme::white, &Theme::accent, 4.5},
        {"text_faint on surface_panel", &Theme::text_faint, &Theme::surface_panel, 3.0},
        {"accent on accent_subtle", &Theme::accent, &Theme::accent_subtle, 3.0},
        {"accent on surface_panel", &Theme::accent, &Theme::surface_panel, 3.0},
    };
    for (ThemeKind kind : {ThemeKind::Light, ThemeKind::Dark}) {
        Theme theme = theme_for(kind);
        EXPECT_EQ(theme.kind, kind);
        for (const auto& p : pairs) {
            EXPECT_GE(wcag_contrast(theme.*p.foreground, theme.*p.background), p.minimum)
                << p.name << (kind == ThemeKind::Dark ? " (dark)" : " (light)");
        }
        EXPECT_GT(theme.padding, 0);
        EXPECT_GT(theme.min_text_width, 0);
    }
    EXPECT_NE(light_theme().surface_control, dark_theme().surface_control);
    EXPECT_EQ(parse_theme_kind("dark"), ThemeKind::Dark);
    EXPECT_EQ(parse_theme_kind("light"), ThemeKind::Light);
    EXPECT_EQ(parse_theme_kind("Dark"), std::nullopt);
    EXPECT_EQ(parse_theme_kind(""), std::nullopt);
}

TEST(Theme, DesktopPreferenceIsLightWithoutASessionBus) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(desktop_theme_kind(), ThemeKind::Light);
}

// A settings portal of our own on a private bus: /usr/bin/python3 with dbus-python serves the
// colour scheme. Each call reads "MODE VALUE" from the file named by its first argument: mode
// "both" answers ReadOne and Read, "read-only" behaves as portals before version 2 (no ReadOne).
const char* FAKE_PORTAL = R"PY(
import os, sys
answers = sys.argv[1]
ready_r, ready_w = os.pipe()
pid = os.fork()
if pid:
    os.close(ready_w)
    os.read(ready_r, 1)
    print(pid, flush=True)
    os._exit(0)
os.close(ready_r)
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
IFACE = "org.freedesktop.portal.Settings"
def answer(ns, key):
    if (ns, key) != ("org.freedesktop.appearance", "color-scheme"):
        raise dbus.exceptions.DBusException("no such key", name="org.freedesktop.portal.Error.NotFound")
    mode, value = open(answers).read().split()
    return mode, int(value)
class Settings(dbus.service.Object):
    @dbus.service.method(IFACE, in_signature="ss", out_signature="v")
    def Read(self, ns, key):
        mode, value = answer(ns, key)
        return dbus.UInt32(value, variant_level=1)
    @dbus.service.method(IFACE, in_signature="ss", out_signature="v")
    def ReadOne(self, ns, key):
        mode, value = answer(ns, key)
        if mode != "both":
            raise dbus.exceptions.DBusException("no ReadOne", name="org.freedesktop.DBus.Error.UnknownMethod")
        return dbus.UInt32(value)
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
Settings(bus, "/org/freedesktop/portal/desktop")
fd = os.open(os.devnull, os.O_RDWR)
for i in (0, 1, 2):
    os.dup2(fd, i)
os.write(ready_w, b"x")
GLib.MainLoop().run()
)PY";

TEST(Theme, DesktopPreferenceComesFromTheSettingsPortal) {
    bool have_python = gc::test::run_command({"/usr/bin/python3", "-c", "import dbus, gi"}, ".").status == 0;
    bool have_daemon = std::filesystem::exists("/usr/bin/dbus-daemon");
    if (!have_python || !have_daemon) GTEST_SKIP() << "needs dbus-daemon and /usr/bin/python3 with dbus-python";
    TempDir dir;
    auto daemon = gc::test::run_command({"/usr/bin/dbus-daemon", "--session", "--fork", "--print-address=1",
                                         "--print-pid=1", "--address=unix:path=" + (dir.path() / "bus").string()},
                                        dir.path());
    ASSERT_EQ(daemon.status, 0) << daemon.err;
    std::istringstream lines(daemon.out);
    std::string address, daemon_pid;
    std::getline(lines, address);
    std::getline(lines, daemon_pid);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const auto answers = dir.path() / "answers";
    std::ofstream(answers) << "both 1";
    std::ofstream(dir.path() / "portal.py") << FAKE_PORTAL;
    auto portal = gc::test::run_command({"/usr/bin/python3", (dir.path() / "portal.py").string(), answers.string()},
                                        dir.path());
    ASSERT_EQ(portal.status, 0) << portal.err;
    struct Case {
        std::string answer;
        ThemeKind expected;
    };
    const Case cases[] = {
        {"both 1", ThemeKind::Dark},
        {"both 2", ThemeKind::Light},
        {"both 0", ThemeKind::Light},
        {"read-only 1", ThemeKind::Dark},  // falls back to Read and unwraps its nested variant
        {"read-only 2", ThemeKind::Light},
    };
    for (const auto& c : cases) {
        std::ofstream(answers) << c.answer;
        EXPECT_EQ(desktop_theme_kind(), c.expected) << c.answer;
    }
    kill(std::stoi(portal.out), SIGTERM);
    kill(std::stoi(daemon_pid), SIGTERM);
}

// ---- launch arguments ---------------------------------------------------------------------

std::string summary(const LaunchArgs& a) {
    std::string out;
    out += "path=" + a.path.value_or("-");
    out += " scene=" + a.scene.value_or("-");
    out += std::string(" theme=") + (!a.theme ? "-" : *a.theme == ThemeKind::Dark ? "dark" : "light");
    out += " output=" + a.output.value_or("-");
    out += std::string(" help=") + (a.help ? "1" : "0") + " version=" + (a.version ? "1" : "0");
    for (const auto& [k, v] : a.options) out += " " + k + "=" + v;
    return out;
}

std::expected<LaunchArgs, std::string> parse(std::vector<std::string> words) {
    std::vector<char*> argv;
    std::string program = "git-client";
    argv.push_back(program.data());
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return parse_launch_args(static_cast<int>(argv.size() - 1), argv.data(), {"--stage-commit", "--shots-narrow"},
                             {"changes", "history", "branches"});
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += "[" + w + "]";
    return out;
}

TEST(LaunchArgs, AcceptedCommandLines) {
    struct Case {
        std::vector<std::string> argv;
        std::string expected;
    };
    const std::string none = "path=- scene=- theme=- output=- help=0 version=0";
    const Case cases[] = {
        {{}, none},
        {{"/tmp/repo"}, "path=/tmp/repo scene=- theme=- output=- help=0 version=0"},
        {{"--stage-commit", "Fix the build"}, none + " --stage-commit=Fix the build"},
        {{"--stage-commit=a=b"}, none + " --stage-commit=a=b"},
        {{"--stage-commit="}, none + " --stage-commit="},
        {{"--shots-narrow", "n.png", "--stage-commit", "m"}, none + " --shots-narrow=n.png --stage-commit=m"},
        {{"--scene", "history", "--theme", "dark", "--output", "o.png", "repo"},
         "path=repo scene=history theme=dark output=o.png help=0 version=0"},
        {{"--scene=branches", "--theme=light"}, "path=- scene=branches theme=light output=- help=0 version=0"},
        {{"--help"}, "path=- scene=- theme=- output=- help=1 version=0"},
        {{"--version"}, "path=- scene=- theme=- output=- help=0 version=1"},
        {{"--", "--not-an-option"}, "path=--not-an-option scene=- theme=- output=- help=0 version=0"},
        {{"-"}, "path=- scene=- theme=- output=- help=0 version=0"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.argv);
        ASSERT_TRUE(parsed.has_value()) << joined(c.argv) << ": " << parsed.error();
        EXPECT_EQ(summary(*parsed), c.expected) << joined(c.argv);
    }
    auto parsed = parse({"--stage-commit", "m"});
    EXPECT_EQ(parsed->value("--stage-commit"), "m");
    EXPECT_EQ(parsed->value("--shots-narrow"), std::nullopt);
    EXPECT_EQ(shot_theme(*parsed), ThemeKind::Light);
    EXPECT_EQ(shot_theme(*parse({"--theme", "dark"})), ThemeKind::Dark);
}

TEST(LaunchArgs, RejectedCommandLines) {
    struct Case {
        std::vector<std::string> argv;
        std::string error;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus; try --help"},
        {{"--bogus=1"}, "unknown option --bogus; try --help"},
        {{"-x"}, "unknown option -x; try --help"},
        {{"--stage-commit"}, "option --stage-commit needs a value"},
        {{"--scene"}, "option --scene needs a value"},
        {{"--scene", "nope"}, "unknown scene nope; choose one of: changes, history, branches"},
        {{"--theme", "blue"}, "unknown theme blue; choose light or dark"},
        {{"--output="}, "option --output needs a value"},
        {{"a", "b"}, "unexpected argument b; only one path may be given"},
        {{"--help=yes"}, "option --help takes no value"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.argv);
        ASSERT_FALSE(parsed.has_value()) << joined(c.argv);
        EXPECT_EQ(parsed.error(), c.error) << joined(c.argv);
    }
}

// ---- run_or_exit, in child processes ------------------------------------------------------

class RunOrExit : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    static LaunchDescription description() {
        LaunchDescription d;
        d.app_id = "org.example.ToolkitTest";
        d.version = "toolkit-test 1.2.3";
        d.usage = "usage: toolkit-test [PATH]";
        d.argument_names = {"--stage-commit"};
        d.scenes = {"one", "two"};
        d.plain_factory = [] {
            std::fputs("plain factory\n", stderr);
            return std::unique_ptr<Application>(new DrawApp([](FrameContext& f) {
                f.painter.fill_rect(f.window, RED);
            }));
        };
        d.launch_factory = [](const LaunchArgs& args) -> std::expected<std::unique_ptr<Application>, std::string> {
            std::fprintf(stderr, "launch factory %s\n", args.scene.value_or("-").c_str());
            return std::unique_ptr<Application>(new DrawApp([](FrameContext& f) { f.painter.fill_rect(f.window, BLUE); }));
        };
        d.handle_launch_arguments = [](const LaunchArgs& args) -> std::expected<bool, std::string> {
            auto message = args.value("--stage-commit");
            if (!message) return false;
            if (*message == "fail") return std::unexpected(std::string("could not create commit: empty message"));
            return true;
        };
        d.initial_size = [] { return WindowSize{64, 40}; };
        d.use_plain_factory = [](const LaunchArgs&) { return true; };
        return d;
    }

    static void run(std::vector<std::string> words) {
        std::vector<char*> argv;
        std::string program = "/usr/bin/toolkit-test";
        argv.push_back(program.data());
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        run_or_exit(static_cast<int>(argv.size() - 1), argv.data(), description());
    }
};

TEST_F(RunOrExit, ServesHelpVersionAndTheLaunchHandler) {
    EXPECT_EXIT(run({"--help"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run({"--version"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run({"--stage-commit", "ok"}), testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(run({"--stage-commit", "fail"}), testing::ExitedWithCode(1),
                "^toolkit-test: could not create commit: empty message\n$");
    EXPECT_EXIT(run({"--nope"}), testing::ExitedWithCode(2), "^toolkit-test: unknown option --nope; try --help\n$");
}

TEST_F(RunOrExit, WithoutADisplayFailsWithOneLine) {
    EXPECT_EXIT(
        {
            unsetenv("QT_QPA_PLATFORM");
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            run({});
        },
        testing::ExitedWithCode(1), "^toolkit-test: cannot open a window: no display \\(set DISPLAY[^\n]*\n$");
}

TEST_F(RunOrExit, QtPlatformFailureIsOneLineNotAnAbort) {
    EXPECT_EXIT(
        {
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("DISPLAY", ":9873", 1);
            run({});
        },
        testing::ExitedWithCode(1), "^toolkit-test: cannot open a window: [^\n]*\n$");
}

TEST_F(RunOrExit, OutputRendersTheFirstFrameWithTheChosenFactory) {
    // Each child runs this test again from the start; it writes into the parent's directory,
    // handed down through the environment.
    std::optional<TempDir> own;
    std::filesystem::path dir;
    if (const char* shared = std::getenv("TOOLKIT_TEST_SHOTS")) {
        dir = shared;
    } else {
        own.emplace();
        dir = own->path();
        setenv("TOOLKIT_TEST_SHOTS", dir.c_str(), 1);
    }
    const std::string plain = (dir / "plain.png").string();
    const std::string scene = (dir / "scene.png").string();
    EXPECT_EXIT(run({"--output", plain}), testing::ExitedWithCode(0), "^plain factory\n$");
    EXPECT_EQ(png_size(plain), std::make_pair(64, 40));
    // A scene always goes to the launch factory, whatever use_plain_factory says.
    EXPECT_EXIT(run({"--scene", "two", "--output", scene}), testing::ExitedWithCode(0), "^launch factory two\n$");
    EXPECT_EQ(png_size(scene), std::make_pair(64, 40));
    EXPECT_EXIT(run({"--output", (dir / "no" / "such.png").string()}), testing::ExitedWithCode(1),
                "toolkit-test: cannot write PNG image [^\n]*such.png\n$");
    if (own) unsetenv("TOOLKIT_TEST_SHOTS");
}

}  // namespace
