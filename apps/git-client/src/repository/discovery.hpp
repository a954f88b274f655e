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
// Error text when nothing is found: "no git repository at or above {path}".
Result<RepositoryPtr> open_repository(const std::filesystem::path& path);

// open_repository for operations that need a work tree: a bare repository is refused with
// "this operation must be run in a work tree (…)".
Result<RepositoryPtr> open_work_tree(const std::filesystem::path& path);

// The work tree of the repository at or above `path`; absent when there is none or the
// repository is bare or cannot be opened.
std::optional<std::filesystem::path> discover_workdir(const std::filesystem::path& path);

// The first 7 hex digits of an object id, and all of them.
std::string short_id(const git_oid& id);
std::string oid_text(const git_oid& id);

}  // namespace gc
