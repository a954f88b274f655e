#pragma once
// Process entry: the message bundles, the choice of repository from the environment, the
// scenes, and the launch description handed to the toolkit.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/git_client_app.hpp"
#include "toolkit/launch.hpp"

namespace gc {

inline constexpr const char* APP_ID = "dev.gitclient.GitClient";
inline constexpr double SHOT_WIDTH = 680;
inline constexpr double SHOT_HEIGHT = 860;

// (locale tag, bundle text), "en-US" first.
const std::vector<std::pair<std::string, std::string>>& message_bundles();

// The demonstration repository when GIT_CLIENT_SAMPLE asks for it; otherwise the repository at
// or above GIT_CLIENT_REPO (or the current directory), or the no-repository state.
std::unique_ptr<GitClientApp> open_from_environment();

std::unique_ptr<GitClientApp> create_app_for_scene(const std::optional<std::string>& scene);

// Sets GIT_CLIENT_SAMPLE when GIT_CLIENT_REPO is absent and GIT_CLIENT_FLAP_OPEN for a
// screenshot, then builds the application for the scene.
std::unique_ptr<GitClientApp> prepare_environment(bool screenshot, const std::optional<std::string>& scene);

// The headless jobs: "--stage-commit MESSAGE" and "--shots-narrow FILE".
std::expected<bool, std::string> handle_launch_arguments(const toolkit::LaunchArgs& args);

toolkit::LaunchDescription launch_description();

// Installs the message bundles and runs the toolkit's main loop; never returns.
[[noreturn]] void start(int argc, char** argv);

}  // namespace gc
