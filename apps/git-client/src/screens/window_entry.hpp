#pragma once
// The window's launch: the scenes, the headless shot, and the launch description handed to the
// toolkit. The choice of repository is the core's (app/entry.hpp).

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "screens/git_client_window.hpp"
#include "toolkit/launch.hpp"

namespace gc {

inline constexpr double SHOT_WIDTH = 680;
inline constexpr double SHOT_HEIGHT = 860;

// The window on open_from_environment's application; without a repository the path input
// offers the current directory. With `history_later` the window is shown before the history is
// read (a window on screen; a rendered picture waits for everything it shows).
std::unique_ptr<GitClientWindow> window_from_environment(bool history_later = false);

std::unique_ptr<GitClientWindow> create_window_for_scene(const std::optional<std::string>& scene,
                                                         bool history_later = false);

// A shot shows the side pane open, so that one picture holds the whole layout.
enum class LaunchTarget { Window, Shot };

// Sets GIT_CLIENT_SAMPLE when GIT_CLIENT_REPO is absent and GIT_CLIENT_FLAP_OPEN for a shot,
// then builds the window for the scene.
std::unique_ptr<GitClientWindow> prepare_environment(LaunchTarget target, const std::optional<std::string>& scene,
                                                     bool history_later = false);

// The headless jobs: "--stage-commit MESSAGE" and "--shots-narrow FILE".
std::expected<bool, std::string> handle_launch_arguments(const toolkit::LaunchArgs& args);

toolkit::LaunchDescription launch_description();

// Installs the message bundles and runs the command line's actions or the toolkit's main loop;
// never returns.
[[noreturn]] void start(int argc, char** argv);

}  // namespace gc
