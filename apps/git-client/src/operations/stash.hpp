#pragma once
// Saving the work tree's changes as a stash entry and applying one back. Each operation opens
// the repository afresh from `repository` (any path at or inside the work tree), does its
// libgit2 work, and releases every handle before returning.
//
// Everything that can refuse is checked before libgit2 writes anything: the locks of the stash
// reference and of the index (held to the end; the index is written once libgit2's work is
// done, never after it failed), paths beyond links, and the filter drivers of every file the
// operation writes. A save has its entry written before the work tree is reset, so a failure
// after that leaves the changes in the stash. An apply that fails while it writes files leaves
// those files written and the index as it was; one that ends in conflicts leaves them to
// resolve and keeps the entry, as git does.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace gc {

// Whether a saved stash also takes the untracked files (git stash push -u): they go into the
// entry's third parent and are removed from the work tree.
enum class StashUntracked { Leave, Include };

Status save_stash(const std::filesystem::path& repository, std::string_view message,
                  StashUntracked untracked = StashUntracked::Leave);

// Entries are numbered from the newest (stash@{0}); a number names another entry as soon as
// one is saved or dropped. `listed_id`, when given, is the commit the caller saw at `index`:
// an operation that finds another commit there refuses and changes nothing.
Status apply_stash(const std::filesystem::path& repository, size_t index, std::string_view listed_id = {});
// Applies the entry and drops it, unless the apply left conflicts: then it stays, as with git.
Status pop_stash(const std::filesystem::path& repository, size_t index, std::string_view listed_id = {});
Status drop_stash(const std::filesystem::path& repository, size_t index, std::string_view listed_id = {});

}  // namespace gc
