#pragma once
// The operation a repository is in the middle of (a merge, a rebase, a cherry-pick…), read from
// the files git leaves in the git directory, and the worktrees that hold a branch.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/git_handles.hpp"

namespace gc {

enum class InProgressKind : uint8_t {
    None = 0,
    Merge = 1,
    CherryPick = 2,
    Revert = 3,
    Rebase = 4,       // the merge backend (rebase-merge/), interactive or not
    RebaseApply = 5,  // the apply backend (rebase-apply/ with a rebasing marker)
    ApplyMailbox = 6,  // git am (rebase-apply/ with an applying marker)
    Bisect = 7,
};

struct InProgress {
    InProgressKind kind = InProgressKind::None;
    // What the header shows: "Merging other", "Rebasing main onto 1a2b3c4", "Cherry-picking
    // 1a2b3c4", "Reverting 1a2b3c4", "Bisecting", "Applying patches"; empty when None.
    std::string label;
    // The full branch name (refs/heads/…) a rebase or bisect is working on; it counts as checked
    // out while the operation lasts.
    std::optional<std::string> busy_branch;
    // MERGE_HEAD's commits, in the file's order (the extra parents of a merge commit).
    std::vector<git_oid> merge_heads;
    // CHERRY_PICK_HEAD or REVERT_HEAD.
    std::optional<git_oid> picked;
    // Paths with unmerged index entries, in index order, each once.
    std::vector<std::string> conflicts;
};

// Reads the state of the repository's own git directory (a linked worktree has its own).
InProgress read_in_progress(git_repository* repository);

// Where a local branch is checked out: the work tree of every worktree whose HEAD names it, or
// that is rebasing or bisecting it. `branch` is the full name (refs/heads/…).
struct BranchHolder {
    std::filesystem::path work_tree;
    InProgressKind why = InProgressKind::None;  // None: HEAD names the branch
};
std::vector<BranchHolder> branch_holders(git_repository* repository, const std::string& branch);

// git's text for unmerged paths in the way of `what` ("commit", "stash", "check out"):
// "cannot {what}: you have unmerged files (resolve the conflicts first): a.txt, b.txt".
std::optional<std::string> unmerged_refusal(const InProgress& state, std::string_view what);

// Forgets a merge, cherry-pick or revert as git does once it is concluded (by a commit) or its
// changes are set aside (by a stash): MERGE_HEAD, MERGE_MSG and the like go. A rebase, a bisect
// and a sequence of picks (its directory, for --continue) are left alone.
void forget_concluded_state(git_repository* repository, const InProgress& state);

// git switch's refusal while an operation waits to be concluded (merge, cherry-pick, revert,
// rebase, am): "cannot {what}: a merge is in progress (commit or abort it first)".
std::optional<std::string> in_progress_refusal(const InProgress& state, std::string_view what);

// The contents of a file in the git directory, absent when it does not exist or is unreadable.
std::optional<std::string> read_git_file(git_repository* repository, std::string_view name);

}  // namespace gc
