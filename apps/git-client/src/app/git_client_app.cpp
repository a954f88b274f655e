#include "app/git_client_app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <variant>
#include <system_error>

#include "app/environment.hpp"
#include "app/remote_worker.hpp"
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
    : snapshot(std::move(snapshot_in)), diff_map(std::move(diff_map_in)) {
    history_graph = build_history_graph(snapshot.commits);
    screen = screen_from_environment();
    layout_from_environment = env_text("GIT_CLIENT_SPLIT").has_value();
    view_settings.split_layout = layout_from_environment;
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
    auto it = diff_map.find({path_bytes(*entry), diff_source(*selected_section)});
    return it == diff_map.end() ? nullptr : &it->second;
}

void GitClientApp::take_snapshot(RepoSnapshot next, DiffMap next_diffs, bool new_history) {
    snapshot = std::move(next);
    diff_map = std::move(next_diffs);
    // The lane graph follows the commits alone; a read of the work tree keeps it.
    if (new_history) history_graph = build_history_graph(snapshot.commits);
    snapshot.graph_width = history_graph.lane_count;
}

const std::vector<FileEntry>* GitClientApp::commit_files(const CommitRecord& commit) const {
    if (!commit.files.empty()) return &commit.files;
    const auto found = commit_files_read.find(commit.id);
    return found == commit_files_read.end() ? nullptr : &found->second;
}

void GitClientApp::follow_commit_files() {
    using Arrival = std::pair<std::string, std::vector<FileEntry>>;
    if (commit_files_arrivals) {
        for (;;) {
            Received<Arrival> received = commit_files_arrivals->try_receive();
            if (auto* arrival = std::get_if<Arrival>(&received)) {
                commit_files_read.insert_or_assign(std::move(arrival->first), std::move(arrival->second));
                commit_files_requested.reset();
                continue;
            }
            // A reader that stopped without an answer leaves the commit to be asked for again.
            if (std::holds_alternative<ChannelDisconnected>(received)) commit_files_requested.reset();
            break;
        }
        if (!commit_files_requested) commit_files_arrivals.reset();
    }
    if (commit_files_requested || !repository_path) return;
    CommitRecord stash;
    const CommitRecord* wanted = nullptr;
    if (screen == Screen::History && selected_commit < snapshot.commits.size()) {
        wanted = &snapshot.commits[selected_commit];
    } else if (screen == Screen::Branches && selected_stash) {
        stash.id = *selected_stash;
        wanted = &stash;
    }
    if (wanted == nullptr) return;
    const CommitRecord& commit = *wanted;
    if (commit_files(commit) != nullptr) return;
    // The files of a few hundred commits are small; a long session's are dropped now and then.
    constexpr size_t MAX_COMMITS_KEPT = 512;
    if (commit_files_read.size() >= MAX_COMMITS_KEPT) commit_files_read.clear();
    // A commit whose files cannot be read shows none rather than asking again on every tick.
    auto read = [](const std::filesystem::path& path, const std::string& id) {
        Result<std::vector<FileEntry>> files = read_commit_files(path, id);
        return files ? std::move(*files) : std::vector<FileEntry>{};
    };
    if (!wake_ui) {
        commit_files_read.emplace(commit.id, read(*repository_path, commit.id));
        return;
    }
    auto [sender, receiver] = make_channel<Arrival>(wake_ui);
    // An exception drops the sender, which says the read ended without an answer.
    Result<BackgroundJob> job = BackgroundJob::start(
        "git-files", JobEnd::Reap,
        [path = *repository_path, id = commit.id, sender = std::move(sender), read](std::stop_token) mutable {
            std::vector<FileEntry> files = read(path, id);
            sender.send({std::move(id), std::move(files)});
        });
    if (!job) {
        notice = error_text(job.error());
        commit_files_read.emplace(commit.id, std::vector<FileEntry>{});
        return;
    }
    commit_files_read_job = std::move(*job);
    commit_files_requested = commit.id;
    commit_files_arrivals = std::move(receiver);
}

