#include "app/git_client_app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <variant>
#include <system_error>

#include "app/environment.hpp"
#include "app/remote_worker.hpp"
#include "app/repository_access.hpp"
#include "common/text.hpp"
#include "repository/commit_files.hpp"
#include "repository/discovery.hpp"

namespace gc {
namespace {

Screen screen_from_environment() {
    const auto value = env_text("GIT_CLIENT_SCREEN");
    if (value == "history") return Screen::History;
    if (value == "panels") return Screen::Branches;
    return Screen::Changes;
}

}  // namespace

GitClientApp::GitClientApp(RepoSnapshot snapshot_in, DiffMap diff_map_in)
    : snapshot_(std::move(snapshot_in)), diff_map_(std::move(diff_map_in)), access_(&demonstration_repository()) {
    history_graph_ = build_history_graph(snapshot_.commits);
    selection_.screen_ = screen_from_environment();
    layout_from_environment_ = env_text("GIT_CLIENT_SPLIT").has_value();
    view_settings_.split_layout = layout_from_environment_;
    selection_.section_ = first_nonempty_section(snapshot_);
}

std::unique_ptr<GitClientApp> GitClientApp::without_repository() {
    auto app = std::make_unique<GitClientApp>(empty_snapshot(), DiffMap{});
    app->no_repository_ = true;
    return app;
}

void Notices::say_read_failure(std::string text) {
    read_failure_ = text;
    notice_ = std::move(text);
}

void Notices::withdraw_read_failure() {
    if (read_failure_ && notice_ == read_failure_) notice_.reset();
    read_failure_.reset();
}

void Notices::count_unmerged(const std::string& branch, size_t unmerged) {
    if (confirmation_.kind != PendingConfirmation::Kind::DeleteBranch || confirmation_.branch != branch) return;
    confirmation_.unmerged = unmerged;
}

void GitClientApp::force_split_layout() {
    view_settings_.split_layout = true;
    layout_from_environment_ = true;
}

void GitClientApp::choose_diff_layout(bool split) {
    view_settings_.split_layout = split;
    ++selection_.generations_.diff;
}

void GitClientApp::opened_at(std::filesystem::path location, bool history_later) {
    repository_path_ = std::move(location);
    access_ = &repository_on_disk();
    work_.history_pending_ = history_later;
    if (const Error* failure = snapshot_.failures.first()) notices_.say_read_failure(error_text(*failure));
}

void GitClientApp::commit_made() {
    ++selection_.generations_.history;
    ++selection_.generations_.commit_made;
}

void GitClientApp::select_first_file() {
    selection_.section_ = first_nonempty_section(snapshot_);
    selection_.file_ = 0;
}

void GitClientApp::change_demonstration(const std::function<void(RepoSnapshot&, DiffMap&)>& change) {
    if (repository_path_) return;
    change(snapshot_, diff_map_);
    history_graph_ = build_history_graph(snapshot_.commits);
    snapshot_.graph_width = history_graph_.lane_count;
}

const FileEntry* GitClientApp::selected_entry() const {
    if (!selection_.section_) return nullptr;
    const auto& list = section_entries(snapshot_, *selection_.section_);
    return selection_.file_ < list.size() ? &list[selection_.file_] : nullptr;
}

const FileDiff* GitClientApp::selected_diff() const {
    const FileEntry* entry = selected_entry();
    if (entry == nullptr) return nullptr;
    auto it = diff_map_.find({path_bytes(*entry), diff_source(*selection_.section_)});
    return it == diff_map_.end() ? nullptr : &it->second;
}

void GitClientApp::take_snapshot(RepoSnapshot next, DiffMap next_diffs, bool new_history) {
    snapshot_ = std::move(next);
    diff_map_ = std::move(next_diffs);
    // The lane graph follows the commits alone; a read of the work tree keeps it.
    if (new_history) history_graph_ = build_history_graph(snapshot_.commits);
    snapshot_.graph_width = history_graph_.lane_count;
}

const std::vector<FileEntry>* GitClientApp::commit_files(const CommitRecord& commit) const {
    if (!commit.files.empty()) return &commit.files;
    const auto found = work_.commit_files_read_.find(commit.id);
    return found == work_.commit_files_read_.end() ? nullptr : &found->second;
}

void GitClientApp::follow_commit_files() {
    using Arrival = std::pair<std::string, std::vector<FileEntry>>;
    if (work_.commit_files_arrivals_) {
        for (;;) {
            Received<Arrival> received = work_.commit_files_arrivals_->try_receive();
            if (auto* arrival = std::get_if<Arrival>(&received)) {
                work_.commit_files_read_.insert_or_assign(std::move(arrival->first), std::move(arrival->second));
                work_.commit_files_requested_.reset();
                continue;
            }
            // A reader that stopped without an answer leaves the commit to be asked for again.
            if (std::holds_alternative<ChannelDisconnected>(received)) work_.commit_files_requested_.reset();
            break;
        }
        if (!work_.commit_files_requested_) work_.commit_files_arrivals_.reset();
    }
    if (work_.commit_files_requested_ || !repository_path_) return;
    CommitRecord stash;
    const CommitRecord* wanted = nullptr;
    if (selection_.screen_ == Screen::History && selection_.commit_ < snapshot_.commits.size()) {
        wanted = &snapshot_.commits[selection_.commit_];
    } else if (selection_.screen_ == Screen::Branches && selection_.stash_) {
        stash.id = *selection_.stash_;
        wanted = &stash;
    }
    if (wanted == nullptr) return;
    const CommitRecord& commit = *wanted;
    if (commit_files(commit) != nullptr) return;
    // The files of a few hundred commits are small; a long session's are dropped now and then.
    constexpr size_t MAX_COMMITS_KEPT = 512;
    if (work_.commit_files_read_.size() >= MAX_COMMITS_KEPT) work_.commit_files_read_.clear();
    // A commit whose files cannot be read shows none rather than asking again on every tick.
    auto read = [](const std::filesystem::path& path, const std::string& id) {
        Result<std::vector<FileEntry>> files = read_commit_files(path, id);
        return files ? std::move(*files) : std::vector<FileEntry>{};
    };
    if (!work_.wake_ui_) {
        work_.commit_files_read_.emplace(commit.id, read(*repository_path_, commit.id));
        return;
    }
    auto [sender, receiver] = make_channel<Arrival>(work_.wake_ui_);
    // An exception drops the sender, which says the read ended without an answer.
    Result<BackgroundJob> job = BackgroundJob::start(
        "git-files", JobEnd::Reap,
        [path = *repository_path_, id = commit.id, sender = std::move(sender), read](std::stop_token) mutable {
            std::vector<FileEntry> files = read(path, id);
            sender.send({std::move(id), std::move(files)});
        });
    if (!job) {
        notices_.say(error_text(job.error()));
        work_.commit_files_read_.emplace(commit.id, std::vector<FileEntry>{});
        return;
    }
    work_.commit_files_read_job_ = std::move(*job);
    work_.commit_files_requested_ = commit.id;
    work_.commit_files_arrivals_ = std::move(receiver);
}

void GitClientApp::replace_snapshot(RepoSnapshot next, DiffMap next_diffs) {
    if (next.workdir != snapshot_.workdir) work_.commit_files_read_.clear();
    take_snapshot(std::move(next), std::move(next_diffs));
    selection_.section_ = first_nonempty_section(snapshot_);
    selection_.file_ = 0;
}

void GitClientApp::refresh_snapshot(RepoSnapshot next, DiffMap next_diffs, SnapshotParts parts) {
    const std::optional<ChangeSection> section = selection_.section_;
    const FileEntry* entry = selected_entry();
    const std::optional<std::string> path = entry ? std::optional(path_bytes(*entry)) : std::nullopt;
    const size_t file = selection_.file_;
    const std::string commit =
        selection_.commit_ < snapshot_.commits.size() ? snapshot_.commits[selection_.commit_].id : "";
    const size_t commit_row = selection_.commit_;

    {
        // The parts not read again stay as they are, and so do those whose read failed.
        RepoSnapshot merged = std::move(snapshot_);
        DiffMap merged_diffs = std::move(diff_map_);
        merge_snapshot_parts(merged, merged_diffs, std::move(next), std::move(next_diffs), parts);
        next = std::move(merged);
        next_diffs = std::move(merged_diffs);
    }
    take_snapshot(std::move(next), std::move(next_diffs), (parts & HISTORY_PART) != 0);

    bool same_file = false;
    const std::vector<FileEntry>* entries = section ? &section_entries(snapshot_, *section) : nullptr;
    if (entries != nullptr && path) {
        const auto kept = std::find_if(entries->begin(), entries->end(),
                                       [&](const FileEntry& candidate) { return path_bytes(candidate) == *path; });
        same_file = kept != entries->end();
        if (same_file) selection_.file_ = size_t(kept - entries->begin());
    }
    if (!same_file) {
        if (entries != nullptr && !entries->empty()) {
            // The file left its list (staged, discarded, committed): its neighbour takes its place.
            selection_.file_ = std::min(file, entries->size() - 1);
        } else {
            selection_.section_ = first_nonempty_section(snapshot_);
            selection_.file_ = 0;
        }
        ++selection_.generations_.diff;
    }

    const auto row_of = [&](const std::string& id) {
        return std::find_if(snapshot_.commits.begin(), snapshot_.commits.end(),
                            [&](const CommitRecord& record) { return record.id == id; });
    };
    // The commit just made is the newest of its branch, named by its short id: the first match.
    const auto made = !selection_.commit_to_select_ ? snapshot_.commits.end()
                                        : std::find_if(snapshot_.commits.begin(), snapshot_.commits.end(),
                                                       [&](const CommitRecord& record) {
                                                           return record.id.starts_with(*selection_.commit_to_select_);
                                                       });
    const auto row = row_of(commit);
    if (made != snapshot_.commits.end()) {
        selection_.commit_ = size_t(made - snapshot_.commits.begin());
        selection_.commit_to_select_.reset();
        ++selection_.generations_.details;
    } else if (row != snapshot_.commits.end()) {
        selection_.commit_ = size_t(row - snapshot_.commits.begin());
    } else {
        selection_.commit_ = std::min(commit_row, snapshot_.commits.empty() ? 0 : snapshot_.commits.size() - 1);
        ++selection_.generations_.details;
    }

    // A confirmation armed for a file or a hunk that is gone would act on something else.
    const FileDiff* diff = selected_diff();
    const PendingConfirmation& armed = notices_.confirmation();
    const bool target_kept = same_file && (armed.kind != PendingConfirmation::Kind::Row ||
                                           (diff != nullptr && armed.row < diff->hunks.size()));
    if (!target_kept) notices_.disarm();
}

bool GitClientApp::open_repository(std::string_view typed_in) {
    if (refuse_if_remote_busy(*this)) return false;
    const std::string typed(trim(typed_in));
    if (typed.empty()) return false;
    // A window shows the work tree first and fills in the history when it has been read.
    const bool history_later = work_.follow_outside_changes_;
    const Result<std::filesystem::path> location = repository_location(typed);
    if (!location) {
        notices_.say(location.error().kind == ErrorKind::NotFound ? "No git repository at " + typed
                                                                  : error_text(location.error()));
        return false;
    }
    auto loaded = load_snapshot_parts(*location, history_later ? WORK_PART | REFS_PART : ALL_SNAPSHOT_PARTS);
    if (!loaded) {
        notices_.say(error_text(loaded.error()));
        return false;
    }
    replace_snapshot(std::move(loaded->first), std::move(loaded->second));
    work_.history_pending_ = history_later;
    work_.history_requested_ = false;
    repository_path_ = *location;
    access_ = &repository_on_disk();
    notices_.forget_commit_undo();
    no_repository_ = false;
    notices_.clear();
    if (const Error* failure = snapshot_.failures.first()) notices_.say_read_failure(error_text(*failure));
    // The undo belongs to the repository the discard was made in.
    notices_.keep_discard(std::nullopt);
    set_screen(Screen::Changes);
    return true;
}

void GitClientApp::finish_operation(const Status& result) {
    notices_.clear_report();
    // A hook's output belongs to the failure it explains, never to a later one.
    notices_.forget_hook_output();
    if (!result) {
        notices_.say(error_text(result.error()));
        return;
    }
    notices_.clear();
    reload();
}

void GitClientApp::reload() {
    if (!repository_path_) return;
    if (work_.follow_outside_changes_) {
        request_read(ALL_SNAPSHOT_PARTS);
        return;
    }
    auto loaded = load_snapshot(*repository_path_);
    if (!loaded) {
        notices_.say(error_text(loaded.error()));
        return;
    }
    refresh_snapshot(std::move(loaded->first), std::move(loaded->second));
    if (const Error* failure = snapshot_.failures.first()) notices_.say(error_text(*failure));
}

void GitClientApp::set_screen(Screen next) {
    selection_.screen_ = next;
    notices_.disarm();
    ++selection_.generations_.screen;
}

void GitClientApp::select_file(ChangeSection section, size_t index) {
    selection_.section_ = section;
    selection_.file_ = index;
    ++selection_.generations_.diff;
}

void GitClientApp::select_commit(size_t row) {
    selection_.commit_ = row;
    ++selection_.generations_.details;
}

void GitClientApp::request_remote_operation(RemoteKind which) {
    if (const Status started = access_->start_remote(*this, which); !started) notices_.say(error_text(started.error()));
}

void GitClientApp::read_in_background() {
    if (!repository_path_) return;
    // An operation under way is the repository's one writer: a read now would show it half done
    // and take the processor from it. Its end reads everything when it succeeds; when it fails,
    // the read waits for that end.
    if (work_.local_worker_ || work_.remote_worker_) {
        work_.whole_read_waiting_ = true;
        return;
    }
    request_read(ALL_SNAPSHOT_PARTS);
}

void GitClientApp::read_changed_paths() {
    // The paths are read against the snapshot on screen: not while a read is under way or waits
    // to be applied, whose outcome the paths' read would then undo, nor while an operation
    // writes them, whose end reads everything.
    if ((work_.changed_paths_.empty() && !work_.index_written_) || !repository_path_ ||
        (work_.reader_ && !work_.reader_->idle()) || work_.local_worker_ || work_.remote_worker_) {
        return;
    }
    if (!start_reader()) {
        request_read(WORK_PART);
        return;
    }
    std::vector<std::string> paths(work_.changed_paths_.begin(), work_.changed_paths_.end());
    work_.changed_paths_.clear();
    work_.reader_->request_paths(*repository_path_, SnapshotRead{snapshot_, diff_map_}, std::move(paths),
                                 work_.index_written_);
    work_.index_written_ = false;
    work_.read_pending_ = true;
}

bool GitClientApp::start_reader() {
    if (work_.reader_) return true;
    try {
        work_.reader_ = std::make_unique<RepositoryReader>(work_.wake_ui_);
        return true;
    } catch (const std::system_error& error) {
        notices_.say(error_text(os_error(error.code())));
        return false;
    }
}

void GitClientApp::request_read(SnapshotParts parts) {
    if (!repository_path_) return;
    if (!start_reader()) {
        // No thread to read on: read here rather than not at all.
        if (auto loaded = load_snapshot_parts(*repository_path_, parts)) {
            refresh_snapshot(std::move(loaded->first), std::move(loaded->second), parts);
            if (parts & HISTORY_PART) work_.history_pending_ = false;
        }
        return;
    }
    work_.reader_->request(*repository_path_, parts);
    work_.read_pending_ = true;
    if (parts == ALL_SNAPSHOT_PARTS) work_.whole_read_waiting_ = false;
    if (parts & WORK_PART) {
        work_.changed_paths_.clear();
        work_.index_written_ = false;
    }
}

void GitClientApp::apply_read(ReadOutcome outcome) {
    if (outcome.repository != repository_path_) return;
    if (outcome.read) {
        refresh_snapshot(std::move(outcome.read->first), std::move(outcome.read->second), outcome.parts);
        if (outcome.parts & HISTORY_PART) work_.history_pending_ = false;
        notices_.withdraw_read_failure();
        // A part that could not be read keeps what it showed, under its reason.
        if (const Error* failure = snapshot_.failures.first()) notices_.say_read_failure(error_text(*failure));
    } else {
        // The last good snapshot stays on screen, under the reason it is no longer current.
        notices_.say_read_failure(error_text(outcome.read.error()));
    }
}

void GitClientApp::follow_repository() {
    if (!work_.follow_outside_changes_ || !work_.wake_ui_) return;
    if (work_.watched_path_ != repository_path_) {
        work_.watch_.reset();
        work_.watch_changes_.reset();
        work_.watch_started_.reset();
        work_.watch_start_ = BackgroundJob{};
        work_.watched_path_ = repository_path_;
        if (!repository_path_) return;
        auto [changes, changes_receiver] = make_channel<RepositoryChange>(work_.wake_ui_);
        auto [started, started_receiver] = make_channel<Result<RepositoryWatch>>(work_.wake_ui_);
        Result<BackgroundJob> job = BackgroundJob::start(
            "git-watch-start", JobEnd::Reap,
            [path = *repository_path_, changes = std::move(changes),
             started = std::move(started)](std::stop_token) mutable {
                // An editor's save is a handful of events within a millisecond or two; a short
                // quiet period shows it at once, and a longer burst still comes as a few reads.
                RepositoryWatchSettings settings;
                settings.quiet_period = std::chrono::milliseconds(15);
                started.send(RepositoryWatch::start(path, std::move(changes), std::move(settings)));
            });
        if (!job) {
            std::fprintf(stderr, "git-client: cannot follow outside changes: %s\n", error_text(job.error()).c_str());
            return;
        }
        work_.watch_start_ = std::move(*job);
        work_.watch_changes_ = std::move(changes_receiver);
        work_.watch_started_ = std::move(started_receiver);
    }
    if (work_.watch_started_) {
        Received<Result<RepositoryWatch>> received = work_.watch_started_->try_receive();
        if (auto* result = std::get_if<Result<RepositoryWatch>>(&received)) {
            work_.watch_started_.reset();
            if (*result) {
                work_.watch_.emplace(std::move(**result));
            } else {
                std::fprintf(stderr, "git-client: cannot follow outside changes: %s\n",
                             full_text(result->error()).c_str());
            }
        } else if (std::holds_alternative<ChannelDisconnected>(received)) {
            work_.watch_started_.reset();
        }
    }
    if (work_.watch_ && !work_.watch_limit_said_) {
        if (std::optional<std::string> limited = work_.watch_->degraded()) {
            // Said once; reads then come when the window regains focus.
            std::fprintf(stderr, "git-client: %s\n", limited->c_str());
            work_.watch_limit_said_ = true;
        }
    }
    if (!work_.watch_changes_) return;
    bool whole = false;
    for (;;) {
        Received<RepositoryChange> received = work_.watch_changes_->try_receive();
        auto* change = std::get_if<RepositoryChange>(&received);
        if (change == nullptr) break;
        // HEAD, a ref or a state in progress may change every list, and some changes cannot be
        // told as paths at all: those read everything again. The index alone is compared first.
        if (change->needs_full_read() || (change->git_dir_changed && !change->only_index_changed)) whole = true;
        if (change->only_index_changed) work_.index_written_ = true;
        work_.changed_paths_.insert(change->paths.begin(), change->paths.end());
    }
    // The paths wait for poll_background_work, which first applies what the reader has read.
    if (whole) read_in_background();
}

void GitClientApp::poll_background_work() {
    if (work_.history_pending_ && !work_.history_requested_ && repository_path_ && work_.wake_ui_) {
        work_.history_requested_ = true;
        request_read(HISTORY_PART);
    }
    if (work_.reader_) {
        while (std::optional<ReadOutcome> outcome = work_.reader_->take()) apply_read(std::move(*outcome));
    }
    read_changed_paths();
    if (work_.reader_) work_.read_pending_ = work_.reader_->busy();
    follow_commit_files();
    poll_local_worker(*this);
    poll_remote_worker(*this);
    if (work_.whole_read_waiting_ && !work_.local_worker_ && !work_.remote_worker_) read_in_background();
    if (!work_.followed_invocation_) return;
    // The outcome is already in the notice; claiming it ends the record.
    const RemoteProgress progress = poll_remote_invocation(*this, *work_.followed_invocation_);
    if (progress.kind == RemoteProgress::Kind::Succeeded || progress.kind == RemoteProgress::Kind::Failed ||
        !work_.remote_worker_) {
        work_.followed_invocation_.reset();
    }
}

std::optional<std::string> remote_operation_unavailable(const RepoSnapshot& snapshot, RemoteKind which) {
    if (snapshot.remotes.empty()) return "No remote is configured";
    if (which == RemoteKind::Fetch) return std::nullopt;
    const char* verb = which == RemoteKind::Pull ? "pull" : "push";
    switch (snapshot.head_kind) {
        case HeadKind::Unborn: return fmt::format("The current branch has no commits to {} yet", verb);
        case HeadKind::Detached: return fmt::format("HEAD is detached: check out a branch to {}", verb);
        case HeadKind::Branch: break;
    }
    if (which == RemoteKind::Push) return std::nullopt;
    const auto head = std::find_if(snapshot.branches.begin(), snapshot.branches.end(),
                                   [](const BranchRecord& branch) { return branch.is_head; });
    if (head != snapshot.branches.end() && !head->upstream) {
        return fmt::format("{} has no upstream branch to pull from", head->name);
    }
    return std::nullopt;
}

}  // namespace gc
