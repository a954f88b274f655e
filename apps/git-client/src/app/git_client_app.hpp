#pragma once
// The one application object: the repository state the window shows, the selection, the notice
// line and the settings, with the transitions that no single operation owns. It is everything a
// run of the command line needs too, so it knows nothing of painting or input: the window
// (screens/) holds one and keeps its own view state beside it.
//
// Owned by the UI thread; the remote worker only ever reaches it through its channel.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/local_worker.hpp"
#include "app/remote_worker.hpp"
#include "app/repository_reader.hpp"
#include "app/view_settings.hpp"
#include "common/background_job.hpp"
#include "common/channel.hpp"
#include "common/error.hpp"
#include "operations/trash.hpp"
#include "repository/history.hpp"
#include "repository/snapshot.hpp"
#include "watch/repository_watch.hpp"

namespace gc {

enum class Screen : uint8_t { Changes = 0, History = 1, Branches = 2 };

// The second press of a destructive button that is armed.
struct PendingConfirmation {
    enum class Kind : uint8_t { DiscardFile = 0, Row = 1, None = 2, DeleteBranch = 3, DropStash = 4, DiscardLines = 5 };
    Kind kind = Kind::None;
    // The hunk whose discard button awaits its second press (Kind::Row); the stash number
    // whose Drop does (Kind::DropStash).
    size_t row = 0;
    // Kind::DeleteBranch: the branch, and how many of its commits the deletion would lose as
    // counted when it was armed (the second press deletes them knowingly).
    std::string branch = {};
    size_t unmerged = 0;
    bool operator==(const PendingConfirmation&) const = default;
};

// Counters a transition bumps when what a region shows is replaced, so that a view scrolled
// through the old content starts the new one at its top, and when the screen was chosen anew,
// so that the window lets go of its input focus. A view compares them with the values it saw
// last; the numbers mean nothing else.
struct ContentGenerations {
    uint64_t diff = 0;     // the selected file or its diff
    uint64_t details = 0;  // the selected commit
    uint64_t history = 0;  // the commit list starts again at the newest commit
    uint64_t screen = 0;   // a screen was chosen, even the one already shown
    uint64_t commit_made = 0;  // a commit or amend was made: the commit box is done with
    uint64_t branch_made = 0;  // a branch was created: the branch name box is done with
    bool operator==(const ContentGenerations&) const = default;
};

class GitClientApp {
public:
    // Reads GIT_CLIENT_SCREEN and GIT_CLIENT_SPLIT; opens nothing.
    GitClientApp(RepoSnapshot snapshot, DiffMap diff_map);

    // Repository state.
    RepoSnapshot snapshot;
    DiffMap diff_map;
    HistoryGraph history_graph;
    std::optional<std::filesystem::path> repository_path;
    bool no_repository = false;

    // Navigation and selection.
    Screen screen = Screen::Changes;
    std::optional<ChangeSection> selected_section;
    size_t selected_file = 0;
    size_t selected_commit = 0;
    // A commit the program just made (its short id), to be selected once a read of the history
    // shows it (the read may come later, off the UI thread).
    std::optional<std::string> commit_to_select;
    PendingConfirmation pending_confirmation;
    ContentGenerations generations;

    // Status.
    std::optional<std::string> notice;
    // Where the last discard's content went, while the window offers to take it back.
    std::optional<TrashedFile> last_discard;
    // What the last operation did when the view alone does not say it (an amend that moved a
    // detached HEAD); the next operation clears it.
    std::optional<std::string> report;
    // The last commit made here (its short id), which the window offers to undo while HEAD is
    // still there; forgotten when another repository opens.
    std::optional<std::string> undoable_commit;

    // The background worker of fetch, pull and push, while one exists.
    std::optional<RemoteWorker> remote_worker;
    // The local operation running off the UI thread, while one does.
    std::optional<LocalWorker> local_worker;
    // The whole output of the hook that made the last operation fail, to be read in full; the
    // next operation's end forgets it.
    std::optional<std::string> hook_output;
    // Asks the window for a frame from the worker's thread when its outcome arrives; set by the
    // window. Empty without a window.
    std::function<void()> wake_ui;
    // A remote operation the window itself started through an action (the palette): the window
    // follows it as the action lifecycle, so its record is claimed when it ends.
    std::optional<InvocationId> followed_invocation;

    // Reads of changes made outside the program, off the UI thread; made on the first request.
    std::unique_ptr<RepositoryReader> reader;
    // The notice a failed background read left, so that a later good read can take it back.
    std::optional<std::string> read_failure;
    // A background read was asked for and its outcome has not been applied yet.
    bool read_pending = false;
    // The window was shown before its history was read: the history window arrives later, through
    // the reader, and the History screen says it is coming.
    bool history_pending = false;
    bool history_requested = false;

    // Following changes made outside the program: set by the window the toolkit shows (a
    // headless render or a command-line run reads only when asked, and on the spot). The
    // watcher is started off the UI thread, since it walks the work tree, and arrives through
    // `watch_started`. Such a window also reads after its own operations off the UI thread.
    bool follow_outside_changes = false;
    std::optional<RepositoryWatch> watch;
    std::optional<ChannelReceiver<RepositoryChange>> watch_changes;
    std::optional<ChannelReceiver<Result<RepositoryWatch>>> watch_started;
    // The job that starts the watcher; dropped when another repository is watched.
    BackgroundJob watch_start;
    std::optional<std::filesystem::path> watched_path;
    bool watch_limit_said = false;
    // Work-tree paths the watcher reported changed and no read has taken up yet: they are read
    // again on their own once the reader is idle (a read under way started from an older
    // snapshot), and a whole read takes them with it.
    std::set<std::string> changed_paths;
    // Another program wrote the index (and nothing else of the git directory) since the last read.
    bool index_written = false;

