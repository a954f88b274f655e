// Pointer and key handling of the window: a press goes to the control the frame declared under
// it (controls.hpp), else to the rows of the diff or of the lists; keys, the wheel and the modal
// panes are routed here.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <variant>

#include "screens/branches_lists.hpp"
#include "screens/branches_view.hpp"
#include "screens/changes_panel.hpp"
#include "screens/diff_view.hpp"
#include "app/dispatch.hpp"
#include "screens/frame.hpp"
#include "screens/history_view.hpp"
#include "screens/palette.hpp"
#include "app/settings.hpp"
#include "screens/git_client_window.hpp"
#include "common/text.hpp"
#include "toolkit/actions.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/text.hpp"
#include "toolkit/state_document.hpp"
#include "toolkit/theme.hpp"

namespace gc {
namespace {

toolkit::TextInput* focused_text_input(GitClientWindow& window) {
    if (window.focused_input == FocusedInput::None) return nullptr;
    return &text_input(window, window.focused_input);
}

bool handle_press(GitClientWindow& window, const toolkit::PointerEvent& press, toolkit::UiState& state) {
    const toolkit::Point p = press.position;
    const FrameRecords& r = window.records;
    // Any press disarms a pending confirmation; only a second press on the armed control acts.
    const PendingConfirmation armed = window.app.notices().take_confirmation();
    const Control* control = r.controls.at(p);
    // A press anywhere but on a text input takes the focus away from the one that had it.
    if (control == nullptr || control->node.role != toolkit::AccessRole::TextInput) window.set_focus(FocusedInput::None);
    // The open narrow pane is modal: the header ignores presses but for the toggle that closes
    // it, and a press beside the pane closes it.
    const double width = r.window.width();
    const bool toggle = control != nullptr && control->node.id == "git.navigation-toggle";
    if (!window.app.no_repository() && !toggle && is_narrow(width, window.app.screen()) && window.pane_effectively_open(width)) {
        if (p.y < r.header_height) return true;
        if (p.x > r.window.x0 + PANE_WIDTH) {
            window.pane_open = false;
            return true;
        }
    }
    if (control != nullptr) {
        // Copied first: what the press does may lead to the records being drawn again.
        const ControlAction action = control->press;
        if (action) action(ControlPress{press, state, armed});
        return true;
    }
    if (window.app.no_repository()) return false;
    switch (window.app.screen()) {
        case Screen::Changes:
            // The diff under the pane is out of reach while the pane covers it.
            if (r.pane && r.pane->contains(p)) return false;
            return press_diff_view(window, p, press.modifiers);
        case Screen::History: return false;
        case Screen::Branches: return press_branches(window, p);
    }
    return false;
}

void scroll_by(double& offset, double delta, const std::optional<ScrollArea>& area) {
    offset = std::clamp(offset + delta, 0.0, area ? area->max_offset() : 0.0);
}

// The pane under the pointer scrolls; offsets stop where the content ends. Which pane that is
// comes from where the last frame drew the list, so a sliding pane scrolls what shows.
bool handle_wheel(GitClientWindow& window, const toolkit::WheelEvent& wheel) {
    if (window.app.no_repository() || wheel.dy == 0) return false;
    if (window.app.screen() == Screen::Branches) return wheel_branches(window, wheel);
    const FrameRecords& r = window.records;
    const bool over_list = r.pane && wheel.position.x < r.pane->x1;
    if (window.app.screen() == Screen::Changes) {
        if (over_list) {
            scroll_by(window.changes_scroll, wheel.dy, r.changes_list);
        } else {
            scroll_by(window.diff_scroll, wheel.dy, r.diff_view);
        }
        return true;
    }
    if (over_list) {
        scroll_by(window.history_scroll, wheel.dy, r.history_list);
    } else {
        scroll_by(window.details_scroll, wheel.dy, r.details);
    }
    return true;
}

// The lists taken as one sequence in the order the panel shows them.
bool move_file_selection(GitClientWindow& window, int delta) {
    size_t total = 0;
    for (ChangeSection section : CHANGE_SECTIONS_IN_ORDER) total += section_entries(window.app.snapshot(), section).size();
    if (total == 0) return false;
    size_t position = 0;
    if (window.app.selected_section()) {
        for (ChangeSection section : CHANGE_SECTIONS_IN_ORDER) {
            if (section == *window.app.selected_section()) break;
            position += section_entries(window.app.snapshot(), section).size();
        }
        position += window.app.selected_file();
    }
    const long long moved = std::clamp<long long>(static_cast<long long>(position) + delta, 0,
                                                  static_cast<long long>(total) - 1);
    size_t rest = static_cast<size_t>(moved);
    for (ChangeSection section : CHANGE_SECTIONS_IN_ORDER) {
        const size_t size = section_entries(window.app.snapshot(), section).size();
        if (rest < size) {
            window.app.select_file(section, rest);
            break;
        }
        rest -= size;
    }
    return true;
}

bool move_commit_selection(GitClientWindow& window, int delta) {
    if (window.app.snapshot().commits.empty()) return false;
    const size_t last = window.app.snapshot().commits.size() - 1;
    const size_t row = window.app.selected_commit();
    window.app.select_commit(delta > 0 ? std::min(row + 1, last) : row > 0 ? row - 1 : 0);
    return true;
}

bool handle_key(GitClientWindow& window, const toolkit::KeyEvent& key, toolkit::UiState& state) {
    // Enter acts on the focused input; Shift+Enter is a line break in the commit message.
    if (key.key == toolkit::Key::Enter && !(key.modifiers & toolkit::Shift)) {
        switch (window.focused_input) {
            case FocusedInput::RepositoryPath: window.open_repository_from_input(); return true;
            case FocusedInput::BranchName: window.create_branch_from_input(); return true;
            case FocusedInput::CommitMessage: window.commit_from_input(); return true;
            case FocusedInput::None: break;
        }
    }
    if (key.key == toolkit::Key::Escape) {
        if (window.focused_input != FocusedInput::None) {
            window.set_focus(FocusedInput::None);
            return true;
        }
        if (window.app.screen() == Screen::Branches && key_branches(window, key)) return true;
        if (key_diff_view(window, key)) return true;
        const double width = window.records.window.width();
        if (is_narrow(width, window.app.screen()) && window.pane_effectively_open(width)) {
            window.pane_open = false;
            return true;
        }
        // Nothing else to leave: Escape stops the hook that is running.
        if (window.app.local_worker() && window.app.local_worker()->running_hook) {
            cancel_local_job(window.app);
            return true;
        }
        if (remote_hook_running(window.app)) {
            cancel_remote_hook(window.app);
            return true;
        }
        return false;
    }
    if (auto* input = focused_text_input(window)) return input->handle_event(key, state);
    if (window.app.no_repository()) return false;
    // While the narrow pane covers the window, typed characters do nothing.
    const double width = window.records.window.width();
    if (is_narrow(width, window.app.screen()) && window.pane_effectively_open(width)) return false;
    // Ctrl+Z takes the last discard back; a focused text input had its own undo above.
    if (key.key == toolkit::Key::Z && key.modifiers == toolkit::Control && window.app.last_discard()) {
        on_undo_discard(window.app);
        return true;
    }
    // "o" opens the output of the hook that failed, which the status line offers.
    if (key.text == "o" && key.modifiers == 0 && window.app.hook_output() && window.app.notice()) {
        window.open_hook_output();
        return true;
    }
    if (key.modifiers & (toolkit::Control | toolkit::Alt | toolkit::Meta)) return false;
    if (key.text == "1" || key.text == "2" || key.text == "3") {
        window.app.set_screen(static_cast<Screen>(key.text[0] - '1'));
        return true;
    }
    if (window.app.screen() == Screen::Branches && key_branches(window, key)) return true;
    if (key_diff_view(window, key)) return true;
    if (key.key == toolkit::Key::Down || key.key == toolkit::Key::Up) {
        const int delta = key.key == toolkit::Key::Down ? 1 : -1;
        if (window.app.screen() == Screen::Changes) return move_file_selection(window, delta);
        if (window.app.screen() == Screen::History) return move_commit_selection(window, delta);
        return false;
    }
    if (key.text == "d") {
        change_view_setting(window, SetDiffLayout{window.app.view_settings().split_layout ? "unified" : "split"}, state);
        return true;
    }
    if (key.text == "h" && window.app.screen() == Screen::Changes) {
        window.raw_diff_headers = !window.raw_diff_headers;
        return true;
    }
    return false;
}



// The open hook output pane is modal: keys scroll it or close it, a press beside it closes it.
bool hook_output_handle_event(GitClientWindow& window, const toolkit::Event& event) {
    size_t& first = window.hook_output_first_line;
    const size_t page = window.hook_output_page;
    if (const auto* key = std::get_if<toolkit::KeyEvent>(&event)) {
        switch (key->key) {
            case toolkit::Key::Escape: window.hook_output_open = false; break;
            case toolkit::Key::Up: first -= std::min<size_t>(first, 1); break;
            case toolkit::Key::Down: ++first; break;
            case toolkit::Key::PageUp: first -= std::min(first, page); break;
            case toolkit::Key::PageDown: first += page; break;
            case toolkit::Key::Home: first = 0; break;
            // The drawing stops at the last page.
            case toolkit::Key::End: first = SIZE_MAX / 2; break;
            default: break;
        }
        return true;
    }
    if (const auto* wheel = std::get_if<toolkit::WheelEvent>(&event)) {
        const long lines = static_cast<long>(wheel->dy / 20);
        if (lines < 0) first -= std::min<size_t>(first, static_cast<size_t>(-lines));
        if (lines > 0) first += static_cast<size_t>(lines);
        return true;
    }
    if (const auto* pointer = std::get_if<toolkit::PointerEvent>(&event)) {
        const bool inside = window.records.hook_output_pane && window.records.hook_output_pane->contains(pointer->position);
        if (pointer->kind == toolkit::PointerKind::Press && !inside) window.hook_output_open = false;
        return true;
    }
    return false;
}

// Every event, before the view state follows what the application's transitions asked for.
bool route_event(GitClientWindow& window, const toolkit::Event& event, toolkit::UiState& state) {
    if (std::holds_alternative<toolkit::FocusEvent>(event)) {
        // Files may have changed while another window was in front; read them again, off this
        // thread, and keep drawing what is known until the read arrives.
        if (!window.app.work().waker()) window.app.work().set_waker(state.frame_waker());
        window.app.read_in_background();
        return window.app.reading();
    }
    // The open palette is modal: it takes every event, and no other shortcut fires.
    if (palette_is_open(window)) {
        if (const auto* pointer_event = std::get_if<toolkit::PointerEvent>(&event)) {
            if (pointer_event->kind == toolkit::PointerKind::Leave) {
                window.pointer.reset();
            } else {
                window.pointer = pointer_event->position;
            }
        }
        return palette_handle_event(window, event, state);
    }
    if (window.hook_output_open && window.app.hook_output() && hook_output_handle_event(window, event)) return true;
    if (const auto* key = std::get_if<toolkit::KeyEvent>(&event); key && is_palette_shortcut(*key)) {
        if (open_palette(window, state)) return true;
    }
    if (const auto* pointer_event = std::get_if<toolkit::PointerEvent>(&event)) {
        if (pointer_event->kind == toolkit::PointerKind::Leave) {
            window.pointer.reset();
            return true;
        }
        window.pointer = pointer_event->position;
        if (pointer_event->kind == toolkit::PointerKind::Move) {
            hover_diff_view(window, *window.pointer);
            hover_branches(window, *window.pointer);
        }
        if (pointer_event->kind == toolkit::PointerKind::Press && pointer_event->button == toolkit::PointerButton::Left) {
            return handle_press(window, *pointer_event, state);
        }
        // Drags and releases belong to the focused input (selection by dragging).
        if (auto* input = focused_text_input(window)) input->handle_event(event, state);
        return true;  // hover state changed: redraw
    }
    if (const auto* key = std::get_if<toolkit::KeyEvent>(&event)) return handle_key(window, *key, state);
    if (const auto* wheel = std::get_if<toolkit::WheelEvent>(&event)) return handle_wheel(window, *wheel);
    if (std::holds_alternative<toolkit::CompositionEvent>(event)) {
        if (auto* input = focused_text_input(window)) return input->handle_event(event, state);
    }
    return false;
}

}  // namespace

bool GitClientWindow::handle_event(const toolkit::Event& event, toolkit::UiState& state) {
    const bool handled = route_event(*this, event, state);
    follow_app();
    return handled;
}

void GitClientWindow::draw(toolkit::FrameContext& frame) {
    follow_app();
    const double width = frame.window.width();
    track_pane_mode(width);
    step_pane(width, frame.state.now());
    draw_frame(*this, frame);
}

}  // namespace gc
