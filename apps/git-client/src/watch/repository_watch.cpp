#include "watch/repository_watch.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "common/background_job.hpp"
#include "common/git_handles.hpp"
#include "repository/discovery.hpp"

namespace gc {
namespace {

using Clock = std::chrono::steady_clock;

// Owns a file descriptor; -1 is none.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

constexpr std::uint32_t DIRECTORY_EVENTS = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                           IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// IN_ONLYDIR and IN_DONT_FOLLOW: a symbolic link in the work tree is a file to git, never a
// directory to descend into. IN_EXCL_UNLINK: a file unlinked while still open reports nothing more.
constexpr std::uint32_t WATCH_MASK = DIRECTORY_EVENTS | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Where a watched directory sits, which decides what its events mean.
enum class Area {
    WorkTree,
    // The git directory, and the common directory when it is another one.
    GitDir,
    CommonDir,
    // The common directory's refs/ and everything below it.
    Refs,
    // The git directory's logs/, for logs/HEAD.
    Logs,
    // The common directory's info/, for info/exclude.
    Info,
};

struct WatchedDir {
    Area area = Area::WorkTree;
    std::string absolute;
    // Relative to the work tree's root ("" for the root); empty outside the work tree.
    std::string relative;
};

// The names in the git and common directories whose change means the repository changed. Their
// locks (index.lock, HEAD.lock) are not in it: git renames a lock into place, which arrives as
// the real name.
constexpr std::array<std::string_view, 17> REPOSITORY_FILES = {
    "HEAD",          "ORIG_HEAD",        "FETCH_HEAD",  "MERGE_HEAD",   "CHERRY_PICK_HEAD", "REVERT_HEAD",
    "BISECT_LOG",    "AUTO_MERGE",       "index",       "packed-refs",  "config",           "config.worktree",
    "rebase-merge",  "rebase-apply",     "sequencer",   "MERGE_MSG",    "shallow",
};

bool is_repository_file(std::string_view name) {
    return std::find(REPOSITORY_FILES.begin(), REPOSITORY_FILES.end(), name) != REPOSITORY_FILES.end();
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string join(std::string_view directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    std::string joined(directory);
    joined += '/';
    joined += name;
    return joined;
}

std::string without_trailing_slash(const char* path) {
    std::string text = path == nullptr ? std::string() : std::string(path);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool is_directory_entry(const std::string& absolute, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN) return false;
    struct stat info{};
    return ::lstat(absolute.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

constexpr std::string_view DEGRADED_PREFIX = "watching the repository for changes is limited: ";

}  // namespace

struct RepositoryWatch::State {
    RepositoryPtr repository;
    std::string workdir;  // empty for a bare repository
    std::string git_dir;
    std::string common_dir;
    RepositoryWatchSettings settings;
    FileDescriptor inotify;
    FileDescriptor wake;
    BackgroundJob job;
    // Set by the owner before it wakes the thread, so that a long walk of the work tree ends early.
    std::atomic<bool> stopping = false;

    // Everything below is the watcher thread's own once it runs (start fills it before).
    std::unordered_map<int, WatchedDir> watches;
    // The descriptors a walk met, so that a fresh walk can drop the ones it no longer reaches.
    std::unordered_set<int> reached;

    struct Pending {
        std::set<std::string> paths;
        bool git_dir_changed = false;
        bool beyond_index = false;
        std::vector<FullReadReason> full_read;
        bool walk_again = false;
        std::optional<Clock::time_point> first;
        Clock::time_point last;
    } pending;

    mutable std::mutex degraded_mutex;
    std::optional<std::string> degraded_reason;

    bool is_degraded() const {
        std::lock_guard lock(degraded_mutex);
        return degraded_reason.has_value();
    }

    void degrade(std::string reason) {
        {
            std::lock_guard lock(degraded_mutex);
            if (!degraded_reason) degraded_reason = std::string(DEGRADED_PREFIX) + reason;
        }
        need_full_read(FullReadReason::Degraded);
    }

    void touch() {
        const auto now = Clock::now();
        if (!pending.first) pending.first = now;
        pending.last = now;
    }

    void need_full_read(FullReadReason reason) {
        if (std::find(pending.full_read.begin(), pending.full_read.end(), reason) == pending.full_read.end()) {
            pending.full_read.push_back(reason);
        }
        touch();
    }

    int add_watch(const std::string& absolute) {
        if (settings.add_watch) return settings.add_watch(inotify.get(), absolute.c_str(), WATCH_MASK);
        return ::inotify_add_watch(inotify.get(), absolute.c_str(), WATCH_MASK);
    }

    // False when the directory is not watched: it vanished, cannot be read, or no watch is left.
    bool watch_one(Area area, const std::string& absolute, const std::string& relative) {
        if (!inotify.valid() || is_degraded()) return false;
        const int wd = add_watch(absolute);
        if (wd < 0) {
            if (errno == ENOSPC || errno == ENOMEM) {
                degrade("the inotify watch limit (fs.inotify.max_user_watches) is reached");
            }
            // Otherwise the directory went away or cannot be read; git cannot look into it
            // either, and its parent's watch reports what becomes of it.
            return false;
        }
        watches[wd] = WatchedDir{area, absolute, relative};
        reached.insert(wd);
        return true;
    }

    bool is_git_directory(std::string_view name, const std::string& absolute) const {
        return name == ".git" || absolute == git_dir || absolute == common_dir;
    }

    // What the ignore rules say about a work-tree path. A failure to ask counts as "not
    // ignored": a notification too many costs a read, one too few shows stale state.
    bool ignored(const std::string& relative) {
        int ignored = 0;
        if (git_ignore_path_is_ignored(&ignored, repository.get(), relative.c_str()) < 0) return false;
        return ignored != 0;
    }

    enum class ReportFiles { No, Yes };

    // Watches the directory and every directory below it that counts. With ReportFiles::Yes the
    // files found count as changed: they may have appeared before the watch existed.
    void watch_tree(Area area, const std::string& absolute, const std::string& relative, ReportFiles report) {
        std::vector<std::pair<std::string, std::string>> stack{{absolute, relative}};
        while (!stack.empty() && !stopping) {
            auto [directory, directory_relative] = std::move(stack.back());
            stack.pop_back();
            if (!watch_one(area, directory, directory_relative)) continue;
            DIR* listing = ::opendir(directory.c_str());
            if (listing == nullptr) continue;
            const std::unique_ptr<DIR, Deleter<::closedir>> owner(listing);
            while (const dirent* entry = ::readdir(listing)) {
                const std::string_view name = entry->d_name;
                if (name == "." || name == "..") continue;
                const std::string child = join(directory, name);
                const std::string child_relative = area == Area::WorkTree ? join(directory_relative, name) : "";
                if (is_directory_entry(child, *entry)) {
                    if (area == Area::WorkTree && (is_git_directory(name, child) || ignored(child_relative))) continue;
                    stack.emplace_back(child, child_relative);
                } else if (report == ReportFiles::Yes) {
                    if (area == Area::WorkTree) {
                        pending.paths.insert(child_relative);
                        touch();
                    } else if (!ends_with(name, ".lock")) {
                        pending.git_dir_changed = true;
                        pending.beyond_index = true;
                        touch();
                    }
                }
            }
        }
    }

    // Walks every area afresh and drops the watches it no longer reaches (a directory moved
    // out of the work tree or under an ignored one). Directories already watched keep their
    // descriptor, and a moved one gets its new path.
    void watch_everything() {
        reached.clear();
        if (!workdir.empty()) watch_tree(Area::WorkTree, workdir, "", ReportFiles::No);
        watch_one(Area::GitDir, git_dir, "");
        watch_one(Area::Logs, git_dir + "/logs", "");
        if (common_dir != git_dir) watch_one(Area::CommonDir, common_dir, "");
        watch_tree(Area::Refs, common_dir + "/refs", "", ReportFiles::No);
        watch_one(Area::Info, common_dir + "/info", "");
        if (is_degraded()) return;  // the walk stopped early: what it did not reach is still needed
        for (auto it = watches.begin(); it != watches.end();) {
            if (reached.contains(it->first)) {
                ++it;
                continue;
            }
            ::inotify_rm_watch(inotify.get(), it->first);
            it = watches.erase(it);
        }
    }

    void handle_work_tree(const WatchedDir& directory, const inotify_event& event, std::string_view name) {
        if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
            need_full_read(directory.relative.empty() ? FullReadReason::WorkTreeGone
                                                      : FullReadReason::DirectoryMovedOrDeleted);
            pending.walk_again = pending.walk_again || (event.mask & IN_MOVE_SELF) != 0;
            return;
        }
        if (name.empty()) {
            need_full_read(FullReadReason::Unknown);
            return;
        }
        const std::string absolute = join(directory.absolute, name);
        if (is_git_directory(name, absolute)) return;
        const std::string relative = join(directory.relative, name);
        if ((event.mask & IN_ISDIR) != 0) {
            if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                if (!ignored(relative)) watch_tree(Area::WorkTree, absolute, relative, ReportFiles::Yes);
            } else if ((event.mask & IN_MOVED_FROM) != 0 && !ignored(relative)) {
                need_full_read(FullReadReason::DirectoryMovedOrDeleted);
                pending.walk_again = true;
            }
            // A deleted directory that was watched reports IN_DELETE_SELF itself; one that was
            // not is ignored. A directory's own mode does not matter to git.
            return;
        }
        if (name == ".gitignore" || name == ".gitattributes") {
            need_full_read(FullReadReason::IgnoreRules);
            pending.walk_again = true;
        }
        pending.paths.insert(relative);
        touch();
    }

    void handle_repository(const WatchedDir& directory, const inotify_event& event, std::string_view name) {
        if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
            pending.git_dir_changed = true;
            pending.beyond_index = true;
            // refs/heads/topic/ goes when its last branch goes; that is a ref change like any
            // other. The git directory itself going is not.
            if (directory.area != Area::Refs) need_full_read(FullReadReason::DirectoryMovedOrDeleted);
            touch();
            return;
        }
        if (name.empty()) {
            need_full_read(FullReadReason::Unknown);
            return;
        }
        const bool created_directory = (event.mask & IN_ISDIR) != 0 && (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        const std::string absolute = join(directory.absolute, name);
        switch (directory.area) {
        case Area::GitDir:
        case Area::CommonDir:
            if (created_directory && directory.absolute == git_dir && name == "logs") {
                watch_one(Area::Logs, absolute, "");
            }
            if (created_directory && directory.absolute == common_dir && name == "refs") {
                watch_tree(Area::Refs, absolute, "", ReportFiles::Yes);
            }
            if (created_directory && directory.absolute == common_dir && name == "info") {
                watch_one(Area::Info, absolute, "");
            }
            if (is_repository_file(name)) {
                pending.git_dir_changed = true;
                // The index of this work tree, rather than a ref or a state, may be rewritten by
                // other tools without any change to what it holds.
                if (name != "index" || directory.absolute != git_dir) pending.beyond_index = true;
            }
            break;
        case Area::Refs:
            if (created_directory) watch_tree(Area::Refs, absolute, "", ReportFiles::Yes);
            if (!ends_with(name, ".lock")) {
                pending.git_dir_changed = true;
                pending.beyond_index = true;
            }
            break;
        case Area::Logs:
            if (name == "HEAD") {
                pending.git_dir_changed = true;
                pending.beyond_index = true;
            }
            break;
        case Area::Info:
            if (name == "exclude") {
                need_full_read(FullReadReason::IgnoreRules);
                pending.walk_again = true;
            }
            break;
        case Area::WorkTree:
            break;
        }
        touch();
    }

    void handle(const inotify_event& event) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            need_full_read(FullReadReason::Overflow);
            pending.walk_again = true;
            return;
        }
        const auto found = watches.find(event.wd);
        // Events still queued for a watch already dropped say nothing new.
        if (found == watches.end()) return;
        if ((event.mask & IN_IGNORED) != 0) {
            watches.erase(found);
            return;
        }
        if ((event.mask & IN_UNMOUNT) != 0) {
            need_full_read(FullReadReason::Unknown);
            return;
        }
        const WatchedDir directory = found->second;  // the handlers below may change the map
        const std::string_view name = event.len > 0 ? std::string_view(event.name) : std::string_view();
        if (directory.area == Area::WorkTree) {
            handle_work_tree(directory, event, name);
        } else {
            handle_repository(directory, event, name);
        }
    }

