#include "net/bounded_command.hpp"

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
#include <ctime>

extern char** environ;

namespace gc::net::bounded_command {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t READ_CHUNK = 16384;
constexpr std::size_t INITIAL_CAPTURE = 256;
// Without a process descriptor to wait on, the loop looks at the child this often.
constexpr int EXIT_CHECK_MS = 10;
// How soon a cancel request is seen.
constexpr int CANCEL_CHECK_MS = 20;

// Overwrites the whole allocation, the slack past size() included, before it can be freed.
void wipe_string(std::string& text) {
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

// Grows by hand so that no reallocation leaves a copy of captured bytes in freed memory.
void append_wiping(std::string& text, const char* bytes, std::size_t count) {
    if (text.size() + count > text.capacity()) {
        std::string bigger;
        bigger.reserve(std::max(text.capacity() * 2, text.size() + count));
        bigger.append(text);
        wipe_string(text);
        text.swap(bigger);
    }
    text.append(bytes, count);
}

std::string os_text(int error) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Pipe ends above the standard descriptors, close-on-exec: the child's 0, 1 and 2 are made
// with dup2 from them, and dup2 onto a descriptor number it already has would keep the
// close-on-exec flag or clobber another end.
bool make_pipe(Fd& read_end, Fd& write_end) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    for (int& end : ends) {
        if (end < 3) {
            int moved = fcntl(end, F_DUPFD_CLOEXEC, 3);
            int saved = errno;
            ::close(end);
            end = moved;
            if (moved < 0) errno = saved;
        }
    }
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
    return read_end.open() && write_end.open();
}

bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Writing to a pipe whose reader is gone raises SIGPIPE, whose default action ends the whole
// process. Blocking it in this thread only (the process-wide disposition belongs to the
// program, and other threads may rely on it) turns the write into EPIPE; the signal that the
// write left pending on this thread is taken away before the old mask comes back.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipe_set_);
        sigaddset(&pipe_set_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        already_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
    }
    ~SigpipeBlock() {
        if (raised_ && !already_pending_) {
            timespec zero{};
            while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;
    void note_broken_pipe() { raised_ = true; }

private:
    sigset_t pipe_set_{};
    sigset_t old_mask_{};
    bool already_pending_ = false;
    bool raised_ = false;
};

struct Capture {
    Fd fd;
    std::string kept;
    std::size_t limit = 0;
    bool truncated = false;
    // The newest bytes, at most twice `tail_limit` between trims; cut to size at the end.
    std::string tail;
    std::size_t tail_limit = 0;
};

// The inherited environment without the names the options unset or set, then the options' own.
std::vector<std::string> environment_for(const Options& options) {
    std::vector<std::string> names = options.unset_environment;
    for (const auto& [name, value] : options.set_environment) names.push_back(name);
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const std::string_view name = text.substr(0, text.find('='));
        if (std::find(names.begin(), names.end(), name) == names.end()) result.emplace_back(text);
    }
    for (const auto& [name, value] : options.set_environment) {
        std::erase_if(result, [&](const std::string& entry) { return entry.starts_with(name + "="); });
        result.push_back(name + "=" + value);
    }
    return result;
}

int milliseconds_until(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 1'000'000));
}

int exit_status_of(int status) {
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128;
}

pid_t wait_for(pid_t pid, int* status, int options) {
    pid_t got;
    do {
        got = waitpid(pid, status, options);
    } while (got < 0 && errno == EINTR);
    return got;
}

