#pragma once
// The parts of the application object, each with its own state behind named transitions: what
// is selected, what the notice line says and which button awaits its second press, and the
// background work under way. The application owns one of each (git_client_app.hpp); the window
// reads them and changes them only through these transitions, so that what a change implies
// (a new file shows its diff from the top, a new screen lets go of an armed button) is done in
// one place.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/local_worker.hpp"
#include "app/remote_worker.hpp"
#include "app/repository_reader.hpp"
#include "common/background_job.hpp"
#include "common/channel.hpp"
#include "operations/trash.hpp"
#include "repository/snapshot.hpp"
#include "watch/repository_watch.hpp"

namespace gc {

class GitClientApp;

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

// The screen shown and what is selected on it. Only the application changes it, since every
// change also bumps a generation or lets go of an armed button (GitClientApp's transitions).
class Selection {
public:
    Screen screen() const { return screen_; }
    // The list of the selected file and its place there; no list when every list is empty.
    std::optional<ChangeSection> section() const { return section_; }
    size_t file() const { return file_; }
    // The row of the selected commit in the history read.
    size_t commit() const { return commit_; }
    // The stash entry (its commit id) selected on the Branches screen.
    const std::optional<std::string>& stash() const { return stash_; }
    // A commit the program just made (its short id), to be selected once a read of the history
    // shows it (the read may come later, off the UI thread).
    const std::optional<std::string>& commit_to_select() const { return commit_to_select_; }
    const ContentGenerations& generations() const { return generations_; }

private:
    friend class GitClientApp;
    Screen screen_ = Screen::Changes;
    std::optional<ChangeSection> section_;
    size_t file_ = 0;
    size_t commit_ = 0;
    std::optional<std::string> stash_;
    std::optional<std::string> commit_to_select_;
    ContentGenerations generations_;
};

// The notice line and what rides along with it: the report of the last operation, the output
// of a hook that failed, the discard and the commit the window offers to take back, and the
// destructive button that awaits its second press.
class Notices {
public:
    const std::optional<std::string>& notice() const { return notice_; }
    void say(std::string text) { notice_ = std::move(text); }
    void clear() { notice_.reset(); }

    // A failed background read says so in the notice until a good read takes it back, unless
    // something else was said since.
    void say_read_failure(std::string text);
    void withdraw_read_failure();
    const std::optional<std::string>& read_failure() const { return read_failure_; }

    // What the last operation did when the view alone does not say it (an amend that moved a
    // detached HEAD); the next operation clears it. Lines added go below what is there.
    const std::optional<std::string>& report() const { return report_; }
    void set_report(std::string text) { report_ = std::move(text); }
    void add_report_line(const std::string& line) { report_ = report_ ? *report_ + "\n" + line : line; }
    void clear_report() { report_.reset(); }

    // The whole output of the hook that made the last operation fail, to be read in full; the
    // next operation's end forgets it.
    const std::optional<std::string>& hook_output() const { return hook_output_; }
    void keep_hook_output(std::string output) { hook_output_ = std::move(output); }
    void forget_hook_output() { hook_output_.reset(); }

    // Where the last discard's content went, while the window offers to take it back.
    const std::optional<TrashedFile>& last_discard() const { return last_discard_; }
    void keep_discard(std::optional<TrashedFile> trashed) { last_discard_ = std::move(trashed); }

    // The last commit made here (its short id), which the window offers to undo while HEAD is
    // still there.
    const std::optional<std::string>& undoable_commit() const { return undoable_commit_; }
    void offer_commit_undo(std::string id) { undoable_commit_ = std::move(id); }
    void forget_commit_undo() { undoable_commit_.reset(); }

    const PendingConfirmation& confirmation() const { return confirmation_; }
    void arm(PendingConfirmation armed) { confirmation_ = std::move(armed); }
    void disarm() { confirmation_ = {}; }
    // Disarms, answering what was armed (a second press consumes it).
    PendingConfirmation take_confirmation() { return std::exchange(confirmation_, PendingConfirmation{}); }
    // The count of a branch's unmerged commits arrived: it goes to the deletion armed for that
    // branch, and nowhere when a press elsewhere disarmed it or another branch's button armed.
    void count_unmerged(const std::string& branch, size_t unmerged);

private:
    std::optional<std::string> notice_;
    std::optional<std::string> read_failure_;
    std::optional<std::string> report_;
    std::optional<std::string> hook_output_;
    std::optional<TrashedFile> last_discard_;
    std::optional<std::string> undoable_commit_;
    PendingConfirmation confirmation_;
};

// The work that runs beside the UI thread: the local and the remote worker, the reader of
// outside changes, the watcher and the reads of a commit's files. The workers' records start
// and end here; what the reads bring is applied by the application.
class BackgroundWork {
public:
    // Asks the window for a frame from a worker's thread when its outcome arrives; set by the
    // window. Empty without a window, where work runs on the spot instead.
    const std::function<void()>& waker() const { return wake_ui_; }
    void set_waker(std::function<void()> wake) { wake_ui_ = std::move(wake); }

