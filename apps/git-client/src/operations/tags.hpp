#pragma once
// Creating and deleting tags, as `git tag NAME` and `git tag -d NAME` do. Each operation opens
// the repository afresh from `repository` and releases every handle before returning.

#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace gc {

// A lightweight tag at HEAD's commit. Refused while tag.gpgSign asks for signed tags, since git
// would then make a signed annotated tag and this one would silently not be.
Status create_tag(const std::filesystem::path& repository, std::string_view name);
Status delete_tag(const std::filesystem::path& repository, std::string_view name);

}  // namespace gc