    // One buffer's worth per call, not until the queue is empty: under a flood that never
    // empties it, the loop must still see the wake descriptor and the longest wait.
    void read_events() {
        alignas(inotify_event) std::array<char, 64 * 1024> buffer;
        ssize_t length = -1;
        do {
            length = ::read(inotify.get(), buffer.data(), buffer.size());
        } while (length < 0 && errno == EINTR);
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            handle(*event);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }

    // The change gathered so far, or nothing when none of it counts.
    std::optional<RepositoryChange> take_change() {
        Pending taken = std::move(pending);
        pending = Pending{};
        if (taken.walk_again) watch_everything();
        RepositoryChange change;
        for (const auto& path : taken.paths) {
            if (!ignored(path)) change.paths.push_back(path);
        }
        change.git_dir_changed = taken.git_dir_changed;
        change.only_index_changed = taken.git_dir_changed && !taken.beyond_index;
        change.full_read = std::move(taken.full_read);
        const bool counts = !change.paths.empty() || change.git_dir_changed || !change.full_read.empty();
        if (!counts) return std::nullopt;
        if (is_degraded() &&
            std::find(change.full_read.begin(), change.full_read.end(), FullReadReason::Degraded) ==
                change.full_read.end()) {
            change.full_read.push_back(FullReadReason::Degraded);
        }
        return change;
    }

