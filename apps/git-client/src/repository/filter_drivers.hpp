#pragma once
// git's filter drivers for libgit2, which runs none by itself: for a path whose "filter"
// attribute names a driver, the driver's filter.<name>.clean and .smudge commands, or its
// long-running filter.<name>.process, run as git runs them.
//
// - Order: one libgit2 filter at GIT_FILTER_DRIVER_PRIORITY, so clean runs before libgit2's
//   CRLF and ident conversions on the way in and smudge after them on the way out, as in git.
// - Commands: "%f" becomes the path quoted for the shell ("%%" a single "%"); the command runs
//   through /bin/sh when git would use the shell, else directly; the working directory is the
//   top of the work tree, and GIT_DIR names the repository.
// - A driver without a command for the direction (or not configured at all) leaves the content
//   as it is, unless filter.<name>.required is set: then the operation fails.
// - A command that cannot start, exits non-zero, dies, breaks the protocol or answers
//   "status=error" / "status=abort" fails the operation, whether the driver is required or not;
//   the message names the driver, the path and the command. After "abort" the process is not
//   asked to filter that direction again, as in git.
// - Long-running processes: one per command and repository handle, started on first use and
//   ended when libgit2 releases that repository's object database, that is when the handle
//   from open_repository is freed (git keeps one for the life of one git command). A process
//   that failed is ended at once and a fresh one starts for the next file.
// - A filter that stays silent for FILTER_SILENCE_LIMIT is killed and the operation fails.

#include <git2.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace gc {

// Registers the filter with libgit2. Once per process: later calls, from any thread, return the
// first call's outcome. Call before the first repository is opened.
Status register_filter_drivers();

// libgit2's checkout opens (and truncates) a file before its filters run, and takes a failing
// clean of the work-tree file for "unchanged" and then overwrites or removes the file. So the
// paths a checkout is about to write or remove are prepared first: the clean of each work-tree
// file and the smudge of each blob the checkout will write run now, and the smudged content is
// kept for the checkout that follows on the same repository handle, which then runs no driver
// for it. A failure here leaves every file, the index and the references as they were. Only
// paths whose filter attribute names a driver cost anything. Call it right before the checkout.
//
// A work-tree file is cleaned whether or not it changed, so a clean that fails refuses the
// checkout even where git, trusting the index's stat data, would not have run it. Every
// smudged file is held in memory until the checkout takes it.
struct CheckoutPath {
    std::string path;
    // The blobs whose smudge the checkout runs for this path: none when the file goes, the
    // target blob when it is written, both sides of a conflict (whose merged text is not known
    // before the checkout) when it will hold conflict markers.
    std::vector<git_oid> blobs;
};
// `attributes`: the commit being checked out, whose .gitattributes the checkout writes before
// the files they cover; the drivers they choose are prepared as well. Its rules count where the
// work tree's and the index's say nothing, which covers attributes a branch brings, not a
// .gitattributes it changes in place.
Status prepare_checkout(git_repository* repository, std::span<const CheckoutPath> paths,
                        const std::optional<git_oid>& attributes);

// One path checked out from the index, as git checkout -- <path> does.
Status prepare_checkout(git_repository* repository, std::string_view path);

// The paths of `diff` with one side as the checkout's target: every file that side adds,
// changes or changes the type of, with its blob when that is a regular file, and every file it
// lacks, with none. Conflicted deltas are left out; the caller names their sides.
enum class DiffSide { Old, New };
std::vector<CheckoutPath> checkout_paths(git_diff* diff, DiffSide target);

// git_apply to the work tree checks its postimage out through the same checkout. This runs the
// apply's reading and patching of `diff` first, with `options` (whose callbacks run once more
// for it), and prepares the smudge of every file it would write. The postimage blobs, here and
// in the git_apply that follows, go to an object store in memory attached to `repository`, as
// git apply writes no objects either: use a handle that writes nothing else afterwards.
Status prepare_apply(git_repository* repository, git_diff* diff, const git_apply_options& options);

// The command git would run for a one-file filter: every "%f" replaced by `path` quoted for the
// shell, "%%" by "%".
std::string expand_filter_command(std::string_view command, std::string_view path);

}  // namespace gc