void GitClientApp::replace_snapshot(RepoSnapshot next, DiffMap next_diffs) {
    if (next.workdir != snapshot.workdir) commit_files_read.clear();
    take_snapshot(std::move(next), std::move(next_diffs));
    selected_section = first_nonempty_section(snapshot);
    selected_file = 0;
}

void GitClientApp::refresh_snapshot(RepoSnapshot next, DiffMap next_diffs, SnapshotParts parts) {
    const std::optional<ChangeSection> section = selected_section;
    const FileEntry* entry = selected_entry();
    const std::optional<std::string> path = entry ? std::optional(path_bytes(*entry)) : std::nullopt;
    const size_t file = selected_file;
    const std::string commit = selected_commit < snapshot.commits.size() ? snapshot.commits[selected_commit].id : "";
    const size_t commit_row = selected_commit;

    {
        // The parts not read again stay as they are, and so do those whose read failed.
        RepoSnapshot merged = std::move(snapshot);
        DiffMap merged_diffs = std::move(diff_map);
        merge_snapshot_parts(merged, merged_diffs, std::move(next), std::move(next_diffs), parts);
        next = std::move(merged);
        next_diffs = std::move(merged_diffs);
    }
    take_snapshot(std::move(next), std::move(next_diffs), (parts & HISTORY_PART) != 0);

    bool same_file = false;
    const std::vector<FileEntry>* entries = section ? &section_entries(snapshot, *section) : nullptr;
    if (entries != nullptr && path) {
        const auto kept = std::find_if(entries->begin(), entries->end(),
                                       [&](const FileEntry& candidate) { return path_bytes(candidate) == *path; });
        same_file = kept != entries->end();
        if (same_file) selected_file = size_t(kept - entries->begin());
    }
    if (!same_file) {
        if (entries != nullptr && !entries->empty()) {
            // The file left its list (staged, discarded, committed): its neighbour takes its place.
            selected_file = std::min(file, entries->size() - 1);
        } else {
            selected_section = first_nonempty_section(snapshot);
            selected_file = 0;
        }
        ++generations.diff;
    }

    const auto row_of = [&](const std::string& id) {
        return std::find_if(snapshot.commits.begin(), snapshot.commits.end(),
                            [&](const CommitRecord& record) { return record.id == id; });
    };
    // The commit just made is the newest of its branch, named by its short id: the first match.
    const auto made = !commit_to_select ? snapshot.commits.end()
                                        : std::find_if(snapshot.commits.begin(), snapshot.commits.end(),
                                                       [&](const CommitRecord& record) {
                                                           return record.id.starts_with(*commit_to_select);
                                                       });
    const auto row = row_of(commit);
    if (made != snapshot.commits.end()) {
        selected_commit = size_t(made - snapshot.commits.begin());
        commit_to_select.reset();
        ++generations.details;
    } else if (row != snapshot.commits.end()) {
        selected_commit = size_t(row - snapshot.commits.begin());
    } else {
        selected_commit = std::min(commit_row, snapshot.commits.empty() ? 0 : snapshot.commits.size() - 1);
        ++generations.details;
    }

    // A confirmation armed for a file or a hunk that is gone would act on something else.
    const FileDiff* diff = selected_diff();
    const bool target_kept = same_file && (pending_confirmation.kind != PendingConfirmation::Kind::Row ||
                                           (diff != nullptr && pending_confirmation.row < diff->hunks.size()));
    if (!target_kept) pending_confirmation = {};
}

