#pragma once
// Internal to the toolkit: the QPainter behind a Painter, with its stack of clips and layers.

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <memory>
#include <optional>
#include <vector>

#include "toolkit/painter.hpp"

namespace toolkit {

struct Painter::Impl {
    // `root` paints onto a device whose logical area is `bounds`, at `scale` device pixels per
    // logical pixel. `root` must outlive this object; finish() (or the destructor) unwinds any
    // clip or layer left open, so the root painter is back in its starting state.
    Impl(QPainter& root, const QRectF& bounds, double scale);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The painter that drawing goes to now: the root, or the innermost open layer's.
    QPainter& qpainter();
    double scale() const { return scale_; }

    void push_clip(const QRectF& rect);
    void push_clip_path(const QPainterPath& path);
    void pop_clip();
    void push_layer(float opacity);
    void pop_layer();
    void finish();

    // The logical rectangle every open clip leaves visible, and the opacity of the open layers.
    QRectF clip() const { return clip_; }
    float layer_opacity() const;
    // When set, every line of text drawn is appended here.
    std::vector<DrawnText>* text_log = nullptr;

private:
    enum class Kind { Clip, Layer, MaskedLayer };
    struct Entry {
        Kind kind;
        QRectF saved_clip;
        // Layers only: the offscreen image, its painter and where it goes in the parent.
        std::unique_ptr<QImage> image;
        std::unique_ptr<QPainter> painter;
        QPointF origin;
        float opacity = 1;
        QPainterPath mask;
        bool empty = false;  // the layer lies outside the clip: nothing of it shows
    };
    void open_layer(float opacity, std::optional<QPainterPath> mask);
    void close_top();

    QPainter& root_;
    double scale_;
    QRectF clip_;  // logical bounding box of every open clip, intersected
    std::vector<Entry> stack_;
};

// Render hints every toolkit painter uses.
void configure_painter(QPainter& painter);

}  // namespace toolkit
