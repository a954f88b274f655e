/*
 * Keeps the window's own state (focus, scroll offsets, commit box, navigation pane) in step with
 * the application it owns. Input actions call into the application, and follow_app then compares
 * its generation counters with the last ones seen and resets the view state that belonged to
 * replaced content. Events, drawing and update all run follow_app. Drawing then needs
 * track_pane_mode before step_pane, so that the slide heads for the target of the current mode.
 */
#include "screens/git_client_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "app/dispatch.hpp"
#include "app/environment.hpp"
#include "app/settings.hpp"
#include "common/text.hpp"
#include "toolkit/state_document.hpp"

namespace gc {

// A width of exactly 760 is already wide. The Branches screen is never narrow, so at 700 switching
// between Changes and Branches changes the pane mode without any resize.
bool is_narrow(double width, Screen screen) { return width < 760 && screen != Screen::Branches; }

bool commit_enabled(const GitClientWindow& window) {
    // An amend may keep the tree and, left empty, the message: a commit to replace is enough.
    if (window.amend_mode) return amend_toggle_enabled(window) && window.app.snapshot().conflicts.empty();
    return commit_ready(window.app.snapshot(), window.commit_message_input.text());
}

// An unborn HEAD has no commit to replace.
bool amend_toggle_enabled(const GitClientWindow& window) {
    return window.app.repository_path().has_value() && window.app.snapshot().head_kind != HeadKind::Unborn;
}

// None falls through to the repository path input, so callers that mean "no input" have to test
// for it first.
toolkit::TextInput& text_input(GitClientWindow& window, FocusedInput which) {
    switch (which) {
        case FocusedInput::CommitMessage: return window.commit_message_input;
        case FocusedInput::BranchName: return window.branch_name_input;
        case FocusedInput::RepositoryPath:
        case FocusedInput::None: break;
    }
    return window.repository_path_input;
}

toolkit::AccessNode text_input_node(const GitClientWindow& window, FocusedInput which, std::string id) {
    const toolkit::TextInput& input = which == FocusedInput::CommitMessage ? window.commit_message_input
                                      : which == FocusedInput::BranchName  ? window.branch_name_input
                                                                           : window.repository_path_input;
    toolkit::AccessNode node = input.accessibility();
    node.id = std::move(id);
    node.role = toolkit::AccessRole::TextInput;
    return node;
}

// The returned action holds the window by reference and must not outlive it.
ControlAction focus_input_on_press(GitClientWindow& window, FocusedInput which) {
    // The press also places the caret.
    return [&window, which](const ControlPress& press) {
        window.set_focus(which);
        text_input(window, which).handle_event(press.event, press.state);
    };
}

// The application must not be null: app refers to the object owned_app_ holds. Starting seen_ at
// the current generations keeps the first follow_app from treating content already there as a
// change.
GitClientWindow::GitClientWindow(std::unique_ptr<GitClientApp> app_in)
    : owned_app_(std::move(app_in)),
      app(*owned_app_),
      commit_message_input(toolkit::TextInput::local()
                               .with_id("git.commit-message")
                               .with_label("Commit message")
                               .with_placeholder("Summary of changes…")
                               .with_size(13.0)
                               .with_multiline(true)
                               .with_verbatim(true)),
      branch_name_input(toolkit::TextInput::local()
                            .with_id("git.branch-name")
                            .with_label("New branch name")
                            .with_placeholder("new branch name…")
                            .with_size(12.5)
                            .with_verbatim(true)),
      repository_path_input(toolkit::TextInput::local()
                                .with_id("git.repository-path")
                                .with_label("Repository path")
                                .with_placeholder("/path/to/repository")
                                .with_size(14.0)),
      last_frame(std::chrono::steady_clock::now()),
      seen_(app.generations()) {
    if (env_flag("GIT_CLIENT_FLAP_OPEN")) pane_open = true;
}

void GitClientWindow::open_repository_from_input() {
    if (!app.open_repository(repository_path_input.text())) return;
    follow_app();
    // An explicit choice to open or close the pane does not carry over to the newly opened
    // repository.
    pane_open.reset();
    if (!records.window.empty()) track_pane_mode(records.window.width());
}

void GitClientWindow::create_branch_from_input() {
    if (!on_create_branch(app, branch_name_input.text())) return;
    branch_name_input.set_text("");
    set_focus(FocusedInput::None);
}

void GitClientWindow::commit_from_input() {
    if (!commit_enabled(*this)) return;
    if (!(amend_mode ? on_amend(app, commit_message_input.text()) : on_commit(app, commit_message_input.text()))) {
        // A false result with a local worker present may still end in a commit, so the text stays
        // and follow_app clears the box once commit_made moves. Without a worker the attempt is
        // over and the box stays as typed.
        if (app.local_worker()) commit_box_waiting = true;
        return;
    }
    clear_commit_box();
}

void GitClientWindow::clear_commit_box() {
    commit_box_waiting = false;
    commit_message_input.set_text("");
    // Set directly, because toggle_amend would put the saved draft back into the box just emptied.
    amend_mode = false;
    draft_before_amend.clear();
    set_focus(FocusedInput::None);
}

void GitClientWindow::open_hook_output() {
    if (!app.hook_output()) return;
    hook_output_open = true;
    // Opened at its end, as a terminal would leave it: the verdict is usually last. The drawing
    // stops at the last page.
    hook_output_first_line = SIZE_MAX / 2;
    set_focus(FocusedInput::None);
}

// Swaps the message box between the user's draft and the message being amended. With "fix" typed,
// turning amend on stores "fix" and shows the message to amend; turning it off restores "fix" and
// drops edits made to the amended message.
void GitClientWindow::toggle_amend() {
    if (amend_mode) {
        amend_mode = false;
        commit_message_input.set_text(std::exchange(draft_before_amend, {}));
        return;
    }
    const std::optional<std::string> message = message_to_amend(app);
    if (!message) return;
    amend_mode = true;
    draft_before_amend = commit_message_input.text();
    commit_message_input.set_text(*message);
}

void GitClientWindow::set_focus(FocusedInput input) {
    focused_input = input;
    commit_message_input.set_focused(input == FocusedInput::CommitMessage);
    branch_name_input.set_focused(input == FocusedInput::BranchName);
    repository_path_input.set_focused(input == FocusedInput::RepositoryPath);
}

// An explicit choice wins; without one the pane is closed when narrow and follows
// pane_default_open when wide.
bool GitClientWindow::pane_effectively_open(double width) const {
    if (pane_open) return *pane_open;
    return is_narrow(width, app.screen()) ? false : pane_default_open;
}

void GitClientWindow::track_pane_mode(double width) {
    const PaneMode mode = is_narrow(width, app.screen()) ? PaneMode::Narrow : PaneMode::Wide;
    if (pane_mode == PaneMode::Unknown) {
        pane_mode = mode;
        // The first call sets the progress outright, so the pane does not slide in on the first
        // frame. Later mode changes only drop the explicit choice and leave the movement to
        // step_pane.
        pane_progress = pane_effectively_open(width) ? 1.0 : 0.0;
    } else if (pane_mode != mode) {
        pane_mode = mode;
        pane_open.reset();
    }
}

void GitClientWindow::step_pane(double width, std::chrono::steady_clock::time_point now) {
    // The last frame may be long past when nothing was animating; without the cap the slide would
    // finish in a single step.
    const double dt = std::min(std::chrono::duration<double>(now - last_frame).count(), 0.1);
    last_frame = now;
    const double target = pane_effectively_open(width) ? 1.0 : 0.0;
    // Covers a share of the remaining distance that depends on elapsed time, not on frame count. A
    // step of 0.05 s covers 1 - exp(-0.7), about half, so progress goes from 0 to about 0.5 and
    // then to about 0.75.
    pane_progress += (1.0 - std::exp(-14.0 * std::max(dt, 0.0))) * (target - pane_progress);
    // The easing only approaches its target; snapping to it lets animating_ become false and ends
    // the requests for further frames.
    if (std::abs(pane_progress - target) < 0.001) pane_progress = target;
    animating_ = pane_progress != target;
}

// The checks ahead of the early return cover changes that need not move a generation, such as a
// failed commit.
void GitClientWindow::follow_app() {
    // A commit that failed in the background leaves the box as typed.
    if (commit_box_waiting && !app.local_worker() && app.generations().commit_made == seen_.commit_made) {
        commit_box_waiting = false;
    }
    if (!app.hook_output()) hook_output_open = false;
    const ContentGenerations now = app.generations();
    if (now == seen_) return;
    if (now.diff != seen_.diff) {
        diff_scroll = 0;
        line_selection.reset();
    }
    if (now.details != seen_.details) details_scroll = 0;
    if (now.history != seen_.history) history_scroll = 0;
    // A commit made while the box was not waiting leaves its text alone.
    if (now.commit_made != seen_.commit_made && commit_box_waiting) clear_commit_box();
    if (now.branch_made != seen_.branch_made) {
        branch_name_input.set_text("");
        if (focused_input == FocusedInput::BranchName) set_focus(FocusedInput::None);
    }
    if (now.screen != seen_.screen) {
        set_focus(FocusedInput::None);
        branch_focus.reset();
        // Narrowness depends on the screen as well as the width. Before the first frame there is
        // no recorded width to judge by.
        if (!records.window.empty()) track_pane_mode(records.window.width());
    }
    // Stored last, since the comparisons above need the old values.
    seen_ = now;
}

bool GitClientWindow::wants_next_frame() const { return animating_; }

void GitClientWindow::update(toolkit::UiState& state) {
    if (!app.work().waker()) app.work().set_waker(state.frame_waker());
    if (toolkit::StateDocument* document = state.document()) sync_settings(app, *document);
    app.follow_repository();
    app.poll_background_work();
    // Runs after the poll so that results which just arrived reach the view state in this same
    // update.
    follow_app();
}

}  // namespace gc