bool GitClientApp::open_repository(std::string_view typed_in) {
    if (refuse_if_remote_busy(*this)) return false;
    const std::string typed(trim(typed_in));
    if (typed.empty()) return false;
    // A window shows the work tree first and fills in the history when it has been read.
    const bool history_later = follow_outside_changes;
    const Result<std::filesystem::path> location = repository_location(typed);
    if (!location) {
        notice = location.error().kind == ErrorKind::NotFound ? "No git repository at " + typed
                                                            : error_text(location.error());
        return false;
    }
    auto loaded = load_snapshot_parts(*location, history_later ? WORK_PART | REFS_PART : ALL_SNAPSHOT_PARTS);
    if (!loaded) {
        notice = error_text(loaded.error());
        return false;
    }
    replace_snapshot(std::move(loaded->first), std::move(loaded->second));
    history_pending = history_later;
    history_requested = false;
    repository_path = *location;
    undoable_commit.reset();
    no_repository = false;
    notice.reset();
    if (const Error* failure = snapshot.failures.first()) notice = read_failure = error_text(*failure);
    // The undo belongs to the repository the discard was made in.
    last_discard.reset();
    set_screen(Screen::Changes);
    return true;
}

void GitClientApp::finish_operation(const Status& result) {
    report.reset();
    // A hook's output belongs to the failure it explains, never to a later one.
    hook_output.reset();
    if (!result) {
        notice = error_text(result.error());
        return;
    }
    notice.reset();
    reload();
}

void GitClientApp::reload() {
    if (!repository_path) return;
    if (follow_outside_changes) {
        request_read(ALL_SNAPSHOT_PARTS);
        return;
    }
    auto loaded = load_snapshot(*repository_path);
    if (!loaded) {
        notice = error_text(loaded.error());
        return;
    }
    refresh_snapshot(std::move(loaded->first), std::move(loaded->second));
    if (const Error* failure = snapshot.failures.first()) notice = error_text(*failure);
}

void GitClientApp::set_screen(Screen next) {
    screen = next;
    pending_confirmation = {};
    ++generations.screen;
}

void GitClientApp::select_file(ChangeSection section, size_t index) {
    selected_section = section;
    selected_file = index;
    ++generations.diff;
}

void GitClientApp::select_commit(size_t row) {
    selected_commit = row;
    ++generations.details;
}

void GitClientApp::request_remote_operation(RemoteKind which) {
    if (!repository_path) {
        // The demonstration repository only pretends: pushing and pulling settle the counts.
        for (auto& branch : snapshot.branches) {
            if (!branch.is_head) continue;
            if (which == RemoteKind::Push) branch.ahead = 0;
            if (which == RemoteKind::Pull) branch.behind = 0;
        }
        return;
    }
    if (const Status started = start_remote_operation(*this, which, std::nullopt, std::nullopt); !started) {
        notice = error_text(started.error());
    }
}

void GitClientApp::read_in_background() {
    if (!repository_path || remote_worker) return;
    request_read(ALL_SNAPSHOT_PARTS);
}

void GitClientApp::read_changed_paths() {
    // The paths are read against the snapshot on screen: not while a read is under way or waits
    // to be applied, whose outcome the paths' read would then undo.
    if ((changed_paths.empty() && !index_written) || !repository_path || (reader && !reader->idle())) return;
    if (!start_reader()) {
        request_read(WORK_PART);
        return;
    }
    std::vector<std::string> paths(changed_paths.begin(), changed_paths.end());
    changed_paths.clear();
    reader->request_paths(*repository_path, SnapshotRead{snapshot, diff_map}, std::move(paths), index_written);
    index_written = false;
    read_pending = true;
}

bool GitClientApp::start_reader() {
    if (reader) return true;
    try {
        reader = std::make_unique<RepositoryReader>(wake_ui);
        return true;
    } catch (const std::system_error& error) {
        notice = error_text(os_error(error.code()));
        return false;
    }
}

void GitClientApp::request_read(SnapshotParts parts) {
    if (!repository_path) return;
    if (!start_reader()) {
        // No thread to read on: read here rather than not at all.
        if (auto loaded = load_snapshot_parts(*repository_path, parts)) {
            refresh_snapshot(std::move(loaded->first), std::move(loaded->second), parts);
            if (parts & HISTORY_PART) history_pending = false;
        }
        return;
    }
    reader->request(*repository_path, parts);
    read_pending = true;
    if (parts & WORK_PART) {
        changed_paths.clear();
        index_written = false;
    }
}