    // The files each commit changed, by commit id. The history read leaves them out (each would
    // cost a diff), so the History screen's selected commit has its files read when it is first
    // shown: off the UI thread in a window that can be woken, on the spot anywhere else. A
    // commit's files never change; they are forgotten with the repository.
    std::unordered_map<std::string, std::vector<FileEntry>> commit_files_read;
    // The commit whose files are being read off the UI thread, and where they arrive.
    std::optional<std::string> commit_files_requested;
    std::optional<ChannelReceiver<std::pair<std::string, std::vector<FileEntry>>>> commit_files_arrivals;
    // The job reading them; the next read's start drops the finished one.
    BackgroundJob commit_files_read_job;
    // The stash entry (its commit id) selected on the Branches screen: its files are read the
    // same way, a stash being a commit whose first parent is the commit it was saved on.
    std::optional<std::string> selected_stash;

    // View settings, copied from the state document (settings.hpp).
    ViewSettings view_settings;
    bool settings_synced = false;
    bool layout_from_environment = false;

    // Transitions.
    // Opens the repository at or above `typed` (trimmed) as git finds it there. False, with the
    // notice saying so, when there is none or it cannot be used or read; an empty text does
    // nothing and answers false.
    bool open_repository(std::string_view typed);
    void finish_operation(const Status& result);
    // Reads the open repository again after an operation: off the UI thread in a window that
    // follows the repository, here and now anywhere else.
    void reload();
    void set_screen(Screen next);
    // Fetch, Pull or Push from the window's buttons: starts the worker on the open repository;
    // a refusal goes to the notice.
    void request_remote_operation(RemoteKind which);
    // The file at `index` of `section` becomes the selection, its diff shown from the top.
    void select_file(ChangeSection section, size_t index);
    // The commit at `row` becomes the selection, its details shown from the top.
    void select_commit(size_t row);
    // Asks for a newer snapshot of the open repository, read off the UI thread (the window came
    // back to the front, files changed behind the program's back). Nothing for the
    // demonstration, and nothing while the remote worker runs, whose end reads anyway.
    void read_in_background();
    // A background read was asked for and has not been applied yet.
    bool reading() const { return read_pending; }
    // Starts watching the open repository when following outside changes and not watching it
    // yet; a change it reports asks for a background read. Called every tick.
    void follow_repository();
    // Collects the remote worker's outcome, claims the one the window follows and applies a
    // finished background read; every tick.
    void poll_background_work();

    // The files `commit` changed: those it came with (the demonstration), else those read;
    // nothing while they are not read yet.
    const std::vector<FileEntry>* commit_files(const CommitRecord& commit) const;

    // The entry and the diff of the selected file, when both exist.
    const FileEntry* selected_entry() const;
    const FileDiff* selected_diff() const;

    // Replaces the snapshot, the diff map and the graph, and resets the file selection: for a
    // repository shown for the first time.
    void replace_snapshot(RepoSnapshot next, DiffMap next_diffs);
    // Replaces them with a newer read of the same repository, keeping what the user was looking
    // at: the selected file by its section and path (when it left its section, the entry that
    // took its place there, else the one before it, else the first file of the first list that
    // has one), the selected commit by its id, and an armed confirmation only while its target
    // is still there. The diff is scrolled back only when another file is selected.
    // With `parts`, only those parts' fields are replaced (repository/snapshot.hpp).
    void refresh_snapshot(RepoSnapshot next, DiffMap next_diffs, SnapshotParts parts = ALL_SNAPSHOT_PARTS);

private:
    // Makes the reader unless it exists; false, with the notice saying why, when no thread can
    // be started for it.
    bool start_reader();
    // Hands a read of `parts` of the open repository to the reader, making it first.
    void request_read(SnapshotParts parts);
    // Hands the changed paths to the reader once it is idle and all it read has been applied, to
    // be read again on their own.
    void read_changed_paths();
    void apply_read(ReadOutcome outcome);
    // Takes the files read off the UI thread, then asks for the selected commit's when the
    // History screen shows it and they are not known.
    void follow_commit_files();
    // Puts a read in place with its lane graph, built anew when the read holds new history; the
    // selection is the caller's.
    void take_snapshot(RepoSnapshot next, DiffMap next_diffs, bool new_history = true);
};

// Why the window's Fetch, Pull or Push cannot run on the repository `snapshot` was read from, as
// a sentence to show; absent when it can. Pull fast-forwards the current branch to its upstream,
// so it needs both; Push sends the current branch to the same name and needs no upstream.
std::optional<std::string> remote_operation_unavailable(const RepoSnapshot& snapshot, RemoteKind which);

// The first line as typed, and the rest after the first line break, trimmed.
std::pair<std::string, std::string> split_commit_message(std::string_view message);

// The simulated operations of the demonstration repository.
void sample_toggle_entry(GitClientApp& app, ChangeSection list, size_t index);
void sample_stage_all(GitClientApp& app);
void sample_unstage_all(GitClientApp& app);
// Records a commit of everything staged with `message`; false (nothing done) when nothing is
// staged or the message is blank.
bool sample_commit(GitClientApp& app, std::string_view message);

}  // namespace gc
