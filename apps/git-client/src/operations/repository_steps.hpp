#pragma once
// libgit2 steps that several local operations share.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/git_handles.hpp"
#include "repository/head.hpp"

namespace gc {

Result<IndexPtr> repository_index(git_repository* repository);

// user.name and user.email of the repository's configuration, with the current time.
Result<SignaturePtr> default_signature(git_repository* repository);

// A boolean setting of the repository's configuration; true when it is unset or cannot be read
// (git's default for core.symlinks, core.filemode and advice.* here).
bool config_flag_or_true(git_repository* repository, const char* name);

// `bytes` of `path` through the path's filters (line endings, ident, filter drivers) in `mode`'s
// direction: GIT_FILTER_TO_ODB cleans work-tree bytes, GIT_FILTER_TO_WORKTREE smudges clean ones.
Result<std::string> filtered(git_repository* repository, const std::string& path, std::string bytes,
                             git_filter_mode_t mode);

// libgit2 1.5 knows nothing of sparse checkouts: an operation that rewrites the work tree from a
// tree (checkout, stash) would write every path the sparse patterns leave out. Refused with
// "cannot {what}: …" when core.sparseCheckout is on.
Status refuse_if_sparse(git_repository* repository, std::string_view what);

// Entries whose changes git does not look at (skip-worktree, assume-unchanged): an operation
// that resets the work tree would lose what is behind them. Refused naming the paths.
Status refuse_if_flagged_entries(git_index* index, std::string_view what);

// A file that became a symbolic link or the reverse, between HEAD and the index or the work
// tree: libgit2 1.5's stash resets such a path through the link and overwrites its target.
Status refuse_if_type_changes(git_repository* repository, git_index* index, std::string_view what);

// libgit2's checkout writes each file of `diff` (old and new paths) by its full path: one with a
// symbolic link among its directories would be written wherever the link points. Refused in
// git's words ("'sub/f' is beyond a symbolic link") before anything is written.
Status refuse_diff_paths_beyond_links(git_repository* repository, git_diff* diff);

// Collects the files a safe checkout would overwrite, so that its refusal can name them.
struct OverwriteWatch {
    std::vector<std::string> paths;
    // Points the options' conflict notification at this object, which must outlive the checkout.
    void attach(git_checkout_options& options);
    // The error of a checkout that `what` ran ("check out topic", "apply stash@{0}"): the files
    // in the way when there were any, libgit2's reason otherwise.
    Error explain(Error error, std::string_view what) const;
};

}  // namespace gc
