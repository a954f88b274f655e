#pragma once
// The one application object: the repository state the window shows, the selection, the text
// inputs and the notice line, with the transitions that no single operation owns.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/hit_regions.hpp"
#include "app/remote_worker.hpp"
#include "app/view_settings.hpp"
#include "common/error.hpp"
#include "repository/history.hpp"
#include "repository/snapshot.hpp"
#include "toolkit/application.hpp"
#include "toolkit/text_input.hpp"

namespace gc {

class CommandPalette;  // palette.hpp
struct CommandPaletteDeleter {
    void operator()(CommandPalette* palette) const;
};

enum class Screen : uint8_t { Changes = 0, History = 1, Branches = 2 };

enum class FocusedInput : uint8_t { CommitMessage = 0, BranchName = 1, RepositoryPath = 2, None = 255 };

// The second press of a destructive button that is armed.
struct PendingConfirmation {
    enum class Kind : uint8_t { DiscardFile = 0, Row = 1, None = 2 };
    Kind kind = Kind::None;
    size_t row = 0;  // the hunk whose discard button awaits its second press (Kind::Row)
    bool operator==(const PendingConfirmation&) const = default;
};

enum class PaneMode : uint8_t { Wide = 0, Narrow = 1, Unknown = 2 };

// Rectangles the last frame drew, read by pointer handling and the accessibility tree.
struct FrameRecords {
    toolkit::Rect window;
    std::optional<toolkit::Rect> repository_path_input, open_button, navigation_toggle, title_block, status_line,
        diff_layout_control, syntax_toggle, new_branch_input, branch_button, discard_file_button, scrim,
        commit_message_input, pane, repo_state;
    std::vector<std::pair<Screen, toolkit::Rect>> switcher;
    double header_height = 0;
    // Written by the panels.
    std::vector<ChangesHit> changes_hits;
    std::vector<HunkHit> hunk_hits;
    std::vector<std::pair<size_t, toolkit::Rect>> history_rows;  // (commit index, row) per drawn row
    std::vector<BranchHit> branch_hits;
    std::optional<ScrollArea> changes_list, diff_view, history_list, details;
};

class GitClientApp : public toolkit::Application {
public:
    // new_app: reads GIT_CLIENT_SCREEN, GIT_CLIENT_SPLIT and GIT_CLIENT_FLAP_OPEN; opens nothing.
    GitClientApp(RepoSnapshot snapshot, DiffMap diff_map);

    // Repository state.
    RepoSnapshot snapshot;
    DiffMap diff_map;
    HistoryGraph history_graph;
    std::optional<std::filesystem::path> repository_path;
    bool no_repository = false;

    // Text inputs.
    toolkit::TextInput commit_message_input;
    toolkit::TextInput branch_name_input;
    toolkit::TextInput repository_path_input;
    FocusedInput focused_input = FocusedInput::None;

    // Navigation and selection.
    Screen screen = Screen::Changes;
    std::optional<ChangeSection> selected_section;
    size_t selected_file = 0;
    size_t selected_commit = 0;
    PendingConfirmation pending_confirmation;

    // Status.
    std::optional<std::string> notice;
    std::string status_text;

    // The background worker of fetch, pull and push, while one exists.
    std::optional<RemoteWorker> remote_worker;
    // Asks the window for a frame from the worker's thread when its outcome arrives; taken from
    // the window on the first update. Empty without a window.
    std::function<void()> wake_ui;
    // A remote operation the window itself started through an action (the palette): the window
    // follows it as the action lifecycle, so its record is claimed when it ends.
    std::optional<InvocationId> followed_invocation;

    // View settings and the side pane.
    ViewSettings view_settings;
    bool settings_synced = false;
    bool layout_from_environment = false;
    std::optional<bool> pane_open;
    bool pane_default_open = true;
    PaneMode pane_mode = PaneMode::Unknown;
    double pane_progress = 1.0;
    std::chrono::steady_clock::time_point last_frame;

    // Scroll offsets and hover.
    double changes_scroll = 0, diff_scroll = 0, history_scroll = 0, details_scroll = 0, branches_scroll = 0;
    std::optional<size_t> hovered_hunk;            // index of the hunk whose buttons the pointer is over
    std::optional<size_t> hovered_dashboard_item;  // index into records.branch_hits
    std::optional<toolkit::Point> pointer;

    FrameRecords records;

    // Made when first opened (palette.hpp).
    std::unique_ptr<CommandPalette, CommandPaletteDeleter> palette;

    // Transitions.
    void open_repository_from_input();
    void finish_operation(const Status& result);
    void reload();
    void set_screen(Screen next);
    void set_focus(FocusedInput input);
    // Creates the branch named in the new-branch input; on success the input is cleared and
    // loses the focus.
    void create_branch_from_input();
    // Fetch, Pull or Push from the window's buttons: starts the worker on the open repository;
    // a refusal goes to the notice.
    void request_remote_operation(RemoteKind which);

    // The pane's effective open state for the current screen at `width`.
    bool pane_effectively_open(double width) const;
    // Mode tracking of the side pane after a frame's width or a screen change.
    void track_pane_mode(double width);
    // One animation step towards the effective open state.
    void step_pane(double width, std::chrono::steady_clock::time_point now);

    // The entry and the diff of the selected file, when both exist.
    const FileEntry* selected_entry() const;
    const FileDiff* selected_diff() const;

    // Replaces the snapshot, the diff map and the graph, and resets the file selection.
    void replace_snapshot(RepoSnapshot next, DiffMap next_diffs);

    // toolkit::Application
    void update(toolkit::UiState& state) override;
    void draw(toolkit::FrameContext& frame) override;
    bool handle_event(const toolkit::Event& event, toolkit::UiState& state) override;
    toolkit::AccessNode accessibility() const override;
    bool access_action(const std::string& id, toolkit::AccessAction action, toolkit::UiState& state) override;
    bool wants_next_frame() const override;

private:
    bool animating_ = false;
};

// Layout mode: narrow below 760 logical pixels, except on the Branches & Remotes screen.
bool is_narrow(double width, Screen screen);

// The first line as typed, and the rest after the first line break, trimmed.
std::pair<std::string, std::string> split_commit_message(std::string_view message);

// The simulated operations of the demonstration repository.
void sample_toggle_entry(GitClientApp& app, ChangeSection list, size_t index);
void sample_stage_all(GitClientApp& app);
void sample_unstage_all(GitClientApp& app);
void sample_commit(GitClientApp& app);

}  // namespace gc
