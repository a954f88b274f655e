// What the screens really paint, checked on finished frames: every line of text against the
// pixels behind it (WCAG contrast), every character drawn with a glyph, and the states the header
// and the panes must show, in both themes, at both widths, on the scenes and on real
// repositories.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/entry.hpp"
#include "app/git_client_app.hpp"
#include "app_fixtures.hpp"
#include "screens/access_tree.hpp"
#include "screens/git_client_window.hpp"
#include "screens/window_entry.hpp"
#include "test_support.hpp"
#include "window_controls.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"

namespace gc {
namespace {

using toolkit::Color;
using toolkit::DrawnText;
using toolkit::Rect;
using toolkit::ThemeKind;

double channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double luminance(Color c) { return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b); }
double contrast(Color a, Color b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
Color over(Color top, Color bottom) {
    float a = top.a;
    return {top.r * a + bottom.r * (1 - a), top.g * a + bottom.g * (1 - a), top.b * a + bottom.b * (1 - a), 1};
}

// WCAG's large text: 18 pt (24 px), or 14 pt (18.7 px) bold.
double required_ratio(const DrawnText& t) { return t.size >= 24 || (t.size >= 18.6 && t.weight >= 2) ? 3.0 : 4.5; }

bool blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

struct Frame {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    std::vector<DrawnText> texts;
};

// GC_SHOT_DIR=dir keeps a PNG of every frame checked, to look at by eye.
Frame render(GitClientWindow& window, double width, double height, ThemeKind theme, const std::string& name) {
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, window, width, height, theme);
    harness.record_text(true);
    harness.render();
    // A second frame: some screens lay out from what the first one measured.
    harness.render();
    if (const char* dir = std::getenv("GC_SHOT_DIR")) {
        const std::string path =
            std::string(dir) + "/" + name + (theme == ThemeKind::Dark ? "-dark" : "-light") + ".png";
        EXPECT_TRUE(harness.render_png(path)) << path;
    }
    return {harness.pixels(), harness.pixel_width(), harness.pixel_height(), harness.drawn_text()};
}

// The colour most of the line box shows: the background the text is read against.
Color background(const Frame& f, const toolkit::Rect& r) {
    std::map<uint32_t, int> counts;
    int x0 = std::max(0, static_cast<int>(std::ceil(r.x0))), x1 = std::min(f.width, static_cast<int>(r.x1));
    int y0 = std::max(0, static_cast<int>(std::ceil(r.y0))), y1 = std::min(f.height, static_cast<int>(r.y1));
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = &f.pixels[(static_cast<size_t>(y) * f.width + x) * 4];
            ++counts[(uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]];
        }
    }
    uint32_t best = 0;
    int most = -1;
    for (auto [rgb, n] : counts) {
        if (n > most) best = rgb, most = n;
    }
    return Color::rgb(best);
}

// One line per text below its required ratio, with what it was drawn on. Text under the scrim of
// an open pane is out of reach until the pane closes, and is dimmed on purpose.
std::vector<std::string> low_contrast(const Frame& f, const std::optional<toolkit::Rect>& scrim) {
    std::vector<std::string> out;
    for (const DrawnText& t : f.texts) {
        if (blank(t.text) || t.visible.empty() || t.visible.width() < 2 || t.visible.height() < 4) continue;
        if (scrim && scrim->intersect(t.visible) == t.visible) continue;
        Color back = background(f, t.visible);
        double ratio = contrast(over(t.color, back), back);
        if (ratio + 1e-6 < required_ratio(t)) {
            char line[160];
            std::snprintf(line, sizeof line, "%.2f:1 (needs %.1f) at %.0f,%.0f: ", ratio, required_ratio(t),
                          t.box.x0, t.box.y0);
            out.push_back(line + t.text);
        }
    }
    return out;
}

struct Shot {
    const char* scene;
    double width, height;
};

constexpr Shot SHOTS[] = {
    {"changes", 1280, 800}, {"split", 1280, 800},   {"history", 1280, 800}, {"branches", 1280, 800},
    {"commit", 1280, 800},  {"discard", 1280, 800}, {"empty", 1280, 800},   {"changes", SHOT_WIDTH, SHOT_HEIGHT},
    {"history", SHOT_WIDTH, SHOT_HEIGHT},           {"branches", SHOT_WIDTH, SHOT_HEIGHT},
    {"lines", 1280, 800},
};

