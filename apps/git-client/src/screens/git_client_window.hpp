#pragma once
// The window: the application object it shows, and the state that belongs to showing it — the
// text inputs and their focus, the rectangles the last frame recorded, scroll offsets, hover and
// the pointer, the side pane and its animation, and the command palette. Drawing and input
// routing read the application's state and change it only through its transitions and the
// handlers of dispatch.hpp.
//
// Owned by the toolkit's main loop (or a test's frame harness); everything runs on the UI
// thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/chosen_lines.hpp"
#include "app/git_client_app.hpp"
#include "screens/controls.hpp"
#include "screens/diff_rows.hpp"
#include "screens/history_records.hpp"
#include "screens/hit_regions.hpp"
#include "toolkit/application.hpp"
#include "toolkit/text_input.hpp"

namespace gc {

class CommandPalette;  // palette.hpp
struct CommandPaletteDeleter {
    void operator()(CommandPalette* palette) const;
};

enum class FocusedInput : uint8_t { CommitMessage = 0, BranchName = 1, RepositoryPath = 2, None = 255 };

enum class PaneMode : uint8_t { Wide = 0, Narrow = 1, Unknown = 2 };

// What the last frame drew, read by pointer handling, the wheel and the accessibility tree: the
// controls as declared, and the regions and lists that are not controls.
struct FrameRecords {
    toolkit::Rect window;
    ControlSet controls;
    std::optional<toolkit::Rect> title_block, status_line, scrim, pane, repo_state;
    // Where the header says which repository and which branch (or detached commit) this is.
    std::optional<toolkit::Rect> repository_name, head_badge;
    std::optional<toolkit::Rect> clean_state;  // the changes list's "Working tree clean"
    // Where the changes list, the commit list and the branch cards say why they could not be read.
    std::optional<toolkit::Rect> read_failure, history_read_failure, branches_read_failure;
    std::optional<toolkit::Rect> diff_summary;  // the row standing for the diff's header lines
    std::optional<toolkit::Rect> hook_output_pane;  // the open pane with a failed hook's output
    double header_height = 0;
    // Written by the panels.
    std::vector<DiffLineRow> diff_line_rows;
    std::vector<std::pair<size_t, toolkit::Rect>> history_rows;  // (commit index, row) per drawn row
    std::vector<BranchListRow> branch_rows;
    // The selected stash's changed files as drawn: (path, "+a −d" or "binary", row).
    std::vector<std::tuple<std::string, std::string, toolkit::Rect>> stash_file_rows;
    std::array<std::optional<ScrollArea>, BRANCH_CARD_COUNT> branch_lists;  // by BranchCard
    std::optional<ScrollArea> changes_list, diff_view, history_list, details;
    HistoryRecords history;
};

class GitClientWindow : public toolkit::Application {
public:
    // Reads GIT_CLIENT_FLAP_OPEN.
    explicit GitClientWindow(std::unique_ptr<GitClientApp> app);

private:
    std::unique_ptr<GitClientApp> owned_app_;

public:
    GitClientApp& app;

    // Text inputs.
    toolkit::TextInput commit_message_input;
    toolkit::TextInput branch_name_input;
    toolkit::TextInput repository_path_input;
    FocusedInput focused_input = FocusedInput::None;

    // What the last frame drew.
    FrameRecords records;
    std::string status_text;

    // The side pane.
    std::optional<bool> pane_open;
    bool pane_default_open = true;
    PaneMode pane_mode = PaneMode::Unknown;
    double pane_progress = 1.0;
    std::chrono::steady_clock::time_point last_frame;

    // Scroll offsets and hover.
    double changes_scroll = 0, diff_scroll = 0, history_scroll = 0, details_scroll = 0;
    std::array<double, BRANCH_CARD_COUNT> branch_list_scroll{};  // by BranchCard
    // The entry of the Branches & Remotes lists that the keyboard acts on.
    struct BranchFocus {
        BranchCard card = BranchCard::Branches;
        size_t entry = 0;
        bool operator==(const BranchFocus&) const = default;
    };
    std::optional<BranchFocus> branch_focus;
    std::optional<size_t> hovered_hunk;            // index of the hunk whose buttons the pointer is over
    std::optional<std::string> hovered_dashboard_item;  // the id of the control under the pointer
    std::optional<toolkit::Point> pointer;

