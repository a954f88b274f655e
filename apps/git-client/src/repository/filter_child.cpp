#include "repository/filter_child.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/child_process.hpp"
#include "common/text.hpp"

namespace gc {
namespace {

using child_process::lift_above_standard;
using child_process::set_nonblocking;
using child_process::os_text;

constexpr std::size_t READ_CHUNK = 65536;
// Enough of standard error to say why a filter failed; the rest is read and dropped.
constexpr std::size_t MAX_DIAGNOSTICS = 4096;
// How long the end of a filter process may take once its input is closed.
constexpr std::chrono::seconds EXIT_GRACE{5};

// git's test for a command line that needs the shell (run-command.c, prepare_shell_cmd).
bool needs_shell(std::string_view command) {
    return command.find_first_of("|&;<>()$`\\\"' \t\n*?[#~=%") != std::string_view::npos;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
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

bool make_output(Ends& ends) { return child_process::make_pipe(ends.ours, ends.theirs); }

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

    child_process::Spawn request;
    if (needs_shell(launch.command)) {
        request.argv = {"/bin/sh", "-c", launch.command};
    } else {
        request.argv = {launch.command};
    }
    // GIT_DIR as git exports its own; an inherited one would name another repository.
    std::vector<std::pair<std::string, std::string>> git_dir;
    if (!launch.git_dir.empty()) git_dir.emplace_back("GIT_DIR", launch.git_dir);
    const std::vector<std::string> environment = child_process::environment_with({"GIT_DIR"}, git_dir);
    request.environment = &environment;
    request.standard_input = input.theirs;
    request.standard_output = output.theirs;
    request.standard_error = errors.theirs;
    request.working_directory = launch.directory.string();
    const std::expected<pid_t, int> pid = child_process::spawn(request);
    if (!pid) return fail(os_text(pid.error()));

    std::unique_ptr<FilterChild> child(new FilterChild(*pid, input.ours, output.ours, errors.ours, silence_limit));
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
    if (child_process::wait_exit(pid_, &status_, EXIT_GRACE)) return;
    kill_and_reap();
}

void FilterChild::kill_and_reap() {
    if (reaped_) return;
    child_process::kill_and_reap(pid_, &status_);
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
        if (!child_process::wait_exit(pid_, &status_, silence_limit_)) return std::unexpected(timed_out().error());
        reaped_ = true;
    }
    // What it wrote to standard error before it ended is all in the pipe now; a background
    // process it left holding the pipe is not waited for.
    if (errors_ >= 0) read_errors();
    close_fd(errors_);
    return child_process::exit_status_of(status_);
}

std::string FilterChild::diagnostics() const { return std::string(trim(error_text_)); }

}  // namespace gc
