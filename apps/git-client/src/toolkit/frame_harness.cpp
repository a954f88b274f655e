/*
 * Draws one frame of an application into an in-memory QImage that lasts as long as the harness.
 * Each render clears the image, lets the application update, then draws through a QPainter wrapped
 * in the toolkit's painter. The pixel, PNG and text accessors read what that pass left behind. The
 * UiState and Application are held by reference, so both must outlive the harness.
 */
#include "toolkit/frame_harness.hpp"

#include <QFile>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "toolkit/painter.hpp"
#include "toolkit/painter_impl.hpp"
#include "toolkit/qt_runtime.hpp"

namespace toolkit {

namespace {

// Never returns less than 1, since a QImage with a zero side is null and cannot be painted on. A
// length of 100.5 at scale 1.5 is 150.75 and gives 151; 0.3 at scale 1 rounds to 0 and gives 1.
int device_pixels(double logical, double scale) {
    double v = std::round(logical * scale);
    return std::isfinite(v) ? std::clamp(static_cast<int>(v), 1, 32768) : 1;
}

}  // namespace

struct FrameHarness::Impl {
    UiState& state;
    Application& application;
    double width, height, scale;
    Theme theme;
    QImage image;
    bool record_text = false;
    std::vector<DrawnText> drawn_text;
};

FrameHarness::FrameHarness(UiState& state, Application& application, double width, double height, ThemeKind theme,
                           double scale) {
    detail::ensure_gui_application();
    // Written as a negation so that NaN, which fails every comparison, also falls back to 1.0.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
    impl_ = std::make_unique<Impl>(Impl{state, application, width, height, scale, theme_for(theme),
                                        QImage(device_pixels(width, scale), device_pixels(height, scale),
                                               QImage::Format_ARGB32_Premultiplied),
                                        false, {}});
    // Lets QPainter take logical coordinates while the image keeps its size in device pixels.
    impl_->image.setDevicePixelRatio(scale);
    impl_->image.fill(detail::to_qcolor(impl_->theme.surface_control));
}

FrameHarness::~FrameHarness() = default;

void FrameHarness::render() {
    Impl& d = *impl_;
    d.image.fill(detail::to_qcolor(d.theme.surface_control));
    d.application.update(d.state);
    QPainter qp(&d.image);
    Rect window{0, 0, d.width, d.height};
    {
        // The inner scope destroys the painter and backend, which work on qp, before qp.end().
        Painter::Impl backend(qp, detail::to_qrect(window), d.scale);
        // Cleared even when recording is off, so lines from an earlier frame never linger.
        d.drawn_text.clear();
        if (d.record_text) backend.text_log = &d.drawn_text;
        Painter painter(backend);
        FrameContext frame{painter, d.state.text(), d.theme, d.state, window, d.scale};
        d.application.draw(frame);
    }
    qp.end();
}

std::expected<void, std::string> FrameHarness::render_png(const std::string& path) {
    render();
    QString name = QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
    if (!impl_->image.save(name, "PNG")) return std::unexpected("cannot write PNG image " + path);
    return {};
}

std::vector<uint8_t> FrameHarness::pixels() const {
    // The drawing format is premultiplied; this conversion divides the alpha back out.
    QImage straight = impl_->image.convertToFormat(QImage::Format_RGBA8888);
    const size_t row = static_cast<size_t>(straight.width()) * 4;
    std::vector<uint8_t> out(row * static_cast<size_t>(straight.height()));
    for (int y = 0; y < straight.height(); ++y) {
        std::memcpy(out.data() + row * static_cast<size_t>(y), straight.constScanLine(y), row);
    }
    return out;
}

void FrameHarness::record_text(bool on) { impl_->record_text = on; }
const std::vector<DrawnText>& FrameHarness::drawn_text() const { return impl_->drawn_text; }

int FrameHarness::pixel_width() const { return impl_->image.width(); }
int FrameHarness::pixel_height() const { return impl_->image.height(); }

}  // namespace toolkit
