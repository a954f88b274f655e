/*
 * Starts child processes with posix_spawn and follows them to their end. Pipe ends from make_pipe
 * are numbered 3 or higher, so spawn can copy them onto 0, 1 and 2 without one overwriting
 * another. The new session makes the child's pid its process group id too, which kill_group
 * negates to reach the group. An exited child stays a zombie until wait_for, wait_exit or
 * kill_and_reap collects it; after that the kernel may reuse the pid, so it must not be signalled
 * again.
 */
#include "common/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace gc::child_process {
namespace {

// Without a process descriptor, a wait for the child's exit looks this often.
constexpr int EXIT_CHECK_MS = 10;

void close_end(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::string os_text(int error) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

bool lift_above_standard(int& fd) {
    if (fd >= 3) return true;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // Duplicates to the lowest free number from 3 up. The errno is kept because the close that
    // follows may overwrite it.
    const int saved = errno;
    ::close(fd);
    fd = moved;
    if (moved < 0) errno = saved;
    return fd >= 0;
}

bool make_pipe(int& read_end, int& write_end) {
    int ends[2];
    read_end = write_end = -1;
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    read_end = ends[0];
    write_end = ends[1];
    // An end that could not be lifted is already closed and -1, so the cleanup below closes just
    // the other one.
    if (lift_above_standard(read_end) && lift_above_standard(write_end)) return true;
    const int saved = errno;
    close_end(read_end);
    close_end(write_end);
    errno = saved;
    return false;
}

bool set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::vector<std::string> environment_with(const std::vector<std::string>& unset,
                                          const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> names = unset;
    for (const auto& [name, value] : set) names.push_back(name);
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        // An entry without '=' counts as a name in full, since find then returns npos.
        const std::string_view name = text.substr(0, text.find('='));
        if (std::find(names.begin(), names.end(), name) == names.end()) result.emplace_back(text);
    }
    for (const auto& [name, value] : set) {
        // Drops an earlier pair of the same name: A=1 followed by A=2 leaves the single entry A=2.
        std::erase_if(result, [&](const std::string& entry) { return entry.starts_with(name + "="); });
        result.push_back(name + "=" + value);
    }
    return result;
}

std::expected<pid_t, int> spawn(const Spawn& request) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // File actions run in the child in the order added, so these copies must precede the close
    // from 3 up, which takes their sources away.
    posix_spawn_file_actions_adddup2(&actions, request.standard_input, 0);
    posix_spawn_file_actions_adddup2(&actions, request.standard_output, 1);
    posix_spawn_file_actions_adddup2(&actions, request.standard_error, 2);
    // Descriptors other threads or libraries opened without close-on-exec stay with us.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!request.working_directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, request.working_directory.c_str());
    }
    sigset_t defaults, no_mask;
    sigfillset(&defaults);
    // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they stay out of the set to
    // reset.
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigemptyset(&no_mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.reserve(request.argv.size() + 1);
    // The pointers borrow the request's strings, which must stay unchanged until posix_spawnp
    // returns.
    for (const std::string& argument : request.argv) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (request.environment != nullptr) {
        envp.reserve(request.environment->size() + 1);
        for (const std::string& entry : *request.environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(),
                                   request.environment != nullptr ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return std::unexpected(error);
    return pid;
}

pid_t wait_for(pid_t pid, int* status, int options) {
    pid_t got;
    do {
        got = waitpid(pid, status, options);
    } while (got < 0 && errno == EINTR);
    return got;
}

int exit_status_of(int status) {
    // Signal 9 gives 137, while a plain exit(3) gives 3.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128;
}

int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool wait_exit(pid_t pid, int* status, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int pidfd = open_pidfd(pid);
    bool exited = false;
    for (;;) {
        // Asked before the deadline is checked, so a limit of zero still reaps a child that has
        // already ended.
        const pid_t got = wait_for(pid, status, WNOHANG);
        if (got == pid || got < 0) {
            exited = true;
            break;
        }
        // Rounded up, so 0.4 ms left polls for 1 ms instead of ending the wait early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        if (pidfd >= 0) {
            // The cap keeps the timeout within poll's int; a longer wait simply goes round the
            // loop again.
            pollfd entry{pidfd, POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1'000'000)));
        } else {
            ::poll(nullptr, 0, EXIT_CHECK_MS);
        }
    }
    close_end(pidfd);
    return exited;
}

void kill_group(pid_t pid) { ::kill(-pid, SIGKILL); }

void kill_and_reap(pid_t pid, int* status) {
    kill_group(pid);
    ::kill(pid, SIGKILL);
    // Blocks until the child is gone, which the SIGKILL just sent brings about.
    wait_for(pid, status, 0);
}

}  // namespace gc::child_process