    // Until the wake descriptor becomes readable.
    void run(ChannelSender<RepositoryChange>& changes) {
        std::array<pollfd, 2> fds{pollfd{wake.get(), POLLIN, 0}, pollfd{inotify.get(), POLLIN, 0}};
        const nfds_t count = inotify.valid() ? 2 : 1;
        while (true) {
            int timeout = -1;
            std::optional<Clock::time_point> deadline;
            if (pending.first) {
                deadline = std::min(pending.last + settings.quiet_period, *pending.first + settings.longest_wait);
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
                timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
            }
            const int ready = ::poll(fds.data(), count, timeout);
            if (ready < 0 && errno != EINTR) {
                degrade(fmt::format("waiting for inotify failed ({})", std::strerror(errno)));
                if (auto change = take_change()) changes.send(std::move(*change));
                return;
            }
            if (ready > 0 && fds[0].revents != 0) return;
            if (ready > 0 && count > 1 && fds[1].revents != 0) read_events();
            if (pending.first) {
                const auto due = std::min(pending.last + settings.quiet_period, *pending.first + settings.longest_wait);
                if (Clock::now() >= due) {
                    if (auto change = take_change()) changes.send(std::move(*change));
                }
            }
        }
    }
};

Result<RepositoryWatch> RepositoryWatch::start(const std::filesystem::path& path,
                                               ChannelSender<RepositoryChange> changes,
                                               RepositoryWatchSettings settings) {
    ensure_libgit2();
    auto state = std::make_unique<State>();
    state->repository = TRY(with_contextf(open_repository(path), "watch {}", path.string()));
    git_repository* repository = state->repository.get();
    if (git_repository_is_bare(repository) == 0) state->workdir = without_trailing_slash(git_repository_workdir(repository));
    state->git_dir = without_trailing_slash(git_repository_path(repository));
    state->common_dir = without_trailing_slash(git_repository_commondir(repository));
    state->settings = std::move(settings);

    state->wake = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->wake.valid()) {
        return std::unexpected(add_context(os_error({errno, std::generic_category()}), "watch: eventfd"));
    }
    state->inotify = FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!state->inotify.valid()) {
        state->degrade(fmt::format("inotify cannot be used ({})", std::strerror(errno)));
    } else {
        state->watch_everything();
    }

    State* raw = state.get();
    Result<BackgroundJob> job =
        BackgroundJob::start("git-watch", JobEnd::Join, [raw, changes = std::move(changes)](std::stop_token) mutable {
            try {
                raw->run(changes);
            } catch (const std::exception& failure) {
                raw->degrade(fmt::format("the watcher stopped ({})", failure.what()));
                changes.send(RepositoryChange{{}, false, {FullReadReason::Unknown, FullReadReason::Degraded}});
            } catch (...) {
                raw->degrade("the watcher stopped");
                changes.send(RepositoryChange{{}, false, {FullReadReason::Unknown, FullReadReason::Degraded}});
            }
        });
    if (!job) return std::unexpected(add_context(std::move(job).error(), "watch: starting its thread"));
    state->job = std::move(*job);
    return RepositoryWatch(std::move(state));
}

RepositoryWatch::RepositoryWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
RepositoryWatch::RepositoryWatch(RepositoryWatch&&) noexcept = default;

RepositoryWatch& RepositoryWatch::operator=(RepositoryWatch&& other) noexcept {
    if (this != &other) {
        RepositoryWatch gone(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

RepositoryWatch::~RepositoryWatch() {
    if (!state_) return;
    state_->stopping = true;
    const std::uint64_t one = 1;
    // An eventfd write fails only when the counter would overflow, and then it is already
    // readable, which is all the thread looks at.
    [[maybe_unused]] const ssize_t written = ::write(state_->wake.get(), &one, sizeof one);
    state_->job = BackgroundJob{};
}

std::optional<std::string> RepositoryWatch::degraded() const {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->degraded_mutex);
    return state_->degraded_reason;
}

}  // namespace gc