    // Following changes made outside the program: set by the window the toolkit shows (a
    // headless render or a command-line run reads only when asked, and on the spot). The
    // watcher is started off the UI thread, since it walks the work tree. Such a window also
    // reads after its own operations off the UI thread.
    bool follows_outside_changes() const { return follow_outside_changes_; }
    void follow_outside_changes() { follow_outside_changes_ = true; }

    // The local operation running off the UI thread, while one does.
    const std::optional<LocalWorker>& local() const { return local_worker_; }
    LocalWorker* local() { return local_worker_ ? &*local_worker_ : nullptr; }
    void start_local(LocalWorker worker) { local_worker_.emplace(std::move(worker)); }
    void end_local() { local_worker_.reset(); }

    // The worker of fetch, pull and push, while one exists.
    const std::optional<RemoteWorker>& remote() const { return remote_worker_; }
    RemoteWorker* remote() { return remote_worker_ ? &*remote_worker_ : nullptr; }
    void start_remote(RemoteWorker worker) { remote_worker_.emplace(std::move(worker)); }
    void end_remote() { remote_worker_.reset(); }

    // A remote operation the window itself started through an action (the palette): the window
    // follows it as the action lifecycle, so its record is claimed when it ends.
    void follow_invocation(InvocationId invocation) { followed_invocation_ = invocation; }
    const std::optional<InvocationId>& followed_invocation() const { return followed_invocation_; }

    // The reader of outside changes; made on the first request, or given (a test's own).
    void use_reader(std::unique_ptr<RepositoryReader> reader) { reader_ = std::move(reader); }
    // A background read was asked for and its outcome has not been applied yet.
    bool reading() const { return read_pending_; }
    // The reader has a read under way or one not yet taken.
    bool reader_busy() const { return reader_ && reader_->busy(); }
    // The watcher of outside changes, once it started.
    const RepositoryWatch* watch() const { return watch_ ? &*watch_ : nullptr; }
    // The commit whose files are being read off the UI thread, and how many commits' files are
    // known.
    const std::optional<std::string>& commit_files_requested() const { return commit_files_requested_; }
    size_t commit_files_known() const { return commit_files_read_.size(); }

private:
    friend class GitClientApp;
    std::function<void()> wake_ui_;
    bool follow_outside_changes_ = false;
    std::optional<RemoteWorker> remote_worker_;
    std::optional<LocalWorker> local_worker_;
    std::optional<InvocationId> followed_invocation_;

    std::unique_ptr<RepositoryReader> reader_;
    bool read_pending_ = false;
    // The window was shown before its history was read: the history arrives later, through the
    // reader, and the History screen says it is coming.
    bool history_pending_ = false;
    bool history_requested_ = false;

    std::optional<RepositoryWatch> watch_;
    std::optional<ChannelReceiver<RepositoryChange>> watch_changes_;
    std::optional<ChannelReceiver<Result<RepositoryWatch>>> watch_started_;
    // The job that starts the watcher; dropped when another repository is watched.
    BackgroundJob watch_start_;
    std::optional<std::filesystem::path> watched_path_;
    bool watch_limit_said_ = false;
    // Work-tree paths the watcher reported changed and no read has taken up yet: they are read
    // again on their own once the reader is idle (a read under way started from an older
    // snapshot), and a whole read takes them with it.
    std::set<std::string> changed_paths_;
    // Another program wrote the index (and nothing else of the git directory) since the last read.
    bool index_written_ = false;
    // A whole read was asked for while an operation ran; it is made when the operation ends,
    // unless that end read everything anyway.
    bool whole_read_waiting_ = false;

    // The files each commit changed, by commit id. The history read leaves them out (each would
    // cost a diff), so the History screen's selected commit has its files read when it is first
    // shown: off the UI thread in a window that can be woken, on the spot anywhere else. A
    // commit's files never change; they are forgotten with the repository.
    std::unordered_map<std::string, std::vector<FileEntry>> commit_files_read_;
    std::optional<std::string> commit_files_requested_;
    std::optional<ChannelReceiver<std::pair<std::string, std::vector<FileEntry>>>> commit_files_arrivals_;
    // The job reading them; the next read's start drops the finished one.
    BackgroundJob commit_files_read_job_;
};

}  // namespace gc
