#pragma once
// Internal to the toolkit: the interactive window behind run_or_exit.

#include <optional>
#include <string>

#include "toolkit/launch_description.hpp"

namespace toolkit::detail {

// Why no window can be opened, judged before Qt tries (Qt's own failure aborts the process):
// no platform chosen and neither an X11 nor a Wayland display in the environment.
std::optional<std::string> window_platform_problem();

// Creates the QApplication, the application object and its window, and runs the main loop
// until the window closes. Answers the process's exit status. `program` prefixes the one-line
// messages on standard error.
int run_window(const std::string& program, const LaunchDescription& description, const LaunchArgs& args);

}  // namespace toolkit::detail