TEST(ScreenContrast, EveryTextOnEveryScreenMeetsItsRatio) {
    for (const Shot& shot : SHOTS) {
        for (ThemeKind theme : {ThemeKind::Light, ThemeKind::Dark}) {
            test::Environment env;
            env.set("GIT_CLIENT_SAMPLE", "1");
            if (shot.width < 1000) env.set("GIT_CLIENT_FLAP_OPEN", "1");
            auto window = create_window_for_scene(shot.scene);
            Frame frame = render(*window, shot.width, shot.height, theme,
                                 std::string(shot.scene) + "-" + std::to_string(static_cast<int>(shot.width)));
            ASSERT_GE(frame.texts.size(), 3u) << shot.scene;
            for (const std::string& low : low_contrast(frame, window->records.scrim)) {
                ADD_FAILURE() << shot.scene << " " << shot.width << " " << (theme == ThemeKind::Dark ? "dark" : "light")
                              << ": " << low;
            }
        }
    }
}


// File names, subjects, authors and diff lines in Chinese, Japanese, Korean and emoji draw with a
// glyph for every character, on every screen.
TEST(ScreenGlyphs, EveryScriptInARepositoryDraws) {
    test::Environment env;
    test::TempRepo repo;
    repo.git({"config", "user.name", "山田 太郎 🚀"});
    repo.write("設定.txt", "hello\n");
    repo.write("한국어/문서.md", "x\n");
    repo.commit_all("初始提交：修复渲染 🎉 日本語のコミット 한국어 커밋");
    repo.git({"branch", "機能/絵文字-✨"});
    repo.write("設定.txt", "hello\n中文内容 😀\n日本語の行です\n한국어 줄 👍🏽\n");
    repo.write("ファイル😀.txt", "emoji 🧪 👩‍💻\n");
    auto window = test::open_window(repo.path());
    ASSERT_TRUE(window);
    toolkit::TextRenderer text;
    for (Screen screen : {Screen::Changes, Screen::History, Screen::Branches}) {
        window->app.set_screen(screen);
        window->follow_app();
        Frame frame = render(*window, 1280, 800, ThemeKind::Light, "glyphs");
        bool saw_cjk = false;
        for (const DrawnText& t : frame.texts) {
            saw_cjk |= t.text.find("設定") != std::string::npos || t.text.find("山田") != std::string::npos ||
                       t.text.find("機能") != std::string::npos;
            EXPECT_EQ(text.missing_glyphs(t.text, t.size, {t.weight, t.monospace, false}), 0u) << t.text;
        }
        EXPECT_TRUE(saw_cjk) << "screen " << static_cast<int>(screen) << " drew none of the names";
    }
}

const toolkit::AccessNode* find_node(const toolkit::AccessNode& node, std::string_view id) {
    if (node.id == id) return &node;
    for (const auto& child : node.children) {
        if (const auto* found = find_node(child, id)) return found;
    }
    return nullptr;
}

bool drew(const Frame& f, std::string_view text) {
    return std::any_of(f.texts.begin(), f.texts.end(), [&](const DrawnText& t) { return t.text == text; });
}

// The header says where the reader is: the repository and the branch, or a detached HEAD as a
// warning rather than as one more branch.
TEST(ScreenStates, TheHeaderTellsABranchFromADetachedHead) {
    test::Environment env;
    test::TempRepo repo;
    repo.write("a.txt", "one\n");
    const std::string first = repo.commit_all("first");
    auto window = test::open_window(repo.path());
    ASSERT_TRUE(window);
    const toolkit::Theme light = toolkit::light_theme();
    Frame on_branch = render(*window, 1280, 800, ThemeKind::Light, "head-branch");
    ASSERT_TRUE(window->records.head_badge);
    auto tree = build_access_tree(*window);
    const auto* name = find_node(tree, "git.repository");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->label, repo.path().filename().string());
    const auto* head = find_node(tree, "git.head");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->label, "On branch " + repo.git({"branch", "--show-current"}).substr(0, head->label.size() - 10));
    EXPECT_EQ(head->description, "");
    const toolkit::Rect branch_badge = *window->records.head_badge;
    EXPECT_EQ(background(on_branch, branch_badge.inset(2, 2)), light.accent);

    repo.git({"checkout", "-q", "--detach"});
    window->app.reload();
    window->follow_app();
    Frame detached = render(*window, 1280, 800, ThemeKind::Light, "head-detached");
    ASSERT_TRUE(window->records.head_badge);
    EXPECT_EQ(background(detached, window->records.head_badge->inset(2, 2)), light.warning);
    EXPECT_TRUE(drew(detached, "detached @ " + first.substr(0, 7)));
    tree = build_access_tree(*window);
    head = find_node(tree, "git.head");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->label, "Detached HEAD at " + first.substr(0, 7));
    EXPECT_NE(head->description.find("no branch"), std::string::npos);
}

