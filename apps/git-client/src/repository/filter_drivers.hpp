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

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace gc {

// Registers the filter with libgit2. Once per process: later calls, from any thread, return the
// first call's outcome. Call before the first repository is opened.
Status register_filter_drivers();

// libgit2's checkout opens (and truncates) a file before its filters run, and takes a failing
// clean of the work-tree file for "unchanged" and skips the file without an error. So a
// checkout of one path from the index is prepared here first: the clean of the work-tree file
// and the smudge of the index's blob run now, and the smudged content is kept for the
// checkout that follows on the same repository handle, which then runs no driver for it.
// A failure here leaves every file as it was. Call it right before that checkout.
Status prepare_checkout(git_repository* repository, std::string_view path);

// The command git would run for a one-file filter: every "%f" replaced by `path` quoted for the
// shell, "%%" by "%".
std::string expand_filter_command(std::string_view command, std::string_view path);

}  // namespace gc
