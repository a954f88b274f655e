/*
 * Runs child processes for the benchmarks and measures the CPU time and peak memory of a
 * git-client window left idle on its own X display. The measurement starts Xvfb, launches the
 * window against it with a scrubbed environment, waits until xdotool finds the title, then samples
 * /proc before and after a sleep. Children start through one spawn helper, and small owner types
 * stop processes, close descriptors and delete the scratch directory on every early return, so
 * declaration order decides teardown order. Failures travel back as message text, often with the
 * tail of the child's log. Running a command to completion and collecting its merged output is a
 * separate, blocking path.
 */
#include "window_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "repository/discovery.hpp"
#include "repository/snapshot.hpp"

// POSIX leaves this declaration to the program; environment_with walks the array up to its null
// terminator.
extern char** environ;

namespace gc::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double WINDOW_WAIT_SECONDS = 10.0;
constexpr double DISPLAY_WAIT_SECONDS = 10.0;
constexpr double STOP_GRACE_SECONDS = 2.0;
// xdotool takes this as a pattern, so a longer title that contains it matches too.
constexpr std::string_view WINDOW_TITLE = "Git Client";

// The descriptor a child finds in place of its standard output and error: a log file, the write
// end of a pipe, or /dev/null when absent.
struct ChildIo {
    // Borrowed: the caller keeps ownership and closes its own copy after the spawn. A negative
    // value selects /dev/null.
    int output = -1;
    std::optional<int> fd3;  // handed to the child as descriptor 3
};

// The pointers borrow from `items`, which must outlive the result and stay unmodified. The closing
// null is the terminator that argv and envp arrays need, and the const_cast only satisfies the
// char* signature of posix_spawnp.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (const auto& item : items) out.push_back(const_cast<char*>(item.c_str()));
    out.push_back(nullptr);
    return out;
}

// Starts argv[0] and returns at once with a pid that the caller must reap. `argv` must not be
// empty. `environment` replaces the whole environment of the child instead of adding to it.
std::expected<pid_t, std::string> spawn_child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                              const std::vector<std::string>& environment, const ChildIo& io) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order they are added. With /dev/null as standard input,
    // a child that reads gets end of file instead of waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (io.output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, io.output, 1);
        posix_spawn_file_actions_adddup2(&actions, io.output, 2);
    } else {
        // Descriptor 1 has to be opened first, because the next action copies it to 2.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    // Added after the output copies, so an output descriptor that happens to be 3 has already
    // reached 1 and 2 before it is overwritten here.
    if (io.fd3) posix_spawn_file_actions_adddup2(&actions, *io.fd3, 3);
    // The directory changes before the exec, so a relative program path containing a slash is
    // resolved from `cwd`.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The children stop on SIGTERM; they must not inherit an ignored SIGPIPE either.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag the set of default signals above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    auto args = c_strings(argv);
    auto env = c_strings(environment);
    pid_t pid = -1;
    // posix_spawnp returns the error number instead of setting errno, which is why the message is
    // built from `spawned`.
    const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return std::unexpected(fmt::format("cannot run {}: {}", argv[0], std::strerror(spawned)));
    return pid;
}

// Follows the shell convention: exit(3) gives 3, while death by SIGKILL (signal 9) gives 128 + 9 =
// 137.
int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The child's decoded status once it has ended, or nullopt when it still runs at the deadline.
std::optional<int> wait_for_exit(pid_t pid, double seconds) {
    // The child is polled before the deadline is checked, so `seconds` = 0 still makes one
    // non-blocking check, which Child::exited relies on. A returned status also means that the
    // child has been reaped and its pid may be reused.
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return decode_status(status);
        if (done < 0 && errno != EINTR) return -1;  // not our child any more: nothing to wait for
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Owns a started child: stops it (SIGTERM, then SIGKILL after a grace period) unless it was
// already reaped.
class Child {
public:
    // Takes over the duty to reap `pid`; a value of zero or below means that there is nothing to
    // stop.
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) stop();
    }
    pid_t pid() const { return pid_; }

    // The exit status when the child has ended on its own by now.
    std::optional<int> exited() {
        auto status = wait_for_exit(pid_, 0);
        // Forgetting the pid keeps a later stop() from signalling an unrelated process that has
        // been given the same number. Callers must not ask again after receiving a status, since
        // waitpid reads -1 as any child.
        if (status) pid_ = -1;
        return status;
    }

    // How the child ended: its status after SIGTERM, or that it needed SIGKILL.
    std::string stop() {
        if (pid_ <= 0) return "already ended";
        kill(pid_, SIGTERM);
        std::string ending;
        if (auto ended = wait_for_exit(pid_, STOP_GRACE_SECONDS)) {
            ending = fmt::format("exited with status {} on SIGTERM", *ended);
        } else {
            // SIGKILL cannot be caught or ignored, so the wait below can block without a deadline;
            // it is repeated only when a signal interrupts it.
            kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            ending = fmt::format("killed with SIGKILL {:.0f} s after SIGTERM", STOP_GRACE_SECONDS);
        }
        pid_ = -1;
        return ending;
    }

