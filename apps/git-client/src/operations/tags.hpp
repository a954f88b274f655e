#pragma once
// Creating and deleting tags, as `git tag NAME` and `git tag -d NAME` do. Each operation opens
// the repository afresh from `repository` and releases every handle before returning.

#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace gc {

// A lightweight tag at HEAD's commit; while tag.gpgSign is true, a signed annotated tag as
// `git tag NAME` makes then. git would open an editor for that tag's message; here the message
// is the tag's name, which is never empty and says at least what the tag is.
Status create_tag(const std::filesystem::path& repository, std::string_view name);
Status delete_tag(const std::filesystem::path& repository, std::string_view name);

}  // namespace gc
