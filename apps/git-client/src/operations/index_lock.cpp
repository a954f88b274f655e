/*
 * Changes the repository's index through a private copy while holding git's own `index.lock`.
 * Acquiring takes the lock first, then copies the index into a temporary directory and hands that
 * copy to the repository, so libgit2 work on the repository's index lands in the copy. Committing
 * puts flags back, marks doubtful entries, writes the copy, moves its bytes into the lock file and
 * renames that over the real index. Until that rename the index file keeps its old bytes, and
 * destroying the object without it drops the lock and the copy. Entries carrying special flags are
 * recorded on acquiring, so they can be put back after an operation has replaced them.
 */
#include "operations/index_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2/sys/repository.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace gc {
namespace {

// Takes the errno value as an argument, so a caller can save it before a cleanup call such as
// close overwrites it.
Error errno_error(int code, std::string context) {
    return add_context(os_error(std::error_code(code, std::generic_category())), std::move(context));
}

Result<std::string> read_whole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error(errno, fmt::format("cannot read {}", path)));
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal arriving before any byte was read is no failure; the read is simply tried
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int code = errno;
            ::close(fd);
            return std::unexpected(errno_error(code, fmt::format("cannot read {}", path)));
        }
        // Zero bytes means end of file, so an empty file gives an empty string and not an error.
        if (got == 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return bytes;
}

Status write_whole(int fd, std::string_view bytes, const std::string& path) {
    // A write may take fewer bytes than asked. With 100 bytes left and 60 written, the view
    // shrinks to the last 40 and the loop goes round again.
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return std::unexpected(errno_error(errno, fmt::format("cannot write {}", path)));
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    return ok();
}

// The copy keeps the index's modification time: libgit2 takes entries at least as new as the
// index file for racily clean and checks their contents, and a younger copy would hide them.
Status copy_with_times(const std::string& from, const std::string& to, const struct stat& info) {
    const std::string bytes = TRY(read_whole(from));
    // O_EXCL refuses a file that already exists, and mode 0600 keeps the copy readable by its
    // owner alone.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno_error(errno, fmt::format("cannot create {}", to)));
    const Status written = write_whole(fd, bytes, to);
    ::close(fd);
    // The result is looked at after the close, so a failed write does not leak the descriptor.
    TRY(written);
    // The times are set last because writing the bytes had moved the modification time to now.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) {
        return std::unexpected(errno_error(errno, fmt::format("cannot set the times of {}", to)));
    }
    return ok();
}

// Whether the work-tree file of `entry` still has the content the entry records (through the
// same filters git would use). Unreadable files count as changed.
bool content_differs(git_repository* repository, const git_index_entry& entry, const std::string& file) {
    // lstat looks at a symbolic link itself, since git records the link and not the file it points
    // to.
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return true;
    git_oid actual;
    if (S_ISLNK(info.st_mode)) {
        // A link's blob is its target text. readlink adds no terminating zero, so the hash covers
        // the returned length and not the buffer's size.
        std::vector<char> target(static_cast<size_t>(info.st_size) + 1);
        const ssize_t length = ::readlink(file.c_str(), target.data(), target.size());
        if (length < 0) return true;
        if (git_odb_hash(&actual, target.data(), static_cast<size_t>(length), GIT_OBJECT_BLOB) != 0) return true;
    } else if (git_repository_hashfile(&actual, repository, file.c_str(), GIT_OBJECT_BLOB, entry.path) != 0) {
        return true;
    }
    return git_oid_cmp(&actual, &entry.id) != 0;
}

}  // namespace

