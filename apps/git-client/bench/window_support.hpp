#pragma once
// Process control for the window figures: children started with an environment of their own,
// waits with a deadline, and the idle-window measurement on a virtual X server.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gc::bench {

// Changes to this process's environment for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

std::vector<std::string> environment_with(const EnvChanges& changes);

struct MergedOutput {
    int status = -1;  // exit code, or 128 + signal number
    std::string text;  // standard output and standard error, interleaved as written
};

// Runs argv (no shell) in `cwd` with `environment`, without input, and collects what it prints.
MergedOutput run_with_environment(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                  const std::vector<std::string>& environment);

std::optional<std::filesystem::path> find_on_path(std::string_view name);

// A fresh directory under the system's temporary directory, removed with its contents when the
// owner goes away.
class TempDirectory {
public:
    static std::expected<TempDirectory, std::string> create(std::string_view prefix);
    TempDirectory(TempDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempDirectory& operator=(TempDirectory&&) = delete;
    ~TempDirectory();
    const std::filesystem::path& path() const { return path_; }

private:
    explicit TempDirectory(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

struct IdleWindowFigures {
    long idle_ticks = 0;         // utime + stime over the idle interval, in clock ticks
    double idle_seconds = 0;     // length of that interval
    long ticks_per_second = 0;
    long vm_hwm_kib = 0;         // the window process's peak resident set
    int display = -1;
    std::string ending;          // how the window process ended when asked to stop
};

// Starts a virtual X server and the window on it from a directory outside any repository (so it
// shows the demonstration repository), waits for the window, lets it settle for `settle`
// seconds, then counts the CPU time it uses over `idle` seconds. Every process started here is
// stopped before it returns. The error says why nothing was measured.
std::expected<IdleWindowFigures, std::string> measure_idle_window(const std::filesystem::path& git_client,
                                                                 double settle, double idle);

}  // namespace gc::bench
