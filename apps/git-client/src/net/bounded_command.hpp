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

namespace gc::net::bounded_command {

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

// Searches PATH for a program name without a slash. The program runs in a session of its own
// (no controlling terminal) with only the three pipes open; on the time limit its whole process
// group is killed and it is reaped. Each output stream keeps its first `max_output` bytes; the
// rest is read and dropped so the program is never blocked, and `output_truncated` is set. Once
// the program has ended, what it wrote is collected and a background process it left holding
// the pipes is not waited for. The captured texts are overwritten with zeros by their owner when
// they hold secrets; the runner wipes its own buffers.
std::expected<Completed, Failure> run(const std::string& program, const std::vector<std::string>& arguments,
                                      std::string_view standard_input, std::size_t max_output,
                                      std::chrono::milliseconds time_limit);

}  // namespace gc::net::bounded_command
