#include "app/git_client_app.hpp"

#include <cmath>

#include "app/access_tree.hpp"
#include "app/environment.hpp"
#include "app/remote_worker.hpp"
#include "app/settings.hpp"
#include "common/text.hpp"
#include "repository/discovery.hpp"
#include "toolkit/state_document.hpp"

namespace gc {
namespace {

Screen screen_from_environment() {
    const auto value = env_text("GIT_CLIENT_SCREEN");
    if (value == "history") return Screen::History;
    if (value == "panels") return Screen::Branches;
    return Screen::Changes;
}

}  // namespace

bool is_narrow(double width, Screen screen) { return width < 760 && screen != Screen::Branches; }

GitClientApp::GitClientApp(RepoSnapshot snapshot_in, DiffMap diff_map_in)
    : snapshot(std::move(snapshot_in)),
      diff_map(std::move(diff_map_in)),
      commit_message_input(toolkit::TextInput::local()
                               .with_id("git.commit-message")
                               .with_label("Commit message")
                               .with_kind(0)
                               .with_placeholder("Summary of changes…")
                               .with_size(13.0)
                               .with_multiline(true)),
      branch_name_input(toolkit::TextInput::local()
                            .with_id("git.branch-name")
                            .with_label("New branch name")
                            .with_kind(1)
                            .with_placeholder("new branch name…")
                            .with_size(12.5)),
      repository_path_input(toolkit::TextInput::local()
                                .with_id("git.repository-path")
                                .with_label("Repository path")
                                .with_kind(6)
                                .with_placeholder("/path/to/repository")
                                .with_size(14.0)),
      last_frame(std::chrono::steady_clock::now()) {
    history_graph = build_history_graph(snapshot.commits);
    screen = screen_from_environment();
    layout_from_environment = env_text("GIT_CLIENT_SPLIT").has_value();
    view_settings.split_layout = layout_from_environment;
    if (env_flag("GIT_CLIENT_FLAP_OPEN")) pane_open = true;
    selected_section = first_nonempty_section(snapshot);
}

const FileEntry* GitClientApp::selected_entry() const {
    if (!selected_section) return nullptr;
    const auto& list = section_entries(snapshot, *selected_section);
    return selected_file < list.size() ? &list[selected_file] : nullptr;
}

const FileDiff* GitClientApp::selected_diff() const {
    const FileEntry* entry = selected_entry();
    if (entry == nullptr) return nullptr;
    auto it = diff_map.find({path_bytes(*entry), *selected_section == ChangeSection::Staged});
    return it == diff_map.end() ? nullptr : &it->second;
}

void GitClientApp::replace_snapshot(RepoSnapshot next, DiffMap next_diffs) {
    snapshot = std::move(next);
    diff_map = std::move(next_diffs);
    history_graph = build_history_graph(snapshot.commits);
    snapshot.graph_width = history_graph.lane_count;
    selected_section = first_nonempty_section(snapshot);
    selected_file = 0;
}

void GitClientApp::open_repository_from_input() {
    if (refuse_if_remote_busy(*this)) return;
    const std::string typed(trim(repository_path_input.text()));
    if (typed.empty()) return;
    auto loaded = load_snapshot(typed);
    if (!loaded) {
        notice = "No git repository at " + typed;
        return;
    }
    replace_snapshot(std::move(loaded->first), std::move(loaded->second));
    repository_path = discover_workdir(typed).value_or(std::filesystem::path(typed));
    no_repository = false;
    notice.reset();
    set_focus(FocusedInput::None);
    screen = Screen::Changes;
    pane_open.reset();
    if (!records.window.empty()) track_pane_mode(records.window.width());
}

void GitClientApp::finish_operation(const Status& result) {
    if (!result) {
        notice = error_text(result.error());
        return;
    }
    notice.reset();
    reload();
}

void GitClientApp::reload() {
    if (!repository_path) return;
    auto loaded = load_snapshot(*repository_path);
    if (!loaded) return;
    replace_snapshot(std::move(loaded->first), std::move(loaded->second));
    if (selected_commit >= snapshot.commits.size()) selected_commit = 0;
    diff_scroll = 0;
}

void GitClientApp::set_screen(Screen next) {
    screen = next;
    set_focus(FocusedInput::None);
    pending_confirmation = {};
    if (!records.window.empty()) track_pane_mode(records.window.width());
}

void GitClientApp::set_focus(FocusedInput input) {
    focused_input = input;
    commit_message_input.set_focused(input == FocusedInput::CommitMessage);
    branch_name_input.set_focused(input == FocusedInput::BranchName);
    repository_path_input.set_focused(input == FocusedInput::RepositoryPath);
}

bool GitClientApp::pane_effectively_open(double width) const {
    if (pane_open) return *pane_open;
    return is_narrow(width, screen) ? false : pane_default_open;
}

void GitClientApp::track_pane_mode(double width) {
    const PaneMode mode = is_narrow(width, screen) ? PaneMode::Narrow : PaneMode::Wide;
    if (pane_mode == PaneMode::Unknown) {
        pane_mode = mode;
        pane_progress = pane_effectively_open(width) ? 1.0 : 0.0;
    } else if (pane_mode != mode) {
        pane_mode = mode;
        pane_open.reset();
    }
}

void GitClientApp::step_pane(double width, std::chrono::steady_clock::time_point now) {
    const double dt = std::min(std::chrono::duration<double>(now - last_frame).count(), 0.1);
    last_frame = now;
    const double target = pane_effectively_open(width) ? 1.0 : 0.0;
    pane_progress += (1.0 - std::exp(-14.0 * std::max(dt, 0.0))) * (target - pane_progress);
    if (std::abs(pane_progress - target) < 0.001) pane_progress = target;
    animating_ = pane_progress != target;
}

bool GitClientApp::wants_next_frame() const { return animating_; }

void GitClientApp::update(toolkit::UiState& state) {
    if (!wake_ui) wake_ui = state.frame_waker();
    if (toolkit::StateDocument* document = state.document()) sync_settings(*this, *document);
    poll_remote_worker(*this);
    if (followed_invocation) {
        // The outcome is already in the notice; claiming it ends the record.
        const RemoteProgress progress = poll_remote_invocation(*this, *followed_invocation);
        if (progress.kind == RemoteProgress::Kind::Succeeded || progress.kind == RemoteProgress::Kind::Failed ||
            !remote_worker) {
            followed_invocation.reset();
        }
    }
}

toolkit::AccessNode GitClientApp::accessibility() const { return build_access_tree(*this); }

}  // namespace gc
