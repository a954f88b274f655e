#pragma once
// Committing what is staged. The operation opens the repository afresh from `repository` (any
// path at or inside the work tree), does its libgit2 work, and releases every handle before
// returning. Nothing is rolled back: a failed operation leaves what libgit2 already wrote.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace gc {

// Returns the first 7 hex digits of the new commit.
Result<std::string> commit_staged(const std::filesystem::path& repository, std::string_view message);

}  // namespace gc
