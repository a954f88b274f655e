/*
 * Draws fills, strokes, paths, clips and layers with QPainter. Painter's methods convert the
 * toolkit's geometry to Qt's and draw on whatever Impl::qpainter() returns: the root painter or
 * that of the innermost open layer. Impl keeps a stack of open clips and layers beside the running
 * rectangle clip_; opening an entry saves the old clip_, and close_top puts it back and composites
 * a layer onto its parent. Entries close in the reverse order of opening, so that a clip's restore
 * reaches the same painter as its save.
 */
#include "toolkit/painter.hpp"

#include <algorithm>
#include <cmath>

#include "toolkit/painter_impl.hpp"
#include "toolkit/qt_runtime.hpp"

namespace toolkit {

using detail::to_qcolor;
using detail::to_qpoint;
using detail::to_qrect;

// ---- Path ---------------------------------------------------------------------------------

Path& Path::move_to(Point p) {
    elements_.push_back({Verb::Move, {p, {}, {}}});
    return *this;
}
Path& Path::line_to(Point p) {
    elements_.push_back({Verb::Line, {p, {}, {}}});
    return *this;
}
Path& Path::quad_to(Point control, Point end) {
    elements_.push_back({Verb::Quad, {control, end, {}}});
    return *this;
}
Path& Path::cubic_to(Point c1, Point c2, Point end) {
    elements_.push_back({Verb::Cubic, {c1, c2, end}});
    return *this;
}
Path& Path::close() {
    elements_.push_back({Verb::Close, {}});
    return *this;
}

namespace {

// Relies on the slot order set by the Path methods: control points come first and the end point
// last, so a quad ends at points[1] and a cubic at points[2].
QPainterPath to_qpath(const Path& path) {
    QPainterPath out;
    for (const auto& e : path.elements()) {
        switch (e.verb) {
            case Path::Verb::Move: out.moveTo(to_qpoint(e.points[0])); break;
            case Path::Verb::Line: out.lineTo(to_qpoint(e.points[0])); break;
            case Path::Verb::Quad: out.quadTo(to_qpoint(e.points[0]), to_qpoint(e.points[1])); break;
            case Path::Verb::Cubic:
                out.cubicTo(to_qpoint(e.points[0]), to_qpoint(e.points[1]), to_qpoint(e.points[2]));
                break;
            case Path::Verb::Close: out.closeSubpath(); break;
        }
    }
    return out;
}

// Radii larger than half the shorter side would make Qt draw an odd shape; clamp to a pill.
double clamp_radius(const QRectF& r, double radius) {
    // For a 100 by 20 rectangle the limit is 10, so a radius of 30 becomes 10. The inner max keeps
    // the upper bound from dropping below 0 for a rectangle of negative size, which std::clamp
    // does not allow.
    double limit = std::min(r.width(), r.height()) / 2;
    return std::clamp(radius, 0.0, std::max(limit, 0.0));
}

QPainterPath rounded_path(const QRectF& r, double radius) {
    QPainterPath path;
    double rr = clamp_radius(r, radius);
    if (rr <= 0) path.addRect(r);
    else path.addRoundedRect(r, rr, rr);
    return path;
}

// Written as a negated comparison so that a NaN alpha counts as invisible too; the width and
// radius checks below use the same form.
bool invisible(Color c) { return !(c.a > 0); }

}  // namespace

// ---- Painter::Impl ------------------------------------------------------------------------

void configure_painter(QPainter& painter) {
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
}

Painter::Impl::Impl(QPainter& root, const QRectF& bounds, double scale) : root_(root), scale_(scale), clip_(bounds) {
    configure_painter(root_);
}

Painter::Impl::~Impl() { finish(); }

QPainter& Painter::Impl::qpainter() {
    // Searches from the top of the stack. Plain clips have no painter of their own and are passed
    // over, so with a layer and then a clip open, drawing goes to the layer.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if (it->painter) return *it->painter;
    }
    return root_;
}

void Painter::Impl::push_clip(const QRectF& rect) {
    QPainter& p = qpainter();
    // The entry records clip_ before it is narrowed; close_top restores that value.
    Entry e{Kind::Clip, clip_, {}, {}, {}, 1, {}, false};
    // The save must come before setClipRect, since the matching restore in close_top is what
    // removes this clip from the painter.
    p.save();
    p.setClipRect(rect, Qt::IntersectClip);
    clip_ = clip_.intersected(rect);
    stack_.push_back(std::move(e));
}