private:
    pid_t pid_;
};

// Sole owner of a descriptor, with -1 for none. reset() may be called early and repeatedly,
// because the destructor then finds nothing left to close.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A file that cannot be opened yields an empty string, which log_tail reports as no output and
// cpu_ticks as nullopt.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The last lines of a log, for an error message.
std::string log_tail(const std::filesystem::path& path) {
    std::istringstream in(read_text(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(std::move(line));
    }
    if (lines.empty()) return "(no output)";
    // With 11 non-empty lines, `keep` is 8 and the loop starts at index 3, giving the last eight
    // joined by " | " so that the error stays on one line.
    const size_t keep = std::min<size_t>(lines.size(), 8);
    std::string out;
    for (size_t k = lines.size() - keep; k < lines.size(); ++k) out += (out.empty() ? "" : " | ") + lines[k];
    return out;
}

// The caller owns the descriptor. Close-on-exec keeps it out of children that are not given it
// explicitly; the copies made onto 1 and 2 do survive the exec.
std::expected<int, std::string> open_log(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
    return fd;
}

// utime + stime of a live process, in clock ticks.
std::optional<long> cpu_ticks(pid_t pid) {
    const std::string stat = read_text(fmt::format("/proc/{}/stat", pid));
    // The command name is in parentheses and may itself contain spaces and parentheses.
    const size_t close_paren = stat.rfind(')');
    // Also the case of a process that is gone, where the text is empty. In "42 (a) b) S 1 ..." the
    // last parenthesis is the one after b, so parsing resumes at " S 1 ...".
    if (close_paren == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close_paren + 1));
    std::string field;
    // A value still at -1 after the loop marks a line that ended too early.
    long utime = -1, stime = -1;
    // Field 3 (state) comes first; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::atol(field.c_str());
        if (index == 15) stime = std::atol(field.c_str());
    }
    if (utime < 0 || stime < 0) return std::nullopt;
    return utime + stime;
}

std::optional<long> status_kib(pid_t pid, std::string_view key) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line)) {
        // Requiring the colon right after the key stops it from matching a longer name that begins
        // the same way. For "VmHWM:    5120 kB" atol skips the blanks and stops before the unit,
        // giving 5120.
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
            return std::atol(line.c_str() + key.size() + 1);
        }
    }
    return std::nullopt;
}