class Runner {
public:
    Runner(std::string_view input, std::size_t max_output, Clock::time_point deadline, const Options& options)
        : input_(input), deadline_(deadline), options_(options) {
        out_.limit = max_output;
        err_.limit = max_output;
        out_.tail_limit = options.tail;
        err_.tail_limit = options.tail;
        // On the heap from the start: moving a string whose bytes live inline copies them and
        // leaves them behind in the source, while a heap buffer moves by pointer.
        out_.kept.reserve(INITIAL_CAPTURE);
        err_.kept.reserve(INITIAL_CAPTURE);
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;
    ~Runner() {
        if (pid_ > 0 && !exited_) kill_group();
        explicit_bzero(buffer_, sizeof buffer_);
        // Whatever was not handed to the caller is wiped here.
        wipe_string(out_.kept);
        wipe_string(err_.kept);
        wipe_string(out_.tail);
        wipe_string(err_.tail);
    }

    std::expected<Completed, Failure> run(const std::string& program, const std::vector<std::string>& arguments) {
        Fd child_in, child_out, child_err;
        const bool separate_error = !options_.error_into_output;
        if (!make_pipe(child_in, in_) || !make_pipe(out_.fd, child_out) ||
            (separate_error && !make_pipe(err_.fd, child_err))) {
            return std::unexpected(Failure{Failure::Kind::CannotStart, "cannot make pipes: " + os_text(errno)});
        }
        if (!set_nonblocking(in_.get()) || !set_nonblocking(out_.fd.get()) ||
            (separate_error && !set_nonblocking(err_.fd.get()))) {
            return std::unexpected(Failure{Failure::Kind::CannotStart, "cannot set up pipes: " + os_text(errno)});
        }
        const int error_fd = separate_error ? child_err.get() : child_out.get();
        if (auto started = spawn(program, arguments, child_in.get(), child_out.get(), error_fd); !started) {
            return std::unexpected(started.error());
        }
        child_in.reset();
        child_out.reset();
        child_err.reset();
        if (input_.empty()) in_.reset();
        // A process descriptor lets poll() wake when the child ends; kernels without it are
        // served by looking every few milliseconds.
        pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
        return exchange();
    }

private:
    std::expected<void, Failure> spawn(const std::string& program, const std::vector<std::string>& arguments,
                                       int stdin_fd, int stdout_fd, int stderr_fd) {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
        posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
        // Descriptors other threads or libraries opened without close-on-exec stay here.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        if (!options_.working_directory.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, options_.working_directory.c_str());
        }
        // A session of its own: no controlling terminal to read a password from, and one
        // process group that a time limit can kill whole.
        sigset_t defaults, no_mask;
        sigfillset(&defaults);
        sigdelset(&defaults, SIGKILL);
        sigdelset(&defaults, SIGSTOP);
        sigemptyset(&no_mask);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &no_mask);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        std::vector<char*> argv;
        argv.reserve(arguments.size() + 2);
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const bool own_environment = !options_.unset_environment.empty() || !options_.set_environment.empty();
        const std::vector<std::string> environment = own_environment ? environment_for(options_) : std::vector<std::string>{};
        std::vector<char*> envp;
        for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);

        // glibc reports the child's exec error as the result (the parent waits for the exec),
        // so a missing program is told apart here without a side channel.
        int error = posix_spawnp(&pid_, program.c_str(), &actions, &attributes, argv.data(),
                                 own_environment ? envp.data() : environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (error == 0) return {};
        pid_ = -1;
        if ((error == ENOENT || error == ENOTDIR) && !options_.working_directory.empty() &&
            access(options_.working_directory.c_str(), X_OK) != 0) {
            return std::unexpected(Failure{Failure::Kind::CannotStart,
                                           "cannot start " + program + " in " + options_.working_directory + ": " +
                                               os_text(error)});
        }
        if (error == ENOENT || error == ENOTDIR) {
            return std::unexpected(Failure{Failure::Kind::NotFound, program + ": program not found"});
        }
        return std::unexpected(Failure{Failure::Kind::CannotStart, "cannot start " + program + ": " + os_text(error)});
    }

    std::expected<Completed, Failure> exchange() {
        SigpipeBlock sigpipe;
        while (!exited_) {
            int wait_ms = milliseconds_until(deadline_);
            if (wait_ms == 0) return time_out();
            if (cancelled()) return cancel();
            if (options_.cancel != nullptr) wait_ms = std::min(wait_ms, CANCEL_CHECK_MS);
            if (!pidfd_.open()) {
                if (!check_exit()) return lost_child();
                if (exited_) break;
                wait_ms = std::min(wait_ms, EXIT_CHECK_MS);
            }
            pollfd fds[4];
            nfds_t count = 0;
            int in_slot = -1, out_slot = -1, err_slot = -1, pid_slot = -1;
            if (in_.open()) fds[in_slot = count++] = {in_.get(), POLLOUT, 0};
            if (out_.fd.open()) fds[out_slot = count++] = {out_.fd.get(), POLLIN, 0};
            if (err_.fd.open()) fds[err_slot = count++] = {err_.fd.get(), POLLIN, 0};
            if (pidfd_.open()) fds[pid_slot = count++] = {pidfd_.get(), POLLIN, 0};
            int ready = poll(fds, count, wait_ms);
            if (ready < 0) {
                if (errno == EINTR) continue;
                kill_group();
                return std::unexpected(Failure{Failure::Kind::CannotStart, "poll failed: " + os_text(errno)});
            }
            if (in_slot >= 0 && fds[in_slot].revents != 0) write_input(sigpipe);
            if (out_slot >= 0 && fds[out_slot].revents != 0) drain(out_);
            if (err_slot >= 0 && fds[err_slot].revents != 0) drain(err_);
            if (pid_slot >= 0 && fds[pid_slot].revents != 0 && !check_exit()) return lost_child();
        }
        // Everything the program wrote before it ended is in the pipes now. A background process
        // it left behind may hold them open for good, so read what is there and stop.
        in_.reset();
        while (out_.fd.open() || err_.fd.open()) {
            if (milliseconds_until(deadline_) == 0) return time_out();
            if (cancelled()) return cancel();
            bool more = false;
            if (out_.fd.open()) more |= drain(out_) == DrainResult::Full;
            if (err_.fd.open()) more |= drain(err_) == DrainResult::Full;
            if (!more) break;
        }
        Completed completed;
        completed.exit_status = exit_status_of(status_);
        completed.output_truncated = out_.truncated || err_.truncated;
        completed.standard_output.swap(out_.kept);
        completed.standard_error.swap(err_.kept);
        if (out_.truncated) completed.output_tail = finished_tail(out_);
        if (err_.truncated) completed.error_tail = finished_tail(err_);
        std::expected<Completed, Failure> result(std::move(completed));
        // A moved short string leaves its bytes behind in the source's inline buffer.
        wipe_string(completed.standard_output);
        wipe_string(completed.standard_error);
        return result;
    }

    void write_input(SigpipeBlock& sigpipe) {
        while (in_.open()) {
            std::size_t left = input_.size() - written_;
            ssize_t n = ::write(in_.get(), input_.data() + written_, std::min<std::size_t>(left, 65536));
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) return;
                // EPIPE: the program stopped reading, which is its business; any other error
                // leaves the input unfinished the same way.
                if (errno == EPIPE) sigpipe.note_broken_pipe();
                in_.reset();
                return;
            }
            written_ += static_cast<std::size_t>(n);
            if (written_ == input_.size()) in_.reset();
        }
    }

    enum class DrainResult { Empty, Closed, Full };

    // Reads until the pipe is empty. Bytes past the limit are read and dropped, so a program
    // that writes a lot is never blocked by us and finishes on its own.
    DrainResult drain(Capture& capture) {
        for (int rounds = 0; rounds < 64; ++rounds) {
            ssize_t n = ::read(capture.fd.get(), buffer_, sizeof buffer_);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) return DrainResult::Empty;
                capture.fd.reset();
                return DrainResult::Closed;
            }
            if (n == 0) {
                capture.fd.reset();
                return DrainResult::Closed;
            }
            remember_tail(capture, static_cast<std::size_t>(n));
            std::size_t room = capture.limit - std::min(capture.limit, capture.kept.size());
            std::size_t keep = std::min(room, static_cast<std::size_t>(n));
            if (keep > 0) append_wiping(capture.kept, buffer_, keep);
            if (keep < static_cast<std::size_t>(n)) capture.truncated = true;
        }
        return DrainResult::Full;
    }

    void remember_tail(Capture& capture, std::size_t count) {
        if (capture.tail_limit == 0) return;
        append_wiping(capture.tail, buffer_, count);
        if (capture.tail.size() > 2 * capture.tail_limit) {
            capture.tail.erase(0, capture.tail.size() - capture.tail_limit);
        }
    }

    static std::string finished_tail(Capture& capture) {
        const std::size_t start = capture.tail.size() - std::min(capture.tail.size(), capture.tail_limit);
        return capture.tail.substr(start);
    }

    bool cancelled() const { return options_.cancel != nullptr && options_.cancel->load(); }

    std::expected<Completed, Failure> cancel() {
        kill_group();
        return std::unexpected(Failure{Failure::Kind::Cancelled, "cancelled"});
    }

    // False when the child cannot be waited for (someone else reaped it).
    bool check_exit() {
        pid_t got = wait_for(pid_, &status_, WNOHANG);
        if (got < 0) return false;
        if (got == pid_) {
            exited_ = true;
            pidfd_.reset();
        }
        return true;
    }

    void kill_group() {
        if (pid_ <= 0) return;
        // The group id is the child's pid (its own session); it also reaches what it started.
        ::kill(-pid_, SIGKILL);
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            wait_for(pid_, &status_, 0);
            exited_ = true;
        }
    }

    std::expected<Completed, Failure> time_out() {
        kill_group();
        return std::unexpected(Failure{Failure::Kind::TimedOut, "time limit reached"});
    }

    std::expected<Completed, Failure> lost_child() {
        std::string reason = os_text(errno);
        ::kill(-pid_, SIGKILL);
        exited_ = true;
        return std::unexpected(Failure{Failure::Kind::CannotStart, "lost the program's exit status: " + reason});
    }

    std::string_view input_;
    std::size_t written_ = 0;
    Clock::time_point deadline_;
    const Options& options_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    Fd in_;
    Fd pidfd_;
    Capture out_;
    Capture err_;
    char buffer_[READ_CHUNK];
};

}  // namespace

std::expected<Completed, Failure> run(const std::string& program, const std::vector<std::string>& arguments,
                                      std::string_view standard_input, std::size_t max_output,
                                      std::chrono::milliseconds time_limit) {
    return run(program, arguments, standard_input, max_output, time_limit, Options{});
}

std::expected<Completed, Failure> run(const std::string& program, const std::vector<std::string>& arguments,
                                      std::string_view standard_input, std::size_t max_output,
                                      std::chrono::milliseconds time_limit, const Options& options) {
    if (time_limit <= std::chrono::milliseconds::zero()) {
        return std::unexpected(Failure{Failure::Kind::TimedOut, "time limit reached"});
    }
    Runner runner(standard_input, max_output, Clock::now() + time_limit, options);
    return runner.run(program, arguments);
}

}  // namespace gc::net::bounded_command
