// Every control the window draws can be reached: each declared control has an accessibility
// node with a name that a press at its centre acts through, and each node a screen reader can
// press or focus is a control drawn inside the window. Walked over every scene and over a real
// repository, on every screen, narrow and wide.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "app_fixtures.hpp"
#include "screens/access_tree.hpp"
#include "screens/git_client_window.hpp"
#include "screens/palette.hpp"
#include "screens/window_entry.hpp"
#include "test_support.hpp"
#include "toolkit/access_actions.hpp"
#include "toolkit/frame_harness.hpp"
#include "window_controls.hpp"

namespace gc {
namespace {

using toolkit::AccessNode;
using toolkit::AccessRole;

// The roles the desktop's accessibility bridge offers to press or focus.
bool actionable(AccessRole role) {
    switch (role) {
        case AccessRole::Button:
        case AccessRole::Toggle:
        case AccessRole::Tab:
        case AccessRole::ListItem:
        case AccessRole::Control:
        case AccessRole::TextInput: return true;
        default: return false;
    }
}

void walk(const AccessNode& node, const std::function<void(const AccessNode&)>& visit) {
    visit(node);
    for (const AccessNode& child : node.children) walk(child, visit);
}

// A press at `at` through the window's own event handling: which control's action ran. Every
// action is swapped for a recorder first, so nothing the press would do happens.
std::string pressed_control(GitClientWindow& window, toolkit::Point at, toolkit::UiState& state) {
    ControlSet recording;
    std::string pressed;
    for (const Control& control : window.records.controls.all()) {
        recording.declare(control.group, control.node, [&pressed, id = control.node.id](const ControlPress&) { pressed = id; });
    }
    const ControlSet drawn = std::exchange(window.records.controls, recording);
    const PendingConfirmation armed = window.app.pending_confirmation();
    const FocusedInput focused = window.focused_input;
    const std::optional<bool> pane_open = window.pane_open;
    window.handle_event(toolkit::PointerEvent{toolkit::PointerKind::Press, at, toolkit::PointerButton::Left, 1,
                                              toolkit::NoModifier},
                        state);
    window.records.controls = drawn;
    window.app.notices().arm(armed);
    window.set_focus(focused);
    window.pane_open = pane_open;
    return pressed;
}

// Checks one drawn frame both ways; `where` names it in failures.
void check_frame(GitClientWindow& window, toolkit::UiState& state, const std::string& where) {
    const AccessNode root = build_access_tree(window);
    const toolkit::Rect& bounds = window.records.window;
    const auto& controls = window.records.controls.all();
    ASSERT_FALSE(controls.empty()) << where;

    for (const Control& control : controls) {
        const std::string& id = control.node.id;
        EXPECT_FALSE(id.empty()) << where;
        EXPECT_FALSE(control.node.label.empty()) << where << ": " << id << " has no name";
        EXPECT_TRUE(static_cast<bool>(control.press)) << where << ": " << id << " does nothing";
        const AccessNode* node = toolkit::find_access_node(root, id);
        if (node == nullptr) {
            ADD_FAILURE() << where << ": " << id << " is drawn but has no accessibility node";
            continue;
        }
        EXPECT_EQ(node->rect, control.node.rect) << where << ": " << id;
        EXPECT_EQ(node->role, control.node.role) << where << ": " << id;
        EXPECT_TRUE(actionable(node->role)) << where << ": " << id << " offers no action to a screen reader";
    }

    size_t reached = 0;
    walk(root, [&](const AccessNode& node) {
        if (!actionable(node.role)) return;
        const Control* control = window.records.controls.find(node.id);
        if (control == nullptr) {
            ADD_FAILURE() << where << ": " << node.id << " offers an action but no control was drawn for it";
            return;
        }
        const toolkit::Point centre = node.rect.center();
        EXPECT_TRUE(bounds.contains(centre) && node.rect.x0 >= bounds.x0 && node.rect.x1 <= bounds.x1 &&
                    node.rect.y0 >= bounds.y0 && node.rect.y1 <= bounds.y1)
            << where << ": " << node.id << " lies outside the window";
        // A control a modal pane put out of reach says so; every other one takes the press.
        if (node.disabled) return;
        EXPECT_EQ(pressed_control(window, centre, state), node.id) << where << ": a press at the centre of " << node.id;
        ++reached;
    });
    EXPECT_GT(reached, 0u) << where;
}

// The open palette is modal: its own controls make the whole tree. A press is not sent, as it
// would run a command; the palette's pointer handling reads the same declarations.
void check_palette(GitClientWindow& window, toolkit::UiState& state, toolkit::FrameHarness& harness,
                   const std::string& where) {
    ASSERT_TRUE(open_palette(window, state)) << where;
    harness.render();
    const AccessNode root = build_access_tree(window);
    const ControlSet& controls = window.palette->controls();
    size_t rows = 0;
    for (const Control& control : controls.all()) {
        const AccessNode* node = toolkit::find_access_node(root, control.node.id);
        ASSERT_NE(node, nullptr) << where << ": " << control.node.id;
        EXPECT_EQ(node->rect, control.node.rect) << where << ": " << control.node.id;
        EXPECT_FALSE(control.node.label.empty()) << where << ": " << control.node.id;
        EXPECT_TRUE(static_cast<bool>(control.press)) << where << ": " << control.node.id;
        rows += control.group == ControlGroup::PaletteRows;
    }
    EXPECT_GT(rows, 0u) << where << ": the palette lists commands";
    walk(root, [&](const AccessNode& node) {
        if (!actionable(node.role)) return;
        const Control* control = controls.find(node.id);
        ASSERT_NE(control, nullptr) << where << ": " << node.id << " offers an action but no control was drawn for it";
        EXPECT_TRUE(window.records.window.contains(node.rect.center())) << where << ": " << node.id;
        EXPECT_EQ(controls.at(node.rect.center()), control) << where << ": " << node.id;
    });
}

struct Size {
    const char* name;
    double width, height;
    bool pane_open;    // the narrow pane open from the start, as a shot shows it
    bool close_pane;   // the pane closed by hand after the first frame
};
constexpr Size SIZES[] = {{"narrow", SHOT_WIDTH, SHOT_HEIGHT, true, false},
                          {"narrow-closed", SHOT_WIDTH, SHOT_HEIGHT, false, true},
                          {"wide", 1280, 800, false, false}};

TEST(WindowControls, EveryScene) {
    for (const std::string& scene : launch_description().scenes) {
        for (const Size& size : SIZES) {
            test::Environment env;
            env.set("GIT_CLIENT_SAMPLE", "1");
            if (size.pane_open) env.set("GIT_CLIENT_FLAP_OPEN", "1");
            auto window = create_window_for_scene(scene);
            toolkit::UiState state;
            toolkit::FrameHarness harness(state, *window, size.width, size.height, toolkit::ThemeKind::Light);
            harness.render();
            if (size.close_pane) window->pane_open = false;
            harness.render();
            check_frame(*window, state, scene + " " + size.name);
            if (!window->app.no_repository()) check_palette(*window, state, harness, scene + " " + size.name + " palette");
        }
    }
}

// A real repository offers what the demonstration cannot: Amend, the branch's ✕, the stash
// buttons and the new-branch input.
TEST(WindowControls, EveryScreenOfARealRepository) {
    test::TempRepo repo;
    repo.write("a.txt", "one\ntwo\nthree\n");
    repo.write("dir/b.txt", "b\n");
    repo.commit_all("first");
    repo.git({"branch", "topic"});
    repo.git({"tag", "v1"});
    repo.write("a.txt", "one\nstashed\nthree\n");
    repo.git({"stash"});
    repo.write("a.txt", "one\n2\nthree\nfour\n");
    repo.write("dir/b.txt", "staged\n");
    repo.git({"add", "dir/b.txt"});
    repo.write("new.txt", "new\n");
    for (Screen screen : {Screen::Changes, Screen::History, Screen::Branches}) {
        for (const Size& size : SIZES) {
            test::Environment env;
            if (size.pane_open) env.set("GIT_CLIENT_FLAP_OPEN", "1");
            auto window = test::open_window(repo.path());
            window->app.set_screen(screen);
            toolkit::UiState state;
            toolkit::FrameHarness harness(state, *window, size.width, size.height, toolkit::ThemeKind::Light);
            harness.render();
            if (size.close_pane) window->pane_open = false;
            // The first changed file shows its diff, with a line chosen for the line buttons.
            window->app.select_file(ChangeSection::Unstaged, 0);
            harness.render();
            if (screen == Screen::Changes) {
                ASSERT_FALSE(window->records.diff_line_rows.empty()) << size.name;
                for (const DiffLineRow& row : window->records.diff_line_rows) {
                    if (window->app.selected_diff()->lines[row.line].kind != DiffLineKind::Addition) continue;
                    window->line_selection = GitClientWindow::DiffLineSelection{
                        ChangeSection::Unstaged, path_bytes(*window->app.selected_entry()),
                        {LineSide::New, *window->app.selected_diff()->lines[row.line].new_line},
                        {LineSide::New, *window->app.selected_diff()->lines[row.line].new_line}};
                    break;
                }
                harness.render();
                if (!size.pane_open) {
                    EXPECT_TRUE(test::control(*window, "git.lines:Toggle")) << size.name;
                }
                EXPECT_TRUE(test::control(*window, "git.changes.amend") || size.close_pane) << size.name;
            }
            if (screen == Screen::Branches) {
                EXPECT_TRUE(test::control(*window, "git.branch.delete:topic")) << size.name;
                EXPECT_TRUE(test::control(*window, "git.stash.apply:0")) << size.name;
                EXPECT_TRUE(test::control(*window, "git.tag:v1")) << size.name;
            }
            check_frame(*window, state, std::string("repository screen ") + std::to_string(int(screen)) + " " + size.name);
        }
    }
}

}  // namespace
}  // namespace gc