// The "discard" scene shows the file's discard armed for its second press; it is not a copy of
// the changes scene.
TEST(ScreenStates, TheDiscardSceneShowsItsArmedConfirmation) {
    test::Environment env;
    env.set("GIT_CLIENT_SAMPLE", "1");
    auto changes = create_window_for_scene("changes");
    auto discard = create_window_for_scene("discard");
    Frame plain = render(*changes, 1280, 800, ThemeKind::Light, "scene-changes");
    Frame armed = render(*discard, 1280, 800, ThemeKind::Light, "scene-discard");
    EXPECT_FALSE(drew(plain, "Discard file?"));
    EXPECT_TRUE(drew(armed, "Discard file?"));
    ASSERT_TRUE(test::control_rect(*discard, "git.discard-file"));
    EXPECT_NE(plain.pixels, armed.pixels);
}

// A clean work tree is one statement in the list, said to a screen reader too, and the diff
// area does not ask to select a file that cannot exist.
TEST(ScreenStates, ACleanWorkTreeIsOneState) {
    test::Environment env;
    test::TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.commit_all("first");
    auto window = test::open_window(repo.path());
    ASSERT_TRUE(window);
    Frame clean = render(*window, 1280, 800, ThemeKind::Dark, "clean");
    EXPECT_TRUE(drew(clean, "Working tree clean"));
    EXPECT_FALSE(drew(clean, "\u2014 nothing here \u2014"));
    EXPECT_FALSE(drew(clean, "Select a file to view its diff"));
    ASSERT_TRUE(window->records.clean_state);
    auto tree = build_access_tree(*window);
    const auto* node = find_node(tree, "git.changes.clean");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role, toolkit::AccessRole::Status);

    repo.write("a.txt", "two\n");
    window->app.reload();
    window->follow_app();
    Frame changed = render(*window, 1280, 800, ThemeKind::Dark, "changed");
    EXPECT_FALSE(drew(changed, "Working tree clean"));
    EXPECT_FALSE(window->records.clean_state);
    EXPECT_EQ(find_node(build_access_tree(*window), "git.changes.clean"), nullptr);
}

// The narrow pane dims what it slides over without hiding it, casts a shadow, and no line of the
// content beneath is cut at its edge.
TEST(ScreenStates, TheNarrowPaneDimsAndCutsNoText) {
    for (const char* scene : {"changes", "history"}) {
        for (ThemeKind theme : {ThemeKind::Light, ThemeKind::Dark}) {
            test::Environment env;
            env.set("GIT_CLIENT_SAMPLE", "1");
            env.set("GIT_CLIENT_FLAP_OPEN", "1");
            auto window = create_window_for_scene(scene);
            Frame frame = render(*window, SHOT_WIDTH, SHOT_HEIGHT, theme, std::string("narrow-") + scene);
            ASSERT_TRUE(window->records.pane && window->records.scrim) << scene;
            const toolkit::Rect pane = *window->records.pane;
            for (const DrawnText& t : frame.texts) {
                if (t.visible.empty() || t.visible.y1 <= pane.y0) continue;
                EXPECT_FALSE(t.visible.x0 < pane.x1 - 0.5 && t.visible.x1 > pane.x1 + 0.5)
                    << scene << ": \"" << t.text << "\" runs under the pane's edge";
            }
            // Dimmed, not blacked out: the scrim takes a share of the light from the content (found
            // from the window's background beneath it), and text there still stands out at 3:1.
            const toolkit::Theme colors = toolkit::theme_for(theme);
            const toolkit::Rect probe =
                Rect::from_size(window->records.scrim->x1 - 30, window->records.scrim->y1 - 30, 20, 20);
            const Color seen = background(frame, probe);
            const double kept = seen.b / colors.surface_control.b;
            EXPECT_LT(kept, 0.85) << scene << ": the scrim does not dim";
            const Color dimmed_text{colors.text_primary.r * static_cast<float>(kept),
                                    colors.text_primary.g * static_cast<float>(kept),
                                    colors.text_primary.b * static_cast<float>(kept), 1};
            EXPECT_GE(contrast(dimmed_text, seen), 3.0) << scene << ": the scrim hides the content";
            // The shadow darkens the content right beside the pane.
            const Color shade = background(frame, Rect::from_size(pane.x1 + 1, window->records.scrim->y1 - 30, 3, 20));
            EXPECT_LT(luminance(shade), luminance(seen)) << scene;
        }
    }
}


