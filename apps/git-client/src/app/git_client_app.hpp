#pragma once
// The one application object: the repository state the window shows, the selection, the notice
// line and the settings, each behind its transitions, with the transitions that no single
// operation owns. It is everything a run of the command line needs too, so it knows nothing of
// painting or input: the window (screens/) holds one and keeps its own view state beside it.
//
// Owned by the UI thread; the workers only ever reach it through their channels.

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

#include "app/app_parts.hpp"
#include "app/view_settings.hpp"
#include "common/error.hpp"
#include "repository/history.hpp"
#include "repository/snapshot.hpp"

namespace gc {

class RepositoryAccess;

class GitClientApp {
public:
    // Reads GIT_CLIENT_SCREEN and GIT_CLIENT_SPLIT; opens nothing.
    GitClientApp(RepoSnapshot snapshot, DiffMap diff_map);

    // An application with no repository open: the window offers to open one.
    static std::unique_ptr<GitClientApp> without_repository();

    // The repository shown.
    const RepoSnapshot& snapshot() const { return snapshot_; }
    const DiffMap& diff_map() const { return diff_map_; }
    const HistoryGraph& history_graph() const { return history_graph_; }
    // Where it is on disk; absent for the demonstration repository and without a repository.
    const std::optional<std::filesystem::path>& repository_path() const { return repository_path_; }
    bool no_repository() const { return no_repository_; }
    // The window was shown before its history was read, which arrives later.
    bool history_pending() const { return work_.history_pending_; }

    // The repository the handlers change: the one on disk or the demonstration
    // (repository_access.hpp).
    const RepositoryAccess& repository() const { return *access_; }

    // The parts (app_parts.hpp). The selection changes only through the transitions below.
    const Selection& selection() const { return selection_; }
    Notices& notices() { return notices_; }
    const Notices& notices() const { return notices_; }
    BackgroundWork& work() { return work_; }
    const BackgroundWork& work() const { return work_; }

    // What the parts hold, as the screens ask for it most.
    Screen screen() const { return selection_.screen(); }
    std::optional<ChangeSection> selected_section() const { return selection_.section(); }
    size_t selected_file() const { return selection_.file(); }
    size_t selected_commit() const { return selection_.commit(); }
    const std::optional<std::string>& selected_stash() const { return selection_.stash(); }
    const ContentGenerations& generations() const { return selection_.generations(); }
    const std::optional<std::string>& notice() const { return notices_.notice(); }
    const PendingConfirmation& pending_confirmation() const { return notices_.confirmation(); }
    const std::optional<std::string>& report() const { return notices_.report(); }
    const std::optional<std::string>& hook_output() const { return notices_.hook_output(); }
    const std::optional<TrashedFile>& last_discard() const { return notices_.last_discard(); }
    const std::optional<std::string>& undoable_commit() const { return notices_.undoable_commit(); }
    const std::optional<RemoteWorker>& remote_worker() const { return work_.remote(); }
    const std::optional<LocalWorker>& local_worker() const { return work_.local(); }

    // View settings, copied from the state document (settings.hpp).
    const ViewSettings& view_settings() const { return view_settings_; }
    // The settings were read from the state document once; later syncs only read them.
    bool settings_synced() const { return settings_synced_; }
    void settings_were_synced() { settings_synced_ = true; }
    // The layout came from the environment or the command line, which the document does not
    // override.
    bool layout_from_environment() const { return layout_from_environment_; }
    void force_split_layout();
    void take_view_settings(const ViewSettings& next) { view_settings_ = next; }
    // The diff is laid out anew from its top.
    void choose_diff_layout(bool split);

    // Transitions.
    // Opens the repository at or above `typed` (trimmed) as git finds it there. False, with the
    // notice saying so, when there is none or it cannot be used or read; an empty text does
    // nothing and answers false.
    bool open_repository(std::string_view typed);
    // The snapshot this application was made with is the repository at `location`, its history
    // still to come when `history_later`; a part that could not be read says so.
    void opened_at(std::filesystem::path location, bool history_later);
    void finish_operation(const Status& result);
    // Reads the open repository again after an operation: off the UI thread in a window that
    // follows the repository, here and now anywhere else.
    void reload();
    // A screen chosen, even the one already shown, lets go of an armed button.
    void set_screen(Screen next);
    // The file at `index` of `section` becomes the selection, its diff shown from the top.
    void select_file(ChangeSection section, size_t index);
    // The first file of the first list that has one.
    void select_first_file();
    // The commit at `row` becomes the selection, its details shown from the top.
    void select_commit(size_t row);
    // The stash entry (its commit id) chosen on the Branches screen, or none.
    void select_stash(std::optional<std::string> id) { selection_.stash_ = std::move(id); }
    // A commit (or amend) with the short id `id` is on its way: it is selected once a read of
    // the history shows it.
    void await_commit(std::string id) { selection_.commit_to_select_ = std::move(id); }
    // A commit (or amend) was made: the list starts again at the newest commit and the commit
    // box is done with.
    void commit_made();
    // The history was rewritten under the list (a commit undone): it starts again at its top.
    void history_rewritten() { ++selection_.generations_.history; }
    // A branch was created: the branch name box is done with.
    void branch_made() { ++selection_.generations_.branch_made; }
    // Fetch, Pull or Push from the window's buttons: starts the worker on the open repository;
    // a refusal goes to the notice.
    void request_remote_operation(RemoteKind which);
    // Asks for a newer snapshot of the open repository, read off the UI thread (the window came
    // back to the front, files changed behind the program's back). Nothing for the
    // demonstration, and nothing while the remote worker runs, whose end reads anyway.
    void read_in_background();
    // A background read was asked for and has not been applied yet.
    bool reading() const { return work_.reading(); }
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

    // The demonstration repository changes in memory: `change` edits its snapshot and diffs,
    // after which the lane graph is built again. Nothing for a repository on disk, which changes
    // only by being read again.
    void change_demonstration(const std::function<void(RepoSnapshot&, DiffMap&)>& change);

private:
    RepoSnapshot snapshot_;
    DiffMap diff_map_;
    HistoryGraph history_graph_;
    std::optional<std::filesystem::path> repository_path_;
    bool no_repository_ = false;
    const RepositoryAccess* access_;

    Selection selection_;
    Notices notices_;
    BackgroundWork work_;

    ViewSettings view_settings_;
    bool settings_synced_ = false;
    bool layout_from_environment_ = false;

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
