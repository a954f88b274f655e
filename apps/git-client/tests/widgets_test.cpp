// The widgets' drawing and pure logic: buttons in every tone, flap easing, colour lifts and the
// categorical palette, avatars and their initials, surfaces.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>

#include "toolkit/frame_harness.hpp"
#include "toolkit/theme.hpp"
#include "toolkit/widgets.hpp"
#include "toolkit_fixtures.hpp"

namespace {

using namespace toolkit;
using namespace toolkit::test;

// Each look is drawn three times across a row, as normal, hovered and disabled, and the checks
// then read pixels back from that one frame. They compare the states with each other and with
// theme colours, so a change of palette needs no new numbers here.
TEST(Widgets, ButtonsDrawTheirToneEmphasisAndState) {
    // One row per tone and emphasis, in both themes; each button's fill is sampled at its left
    // edge (away from the label) and its label must leave ink in the middle.
    struct Look {
        ButtonTone tone;
        ButtonEmphasis emphasis;
        const char* label;
    };
    const Look looks[] = {{ButtonTone::Neutral, ButtonEmphasis::Quiet, "Cancel"},
                          {ButtonTone::Neutral, ButtonEmphasis::Strong, "Neutral"},
                          {ButtonTone::Accent, ButtonEmphasis::Quiet, "Branch"},
                          {ButtonTone::Accent, ButtonEmphasis::Strong, "Open"},
                          {ButtonTone::Danger, ButtonEmphasis::Strong, "Discard file?"},
                          {ButtonTone::Danger, ButtonEmphasis::Quiet, "Discard file"}};
    for (ThemeKind kind : {ThemeKind::Light, ThemeKind::Dark}) {
        const Theme theme = theme_for(kind);
        // Painting and sampling share this helper, so the two cannot drift apart. Row 2, column 1
        // starts at x 166, y 104. The last row ends at y 268, inside the frame height of 16 + 6 *
        // 44 = 280; a seventh look needs that 6 raised, because Frame::at does not check its
        // bounds.
        auto row_rect = [](size_t i, int column) { return Rect::from_size(16 + column * 150, 16 + i * 44, 130, 32); };
        // The scale of 1.0 makes layout units equal pixels, which lets the rectangles' coordinates
        // index the frame directly below.
        Frame frame = render(480, 16 + 6 * 44, [&](FrameContext& f) {
            for (size_t i = 0; i < std::size(looks); ++i) {
                for (int column = 0; column < 3; ++column) {
                    Button::paint(f.painter, f.text, f.theme, row_rect(i, column), looks[i].label, 13, 8, looks[i].tone,
                                  looks[i].emphasis, {.hovered = column == 1, .disabled = column == 2});
                }
            }
        }, 1.0, kind);
        // With the variable set, the same buttons are also written as a PNG at twice the scale,
        // for looking at; no expectation reads that image.
        if (const char* dir = std::getenv("TOOLKIT_TEST_GALLERY")) {
            UiState state;
            DrawApp app([&](FrameContext& f) {
                for (size_t i = 0; i < std::size(looks); ++i) {
                    for (int column = 0; column < 3; ++column) {
                        Button::paint(f.painter, f.text, f.theme, row_rect(i, column), looks[i].label, 13, 8,
                                      looks[i].tone, looks[i].emphasis,
                                      {.hovered = column == 1, .disabled = column == 2});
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
            // For the first row this is pixel (20, 32): 4 in from the left edge, at mid-height,
            // and short of the label scan, which starts 12 in.
            Rgba fill = frame.at(static_cast<int>(normal.x0) + 4, static_cast<int>(normal.center().y));
            Rgba fill_hovered = frame.at(static_cast<int>(hovered.x0) + 4, static_cast<int>(hovered.center().y));
            Rgba fill_disabled = frame.at(static_cast<int>(disabled.x0) + 4, static_cast<int>(disabled.center().y));
            // With a tolerance of 1, hovering counts as visible once some channel moves by at
            // least 2.
            EXPECT_FALSE(near(fill, fill_hovered, 1)) << row << ": hover changes nothing";
            auto distance = [](Rgba a, Rgba b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); };
            // The distances are whole numbers, so the + 1 lets a disabled fill be as far from the
            // background as the normal one, but no farther. A fill equal to the background passes
            // with 0 < 1.
            EXPECT_LT(distance(fill_disabled, background), distance(fill, background) + 1) << row;
            const bool strong = looks[i].emphasis == ButtonEmphasis::Strong;
            if (looks[i].tone == ButtonTone::Accent && strong) {
                EXPECT_TRUE(near(fill, rgba_of(theme.accent), 3)) << row << " " << fill;
            }
            if (strong && looks[i].tone != ButtonTone::Neutral) {
                // White labels on strong fills: check the fill against white.
                Color fill_color = Color::rgb((fill.r << 16) | (fill.g << 8) | fill.b);
                EXPECT_GE(wcag_contrast(fill_color, Color::rgb(0xFFFFFF)), 4.5) << row;
            }
            bool inked = false;
            // For the first column this scans x 28 to 133 and stops at the first pixel that
            // differs from the fill by more than 30 in a channel, so slight shading does not pass
            // for a label.
            for (int x = static_cast<int>(normal.x0) + 12; x < static_cast<int>(normal.x1) - 12 && !inked; ++x) {
                inked = !near(frame.at(x, static_cast<int>(normal.center().y)), fill, 30);
            }
            EXPECT_TRUE(inked) << row << ": no label";
        }
    }
}

// Both curves must hit 0 and 1 exactly, clamp progress outside that range and never step
// backwards.
TEST(Widgets, FlapFractionsAreEasedWithinTheUnitInterval) {
    for (double p : {0.0, 1.0}) {
        FlapState flap{p};
        EXPECT_EQ(flap.reveal(), p);
        EXPECT_EQ(flap.slide(), p);
    }
    EXPECT_EQ(FlapState{-0.5}.reveal(), 0.0);
    EXPECT_EQ(FlapState{1.5}.slide(), 1.0);
    // NaN needs its own check because it fails every ordering comparison, so a plain clamp can
    // hand it back unchanged.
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
    // The reveal does the opposite of the slide and lags behind linear progress at the start.
    EXPECT_LT(FlapState{0.1}.reveal(), 0.1);
}

TEST(Widgets, LiftMovesTowardsTheBackgroundSurface) {
    for (ThemeKind kind : {ThemeKind::Light, ThemeKind::Dark}) {
        Theme theme = theme_for(kind);
        EXPECT_EQ(Colors::lift(theme, theme.accent, 0.0), theme.accent);
        EXPECT_EQ(Colors::lift(theme, theme.accent, 1.0), theme.surface_control);
        // A half-transparent starting colour must also land on the surface colour.
        EXPECT_EQ(Colors::lift(theme, theme.danger.with_alpha(0.5f), 1.0), theme.surface_control);
        Color mid = Colors::lift(theme, theme.accent, 0.5);
        EXPECT_NEAR(mid.r, (theme.accent.r + theme.surface_control.r) / 2, 1e-6);
        // Without clamping, an amount of 2.0 would carry the colour past the surface.
        EXPECT_EQ(Colors::lift(theme, theme.accent, 2.0), theme.surface_control);
    }
    // White on black gives (1 + 0.05) / (0 + 0.05) = 21, the largest ratio there is.
    EXPECT_NEAR(Colors::contrast_ratio(Color::rgb(0xFFFFFF), Color::rgb(0x000000)), 21.0, 1e-9);
    EXPECT_NEAR(Colors::contrast_ratio(Color::rgb(0x777777), Color::rgb(0xFFFFFF)), 4.48, 0.01);
}

TEST(Widgets, CategoricalPaletteHasDistinctReadableHuesAndCycles) {
    for (ThemeKind kind : {ThemeKind::Light, ThemeKind::Dark}) {
        Theme theme = theme_for(kind);
        std::set<std::tuple<float, float, float>> distinct;
        // Zero means no repeat of entry 0 has been seen yet. With a palette of 8, index 8 sets the
        // period and the set holds entries 0 to 7. A palette of 32 or more colours would leave it
        // at zero and fail the assertion below.
        size_t period = 0;
        for (size_t i = 0; i < 32; ++i) {
            Color c = Colors::categorical(theme, i);
            if (i > 0 && period == 0 && c == Colors::categorical(theme, 0)) period = i;
            if (period == 0) distinct.insert({c.r, c.g, c.b});
            EXPECT_GE(wcag_contrast(c, theme.surface_panel), 3.0) << i;
        }
        EXPECT_GE(distinct.size(), 8u);
        ASSERT_GT(period, 0u);
        // Matching entry 0 alone could be a chance duplicate, so a later entry is compared too:
        // with a period of 8, index 11 must equal index 3.
        EXPECT_EQ(Colors::categorical(theme, period + 3), Colors::categorical(theme, 3));
    }
}

// The cases pin down that a hyphen does not split a word, a single word gives one letter, and a
// name without letters gives a question mark.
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
    // The circle has its centre at (30, 30) and a radius of 20. This corner pixel lies about 26
    // away, so it shows the backdrop, while (14, 30) lies 16 away, inside the disc and left of the
    // text scan.
    EXPECT_TRUE(near(frame.at(11, 11), background)) << frame.at(11, 11);  // outside the circle
    EXPECT_TRUE(near(frame.at(14, 30), rgba_of(BLUE))) << frame.at(14, 30);
    int white = 0;
    // The tolerance of 40 admits antialiased strokes that are not quite white; at least three such
    // pixels must turn up on the middle row.
    for (int x = 18; x < 42; ++x) white += near(frame.at(x, 30), {255, 255, 255, 255}, 40) ? 1 : 0;
    EXPECT_GT(white, 2);
}

// The two surfaces stand 10 pixels apart in one frame. The card is sampled at its centre and left
// border, the panel on its last row, 19, and then below it.
TEST(Widgets, SurfacesDrawBorderAndEdgeShadow) {
    Theme theme = light_theme();
    Frame frame = render(100, 60, [](FrameContext& f) {
        surface::card(f.painter, f.theme, Rect::from_size(10, 10, 40, 20), 0);
        surface::edge_on(f.painter, f.theme, Rect::from_size(60, 0, 40, 20), surface::Edge::Bottom);
    });
    EXPECT_TRUE(near(frame.at(30, 20), rgba_of(theme.surface_panel))) << frame.at(30, 20);
    EXPECT_TRUE(near(frame.at(10, 20), rgba_of(theme.border))) << frame.at(10, 20);
    EXPECT_TRUE(near(frame.at(80, 19), rgba_of(theme.border))) << frame.at(80, 19);
    // Row 20 is the first below the panel; by row 30 the shadow must have faded back to the
    // backdrop.
    Rgba below = frame.at(80, 20), further = frame.at(80, 30);
    EXPECT_LT(below.r, further.r) << below;  // the shadow darkens just below the edge
    EXPECT_TRUE(near(further, rgba_of(theme.surface_control))) << further;
}

}  // namespace