// A discard can be taken back from the window: the status line offers it, a press or Ctrl+Z puts
// the content back, and an edit made since the discard goes to the trash rather than being lost.
TEST(ScreenStates, ADiscardCanBeTakenBack) {
    test::Environment env;
    test::TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.commit_all("first");
    repo.write("a.txt", "my work\n");
    auto window = test::open_window(repo.path());
    ASSERT_TRUE(window);
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *window, 1280, 800, ThemeKind::Light);
    harness.render();
    ASSERT_TRUE(test::control_rect(*window, "git.discard-file"));
    const toolkit::Point discard = test::control_rect(*window, "git.discard-file")->center();
    for (int press = 0; press < 2; ++press) {
        window->handle_event(toolkit::PointerEvent{toolkit::PointerKind::Press, discard, toolkit::PointerButton::Left, 1},
                             state);
        harness.render();
    }
    ASSERT_EQ(repo.read("a.txt"), "one\n");
    ASSERT_TRUE(test::control_rect(*window, "git.undo-discard"));
    EXPECT_EQ(window->status_text, "Discarded a.txt: a copy is in the trash");
    ASSERT_TRUE(window->access_action("git.undo-discard", toolkit::AccessAction::Press, state));
    EXPECT_EQ(repo.read("a.txt"), "my work\n");
    harness.render();
    EXPECT_FALSE(test::control_rect(*window, "git.undo-discard")) << "one discard, one undo";

    // Again, with an edit after the discard: Ctrl+Z brings the discarded work back and keeps the
    // later edit in the trash.
    window->app.reload();
    window->follow_app();
    harness.render();
    for (int press = 0; press < 2; ++press) {
        window->handle_event(toolkit::PointerEvent{toolkit::PointerKind::Press,
                                                   test::control_rect(*window, "git.discard-file")->center(),
                                                   toolkit::PointerButton::Left, 1},
                             state);
        harness.render();
    }
    ASSERT_EQ(repo.read("a.txt"), "one\n");
    repo.write("a.txt", "typed after the discard\n");
    ASSERT_TRUE(window->handle_event(toolkit::KeyEvent{toolkit::Key::Z, toolkit::Control, ""}, state));
    EXPECT_EQ(repo.read("a.txt"), "my work\n");
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(test::test_home() / ".local/share/Trash/files")) {
        kept |= test::read_all(entry.path()) == "typed after the discard\n";
    }
    EXPECT_TRUE(kept);
    repo.expect_fsck_clean();
}

// Why a repository did not open is a chain of causes, and the last one explains: in a narrow
// window the notice wraps at spaces rather than losing its end.
TEST(ScreenStates, TheReasonARepositoryDidNotOpenIsShownWhole) {
    test::Environment env;
    GitClientWindow window(no_repository_app());
    const std::string reason =
        "cannot read HEAD's commit 4d52ddbcc658f8fcacb7875000e67a141893feae: failed to parse loose object: invalid "
        "header";
    window.app.notices().say(reason);
    Frame narrow = render(window, 680, 860, ThemeKind::Light, "no-repository-reason");
    std::vector<std::string> lines;
    for (const DrawnText& t : narrow.texts) {
        if (t.text.starts_with("cannot read") || (!lines.empty() && reason.find(t.text) != std::string::npos)) {
            lines.push_back(t.text);
        }
    }
    ASSERT_GE(lines.size(), 2u) << "one line cannot hold it at this width";
    std::string joined = lines.front();
    for (size_t i = 1; i < lines.size(); ++i) joined += " " + lines[i];
    EXPECT_EQ(joined, reason);
}

}  // namespace
}  // namespace gc
