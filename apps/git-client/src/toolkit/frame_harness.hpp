#pragma once
// Renders frames of an application without a window, into an image or a PNG file.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/application.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/theme.hpp"

namespace toolkit {

// Needs no display: when the process has no Qt application object yet, one on Qt's "offscreen"
// platform is made and kept for the rest of the process. The background is the theme's
// surface_control; the state's clock is not advanced, so renders are reproducible.
class FrameHarness {
public:
    // Renders at `scale` device pixels per logical pixel.
    FrameHarness(UiState& state, Application& application, double width, double height, ThemeKind theme,
                 double scale = 1.0);
    ~FrameHarness();

    // Runs update and draw once into the harness's image.
    void render();
    // Renders a frame and writes it as PNG; the error is a one-line message.
    std::expected<void, std::string> render_png(const std::string& path);

    // The last frame as straight RGBA rows (width × height × 4 bytes, device pixels).
    std::vector<uint8_t> pixels() const;
    int pixel_width() const;
    int pixel_height() const;

    // From the next render on, the frame's lines of text are kept (see DrawnText).
    void record_text(bool on);
    const std::vector<DrawnText>& drawn_text() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace toolkit
