#pragma once
// Internal to the toolkit: the interactive window behind run_or_exit.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/launch.hpp"

namespace toolkit::detail {

// Why no window can be opened, judged before Qt tries (Qt's own failure aborts the process):
// no platform chosen and neither an X11 nor a Wayland display in the environment.
std::optional<std::string> window_platform_problem();

// Builds the application with the factory the launch arguments call for: a scene always goes
// to the launch factory, otherwise use_plain_factory chooses.
std::expected<std::unique_ptr<Application>, std::string> make_application(const LaunchDescription& description,
                                                                         const LaunchArgs& args);

// Creates the QApplication, the application object and its window, and runs the main loop
// until the window closes. Answers the process's exit status. `program` prefixes the one-line
// messages on standard error.
int run_window(const std::string& program, const LaunchDescription& description, const LaunchArgs& args);

}  // namespace toolkit::detail
