#include "repository/filter_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/text.hpp"

extern char** environ;

namespace gc {
namespace {

constexpr std::size_t READ_CHUNK = 65536;
// Enough of standard error to say why a filter failed; the rest is read and dropped.
constexpr std::size_t MAX_DIAGNOSTICS = 4096;
// How long the end of a filter process may take once its input is closed.
constexpr std::chrono::seconds EXIT_GRACE{5};
// Without a process descriptor, a wait for the child's exit looks this often.
constexpr int EXIT_CHECK_MS = 10;

std::string os_text(int error) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

// git's test for a command line that needs the shell (run-command.c, prepare_shell_cmd).
bool needs_shell(std::string_view command) {
    return command.find_first_of("|&;<>()$`\\\"' \t\n*?[#~=%") != std::string_view::npos;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Both ends close-on-exec and above the standard descriptors, so that the child's 0, 1 and 2
// come only from the dup2 of its spawn.
bool lift_above_standard(int& fd) {
    if (fd >= 3) return true;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = moved;
    return fd >= 0;
}

bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

struct Ends {
    int ours = -1;
    int theirs = -1;
    ~Ends() {
        close_fd(ours);
        close_fd(theirs);
    }
};

// The child's standard input is a socket rather than a pipe: send() with MSG_NOSIGNAL turns a
// write to a child that has gone into EPIPE without touching the process's signal disposition
// or any thread's mask, which other code in this program owns.
bool make_input(Ends& ends) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    ends.ours = pair[0];
    ends.theirs = pair[1];
    // Only we write and only the child reads.
    ::shutdown(ends.ours, SHUT_RD);
    ::shutdown(ends.theirs, SHUT_WR);
    return lift_above_standard(ends.ours) && lift_above_standard(ends.theirs);
}

bool make_output(Ends& ends) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
    ends.ours = pipe_ends[0];
    ends.theirs = pipe_ends[1];
    return lift_above_standard(ends.ours) && lift_above_standard(ends.theirs);
}

std::vector<std::string> environment_with_git_dir(const std::string& git_dir) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::string_view(*entry).starts_with("GIT_DIR=")) continue;
        entries.emplace_back(*entry);
    }
    if (!git_dir.empty()) entries.push_back("GIT_DIR=" + git_dir);
    return entries;
}

pid_t wait_for(pid_t pid, int* status, int options) {
    pid_t got;
    do {
        got = waitpid(pid, status, options);
    } while (got < 0 && errno == EINTR);
    return got;
}

int exit_status_of(int status) {
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128;
}

// Waits for the child's exit for at most `limit`; false when it is still running then.
bool wait_exit(pid_t pid, int* status, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool exited = false;
    for (;;) {
        pid_t got = wait_for(pid, status, WNOHANG);
        if (got == pid || got < 0) {
            exited = true;
            break;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        if (pidfd >= 0) {
            pollfd entry{pidfd, POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1'000'000)));
        } else {
            ::poll(nullptr, 0, EXIT_CHECK_MS);
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return exited;
}

}  // namespace

