#pragma once
// Runs a program to completion with bounds: given bytes on standard input, captured standard
// output and standard error each cut at a size, and a time limit after which the program is
// killed. Never goes through a shell unless the caller runs one; never reads the terminal.
// Plain POSIX, no Qt: usable from any thread.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit::bounded_command {

struct Completed {
    int exit_status = 0;  // 128 + signal number when a signal ended it
    std::string standard_output;
    std::string standard_error;
    bool output_truncated = false;  // more was written than the limit kept
};

struct Failure {
    enum class Kind { NotFound, CannotStart, TimedOut };
    Kind kind = Kind::CannotStart;
    std::string message;
};

// Searches PATH for a program name without a slash. The captured texts are overwritten with
// zeros by their owner when they hold secrets; the runner wipes its own buffers.
std::expected<Completed, Failure> run(const std::string& program, const std::vector<std::string>& arguments,
                                      std::string_view standard_input, std::size_t max_output,
                                      std::chrono::milliseconds time_limit);

}  // namespace toolkit::bounded_command
