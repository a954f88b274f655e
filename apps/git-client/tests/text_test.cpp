// The toolkit's text renderer, drawn headless on Qt's offscreen platform: measurement, eliding,
// caret stops at grapheme boundaries, invalid UTF-8, and where drawn text lands.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/painter.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"
#include "toolkit_fixtures.hpp"

namespace {

using namespace toolkit;
using namespace toolkit::test;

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

// Names, subjects and diff lines come in every script; a character no font covers would be drawn
// as an empty box. Each line is checked in the interface face and in the code face.
TEST(TextRenderer, EveryScriptAndEmojiHasGlyphs) {
    TextRenderer text;
    const char* lines[] = {
        "修复渲染管线中的内存泄漏",               // Simplified Chinese
        "修復設定檔讀取錯誤",                     // Traditional Chinese
        "日本語のコミットメッセージ、カタカナ",   // Japanese: kanji, hiragana, katakana
        "한국어 커밋 메시지를 고칩니다",          // Korean
        "Release 🎉 ship it 🚀 ✨",              // emoji, plane 1 and BMP
        "👍🏽 🇯🇵 1️⃣ 👩‍💻 👨‍👩‍👧",         // modifier, flag, keycap, joined sequences
        "Ünïcödé — “quotes” … ← → ✓ ✕",          // interface punctuation and arrows
    };
    const TextStyle styles[] = {{0, false, false}, {2, false, false}, {0, true, false}, {0, false, true}};
    for (const char* line : lines) {
        for (TextStyle style : styles) {
            EXPECT_EQ(text.missing_glyphs(line, 13, style), 0u)
                << line << " (weight " << style.weight << (style.monospace ? ", code" : "") << ")";
        }
    }
    // The check itself sees a box: a private-use character no installed font defines.
    EXPECT_GT(text.missing_glyphs("a\xF3\xBF\xBF\xBD", 13, {}), 0u);
}

// A skin-tone modifier joins its emoji into one picture, in code too, rather than two.
TEST(TextRenderer, EmojiSequencesDrawAsOnePicture) {
    TextRenderer text;
    for (TextStyle style : {TextStyle{0, false, false}, TextStyle{0, true, false}}) {
        double thumb = text.measure_styled("👍", 13, style).width;
        double toned = text.measure_styled("👍🏽", 13, style).width;
        EXPECT_GT(thumb, 0);
        EXPECT_NEAR(toned, thumb, thumb * 0.25) << (style.monospace ? "code" : "interface");
    }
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

}  // namespace