void Painter::Impl::push_clip_path(const QPainterPath& path) {
    // Qt's raster engine clips paths without antialiasing, which leaves jagged round corners.
    // Drawing into a layer and masking it with the antialiased shape when it closes keeps them
    // smooth.
    open_layer(1.0f, path);
}

void Painter::Impl::pop_clip() {
    // A pop that does not match its push is a caller bug; ignoring it keeps the stack sane.
    if (stack_.empty() || stack_.back().kind == Kind::Layer) return;
    close_top();
}

void Painter::Impl::push_layer(float opacity) { open_layer(std::clamp(opacity, 0.0f, 1.0f), std::nullopt); }

void Painter::Impl::pop_layer() {
    if (stack_.empty() || stack_.back().kind != Kind::Layer) return;
    close_top();
}

void Painter::Impl::finish() {
    while (!stack_.empty()) close_top();
}

float Painter::Impl::layer_opacity() const {
    float opacity = 1;
    for (const Entry& e : stack_) {
        // Masked layers are opened with opacity 1 and so leave the product unchanged. Two open
        // layers of 0.5 give 0.25.
        if (e.kind != Kind::Clip) opacity *= e.opacity;
    }
    return opacity;
}

void Painter::Impl::open_layer(float opacity, std::optional<QPainterPath> mask) {
    QRectF bounds = clip_;
    if (mask) bounds = bounds.intersected(mask->boundingRect());
    // Device-pixel aligned, so the layer lands on the parent without resampling.
    QRect device = QRectF(bounds.x() * scale_, bounds.y() * scale_, bounds.width() * scale_, bounds.height() * scale_)
                       .toAlignedRect();
    // The aligned rectangle grows outward to whole pixels: at scale 1.5, a span from x 10 to 15
    // covers device pixels 15 to 22.5 and gets 8 pixels, 15 up to 23, with its origin back at 10.
    const bool empty = bounds.isEmpty() || device.isEmpty();
    Entry e{mask ? Kind::MaskedLayer : Kind::Layer, clip_, {}, {}, {}, opacity, {}, empty};
    if (mask) e.mask = *mask;
    // An empty layer still gets a one-pixel image, so that its painter has a device to work on and
    // drawing calls need no special case until the matching pop.
    e.image = std::make_unique<QImage>(empty ? QSize(1, 1) : device.size(), QImage::Format_ARGB32_Premultiplied);
    e.image->setDevicePixelRatio(scale_);
    e.image->fill(Qt::transparent);
    e.origin = QPointF(device.x() / scale_, device.y() / scale_);
    e.painter = std::make_unique<QPainter>(e.image.get());
    configure_painter(*e.painter);
    // Shifts the coordinates so that callers keep using the frame's logical positions while the
    // layer's origin falls on the image's first pixel.
    e.painter->translate(-e.origin);
    // The layer also keeps the exact (possibly fractional) clip of its parent.
    e.painter->setClipRect(empty ? QRectF() : bounds);
    // Fetched before the new entry is pushed, when qpainter() still means the parent. A new
    // QPainter does not inherit the parent's font, so it is copied over.
    QPainter& parent = qpainter();
    e.painter->setFont(parent.font());
    clip_ = empty ? QRectF() : bounds;
    stack_.push_back(std::move(e));
}

void Painter::Impl::close_top() {
    // The entry leaves the stack first, so that qpainter() below returns the painter underneath it
    // and not the layer being closed.
    Entry e = std::move(stack_.back());
    stack_.pop_back();
    clip_ = e.saved_clip;
    if (e.kind == Kind::Clip) {
        qpainter().restore();
        return;
    }
    if (e.kind == Kind::MaskedLayer) {
        // Composition modes act only where a shape covers, so the outside of the mask is what
        // gets erased: the layer's whole area with the mask cut out (even-odd), antialiased.
        QSizeF logical(e.image->width() / scale_, e.image->height() / scale_);
        QPainterPath outside;
        outside.setFillRule(Qt::OddEvenFill);
        // The extra unit on each side moves the rectangle's own antialiased edge off the image,
        // leaving the mask's outline as the only soft edge.
        outside.addRect(QRectF(e.origin, logical).adjusted(-1, -1, 1, 1));
        outside.addPath(e.mask);
        // The clip set when the layer opened would limit the erasing to its bounds, so it is
        // switched off to reach the whole image.
        e.painter->setClipping(false);
        e.painter->setCompositionMode(QPainter::CompositionMode_DestinationOut);
        e.painter->fillPath(outside, Qt::black);
    }
    // Painting on the image has to end before the image is drawn onto the parent.
    e.painter->end();
    if (e.empty || e.opacity <= 0) return;
    QPainter& parent = qpainter();
    parent.save();
    // Multiplied with the parent's current opacity, which setOpacity alone would replace.
    parent.setOpacity(parent.opacity() * e.opacity);
    parent.drawImage(e.origin, *e.image);
    parent.restore();
}

