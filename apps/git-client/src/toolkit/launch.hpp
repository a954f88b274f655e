#pragma once
// Starting the program: the command line and the main loop.

#include <expected>
#include <string>
#include <vector>

#include "toolkit/launch_description.hpp"

namespace toolkit {

// Parses argv; on failure the error is a one-line message for standard error (without the
// program name). Options take their value as the next argument or after "="; "--" ends the
// options. The error texts: "unknown option --x; try --help", "option --x needs a value",
// "option --x takes no value", "unknown scene NAME; choose one of: a, b", "unknown theme NAME;
// choose light or dark", "unexpected argument ARG; only one path may be given".
std::expected<LaunchArgs, std::string> parse_launch_args(int argc, char** argv,
                                                         const std::vector<std::string>& argument_names,
                                                         const std::vector<std::string>& scenes);

// Parses the command line, serves --help and --version, runs the launch-argument handler and
// otherwise opens the window and runs the main loop. Never returns.
//
// Exit statuses: 0 after --help, --version, a handled launch request or a closed window; 1 when
// the launch handler or a factory fails or no window can be opened; 2 for a command-line error.
// Every failure is one line "<program>: <message>" on standard error. With --output the first
// frame is rendered headless at the initial size (theme: shot_theme) into that PNG file and
// the process exits without opening a window, so it works without a display.
[[noreturn]] void run_or_exit(int argc, char** argv, const LaunchDescription& description);

}  // namespace toolkit