// The order matters: the lock is held before the index is read, so no other git process that
// respects the lock can change the index between the copy and the commit. On a later failure the
// returned error destroys the half-built object, whose destructor releases what was obtained so
// far.
Result<std::unique_ptr<LockedIndex>> LockedIndex::acquire(git_repository* repository) {
    git_index* raw = nullptr;
    TRY(with_reasonf(git_check(git_repository_index(&raw, repository)), "cannot read the index"));
    const IndexPtr current(raw);
    // This first handle serves only to learn where the index file lives; its entries are not used.
    const char* path = git_index_path(current.get());
    if (path == nullptr) return fail("the repository's index has no file");

    std::unique_ptr<LockedIndex> locked(new LockedIndex());
    locked->repository_ = repository;
    locked->index_path_ = path;
    locked->lock_path_ = locked->index_path_ + ".lock";
    // Creating the file is the lock itself: with O_EXCL just one process can succeed. The file
    // later becomes the index, so it is made with 0666 less the umask, unlike the private copy.
    locked->lock_fd_ = ::open(locked->lock_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (locked->lock_fd_ < 0) {
        const int code = errno;
        if (code == EEXIST) {
            return fail(ErrorKind::LockHeld, fmt::format("another git process is using the index: {} exists (if no git process is "
                                    "running, remove that file and try again)",
                                    locked->lock_path_));
        }
        return std::unexpected(errno_error(code, fmt::format("cannot lock the index: {}", locked->lock_path_)));
    }
    // Set only once the file is ours. After EEXIST it stays unset, so the destructor leaves
    // another process's lock alone.
    locked->owns_lock_ = true;

    // mkdtemp replaces the X's in this very string, which then holds the new directory's name.
    std::string scratch_template = (std::filesystem::temp_directory_path() / "git-client-index-XXXXXX").string();
    if (::mkdtemp(scratch_template.data()) == nullptr) {
        return std::unexpected(errno_error(errno, "cannot make a private copy of the index"));
    }
    locked->scratch_dir_ = scratch_template;
    locked->scratch_path_ = locked->scratch_dir_ + "/index";

    struct stat info {};
    if (::stat(locked->index_path_.c_str(), &info) == 0) {
        // Kept in whole seconds, as smudge_racily_clean_entries compares them.
        locked->read_stamp_ = info.st_mtim.tv_sec;
        TRY(with_context(copy_with_times(locked->index_path_, locked->scratch_path_, info),
                         "cannot make a private copy of the index"));
    } else if (errno != ENOENT) {
        // A missing index is accepted, as in a repository where nothing was ever staged: nothing
        // is copied and the scratch index opens empty.
        return std::unexpected(errno_error(errno, fmt::format("cannot read {}", locked->index_path_)));
    }

    git_index* raw_scratch = nullptr;
    TRY(with_reasonf(git_check(git_index_open(&raw_scratch, locked->scratch_path_.c_str())),
                     "cannot read the index"));
    locked->scratch_.reset(raw_scratch);
    TRY(git_check(git_repository_set_index(repository, locked->scratch_.get())));
    // Must run before the caller gets the object, while the entries still carry the flags read
    // from disk.
    locked->remember_flagged_entries();
    return locked;
}

// Also runs when acquire fails half way, so each release is guarded by the member set when that
// resource was obtained.
LockedIndex::~LockedIndex() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    // The lock file is ours (made with O_EXCL) until it was renamed over the index.
    if (owns_lock_ && !committed_) ::unlink(lock_path_.c_str());
    if (!scratch_dir_.empty()) {
        std::error_code ignored;  // a scratch file left in the temporary directory harms nothing
        std::filesystem::remove_all(scratch_dir_, ignored);
    }
}

// git takes an entry whose file changed in the same second as the index was written for clean
// when size and times still match; before writing a newer index it empties the size of such
// entries whose content did change, so they are never mistaken for clean. libgit2 compares
// nanoseconds and misses the ones git's whole-second view sees.
Status LockedIndex::smudge_racily_clean_entries() {
    // Zero stands for no index file having been read, so there is no earlier write to race with.
    if (read_stamp_ == 0) return ok();
    const char* workdir = git_repository_workdir(repository_);
    if (workdir == nullptr) return ok();
    // Paths are copied: replacing an entry frees the one the index held.
    std::vector<std::pair<git_index_entry, std::string>> smudged;
    // Entries are gathered first and replaced after the loop, so the index is not altered while it
    // is walked by position.
    const size_t count = git_index_entrycount(scratch_.get());
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(scratch_.get(), i);
        if (entry == nullptr || git_index_entry_stage(entry) != 0) continue;
        // A skip-worktree file is not expected on disk, and an intent-to-add entry has no staged
        // content to compare.
        if (entry->flags_extended & (GIT_INDEX_ENTRY_SKIP_WORKTREE | GIT_INDEX_ENTRY_INTENT_TO_ADD)) continue;
        // A submodule entry names a commit, not file content, and a size of zero leaves nothing to
        // empty.
        if (entry->mode == GIT_FILEMODE_COMMIT || entry->file_size == 0) continue;
        // With the index written in second 100, an entry from second 99 is settled and skipped,
        // while one from 100 or later is checked further.
        if (static_cast<time_t>(entry->mtime.seconds) < read_stamp_) continue;
        const std::string file = std::string(workdir) + entry->path;
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0) continue;
        // Only an entry whose stat data still matches can pass for clean.
        if (static_cast<uint64_t>(info.st_size) != entry->file_size ||
            info.st_mtim.tv_sec != static_cast<time_t>(entry->mtime.seconds)) {
            continue;
        }
        // Hashing the file is the costly test, so it comes after the cheap ones.
        if (!content_differs(repository_, *entry, file)) continue;
        git_index_entry copy = *entry;
        copy.file_size = 0;
        smudged.emplace_back(copy, entry->path);
    }
    for (auto& [entry, path] : smudged) {
        // The path pointer is set only now, because the strings may have moved while the vector
        // grew.
        entry.path = path.c_str();
        TRY(with_reasonf(git_check(git_index_add(scratch_.get(), &entry)), "cannot update the index entry {}",
                          path));
    }
    return ok();
}

