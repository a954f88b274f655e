#pragma once
// Creating, checking out and deleting local branches. Each operation opens the repository afresh
// from `repository` (any path at or inside the work tree), does its libgit2 work, and releases
// every handle before returning. Nothing is rolled back: a failed operation leaves what libgit2
// already wrote.

#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace gc {

Status create_branch(const std::filesystem::path& repository, std::string_view name);
Status checkout_branch(const std::filesystem::path& repository, std::string_view name);
Status delete_branch(const std::filesystem::path& repository, std::string_view name);

}  // namespace gc