// Starts Xvfb on a display it picks itself and answers its number once the server accepts
// connections (Xvfb writes the number to -displayfd only then).
std::expected<int, std::string> start_display(const std::filesystem::path& xvfb, const std::filesystem::path& log,
                                              std::optional<Child>& server) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(fmt::format("pipe: {}", std::strerror(errno)));
    Fd reader(ends[0]);
    // Kept off descriptor 3 so that the child's dup2 onto 3 really clears close-on-exec.
    Fd writer(fcntl(ends[1], F_DUPFD_CLOEXEC, 10));
    // Only the duplicate is kept; this original has to go as well, or the pipe would never report
    // end of file.
    close(ends[1]);
    if (writer.get() < 0) return std::unexpected(fmt::format("fcntl: {}", std::strerror(errno)));
    auto log_fd = open_log(log);
    if (!log_fd) return std::unexpected(log_fd.error());
    Fd log_owner(*log_fd);
    auto pid = spawn_child({xvfb.string(), "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, "/",
                           environment_with({}), ChildIo{log_owner.get(), writer.get()});
    if (!pid) return std::unexpected(pid.error());
    // Handed to the caller before the waiting begins, so each error return below still leaves Xvfb
    // with an owner that stops it.
    server.emplace(*pid);
    // With the parent's write end closed, the child's exit shows up as end of file on the reader
    // instead of as a full timeout.
    writer.reset();

    std::string number;
    const auto deadline = Clock::now() + std::chrono::duration<double>(DISPLAY_WAIT_SECONDS);
    // One read may deliver only part of the number, so the newline marks it as complete.
    while (number.find('\n') == std::string::npos) {
        // Recomputed on each pass, so interruptions and partial reads do not extend the total
        // wait. A poll that times out comes back here and ends in the error below.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::unexpected(fmt::format("Xvfb named no display within {:.0f} s", DISPLAY_WAIT_SECONDS));
        pollfd fd{reader.get(), POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[32];
        const ssize_t n = read(reader.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected("Xvfb ended without naming a display: " + log_tail(log));
        number.append(buffer, static_cast<size_t>(n));
    }
    return std::atoi(number.c_str());
}

}  // namespace

// Copies the current environment without the names in `changes`, then appends those that have a
// value. {"DISPLAY", ":99"} thus replaces an inherited entry or adds a new one, while a nullopt
// value just removes the name.
std::vector<std::string> environment_with(const EnvChanges& changes) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const std::string_view name = text.substr(0, text.find('='));
        bool changed = false;
        for (const auto& change : changes) changed = changed || change.first == name;
        if (!changed) out.emplace_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value) out.push_back(name + "=" + *value);
    }
    return out;
}

// Blocks until the command has ended. Standard output and error share one pipe, so their text
// arrives interleaved in the order written.
MergedOutput run_with_environment(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                  const std::vector<std::string>& environment) {
    MergedOutput result;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        result.text = fmt::format("pipe: {}", std::strerror(errno));
        return result;
    }
    Fd reader(ends[0]);
    Fd writer(ends[1]);
    auto pid = spawn_child(argv, cwd, environment, ChildIo{writer.get(), std::nullopt});
    // The read loop ends only when all write ends are closed, the parent's included.
    writer.reset();
    if (!pid) {
        // 127 is the status that shells give for a command that was not found.
        result.status = 127;
        result.text = pid.error();
        return result;
    }
    // The pipe is drained before waitpid, because a child that fills it would block in write and
    // never exit.
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(reader.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.text.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = decode_status(status);
    return result;
}

// Returns the first match in PATH order. The built-in list applies only when PATH is unset; a PATH
// that is set but empty finds nothing, and empty entries are skipped.
std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        const size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
        if (dir.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::expected<TempDirectory, std::string> TempDirectory::create(std::string_view prefix) {
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected("no temporary directory: " + error.message());
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so `pattern` holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(fmt::format("cannot create {}: {}", pattern, std::strerror(errno)));
    }
    return TempDirectory(std::filesystem::path(pattern));
}

