#pragma once
// Saving the work tree's changes as a stash entry and applying one back. Each operation opens
// the repository afresh from `repository` (any path at or inside the work tree), does its
// libgit2 work, and releases every handle before returning. Nothing is rolled back: a failed
// operation leaves what libgit2 already wrote.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace gc {

Status save_stash(const std::filesystem::path& repository, std::string_view message);
Status apply_stash(const std::filesystem::path& repository, size_t index);

}  // namespace gc