// ---- Painter ------------------------------------------------------------------------------

void Painter::fill_rect(const Rect& rect, Color color) {
    if (rect.empty() || invisible(color)) return;
    impl_.qpainter().fillRect(to_qrect(rect), to_qcolor(color));
}

void Painter::fill_rounded_rect(const Rect& rect, double radius, Color color) {
    if (rect.empty() || invisible(color)) return;
    impl_.qpainter().fillPath(rounded_path(to_qrect(rect), radius), to_qcolor(color));
}

void Painter::stroke_rounded_rect(const Rect& rect, double radius, double width, Color color) {
    if (rect.empty() || invisible(color) || !(width > 0)) return;
    // The stroke lies inside `rect`, so a card and its border cover the same area.
    QRectF r = to_qrect(rect).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    // A stroke wider than the rectangle draws nothing: a width of 4 in a rectangle 3 wide leaves
    // -1.
    if (r.width() < 0 || r.height() < 0) return;
    QPainter& p = impl_.qpainter();
    p.save();
    p.setPen(QPen(to_qcolor(color), width));
    p.setBrush(Qt::NoBrush);
    // The path is the middle of the stroke, so its radius shrinks by half the width: radius 8 with
    // width 2 draws at 7, and the outer edge curves at 8. A negative result is clamped to square
    // corners.
    p.drawPath(rounded_path(r, radius - width / 2));
    p.restore();
}

void Painter::fill_circle(Point center, double radius, Color color) {
    if (!(radius > 0) || invisible(color)) return;
    QPainterPath path;
    path.addEllipse(to_qpoint(center), radius, radius);
    impl_.qpainter().fillPath(path, to_qcolor(color));
}

void Painter::stroke_circle(Point center, double radius, double width, Color color) {
    if (!(radius > 0) || !(width > 0) || invisible(color)) return;
    QPainter& p = impl_.qpainter();
    // Pen and brush are painter state, so the save and restore pair keeps them from leaking into
    // later drawing.
    p.save();
    p.setPen(QPen(to_qcolor(color), width));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(to_qpoint(center), radius, radius);
    p.restore();
}

void Painter::line(Point from, Point to, double width, Color color) {
    if (!(width > 0) || invisible(color)) return;
    QPainter& p = impl_.qpainter();
    p.save();
    // Flat caps end the line exactly at its two points, whereas the round caps in stroke_path
    // reach half the width beyond an open end.
    p.setPen(QPen(to_qcolor(color), width, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(to_qpoint(from), to_qpoint(to));
    p.restore();
}

void Painter::fill_path(const Path& path, Color color) {
    if (invisible(color) || path.elements().empty()) return;
    impl_.qpainter().fillPath(to_qpath(path), to_qcolor(color));
}

void Painter::stroke_path(const Path& path, double width, Color color) {
    if (!(width > 0) || invisible(color) || path.elements().empty()) return;
    QPainter& p = impl_.qpainter();
    p.save();
    p.setPen(QPen(to_qcolor(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(to_qpath(path));
    p.restore();
}

void Painter::fill_linear_gradient(const Rect& rect, Point from, Color from_color, Point to, Color to_color) {
    // Alpha is not tested here, since a gradient may fade from or to a fully transparent colour
    // and still show.
    if (rect.empty()) return;
    QLinearGradient gradient(to_qpoint(from), to_qpoint(to));
    gradient.setColorAt(0, to_qcolor(from_color));
    gradient.setColorAt(1, to_qcolor(to_color));
    impl_.qpainter().fillRect(to_qrect(rect), gradient);
}

void Painter::push_clip(const Rect& rect) { impl_.push_clip(to_qrect(rect)); }

void Painter::push_clip_rounded(const Rect& rect, double radius) {
    QRectF r = to_qrect(rect);
    // Square corners need no mask, so a plain clip avoids the offscreen image. The caller pops
    // either kind with pop_clip.
    if (clamp_radius(r, radius) <= 0) {
        impl_.push_clip(r);
        return;
    }
    impl_.push_clip_path(rounded_path(r, radius));
}

void Painter::pop_clip() { impl_.pop_clip(); }
void Painter::push_layer(float opacity) { impl_.push_layer(opacity); }
void Painter::pop_layer() { impl_.pop_layer(); }

}  // namespace toolkit
