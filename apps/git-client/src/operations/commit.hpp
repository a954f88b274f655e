#pragma once
// Committing what is staged, amending and undoing a commit. Each operation opens the repository
// afresh from `repository` (any path at or inside the work tree), does its libgit2 work, and
// releases every handle before returning.
//
// The branch either moves or stays: its reference is locked and checked to be where the parents
// were read before it is written (ref_update.hpp), and a failed commit never writes the index. A
// refused commit leaves what git's leaves: objects already written, which nothing refers to,
// `.git/COMMIT_EDITMSG`, and whatever a hook changed itself. Once the branch has moved, nothing
// after it (post-commit, post-rewrite, the index's tree cache) undoes the commit.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "operations/hooks.hpp"

namespace gc {

// Returns the first 7 hex digits of the new commit.
//
// Runs git's commit hooks around it: pre-commit (the index is read again after it, since it
// may stage files), prepare-commit-msg and commit-msg on `.git/COMMIT_EDITMSG`, and post-commit,
// whose failure does not undo the commit. The message is treated as `git commit -m` treats its
// own: its last line ended, and cleaned before and after the hooks as commit.cleanup says (see
// message_cleanup.hpp); an empty one takes MERGE_MSG during a merge, cherry-pick or revert, as
// `git commit --no-edit` would. `hooks` may be null: the hooks run all the same, unwatched.
Result<std::string> commit_staged(const std::filesystem::path& repository, std::string_view message,
                                  HookControl* hooks = nullptr);

struct Amended {
    std::string id;         // the first 7 hex digits of the commit that replaced HEAD's
    bool detached = false;  // HEAD itself moved, not a branch
};

// `git commit --amend`: the staged tree with HEAD's parents and author, committed now. An empty
// `message` keeps the replaced commit's message (`--no-edit`); any other is taken as -m takes
// it. Both are cleaned as for commit_staged. The commit hooks run as for commit_staged, then
// post-rewrite with "amend" and "<old> <new>" on its input. An amend that makes the very commit
// it replaces still gets its entry in HEAD's reflog, as under git.
Result<Amended> amend_commit(const std::filesystem::path& repository, std::string_view message,
                             HookControl* hooks = nullptr);

// `git reset --soft HEAD~1`: ORIG_HEAD names the undone commit, the branch moves to the first
// parent and the index keeps what the commit recorded, so its changes show as staged. A first
// commit leaves the branch unborn (ORIG_HEAD still names it, so it can be found again).
Status undo_commit(const std::filesystem::path& repository);

// HEAD's commit message as stored; refused on an unborn branch as amend_commit refuses.
Result<std::string> head_message(const std::filesystem::path& repository);

}  // namespace gc
