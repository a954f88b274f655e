// The painter, drawn headless on Qt's offscreen platform: fills, rounded corners, clips, layers
// and paths, and pushes and pops that do not pair up.

#include <gtest/gtest.h>

#include "toolkit/painter.hpp"
#include "toolkit/theme.hpp"
#include "toolkit_fixtures.hpp"

namespace {

using namespace toolkit;
using namespace toolkit::test;

// Draws in a lambda passed to render, then probes single pixels of the returned frame. The probes
// sit inside, outside and just beside each expected edge, so moving a shape means working out its
// probes again.
TEST(Painter, RoundedCornersLeaveBackgroundAndStrokesStayInside) {
    Frame frame = render(100, 100, [](FrameContext& f) {
        // The square spans 10 to 70 and its first corner arc is centred on (30, 30). Pixel (12,
        // 12) lies about 25 from that centre, beyond the radius of 20, so it must stay background,
        // while (40, 10) is on the straight part of the top edge.
        f.painter.fill_rounded_rect(Rect::from_size(10, 10, 60, 60), 20, RED);
        // A stroke of width 2 kept inside covers x from 80 to 82. One centred on the edge would
        // spill onto x = 79, which is checked below, and (85, 15) shows that the middle stays
        // hollow.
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
        // One pop brings back the outer clip, not an unclipped state: the strip shows at (20, 45),
        // which the inner clip would have cut at y = 30, but still stops at x = 50.
        f.painter.fill_rect(Rect::from_size(0, 40, 100, 10), BLUE);
        f.painter.pop_clip();
        // This square lies outside both earlier clips, so it appears only if the second pop
        // removed the last one.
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
    // The arc is centred on (40, 40) with radius 30 and crosses this row near x = 17, so the scan
    // from 10 to 40 must meet the edge. A blended pixel differs from both plain colours by more
    // than the tolerance of 10.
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
    // Opacity 0.5 over white averages each channel with 255, so 0 becomes 127 and 255 stays 255.
    // The checks allow 3 for rounding.
    auto half = [](int over) { return (over + 255) / 2; };
    const Rgba blue = rgba_of(BLUE), red = rgba_of(RED);
    const Rgba half_blue{half(blue.r), half(blue.g), half(blue.b), 255};
    const Rgba half_red{half(red.r), half(red.g), half(red.b), 255};
    // This pixel is where the two shapes overlap. Fading each shape separately would let some red
    // through here, so it must match (60, 20), where only blue was drawn.
    EXPECT_TRUE(near(frame.at(40, 20), half_blue, 3)) << frame.at(40, 20);
    EXPECT_TRUE(near(frame.at(60, 20), half_blue, 3)) << frame.at(60, 20);
    EXPECT_TRUE(near(frame.at(20, 20), half_red, 3)) << frame.at(20, 20);
    EXPECT_TRUE(near(frame.at(90, 5), {255, 255, 255, 255})) << frame.at(90, 5);
}

TEST(Painter, UnbalancedPopsAreIgnoredAndOpenEntriesClosedAtFrameEnd) {
    Frame frame = render(40, 40, [](FrameContext& f) {
        // Nothing has been pushed yet, so both pops meet an empty stack and must leave later
        // drawing unaffected.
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
    // Covers two rules at once: the red drawn in the zero-opacity layer must not show, and the
    // open clip must keep the blue out of x below 20.
    EXPECT_TRUE(near(frame.at(10, 20), rgba_of(light_theme().surface_control))) << frame.at(10, 20);
    // Blue at full strength shows that the invisible layer had ended before this fill, and that
    // drawing under a clip left open still reaches the frame.
    EXPECT_TRUE(near(frame.at(30, 20), rgba_of(BLUE))) << frame.at(30, 20);
}

TEST(Painter, PathsFillAndStroke) {
    Frame frame = render(100, 60, [](FrameContext& f) {
        Path triangle;
        // The slanted side runs along y = x, with the filled half below it. Pixel (45, 15) is
        // inside the bounding box but on the empty side, so filling the box would fail.
        triangle.move_to({10, 50}).line_to({50, 50}).line_to({10, 10}).close();
        f.painter.fill_path(triangle, RED);
        Path curve;
        // The cubic's midpoint is (75, 30), which is why that pixel is probed. The curve stays
        // within about 6 of y = 30, leaving (75, 45) clear between it and the line at y = 55.
        curve.move_to({60, 30}).cubic_to({70, 10}, {80, 50}, {90, 30}).quad_to({95, 20}, {98, 30});
        f.painter.stroke_path(curve, 3, BLUE);
        f.painter.line({60, 55}, {95, 55}, 2, BLUE);
    });
    const Rgba background = rgba_of(light_theme().surface_control);
    EXPECT_TRUE(near(frame.at(15, 45), rgba_of(RED))) << frame.at(15, 45);
    EXPECT_TRUE(near(frame.at(45, 15), background)) << frame.at(45, 15);
    // The wide tolerance of 40 leaves room for antialiasing where a thin stroke may not cover the
    // whole pixel, as here at the open end of the curve.
    EXPECT_TRUE(near(frame.at(60, 30), rgba_of(BLUE), 40)) << frame.at(60, 30);
    EXPECT_TRUE(near(frame.at(75, 30), rgba_of(BLUE), 40)) << frame.at(75, 30);
    EXPECT_TRUE(near(frame.at(75, 45), background)) << frame.at(75, 45);
    EXPECT_TRUE(near(frame.at(80, 55), rgba_of(BLUE), 40)) << frame.at(80, 55);
}

}  // namespace