void GitClientApp::apply_read(ReadOutcome outcome) {
    if (outcome.repository != repository_path) return;
    if (outcome.read) {
        refresh_snapshot(std::move(outcome.read->first), std::move(outcome.read->second), outcome.parts);
        if (outcome.parts & HISTORY_PART) history_pending = false;
        if (read_failure && notice == read_failure) notice.reset();
        read_failure.reset();
        // A part that could not be read keeps what it showed, under its reason.
        if (const Error* failure = snapshot.failures.first()) notice = read_failure = error_text(*failure);
    } else {
        // The last good snapshot stays on screen, under the reason it is no longer current.
        notice = read_failure = error_text(outcome.read.error());
    }
}

void GitClientApp::follow_repository() {
    if (!follow_outside_changes || !wake_ui) return;
    if (watched_path != repository_path) {
        watch.reset();
        watch_changes.reset();
        watch_started.reset();
        watch_start = BackgroundJob{};
        watched_path = repository_path;
        if (!repository_path) return;
        auto [changes, changes_receiver] = make_channel<RepositoryChange>(wake_ui);
        auto [started, started_receiver] = make_channel<Result<RepositoryWatch>>(wake_ui);
        Result<BackgroundJob> job = BackgroundJob::start(
            "git-watch-start", JobEnd::Reap,
            [path = *repository_path, changes = std::move(changes), started = std::move(started)](std::stop_token) mutable {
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
        watch_start = std::move(*job);
        watch_changes = std::move(changes_receiver);
        watch_started = std::move(started_receiver);
    }
    if (watch_started) {
        Received<Result<RepositoryWatch>> received = watch_started->try_receive();
        if (auto* result = std::get_if<Result<RepositoryWatch>>(&received)) {
            watch_started.reset();
            if (*result) {
                watch.emplace(std::move(**result));
            } else {
                std::fprintf(stderr, "git-client: cannot follow outside changes: %s\n",
                             full_text(result->error()).c_str());
            }
        } else if (std::holds_alternative<ChannelDisconnected>(received)) {
            watch_started.reset();
        }
    }
    if (watch && !watch_limit_said) {
        if (std::optional<std::string> limited = watch->degraded()) {
            // Said once; reads then come when the window regains focus.
            std::fprintf(stderr, "git-client: %s\n", limited->c_str());
            watch_limit_said = true;
        }
    }
    if (!watch_changes) return;
    bool whole = false;
    for (;;) {
        Received<RepositoryChange> received = watch_changes->try_receive();
        auto* change = std::get_if<RepositoryChange>(&received);
        if (change == nullptr) break;
        // HEAD, a ref or a state in progress may change every list, and some changes cannot be
        // told as paths at all: those read everything again. The index alone is compared first.
        if (change->needs_full_read() || (change->git_dir_changed && !change->only_index_changed)) whole = true;
        if (change->only_index_changed) index_written = true;
        changed_paths.insert(change->paths.begin(), change->paths.end());
    }
    // The paths wait for poll_background_work, which first applies what the reader has read.
    if (whole) read_in_background();
}

void GitClientApp::poll_background_work() {
    if (history_pending && !history_requested && repository_path && wake_ui) {
        history_requested = true;
        request_read(HISTORY_PART);
    }
    if (reader) {
        while (std::optional<ReadOutcome> outcome = reader->take()) apply_read(std::move(*outcome));
    }
    read_changed_paths();
    if (reader) read_pending = reader->busy();
    follow_commit_files();
    poll_local_worker(*this);
    poll_remote_worker(*this);
    if (!followed_invocation) return;
    // The outcome is already in the notice; claiming it ends the record.
    const RemoteProgress progress = poll_remote_invocation(*this, *followed_invocation);
    if (progress.kind == RemoteProgress::Kind::Succeeded || progress.kind == RemoteProgress::Kind::Failed ||
        !remote_worker) {
        followed_invocation.reset();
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
