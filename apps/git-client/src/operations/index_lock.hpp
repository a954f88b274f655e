#pragma once
// The index held the way git holds it: `index.lock` is created exclusively before the index is
// read and renamed over the index once the new one is complete, so another writer (a terminal,
// an editor's git integration) either waits for us or is refused, and never has its change
// silently undone, nor undoes ours.
//
// libgit2 1.5 has no call that keeps the lock across a whole read-modify-write: its own writes
// take and drop the lock each time. So the repository is handed a private copy of the index
// (a scratch file outside the repository); every libgit2 call of the operation reads and writes
// that copy, and `commit` puts its bytes into the held lock file and renames it into place.

#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

#include "common/error.hpp"
#include "common/git_handles.hpp"

namespace gc {

class LockedIndex {
public:
    // Takes `index.lock` of the repository's index (refused with the lock's path when another
    // process holds it) and points the repository at a private copy of the index. The
    // repository must outlive the returned object.
    static Result<std::unique_ptr<LockedIndex>> acquire(git_repository* repository);

    LockedIndex(const LockedIndex&) = delete;
    LockedIndex& operator=(const LockedIndex&) = delete;
    // Without a commit the index stays as it was and the lock is released.
    ~LockedIndex();

    // The private copy the operation works on (also what git_repository_index now answers).
    git_index* index() const { return scratch_.get(); }

    // Smudges racily clean entries, writes the copy, moves its bytes into the lock file and
    // renames the lock over the index. Called once, after the operation succeeded.
    //
    // Entries that were skip-worktree or assume-unchanged keep those flags wherever the path is
    // still in the index (libgit2 drops them whenever it rewrites an entry), and a path outside
    // a sparse checkout that the operation wrote into the work tree is taken out again, as git
    // never writes it.
    Status commit();

    // For operations that act on "every change" (stage all): git does not see changes behind
    // those flags, so their entries are put back exactly as they were read.
    Status keep_flagged_entries();

private:
    LockedIndex() = default;
    Status smudge_racily_clean_entries();
    void remember_flagged_entries();
    Status restore_flags();

    // An entry read with skip-worktree or assume-unchanged set, with what its path was on disk.
    struct FlaggedEntry {
        git_index_entry entry;
        std::string path;
        bool file_existed = false;
    };
    std::vector<FlaggedEntry> flagged_;

    git_repository* repository_ = nullptr;
    std::string index_path_;
    std::string lock_path_;
    int lock_fd_ = -1;
    std::string scratch_dir_;
    std::string scratch_path_;
    IndexPtr scratch_;
    // The mtime of the index as it was read (seconds): entries changed in that second or later
    // are the ones git would take as racily clean.
    time_t read_stamp_ = 0;
    bool owns_lock_ = false;
    bool committed_ = false;
};

}  // namespace gc
