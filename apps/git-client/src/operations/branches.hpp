#pragma once
// Creating, checking out, renaming and deleting local branches. Each operation opens the
// repository afresh from `repository` (any path at or inside the work tree), does its libgit2
// work, and releases every handle before returning.
//
// References are locked before they are read and written together (ref_update.hpp), and every
// lock libgit2 would take partway is probed before anything is written, so a refusal changes
// nothing. A checkout locks HEAD and the index first, runs the filter drivers of every file it
// writes and refuses to overwrite local changes; a failure while it writes files leaves those
// files written but HEAD and the index as they were.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"
#include "operations/hooks.hpp"

namespace gc {

Status create_branch(const std::filesystem::path& repository, std::string_view name);
// Runs the post-checkout hook afterwards (old HEAD, new HEAD, "1"). As with git, the hook cannot
// undo the checkout, but its failure is the operation's ("post-checkout hook failed: …").
Status checkout_branch(const std::filesystem::path& repository, std::string_view name, HookControl* hooks = nullptr);

// How a deletion treats a branch with commits nothing else keeps: `git branch -d` refuses it,
// `git branch -D` deletes it anyway.
enum class BranchDeletion { IfMerged, Force };
Status delete_branch(const std::filesystem::path& repository, std::string_view name,
                     BranchDeletion how = BranchDeletion::IfMerged);

// The commits of local branch `name` that its deletion would lose, counted as `git branch -d`
// decides: those its upstream does not contain, or HEAD when it has no upstream (every commit
// of the branch when neither exists).
Result<std::size_t> unmerged_commit_count(const std::filesystem::path& repository, std::string_view name);

// `git branch -m old new`: the reference, its reflog and its configuration section move, and
// every worktree's HEAD that named the old branch follows (also when that branch has no commit
// yet). The reflogs read as git writes them ("Branch: renamed refs/heads/old to refs/heads/new").
// The new name may be under the old one ("feat" to "feat/new") or the reverse, since the old
// name goes first; a failure after libgit2 removed the old reference puts it back.
Status rename_branch(const std::filesystem::path& repository, std::string_view old_name, std::string_view new_name);

}  // namespace gc