// The error_code overload keeps a failed removal from throwing out of the destructor; what cannot
// be deleted stays behind.
TempDirectory::~TempDirectory() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// `settle` and `idle` are in seconds. The scratch directory is created before any process, so it
// is removed only after the processes writing their logs there have been stopped.
std::expected<IdleWindowFigures, std::string> measure_idle_window(const std::filesystem::path& git_client,
                                                                 double settle, double idle) {
    const auto xvfb = find_on_path("Xvfb");
    if (!xvfb) return std::unexpected("Xvfb is not installed (scripts/install-deps.sh installs it)");
    const auto xdotool = find_on_path("xdotool");
    if (!xdotool) return std::unexpected("xdotool is not installed (scripts/install-deps.sh installs it)");
    auto scratch = TempDirectory::create("gc-bench-idle-");
    if (!scratch) return std::unexpected(scratch.error());
    // Started elsewhere, the window would open that repository instead of the demonstration.
    if (auto inside = discover_workdir(scratch->path())) {
        return std::unexpected(fmt::format("the temporary directory {} lies inside the repository {}",
                                           scratch->path().string(), inside->string()));
    }

    IdleWindowFigures figures;
    // Declared first so that it is stopped last: the window goes before its display.
    std::optional<Child> server;
    auto display = start_display(*xvfb, scratch->path() / "xvfb.log", server);
    if (!display) return std::unexpected(display.error());
    figures.display = *display;
    const std::string display_name = fmt::format(":{}", *display);

    const auto window_log = scratch->path() / "git-client.log";
    auto log_fd = open_log(window_log);
    if (!log_fd) return std::unexpected(log_fd.error());
    Fd log_owner(*log_fd);
    // Without a Wayland display or a forced Qt platform in the environment, the window goes to the
    // Xvfb display. The other removals keep settings in the caller's shell from reaching it, and
    // LC_ALL fixes the locale.
    const auto window_environment = environment_with({{"DISPLAY", display_name},
                                                      {"WAYLAND_DISPLAY", std::nullopt},
                                                      {"QT_QPA_PLATFORM", std::nullopt},
                                                      {"GIT_CLIENT_SAMPLE", std::nullopt},
                                                      {"GIT_CLIENT_REPO", std::nullopt},
                                                      {"GIT_CLIENT_SCREEN", std::nullopt},
                                                      {"GIT_CLIENT_SPLIT", std::nullopt},
                                                      {"GIT_CLIENT_FLAP_OPEN", std::nullopt},
                                                      {"LC_ALL", "C.UTF-8"}});
    auto window_pid =
        spawn_child({git_client.string()}, scratch->path(), window_environment, ChildIo{log_owner.get(), std::nullopt});
    if (!window_pid) return std::unexpected(window_pid.error());
    Child window(*window_pid);
    log_owner.reset();

    // With --sync, xdotool keeps searching until a match exists, so its exit is the signal that
    // the window is there.
    auto search_pid = spawn_child({xdotool->string(), "search", "--sync", "--name", std::string(WINDOW_TITLE)}, "/",
                                  environment_with({{"DISPLAY", display_name}}), ChildIo{});
    if (!search_pid) return std::unexpected(search_pid.error());
    Child search(*search_pid);
    const auto deadline = Clock::now() + std::chrono::duration<double>(WINDOW_WAIT_SECONDS);
    // Neither process is waited on alone: a window that dies early would leave the search running
    // until the deadline. Returning from here destroys the search first, then the window, then the
    // server.
    for (;;) {
        if (auto found = search.exited()) {
            if (*found != 0) return std::unexpected(fmt::format("xdotool search failed with status {}", *found));
            break;
        }
        if (auto ended = window.exited()) {
            return std::unexpected(
                fmt::format("git-client exited with status {} before its window appeared: {}", *ended, log_tail(window_log)));
        }
        if (Clock::now() >= deadline) {
            return std::unexpected(fmt::format("no window titled \"{}\" appeared within {:.0f} s: {}", WINDOW_TITLE,
                                               WINDOW_WAIT_SECONDS, log_tail(window_log)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Lets startup work finish so that it is not counted as idle CPU time.
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    const auto before = cpu_ticks(window.pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idle));
    const auto after = cpu_ticks(window.pid());
    // Uses the measured time, since a sleep can last longer than requested.
    figures.idle_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // This is the peak resident size since the process started, so it covers startup as well as
    // the idle period. It must be read before exited() can reap the process and make its /proc
    // entry vanish.
    const auto hwm = status_kib(window.pid(), "VmHWM");
    if (auto ended = window.exited()) {
        return std::unexpected(fmt::format("git-client exited with status {} while idle: {}", *ended, log_tail(window_log)));
    }
    if (!before || !after || !hwm) return std::unexpected("cannot read the window process's /proc entries");
    // Ticks going from 120 to 123 at 100 ticks per second mean 3 ticks, or 30 ms of CPU time.
    figures.idle_ticks = *after - *before;
    figures.ticks_per_second = sysconf(_SC_CLK_TCK);
    figures.vm_hwm_kib = *hwm;
    // Stopped explicitly to record how it ended; the destructor then has nothing left to do.
    figures.ending = window.stop();
    return figures;
}

}  // namespace gc::bench
