#pragma once
// Runs a program to completion with bounds: given bytes on standard input, captured standard
// output and standard error each cut at a size, and a time limit after which the program is
// killed. Never goes through a shell unless the caller runs one; never reads the terminal.
// Plain POSIX, no Qt: usable from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gc::net::bounded_command {

struct Completed {
    int exit_status = 0;  // 128 + signal number when a signal ended it
    std::string standard_output;
    std::string standard_error;
    bool output_truncated = false;  // more was written than the limit kept
    // With Options::tail, the last bytes of a stream that was cut: what a program says last (its
    // verdict) is usually what matters, and it lies beyond the first `max_output` bytes.
    std::string output_tail;
    std::string error_tail;
};

struct Failure {
    enum class Kind { NotFound, CannotStart, TimedOut, Cancelled };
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

// What a caller may add to a run; the defaults are the plain run above.
struct Options {
    // Where the program starts; empty: this process's current directory.
    std::string working_directory;
    // Taken out of the inherited environment, then set (a later entry of the same name wins).
    std::vector<std::string> unset_environment;
    std::vector<std::pair<std::string, std::string>> set_environment;
    // Read while waiting, every few milliseconds: once true, the program's process group is
    // killed and the run ends with Kind::Cancelled. Owned by the caller and valid for the call.
    const std::atomic<bool>* cancel = nullptr;
    // Standard error goes into the same pipe as standard output, so `standard_output` holds both
    // interleaved as a terminal would show them, and `standard_error` stays empty.
    bool error_into_output = false;
    // Bytes kept from the end of a stream that passed `max_output` (output_tail, error_tail).
    std::size_t tail = 0;
};

std::expected<Completed, Failure> run(const std::string& program, const std::vector<std::string>& arguments,
                                      std::string_view standard_input, std::size_t max_output,
                                      std::chrono::milliseconds time_limit, const Options& options);

}  // namespace gc::net::bounded_command
