#pragma once
// Noticing that a repository changed behind the program's back: an editor saved a file, a
// terminal committed or checked out. The kernel's inotify reports the changes; a thread of the
// watcher's own gathers them and, once they go quiet, hands one RepositoryChange to the owner.
//
// What is watched:
// - the work tree, every directory that git would look into: directories that the repository's
//   ignore rules exclude are not watched at all, and neither is the git directory;
// - the git directory (libgit2's git_repository_path) for HEAD, index, ORIG_HEAD, FETCH_HEAD and
//   the states in progress (MERGE_HEAD, CHERRY_PICK_HEAD, REVERT_HEAD, BISECT_LOG,
//   rebase-merge/, rebase-apply/, sequencer/), and its logs/HEAD;
// - the common directory (git_repository_commondir) for packed-refs, config, info/exclude, and
//   refs/ with everything below it. For an ordinary repository the two are one directory; for a
//   linked worktree the first is .git/worktrees/<name> of the main repository.
//
// inotify watches are a per-user resource (fs.inotify.max_user_watches). When the limit is hit,
// or inotify cannot be used at all, the watcher goes on in a degraded mode instead of failing:
// degraded() gives the reason from then on, and every later RepositoryChange asks for a full
// read, so the owner falls back to reading the whole repository when it has reason to.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "common/error.hpp"

namespace gc {

// Why a RepositoryChange cannot be told as a list of paths.
enum class FullReadReason {
    // The kernel's event queue overflowed: events were lost.
    Overflow,
    // A .gitignore, .gitattributes or info/exclude changed: any path may now count differently.
    IgnoreRules,
    // A watched directory was moved or deleted: the paths below it are not reported one by one.
    DirectoryMovedOrDeleted,
    // The work tree's root directory was deleted or moved away.
    WorkTreeGone,
    // The kernel reported something this watcher does not interpret (an unmount, say).
    Unknown,
    // The watcher is degraded (see RepositoryWatch::degraded): it may miss changes.
    Degraded,
};

// One notification: everything that changed since the previous one.
struct RepositoryChange {
    // Work-tree paths relative to the work tree's root, as bytes, '/'-separated, sorted and
    // unique. Files whose paths the ignore rules exclude are left out; so are directories that
    // were merely created (the files found in them are listed).
    std::vector<std::string> paths;
    // Something under the git directory changed: the index, HEAD, a ref, packed-refs, the
    // configuration or a state file. Lock files alone do not count; their rename into place does.
    bool git_dir_changed = false;
    // Empty unless the paths above are not the whole story; then each reason once, in the order
    // first seen. The owner should read the whole repository again.
    std::vector<FullReadReason> full_read;
    // Of the git directory, only the work tree's index was written: HEAD, the refs and the
    // states in progress are as they were. Tools that only refresh the index's cached file
    // data write it too, without changing what it holds.
    bool only_index_changed = false;

    bool needs_full_read() const { return !full_read.empty(); }
};

// Adds an inotify watch the way inotify_add_watch(2) does: the watch descriptor, or -1 with
// errno set.
using AddWatchFunction = std::function<int(int inotify_fd, const char* path, std::uint32_t mask)>;

struct RepositoryWatchSettings {
    // A RepositoryChange is delivered once no event has arrived for this long...
    std::chrono::milliseconds quiet_period{100};
    // ...or once this long has passed since the first event it holds, so that a burst that never
    // goes quiet (a build writing into the work tree) still yields a notification this often.
    std::chrono::milliseconds longest_wait{1000};
    // Empty: inotify_add_watch. Tests put a function here that fails with ENOSPC to play the
    // watch limit.
    AddWatchFunction add_watch;
};

// Watches one repository until it is destroyed. Not copyable; moving it keeps the same thread.
class RepositoryWatch {
public:
    // Opens the repository at or above `path` as git finds it (gitfiles and linked worktrees
    // included), adds the watches, then starts the thread "git-watch" and returns. Adding the
    // watches walks the work tree, asking the ignore rules about every directory: call this
    // where a walk of the work tree may take its time, not on the UI thread.
    //
    // Every RepositoryChange is sent through `changes` from the watcher's thread; the channel's
    // wake function (the window's frame waker) therefore runs on that thread too. The sender is
    // dropped when the thread ends, so the receiver sees the channel disconnect only after the
    // watcher is destroyed or its thread stopped on an unexpected failure.
    //
    // Fails only when the repository cannot be opened, or the thread or the eventfd that stops
    // it cannot be made. inotify failing is not an error here: the watcher starts degraded.
    static Result<RepositoryWatch> start(const std::filesystem::path& path, ChannelSender<RepositoryChange> changes,
                                         RepositoryWatchSettings settings = {});

    RepositoryWatch(RepositoryWatch&&) noexcept;
    RepositoryWatch& operator=(RepositoryWatch&&) noexcept;
    // Wakes the thread, which stops at once and drops what it gathered, and joins it.
    ~RepositoryWatch();

    // Absent while every change is seen; otherwise why not, in a sentence for standard error:
    // "watching the repository for changes is limited: …". Once set it stays. Safe from any
    // thread.
    std::optional<std::string> degraded() const;

private:
    struct State;
    explicit RepositoryWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace gc
