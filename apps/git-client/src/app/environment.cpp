/*
 * Reads process environment variables through one UTF-8 check, on which both the flags and the
 * start path of discovery rest.
 */
#include "app/environment.hpp"

#include <cstdlib>

#include "common/text.hpp"

namespace gc {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return utf8_or_none(value);
}

bool env_flag(const char* name) {
    const auto value = env_text(name);
    // Words such as "false" or "no" still count as set.
    return value && !value->empty() && *value != "0";
}

std::filesystem::path start_path_from_environment() {
    if (auto repo = env_text("GIT_CLIENT_REPO")) return *repo;
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    if (error) return ".";
    return current;
}

}  // namespace gc
