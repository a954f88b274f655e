#pragma once
// The environment variables that choose what the window shows.

#include <filesystem>
#include <optional>
#include <string>

namespace gc {

// The variable's value when present and valid UTF-8; a value that is not UTF-8 counts as absent.
std::optional<std::string> env_text(const char* name);

// Present, non-empty and not "0".
bool env_flag(const char* name);

// The start path of repository discovery: GIT_CLIENT_REPO, else the current directory, else ".".
std::filesystem::path start_path_from_environment();

}  // namespace gc