constexpr uint16_t FLAG_BITS = GIT_INDEX_ENTRY_VALID;
constexpr uint16_t EXTENDED_FLAG_BITS = GIT_INDEX_ENTRY_SKIP_WORKTREE;

// Records the unconflicted entries that carry either flag, with their paths copied and whether
// their files existed. restore_flags needs that last fact to tell a file the operation created
// from one that was there before.
void LockedIndex::remember_flagged_entries() {
    const char* workdir = git_repository_workdir(repository_);
    const size_t count = git_index_entrycount(scratch_.get());
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(scratch_.get(), i);
        if (entry == nullptr || git_index_entry_stage(entry) != 0) continue;
        if ((entry->flags & FLAG_BITS) == 0 && (entry->flags_extended & EXTENDED_FLAG_BITS) == 0) continue;
        FlaggedEntry kept{*entry, entry->path, false};
        struct stat info {};
        kept.file_existed = workdir != nullptr && ::lstat((std::string(workdir) + entry->path).c_str(), &info) == 0;
        flagged_.push_back(std::move(kept));
    }
}

// Puts the recorded entries back whole, content id and flags alike, replacing what the index now
// holds at those paths or adding them again if they are gone. restore_flags differs: it keeps the
// current content and changes the flags alone.
Status LockedIndex::keep_flagged_entries() {
    for (auto& kept : flagged_) {
        // The recorded pointer belonged to the index's own entry, which may have been freed since,
        // so it is pointed at our copy.
        kept.entry.path = kept.path.c_str();
        TRY(with_reasonf(git_check(git_index_add(scratch_.get(), &kept.entry)), "cannot keep the index entry {}",
                         kept.path));
    }
    return ok();
}

Status LockedIndex::restore_flags() {
    const char* workdir = git_repository_workdir(repository_);
    for (auto& kept : flagged_) {
        const git_index_entry* now = git_index_get_bypath(scratch_.get(), kept.path.c_str(), 0);
        // An entry the operation removed stays removed, and its file is not touched.
        if (now == nullptr) continue;
        const bool skip = (kept.entry.flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
        // A skip-worktree file that was absent on acquiring but exists now is deleted, so the path
        // stays out of the work tree; one that was already there is left.
        if (skip && !kept.file_existed && workdir != nullptr) {
            const std::string file = std::string(workdir) + kept.path;
            struct stat info {};
            if (::lstat(file.c_str(), &info) == 0 && ::unlink(file.c_str()) != 0) {
                return std::unexpected(errno_error(errno, fmt::format("cannot keep {} out of the work tree", file)));
            }
        }
        if ((now->flags & FLAG_BITS) == (kept.entry.flags & FLAG_BITS) &&
            (now->flags_extended & EXTENDED_FLAG_BITS) == (kept.entry.flags_extended & EXTENDED_FLAG_BITS)) {
            continue;
        }
        git_index_entry copy = *now;
        // Clears the kept bits and takes them from the record, leaving the other bits as they are
        // now. An entry recorded with the valid bit regains it even if the operation dropped it.
        copy.flags = static_cast<uint16_t>((copy.flags & ~FLAG_BITS) | (kept.entry.flags & FLAG_BITS));
        copy.flags_extended =
            static_cast<uint16_t>((copy.flags_extended & ~EXTENDED_FLAG_BITS) | (kept.entry.flags_extended & EXTENDED_FLAG_BITS));
        copy.path = kept.path.c_str();
        TRY(with_reasonf(git_check(git_index_add(scratch_.get(), &copy)), "cannot keep the flags of {}", kept.path));
    }
    return ok();
}

// Flags are restored first because the smudging step skips entries by their skip-worktree flag.
// Both steps must precede the write, which puts the finished entries into the scratch file.
Status LockedIndex::commit() {
    TRY(with_reasonf(restore_flags(), "cannot write the index"));
    TRY(with_reasonf(smudge_racily_clean_entries(), "cannot write the index"));
    TRY(with_reasonf(git_check(git_index_write(scratch_.get())), "cannot write the index"));
    const std::string bytes = TRY(with_reasonf(read_whole(scratch_path_), "cannot write the index"));
    TRY(with_reasonf(write_whole(lock_fd_, bytes, lock_path_), "cannot write the index"));
    const int fd = lock_fd_;
    // Cleared before closing, so the destructor cannot close the same descriptor number twice,
    // even when close reports an error.
    lock_fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(errno_error(errno, fmt::format("cannot write {}", lock_path_)));
    // The lock file sits beside the index, so the rename replaces it in one step: a reader sees
    // the old index or the new one, and the lock disappears at the same moment.
    if (::rename(lock_path_.c_str(), index_path_.c_str()) != 0) {
        return std::unexpected(errno_error(errno, fmt::format("cannot replace the index {}", index_path_)));
    }
    // From here the lock path is no longer ours; another process may already have created its own
    // lock there, which the destructor must not delete.
    committed_ = true;
    return ok();
}

}  // namespace gc
