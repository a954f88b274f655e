// The headless frame harness: a frame on the theme's background, its PNG file, and the scale
// that doubles every logical pixel.

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/theme.hpp"
#include "toolkit_fixtures.hpp"

namespace {

using namespace toolkit;
using namespace toolkit::test;
using gc::test::TempDir;

TEST(FrameHarness, FillsRectOnThemeBackgroundAndWritesPng) {
    TempDir dir;
    UiState state;
    DrawApp app([](FrameContext& f) { f.painter.fill_rect(Rect::from_size(10, 10, 20, 20), RED); });
    FrameHarness harness(state, app, 64, 48, ThemeKind::Dark, 1.0);
    auto png = dir.path() / "frame.png";
    ASSERT_TRUE(harness.render_png(png.string()).has_value());
    EXPECT_EQ(png_size(png), std::make_pair(64, 48));
    Frame frame{harness.pixels(), harness.pixel_width(), harness.pixel_height()};
    // Four bytes per pixel and no row padding: 64 * 48 * 4 = 12288. It is an ASSERT because the
    // lookups below read from this buffer.
    ASSERT_EQ(frame.pixels.size(), 64u * 48u * 4u);
    EXPECT_TRUE(near(frame.at(20, 20), rgba_of(RED))) << frame.at(20, 20);
    EXPECT_TRUE(near(frame.at(5, 5), rgba_of(dark_theme().surface_control))) << frame.at(5, 5);
    // The far edge is exclusive: the rectangle starts at 10 and is 20 wide, so pixel 29 is its
    // last and (30, 30) is already background.
    EXPECT_TRUE(near(frame.at(30, 30), rgba_of(dark_theme().surface_control))) << frame.at(30, 30);

    // The parent directory does not exist, so the write fails. The failure comes back as an error
    // value that names the path.
    auto written = harness.render_png((dir.path() / "missing" / "frame.png").string());
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().find("missing/frame.png"), std::string::npos) << written.error();
}

TEST(FrameHarness, ScaleTwoDoublesEveryLogicalPixel) {
    auto body = [](FrameContext& f) {
        // The logical window stays 30 by 20 in both renders; only the pixel buffer grows with the
        // scale.
        EXPECT_EQ(f.window, (Rect{0, 0, 30, 20}));
        f.painter.fill_rect(Rect::from_size(10, 5, 10, 10), RED);
        f.painter.push_clip(Rect::from_size(0, 0, 15, 20));
        // Drawing inside a layer shows that the scale is applied there once: the blue square ends
        // at pixel 10, where applying it twice would end it at 20.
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
    // Logical 10..20 by 5..15 becomes pixels 20..40 by 10..30, so (20, 10) and (39, 29) are the
    // corners inside, and (19, 10) and (40, 30) lie just outside.
    EXPECT_TRUE(near(two.at(20, 10), rgba_of(RED))) << two.at(20, 10);
    EXPECT_TRUE(near(two.at(39, 29), rgba_of(RED))) << two.at(39, 29);
    EXPECT_TRUE(near(two.at(19, 10), rgba_of(light_theme().surface_control))) << two.at(19, 10);
    EXPECT_TRUE(near(two.at(40, 30), rgba_of(light_theme().surface_control))) << two.at(40, 30);
    EXPECT_TRUE(near(two.at(9, 9), rgba_of(BLUE))) << two.at(9, 9);
    EXPECT_TRUE(near(two.at(10, 10), rgba_of(light_theme().surface_control))) << two.at(10, 10);
}

}  // namespace
