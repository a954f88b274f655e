#pragma once
// Every thread the program starts besides the UI thread is a BackgroundJob: a named thread with
// a stop request, whose body never lets an exception end the process, and whose owner never
// lets it run on unowned. Dropping the owner asks the job to stop and then either waits for it
// (JobEnd::Join: the job must be over before anything it touches goes) or hands it to the one
// process-wide reaper (JobEnd::Reap: the owner cannot wait, say a fetch blocked on a silent
// server while the window closes). The reaper joins what it holds before the program's static
// objects are destroyed at exit, so no thread ever outlives what it may touch and none is
// detached.
//
// A job speaks to its owner through a channel (common/channel.hpp) it owns the sender of: the
// owner drops the receiver first, after which the job's sends are dropped and it wakes nobody.
//
// Side by side: a SideBySide runs a few short tasks on helper threads while the calling thread
// does its own part, and joins them all before it is gone; a task without a thread to spare is
// the caller's to run, where and when it chooses. What a helper throws comes out of join() on the calling
// thread, where the caller's own handling of a failed read applies to it as to its own part.
// A helper answers job_stop_requested() for the job of the thread that started it.
//
// Threads: a BackgroundJob and a SideBySide belong to the thread that made them. The stop request
// may be read from any thread; job_stop_requested() answers for the calling thread's own job.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"

namespace gc {

enum class JobEnd : std::uint8_t {
    // The owner's drop waits for the body to return.
    Join = 0,
    // The owner's drop hands the thread to the reaper, which joins it at exit at the latest.
    Reap = 1,
};

namespace detail {
// The stop request of the job running on this thread; a never-stopped token elsewhere. Inline
// so that the network layers, which link nothing of ours, can ask it too.
inline thread_local std::stop_token current_job_stop;
}  // namespace detail

// Whether the job this thread runs was asked to stop; false outside a job. Loops that may wait
// long (a network read, a child process) ask between their waits.
inline bool job_stop_requested() { return detail::current_job_stop.stop_requested(); }

// The text a step gives when it ends early because its job was asked to stop.
inline constexpr const char* JOB_STOPPED_TEXT = "stopped: the program is closing";

class BackgroundJob {
public:
    using Body = std::function<void(std::stop_token)>;

    // Starts `body` on a thread called `name` (at most 15 bytes: the kernel's limit), or says why
    // no thread could be made. An exception that escapes `body` is caught and dropped; with it
    // go the body's captures, so a sender it held disconnects and its receiver learns the job
    // ended without an answer.
    static Result<BackgroundJob> start(std::string name, JobEnd end, Body body);

    BackgroundJob() = default;
    BackgroundJob(BackgroundJob&&) noexcept = default;
    BackgroundJob& operator=(BackgroundJob&& other) noexcept;
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;
    // Asks the job to stop, then joins it or hands it to the reaper (its JobEnd).
    ~BackgroundJob();

    // Asks the job to stop; the body sees it through its token and job_stop_requested().
    void request_stop();
    // A job was started and is still owned here.
    bool running() const { return thread_.joinable(); }

private:
    BackgroundJob(std::jthread thread, JobEnd end) : thread_(std::move(thread)), end_(end) {}
    void finish();

    std::jthread thread_;
    JobEnd end_ = JobEnd::Join;
    // Set by the thread once its body and captures are gone: a drop then joins at once.
    std::shared_ptr<std::atomic<bool>> done_;
};

// Joins every job handed to the reaper. Runs by itself at exit, before the static objects made
// before the first hand-over are destroyed; a program may call it earlier.
void join_reaped_jobs();

// Threads started by BackgroundJob or SideBySide whose body has not returned yet. With
// GIT_CLIENT_THREAD_REPORT naming a file, a program that started a job writes there at exit,
// after the reaper's joins, "running N" and a line "thread NAME" for every thread the process
// still has: how a test sees that nothing of ours outlives the window.
std::size_t background_threads_running();

// How many threads the machine runs at once; 0 when it cannot tell.
inline unsigned hardware_threads() { return std::thread::hardware_concurrency(); }

class SideBySide {
public:
    SideBySide() = default;
    SideBySide(const SideBySide&) = delete;
    SideBySide& operator=(const SideBySide&) = delete;
    // Joins every helper.
    ~SideBySide();

    // Runs `task` on a helper thread called `name`; false, with the task not run, when no thread
    // can be made. What the task reads and writes must outlive this object.
    [[nodiscard]] bool run(std::string name, std::function<void()> task);
    // Waits for every helper started so far, then rethrows the first exception one of them
    // threw. The destructor waits the same way and drops the exception.
    void join();

private:
    struct Helper {
        std::jthread thread;
        // Written by the helper before it ends, read after the join.
        std::unique_ptr<std::exception_ptr> failure;
    };
    std::vector<Helper> helpers_;
};

}  // namespace gc