Result<std::unique_ptr<FilterChild>> FilterChild::start(const FilterLaunch& launch,
                                                         std::chrono::milliseconds silence_limit) {
    Ends input, output, errors;
    if (!make_input(input) || !make_output(output) || !make_output(errors)) {
        return fail("cannot make pipes: " + os_text(errno));
    }
    if (!set_nonblocking(input.ours) || !set_nonblocking(output.ours) || !set_nonblocking(errors.ours)) {
        return fail("cannot set up pipes: " + os_text(errno));
    }

    std::vector<std::string> arguments;
    if (needs_shell(launch.command)) {
        arguments = {"/bin/sh", "-c", launch.command};
    } else {
        arguments = {launch.command};
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = environment_with_git_dir(launch.git_dir);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, input.theirs, 0);
    posix_spawn_file_actions_adddup2(&actions, output.theirs, 1);
    posix_spawn_file_actions_adddup2(&actions, errors.theirs, 2);
    // Descriptors other threads or libraries opened without close-on-exec stay with us.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, launch.directory.c_str());
    sigset_t defaults, no_mask;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigemptyset(&no_mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // glibc waits for the exec and returns its error, so a missing program is reported here.
    const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return fail(os_text(error));

    std::unique_ptr<FilterChild> child(new FilterChild(pid, input.ours, output.ours, errors.ours, silence_limit));
    input.ours = output.ours = errors.ours = -1;
    return child;
}

FilterChild::FilterChild(pid_t pid, int input, int output, int errors, std::chrono::milliseconds silence_limit)
    : pid_(pid), input_(input), output_fd_(output), errors_(errors), silence_limit_(silence_limit) {}

FilterChild::~FilterChild() {
    close_fd(input_);
    close_fd(output_fd_);
    close_fd(errors_);
    if (reaped_) return;
    if (wait_exit(pid_, &status_, EXIT_GRACE)) return;
    kill_and_reap();
}

void FilterChild::kill_and_reap() {
    if (reaped_) return;
    // Its own session, so the group id is its pid and also reaches what it started.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    wait_for(pid_, &status_, 0);
    reaped_ = true;
}

Status FilterChild::timed_out() {
    kill_and_reap();
    close_fd(input_);
    close_fd(output_fd_);
    close_fd(errors_);
    return fail(fmt::format("no response for {} seconds; stopped it",
                            std::chrono::duration_cast<std::chrono::seconds>(silence_limit_).count()));
}

void FilterChild::read_errors() {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(errors_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            close_fd(errors_);
            return;
        }
        std::size_t room = MAX_DIAGNOSTICS - std::min(MAX_DIAGNOSTICS, error_text_.size());
        error_text_.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
}

// False at the end of the output.
bool FilterChild::read_output() {
    for (;;) {
        if (taken_ > 0 && taken_ * 2 >= output_.size()) {
            output_.erase(0, taken_);
            taken_ = 0;
        }
        const std::size_t old_size = output_.size();
        output_.resize(old_size + READ_CHUNK);
        ssize_t n = ::read(output_fd_, output_.data() + old_size, READ_CHUNK);
        output_.resize(old_size + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) {
            close_fd(output_fd_);
            return false;
        }
    }
}

void FilterChild::take(std::size_t count) { taken_ = std::min(output_.size(), taken_ + count); }

// Waits until the output or standard error has something, or the output ends, and reads it.
Status FilterChild::wait_readable() {
    for (;;) {
        pollfd entries[2];
        nfds_t count = 0;
        int out_slot = -1, err_slot = -1;
        if (output_fd_ >= 0) entries[out_slot = static_cast<int>(count++)] = {output_fd_, POLLIN, 0};
        if (errors_ >= 0) entries[err_slot = static_cast<int>(count++)] = {errors_, POLLIN, 0};
        if (out_slot < 0) return ok();
        int ready = ::poll(entries, count, static_cast<int>(silence_limit_.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail("poll failed: " + os_text(errno));
        if (ready == 0) return timed_out();
        if (err_slot >= 0 && entries[err_slot].revents != 0) read_errors();
        if (entries[out_slot].revents != 0) {
            read_output();
            return ok();
        }
    }
}

Result<FilterChild::Sent> FilterChild::send(std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (input_ < 0) return Sent::ReaderGone;
        ssize_t n = ::send(input_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET) {
            close_fd(input_);
            return Sent::ReaderGone;
        }
        if (errno != EAGAIN) return fail("cannot write to it: " + os_text(errno));
        pollfd entries[3];
        nfds_t count = 0;
        int out_slot = -1, err_slot = -1;
        entries[count++] = {input_, POLLOUT, 0};
        if (output_fd_ >= 0) entries[out_slot = static_cast<int>(count++)] = {output_fd_, POLLIN, 0};
        if (errors_ >= 0) entries[err_slot = static_cast<int>(count++)] = {errors_, POLLIN, 0};
        int ready = ::poll(entries, count, static_cast<int>(silence_limit_.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail("poll failed: " + os_text(errno));
        if (ready == 0) return std::unexpected(timed_out().error());
        if (out_slot >= 0 && entries[out_slot].revents != 0) read_output();
        if (err_slot >= 0 && entries[err_slot].revents != 0) read_errors();
    }
    return Sent::All;
}

void FilterChild::end_input() { close_fd(input_); }

Result<bool> FilterChild::fill(std::size_t count) {
    while (buffered().size() < count) {
        if (output_fd_ < 0) return false;
        TRY(wait_readable());
    }
    return true;
}

Result<int> FilterChild::finish() {
    end_input();
    while (output_fd_ >= 0) TRY(wait_readable());
    if (!reaped_) {
        if (!wait_exit(pid_, &status_, silence_limit_)) return std::unexpected(timed_out().error());
        reaped_ = true;
    }
    // What it wrote to standard error before it ended is all in the pipe now; a background
    // process it left holding the pipe is not waited for.
    if (errors_ >= 0) read_errors();
    close_fd(errors_);
    return exit_status_of(status_);
}

std::string FilterChild::diagnostics() const { return std::string(trim(error_text_)); }

}  // namespace gc
