#pragma once
// The files one commit changed, for the History screen's details.

#include <filesystem>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "repository/snapshot.hpp"

namespace gc {

// What the commit `id` (40 hex digits) changed against its first parent, or against nothing
// for a root commit, as `git show --stat` lists it: renames paired, each file with its added and
// deleted lines (none for a binary file), in path order.
Result<std::vector<FileEntry>> read_commit_files(const std::filesystem::path& repository, std::string_view id);

}  // namespace gc
