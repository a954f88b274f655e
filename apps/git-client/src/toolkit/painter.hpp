#pragma once
// Immediate-mode 2-D drawing in logical pixels: fills, strokes, paths, clips and layers.
// A Painter is handed to the application for one frame and is valid only during that frame.

#include <memory>
#include <string>
#include <vector>

#include "toolkit/geometry.hpp"

namespace toolkit {

// A vector path in logical pixels.
class Path {
public:
    Path& move_to(Point p);
    Path& line_to(Point p);
    Path& quad_to(Point control, Point end);
    Path& cubic_to(Point c1, Point c2, Point end);
    Path& close();

    enum class Verb : uint8_t { Move, Line, Quad, Cubic, Close };
    struct Element {
        Verb verb;
        Point points[3];
    };
    const std::vector<Element>& elements() const { return elements_; }

private:
    std::vector<Element> elements_;
};

// A line of text as one frame drew it: kept only when a harness asks, so that checks such as
// contrast and glyph coverage can be made on what the screens really paint.
struct DrawnText {
    std::string text;
    Rect box;         // the line box, in logical pixels
    Rect visible;     // the part of the box inside every open clip
    Color color;      // the colour asked for, with the open layers' opacity folded into alpha
    double size = 0;
    int weight = 0;
    bool monospace = false;
};

class Painter {
public:
    struct Impl;  // the backend; defined inside the toolkit only
    explicit Painter(Impl& impl) : impl_(impl) {}

    void fill_rect(const Rect& rect, Color color);
    void fill_rounded_rect(const Rect& rect, double radius, Color color);
    // The stroke lies inside `rect`, so a fill and its border cover the same area.
    void stroke_rounded_rect(const Rect& rect, double radius, double width, Color color);
    void fill_circle(Point center, double radius, Color color);
    void stroke_circle(Point center, double radius, double width, Color color);
    void line(Point from, Point to, double width, Color color);
    void fill_path(const Path& path, Color color);
    void stroke_path(const Path& path, double width, Color color);
    // Fills `rect` with a linear gradient running from `from` (colour `from_color`) to `to`;
    // beyond either end the end colour continues.
    void fill_linear_gradient(const Rect& rect, Point from, Color from_color, Point to, Color to_color);

    // Clips and layers nest; every push is matched by a pop in the same frame (a pop of the wrong
    // kind is ignored, and whatever is still open when the frame ends is closed then). A rounded
    // clip and a layer each draw into an offscreen image as large as the current clip, so push a
    // rectangular clip first to keep that image small.
    void push_clip(const Rect& rect);
    void push_clip_rounded(const Rect& rect, double radius);
    void pop_clip();
    // Everything drawn until the matching pop is composited with `opacity`.
    void push_layer(float opacity);
    void pop_layer();

    Impl& impl() { return impl_; }

private:
    Impl& impl_;
};

}  // namespace toolkit
