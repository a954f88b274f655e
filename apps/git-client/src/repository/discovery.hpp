#pragma once
// Finding the repository of a path as the git CLI does.

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/git_handles.hpp"

namespace gc {

// Opens the repository at or above `path` as git would find it: `.git` as a directory or a
// gitfile (separate git directories, linked worktrees, submodules), core.worktree, bare
// repositories, GIT_DIR/GIT_WORK_TREE/GIT_INDEX_FILE from the environment. Refuses what git
// refuses (another user's repository without safe.directory) and what libgit2 cannot read (an
// unknown format extension, a sparse or split index), each with its reason.
// Error text when nothing is found: "no git repository at or above {path}", or "no git
// repository at {path}: no such file or directory" (": not a directory") when `path` is no
// directory.
Result<RepositoryPtr> open_repository(const std::filesystem::path& path);

// open_repository for operations that need a work tree: a bare repository is refused with
// "this operation must be run in a work tree (…)".
Result<RepositoryPtr> open_work_tree(const std::filesystem::path& path);

// The work tree of the repository at or above `path`; absent when there is none or the
// repository is bare or cannot be opened.
std::optional<std::filesystem::path> discover_workdir(const std::filesystem::path& path);

// Where to open the repository found at or above `path` again, from any directory: its work
// tree when git finds that same repository from there, otherwise its git directory. A work tree
// that core.worktree names has no `.git` leading back to its repository, so git (and
// open_repository) finds nothing from it; a bare repository has no work tree. open_repository's
// error when nothing can be opened from `path`.
Result<std::filesystem::path> repository_location(const std::filesystem::path& path);

// The first 7 hex digits of an object id, and all of them.
std::string short_id(const git_oid& id);
std::string oid_text(const git_oid& id);

}  // namespace gc
