#include "net/bounded_command.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/child_process.hpp"

namespace gc::net::bounded_command {
namespace {

using child_process::os_text;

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

bool make_pipe(Fd& read_end, Fd& write_end) {
    int ends[2];
    if (!child_process::make_pipe(ends[0], ends[1])) return false;
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
    return true;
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

int milliseconds_until(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 1'000'000));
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
        if (!child_process::set_nonblocking(in_.get()) || !child_process::set_nonblocking(out_.fd.get()) ||
            (separate_error && !child_process::set_nonblocking(err_.fd.get()))) {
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
        pidfd_.reset(child_process::open_pidfd(pid_));
        return exchange();
    }

private:
    std::expected<void, Failure> spawn(const std::string& program, const std::vector<std::string>& arguments,
                                       int stdin_fd, int stdout_fd, int stderr_fd) {
        child_process::Spawn request;
        request.argv.reserve(arguments.size() + 1);
        request.argv.push_back(program);
        request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
        const bool own_environment = !options_.unset_environment.empty() || !options_.set_environment.empty();
        const std::vector<std::string> environment =
            own_environment ? child_process::environment_with(options_.unset_environment, options_.set_environment)
                            : std::vector<std::string>{};
        if (own_environment) request.environment = &environment;
        request.standard_input = stdin_fd;
        request.standard_output = stdout_fd;
        request.standard_error = stderr_fd;
        request.working_directory = options_.working_directory;
        const std::expected<pid_t, int> started = child_process::spawn(request);
        if (started) {
            pid_ = *started;
            return {};
        }
        const int error = started.error();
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
        completed.exit_status = child_process::exit_status_of(status_);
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
        pid_t got = child_process::wait_for(pid_, &status_, WNOHANG);
        if (got < 0) return false;
        if (got == pid_) {
            exited_ = true;
            pidfd_.reset();
        }
        return true;
    }

    void kill_group() {
        if (pid_ <= 0) return;
        if (exited_) {
            // Reaped already, but what it started may live on in its group.
            child_process::kill_group(pid_);
            return;
        }
        child_process::kill_and_reap(pid_, &status_);
        exited_ = true;
    }

    std::expected<Completed, Failure> time_out() {
        kill_group();
        return std::unexpected(Failure{Failure::Kind::TimedOut, "time limit reached"});
    }

    std::expected<Completed, Failure> lost_child() {
        std::string reason = os_text(errno);
        child_process::kill_group(pid_);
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