    // Lines chosen in the diff view: every changed line from `anchor` to `cursor` in the order
    // the diff shows them, of the file and list they were chosen in. Lines are held by their
    // numbers, as the operations name them, so a diff read again keeps what it still shows.
    struct DiffLineSelection {
        ChangeSection section = ChangeSection::Unstaged;
        std::string path;  // path_bytes of the entry
        ChosenLine anchor, cursor;
    };
    std::optional<DiffLineSelection> line_selection;

    // The selected diff's split and wrapped rows, kept between frames.
    DiffRowTable diff_rows;
    // The diff view shows git's own file header lines instead of its one-row summary ("h").
    bool raw_diff_headers = false;

    // Made when first opened (palette.hpp).
    std::unique_ptr<CommandPalette, CommandPaletteDeleter> palette;

    // The window's own requests, with the text of its inputs.
    // Opens the repository typed in the path input; on success the input loses the focus and the
    // pane starts from its default.
    void open_repository_from_input();
    // Creates the branch named in the new-branch input; on success the input is cleared and
    // loses the focus.
    void create_branch_from_input();
    // Commits the staged changes with the typed message; on success the message is cleared and
    // unfocused. Does nothing while Commit is disabled.
    void commit_from_input();
    // The commit box's Amend switch: on, the message input holds the last commit's message (what
    // was typed comes back when it is switched off) and the commit button amends.
    bool amend_mode = false;
    std::string draft_before_amend;
    void toggle_amend();
    // A commit from the box runs off the UI thread: the box is emptied when it is made.
    bool commit_box_waiting = false;
    void clear_commit_box();
    // The pane that shows a failed hook's whole output over the content, and its first line shown.
    bool hook_output_open = false;
    size_t hook_output_first_line = 0;
    size_t hook_output_page = 1;  // lines the pane showed last
    void open_hook_output();

    void set_focus(FocusedInput input);

    // The pane's effective open state for the current screen at `width`.
    bool pane_effectively_open(double width) const;
    // Mode tracking of the side pane after a frame's width or a screen change.
    void track_pane_mode(double width);
    // One animation step towards the effective open state.
    void step_pane(double width, std::chrono::steady_clock::time_point now);

    // Brings the view state up to what the application's transitions asked for since the last
    // call (scrolls back to the top, focus released after a screen change). Called before every
    // frame and after every event; cheap.
    void follow_app();

    // toolkit::Application
    void update(toolkit::UiState& state) override;
    void draw(toolkit::FrameContext& frame) override;
    bool handle_event(const toolkit::Event& event, toolkit::UiState& state) override;
    toolkit::AccessNode accessibility() const override;
    bool access_action(const std::string& id, toolkit::AccessAction action, toolkit::UiState& state) override;
    bool wants_next_frame() const override;

private:
    ContentGenerations seen_;
    bool animating_ = false;
};

// Layout mode: narrow below 760 logical pixels, except on the Branches & Remotes screen.
bool is_narrow(double width, Screen screen);

// Something is staged and the trimmed message is not empty.
bool commit_enabled(const GitClientWindow& window);
// The Amend switch can be turned on: a real repository whose HEAD has a commit.
bool amend_toggle_enabled(const GitClientWindow& window);

// The window's text input for `which` (the repository path for None).
toolkit::TextInput& text_input(GitClientWindow& window, FocusedInput which);
// A text input's accessibility node under `id`, without its rectangle.
toolkit::AccessNode text_input_node(const GitClientWindow& window, FocusedInput which, std::string id);
// What a press on a text input does: it takes the focus, and the caret goes where it landed.
ControlAction focus_input_on_press(GitClientWindow& window, FocusedInput which);

}  // namespace gc
