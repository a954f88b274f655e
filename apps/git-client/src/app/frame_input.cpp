// Pointer and key handling for the frame's own controls: the switcher, the navigation toggle,
// the diff toolbar, the repository-path input with its Open button, the new-branch input and
// the discard button. The panels inside the regions route their own input.

#include <algorithm>
#include <utility>
#include <variant>

#include "app/branches_view.hpp"
#include "app/changes_panel.hpp"
#include "app/diff_view.hpp"
#include "app/dispatch.hpp"
#include "app/frame.hpp"
#include "app/history_view.hpp"
#include "app/palette.hpp"
#include "app/settings.hpp"
#include "app/git_client_app.hpp"
#include "common/text.hpp"
#include "toolkit/actions.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/text.hpp"
#include "toolkit/state_document.hpp"
#include "toolkit/theme.hpp"

namespace gc {
namespace {

bool hit(const std::optional<toolkit::Rect>& rect, toolkit::Point p) { return rect && rect->contains(p); }

toolkit::TextInput* focused_text_input(GitClientApp& app) {
    switch (app.focused_input) {
        case FocusedInput::CommitMessage: return &app.commit_message_input;
        case FocusedInput::BranchName: return &app.branch_name_input;
        case FocusedInput::RepositoryPath: return &app.repository_path_input;
        case FocusedInput::None: break;
    }
    return nullptr;
}

void discard_selected_file(GitClientApp& app) {
    if (!app.selected_section || *app.selected_section == ChangeSection::Staged ||
        *app.selected_section == ChangeSection::Conflicts) {
        return;
    }
    on_discard_entry(app, *app.selected_section, app.selected_file);
}

// The window's own setting controls: the change shows at once and is stored through the action
// host in the window's document (the headless harness has none and only flips the flag).
void change_view_setting(GitClientApp& app, const GitClientAction& action, toolkit::UiState& state) {
    toolkit::StateDocument* document = state.document();
    if (document == nullptr) {
        set_view_setting_locally(app, action);
        return;
    }
    toolkit::ActionHost host(state.action_registry(), *document);
    set_view_setting_from_window(app, action, host);
}

bool handle_press(GitClientApp& app, const toolkit::PointerEvent& press, toolkit::UiState& state) {
    const toolkit::Point p = press.position;
    const FrameRecords& r = app.records;
    // Any press disarms a pending confirmation; only a second press on the armed button acts.
    const PendingConfirmation armed = std::exchange(app.pending_confirmation, PendingConfirmation{});

    // A press on a text input focuses it and places the caret there.
    const std::pair<const std::optional<toolkit::Rect>*, FocusedInput> inputs[] = {
        {&r.repository_path_input, FocusedInput::RepositoryPath},
        {&r.new_branch_input, FocusedInput::BranchName},
        {&r.commit_message_input, FocusedInput::CommitMessage},
    };
    for (const auto& [rect, which] : inputs) {
        if (hit(*rect, p)) {
            app.set_focus(which);
            if (auto* input = focused_text_input(app)) input->handle_event(press, state);
            return true;
        }
    }
    app.set_focus(FocusedInput::None);

    if (app.no_repository) {
        if (hit(r.open_button, p) && !trim(app.repository_path_input.text()).empty()) {
            app.open_repository_from_input();
            return true;
        }
        return false;
    }
    const double width = r.window.width();
    if (hit(r.navigation_toggle, p)) {
        app.pane_open = !app.pane_effectively_open(width);
        return true;
    }
    // The open narrow pane is modal: the header ignores presses and a press beside the pane
    // closes it.
    if (is_narrow(width, app.screen) && app.pane_effectively_open(width)) {
        if (p.y < r.header_height) return true;
        if (p.x > r.window.x0 + PANE_WIDTH) {
            app.pane_open = false;
            return true;
        }
    }
    for (const auto& [screen, rect] : r.switcher) {
        if (rect.contains(p)) {
            app.set_screen(screen);
            return true;
        }
    }
    if (hit(r.diff_layout_control, p)) {
        // A press on the half that is not selected switches to it, as the "d" key would.
        const bool split = p.x >= r.diff_layout_control->center().x;
        if (split != app.view_settings.split_layout) {
            change_view_setting(app, SetDiffLayout{split ? "split" : "unified"}, state);
        }
        return true;
    }
    if (hit(r.syntax_toggle, p)) {
        change_view_setting(app, SetSyntaxHighlight{!app.view_settings.syntax_highlight}, state);
        return true;
    }
    if (hit(r.discard_file_button, p)) {
        if (armed.kind == PendingConfirmation::Kind::DiscardFile) {
            discard_selected_file(app);
        } else {
            app.pending_confirmation = {PendingConfirmation::Kind::DiscardFile, 0};
        }
        return true;
    }
    switch (app.screen) {
        case Screen::Changes:
            if (press_changes_panel(app, p)) return true;
            // The diff under the pane is out of reach while the pane covers it.
            if (hit(r.pane, p)) return false;
            return press_diff_view(app, p, armed);
        case Screen::History: return press_history(app, p);
        case Screen::Branches:
            if (hit(r.branch_button, p)) {
                app.create_branch_from_input();
                return true;
            }
            return press_branches(app, p);
    }
    return false;
}

void scroll_by(double& offset, double delta, const std::optional<ScrollArea>& area) {
    offset = std::clamp(offset + delta, 0.0, area ? area->max_offset() : 0.0);
}

// The pane under the pointer scrolls; offsets stop where the content ends.
bool handle_wheel(GitClientApp& app, const toolkit::WheelEvent& wheel) {
    if (app.no_repository || app.screen == Screen::Branches || wheel.dy == 0) return false;
    const FrameRecords& r = app.records;
    const double width = r.window.width();
    const bool pane_open = app.pane_effectively_open(width);
    const double x = wheel.position.x;
    if (app.screen == Screen::Changes) {
        if (pane_open && x < r.window.x0 + PANE_WIDTH) {
            scroll_by(app.changes_scroll, wheel.dy, r.changes_list);
        } else {
            scroll_by(app.diff_scroll, wheel.dy, r.diff_view);
        }
        return true;
    }
    const double list_edge =
        r.window.x0 + (is_narrow(width, app.screen) ? PANE_WIDTH : std::max(0.56 * width, 420.0));
    if (pane_open && x < list_edge) {
        scroll_by(app.history_scroll, wheel.dy, r.history_list);
    } else {
        scroll_by(app.details_scroll, wheel.dy, r.details);
    }
    return true;
}

// The lists taken as one sequence in the order the panel shows them.
bool move_file_selection(GitClientApp& app, int delta) {
    size_t total = 0;
    for (ChangeSection section : CHANGE_SECTIONS_IN_ORDER) total += section_entries(app.snapshot, section).size();
    if (total == 0) return false;
    size_t position = 0;
    if (app.selected_section) {
        for (ChangeSection section : CHANGE_SECTIONS_IN_ORDER) {
            if (section == *app.selected_section) break;
            position += section_entries(app.snapshot, section).size();
        }
        position += app.selected_file;
    }
    const long long moved = std::clamp<long long>(static_cast<long long>(position) + delta, 0,
                                                  static_cast<long long>(total) - 1);
    size_t rest = static_cast<size_t>(moved);
    for (ChangeSection section : CHANGE_SECTIONS_IN_ORDER) {
        const size_t size = section_entries(app.snapshot, section).size();
        if (rest < size) {
            app.selected_section = section;
            app.selected_file = rest;
            break;
        }
        rest -= size;
    }
    app.diff_scroll = 0;
    return true;
}

bool move_commit_selection(GitClientApp& app, int delta) {
    if (app.snapshot.commits.empty()) return false;
    const size_t last = app.snapshot.commits.size() - 1;
    if (delta > 0 && app.selected_commit < last) ++app.selected_commit;
    if (delta < 0 && app.selected_commit > 0) --app.selected_commit;
    app.details_scroll = 0;
    return true;
}

bool handle_key(GitClientApp& app, const toolkit::KeyEvent& key, toolkit::UiState& state) {
    // Enter acts on the focused input; Shift+Enter is a line break in the commit message.
    if (key.key == toolkit::Key::Enter && !(key.modifiers & toolkit::Shift)) {
        switch (app.focused_input) {
            case FocusedInput::RepositoryPath: app.open_repository_from_input(); return true;
            case FocusedInput::BranchName: app.create_branch_from_input(); return true;
            case FocusedInput::CommitMessage: commit_from_input(app); return true;
            case FocusedInput::None: break;
        }
    }
    if (key.key == toolkit::Key::Escape) {
        if (app.focused_input != FocusedInput::None) {
            app.set_focus(FocusedInput::None);
            return true;
        }
        const double width = app.records.window.width();
        if (is_narrow(width, app.screen) && app.pane_effectively_open(width)) {
            app.pane_open = false;
            return true;
        }
        return false;
    }
    if (auto* input = focused_text_input(app)) return input->handle_event(key, state);
    if (app.no_repository) return false;
    // While the narrow pane covers the window, typed characters do nothing.
    const double width = app.records.window.width();
    if (is_narrow(width, app.screen) && app.pane_effectively_open(width)) return false;
    if (key.modifiers & (toolkit::Control | toolkit::Alt | toolkit::Meta)) return false;
    if (key.text == "1" || key.text == "2" || key.text == "3") {
        app.set_screen(static_cast<Screen>(key.text[0] - '1'));
        return true;
    }
    if (key.key == toolkit::Key::Down || key.key == toolkit::Key::Up) {
        const int delta = key.key == toolkit::Key::Down ? 1 : -1;
        if (app.screen == Screen::Changes) return move_file_selection(app, delta);
        if (app.screen == Screen::History) return move_commit_selection(app, delta);
        return false;
    }
    if (key.text == "d") {
        change_view_setting(app, SetDiffLayout{app.view_settings.split_layout ? "unified" : "split"}, state);
        return true;
    }
    return false;
}

}  // namespace

bool GitClientApp::handle_event(const toolkit::Event& event, toolkit::UiState& state) {
    // The open palette is modal: it takes every event, and no other shortcut fires.
    if (palette_is_open(*this)) {
        if (const auto* pointer_event = std::get_if<toolkit::PointerEvent>(&event)) {
            if (pointer_event->kind == toolkit::PointerKind::Leave) {
                pointer.reset();
            } else {
                pointer = pointer_event->position;
            }
        }
        return palette_handle_event(*this, event, state);
    }
    if (const auto* key = std::get_if<toolkit::KeyEvent>(&event); key && is_palette_shortcut(*key)) {
        if (open_palette(*this, state)) return true;
    }
    if (const auto* pointer_event = std::get_if<toolkit::PointerEvent>(&event)) {
        if (pointer_event->kind == toolkit::PointerKind::Leave) {
            pointer.reset();
            return true;
        }
        pointer = pointer_event->position;
        if (pointer_event->kind == toolkit::PointerKind::Move) {
            hover_diff_view(*this, *pointer);
            hover_branches(*this, *pointer);
        }
        if (pointer_event->kind == toolkit::PointerKind::Press && pointer_event->button == toolkit::PointerButton::Left) {
            return handle_press(*this, *pointer_event, state);
        }
        // Drags and releases belong to the focused input (selection by dragging).
        if (auto* input = focused_text_input(*this)) input->handle_event(event, state);
        return true;  // hover state changed: redraw
    }
    if (const auto* key = std::get_if<toolkit::KeyEvent>(&event)) return handle_key(*this, *key, state);
    if (const auto* wheel = std::get_if<toolkit::WheelEvent>(&event)) return handle_wheel(*this, *wheel);
    if (std::holds_alternative<toolkit::CompositionEvent>(event)) {
        if (auto* input = focused_text_input(*this)) return input->handle_event(event, state);
    }
    return false;
}

void GitClientApp::draw(toolkit::FrameContext& frame) {
    const double width = frame.window.width();
    track_pane_mode(width);
    step_pane(width, frame.state.now());
    draw_frame(*this, frame);
}

}  // namespace gc
