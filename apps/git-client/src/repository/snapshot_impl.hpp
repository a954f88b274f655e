#pragma once
// The reads the snapshot files share among themselves; nothing outside repository/snapshot*.cpp
// includes this.

#include <git2.h>

#include <string>

#include "common/error.hpp"
#include "repository/history.hpp"
#include "repository/snapshot.hpp"

namespace gc {

// The header (name, branch, state in progress, identity), then the file lists and their diffs;
// a failure of the lists is the part's failure, with the lists and diffs left empty.
void read_work_part(git_repository* repository, RepoSnapshot& snapshot, DiffMap& diffs);
// Branches, tags, stashes and remotes; a failure is the part's failure, its fields left empty.
void read_refs_part(git_repository* repository, RepoSnapshot& snapshot);

// "main", "detached @ 1a2b3c4" or "(no commits yet)".
std::string read_head_label(git_repository* repository);
// The labels of the commits references point at.
Result<LabelMap> read_labels(git_repository* repository);

// Fills the file lists. With a pathspec (literal paths, each also naming what lies below it)
// only the unstaged and untracked lists are read, for those paths; the conflicts are always
// read whole.
Status read_file_lists(git_repository* repository, RepoSnapshot& snapshot, const git_strarray* pathspec = nullptr);
// The diffs of the unstaged and untracked files, with their line counts written into those
// lists; with a pathspec (as read_file_lists takes it) only of those paths.
Status read_work_tree_diffs(git_repository* repository, git_index* index, RepoSnapshot& snapshot, DiffMap& diffs,
                            const git_strarray* pathspec = nullptr);
// The diffs of unmerged paths, work-tree file against our side.
Status read_conflict_diffs(git_repository* repository, git_index* index, std::vector<FileEntry>& conflicts,
                           DiffMap& diffs);

// Drops the handle reread_work_paths keeps.
void forget_kept_repository();

}  // namespace gc
