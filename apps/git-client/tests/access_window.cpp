// A small window for the screen-reader test: a button, a text input, a list, a disabled button
// and a toggle drawn by the toolkit, whose accessibility tree the bridge shows over AT-SPI. Every
// request that reaches the application is printed on standard output, one line each, so the test
// can tell what arrived and through which path.

#include <cstdio>
#include <memory>
#include <string>

#include "toolkit/access_actions.hpp"
#include "toolkit/launch.hpp"
#include "toolkit/painter.hpp"

namespace {

using namespace toolkit;

const Rect BUTTON = Rect::from_size(20, 20, 160, 36);
const Rect INPUT = Rect::from_size(20, 72, 280, 32);
const Rect LIST = Rect::from_size(20, 120, 280, 64);
const Rect ITEMS[2] = {Rect::from_size(20, 120, 280, 32), Rect::from_size(20, 152, 280, 32)};
const Rect DISABLED = Rect::from_size(20, 200, 160, 36);
const Rect TOGGLE = Rect::from_size(200, 200, 160, 36);

AccessNode node(std::string id, std::string label, AccessRole role, Rect rect) {
    AccessNode n;
    n.id = std::move(id);
    n.label = std::move(label);
    n.role = role;
    n.rect = rect;
    return n;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class AccessWindow final : public Application {
public:
    void draw(FrameContext& frame) override {
        const Color control = Color::rgb(0x3b6fd4), field = Color::rgb(0xffffff), mark = Color::rgb(0x1f2933);
        frame.painter.fill_rounded_rect(BUTTON, 6, control);
        frame.painter.fill_rect(INPUT, field);
        if (input_focused_) frame.painter.stroke_rounded_rect(INPUT, 2, 2, control);
        for (int i = 0; i < 2; ++i) frame.painter.fill_rect(ITEMS[i].inset(0, 2), i == selected_ ? control : field);
        frame.painter.fill_rounded_rect(DISABLED, 6, mark.with_alpha(0.3f));
        frame.painter.fill_rounded_rect(TOGGLE, 18, wrap_ ? control : mark);
    }

    // Only the pointer path changes anything: a press through the tree must arrive here as a
    // press at the node's centre.
    bool handle_event(const Event& event, UiState&) override {
        const auto* pointer = std::get_if<PointerEvent>(&event);
        if (pointer == nullptr || pointer->kind != PointerKind::Press || pointer->button != PointerButton::Left) return false;
        const Point at = pointer->position;
        if (BUTTON.contains(at)) {
            ++presses_;
            say("pointer press on probe.button, presses " + std::to_string(presses_));
            return true;
        }
        for (int i = 0; i < 2; ++i) {
            if (ITEMS[i].contains(at)) {
                selected_ = i;
                say("pointer press on probe.item:" + std::to_string(i));
                return true;
            }
        }
        if (TOGGLE.contains(at)) {
            wrap_ = !wrap_;
            say("pointer press on probe.wrap");
            return true;
        }
        if (DISABLED.contains(at)) {
            say("pointer press on probe.disabled");
            return true;
        }
        return false;
    }

    bool access_action(const std::string& id, AccessAction action, UiState& state) override {
        if (action == AccessAction::Focus) {
            say("focus request on " + id);
            if (id != "probe.name") return false;
            input_focused_ = true;
            return true;
        }
        say("press request on " + id);
        return click_access_node(*this, accessibility(), id, state);
    }

    AccessNode accessibility() const override {
        AccessNode root = node("probe", "Probe Window", AccessRole::Window, Rect::from_size(0, 0, 480, 320));
        root.description = "A window for screen readers";
        std::vector<AccessNode> nodes;
        nodes.push_back(node("probe.button", presses_ == 0 ? "Press me" : "Pressed " + std::to_string(presses_) + " times",
                             AccessRole::Button, BUTTON));
        AccessNode input = node("probe.name", "Name", AccessRole::TextInput, INPUT);
        input.focused = input_focused_;
        input.value = "Ada Lovelace";
        nodes.push_back(std::move(input));
        AccessNode list = node("probe.list", "Fruit", AccessRole::List, LIST);
        const char* names[2] = {"Apple", "Pear"};
        for (int i = 0; i < 2; ++i) {
            list.children.push_back(node("probe.item:" + std::to_string(i), names[i], AccessRole::ListItem, ITEMS[i]));
            list.children.back().selected = i == selected_;
        }
        nodes.push_back(std::move(list));
        nodes.push_back(node("probe.disabled", "Unavailable", AccessRole::Button, DISABLED));
        nodes.back().disabled = true;
        nodes.push_back(node("probe.wrap", "Wrap lines", AccessRole::Toggle, TOGGLE));
        nodes.back().checked = wrap_;
        // A node that exists only after the first press, without an identifier: the screen
        // reader's cached child list must learn of it.
        if (presses_ > 0) nodes.push_back(node("", "Thank you", AccessRole::Label, Rect::from_size(200, 20, 120, 36)));
        return root.with_children(std::move(nodes));
    }

private:
    int presses_ = 0;
    int selected_ = 0;
    bool input_focused_ = false;
    bool wrap_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    LaunchDescription description;
    description.app_id = "dev.gitclient.AccessWindow";
    description.plain_factory = [](const LaunchArgs&) { return std::make_unique<AccessWindow>(); };
    description.use_plain_factory = [](const LaunchArgs&) { return true; };
    description.initial_size = [] { return WindowSize{480, 320}; };
    description.configure = [](AppHandle& handle) { handle.set_window_title("Access Window"); };
    run_or_exit(argc, argv, description);
}
