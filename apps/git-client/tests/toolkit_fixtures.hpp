#pragma once
// Headless frames for the toolkit's tests: an application that draws what the test hands it, a
// frame's pixels with colour comparisons, and small readers of what the toolkit writes (a PNG's
// size) and of colours (WCAG contrast), computed here rather than with the toolkit's own code.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/application.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/geometry.hpp"
#include "toolkit/theme.hpp"

namespace toolkit::test {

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

inline std::ostream& operator<<(std::ostream& os, const Rgba& c) {
    return os << "rgba(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

inline Rgba rgba_of(Color c) {
    auto byte = [](float v) { return static_cast<int>(std::lround(v * 255)); };
    return {byte(c.r), byte(c.g), byte(c.b), byte(c.a)};
}

inline bool near(const Rgba& a, const Rgba& b, int tolerance = 2) {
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

inline Frame render(double width, double height, std::function<void(FrameContext&)> body, double scale = 1.0,
                    ThemeKind theme = ThemeKind::Light) {
    UiState state;
    DrawApp app(std::move(body));
    FrameHarness harness(state, app, width, height, theme, scale);
    harness.render();
    return {harness.pixels(), harness.pixel_width(), harness.pixel_height()};
}

inline const Color RED = Color::rgb(0xD02020);
inline const Color BLUE = Color::rgb(0x2040D0);

// WCAG 2 contrast, computed here rather than with the toolkit's own function.
inline double wcag_contrast(Color a, Color b) {
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    auto lum = [&](Color c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); };
    double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Width and height from a PNG file's header, or {-1, -1} when it is not a PNG.
inline std::pair<int, int> png_size(const std::filesystem::path& path) {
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

}  // namespace toolkit::test
