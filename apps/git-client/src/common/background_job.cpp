#include "common/background_job.hpp"

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>
#include <utility>

namespace gc {
namespace {

std::atomic<std::size_t> threads_running{0};

// The kernel keeps 15 bytes of a thread's name and refuses a longer one outright.
std::string thread_name(std::string name) {
    if (name.size() > 15) name.resize(15);
    return name;
}

// Jobs yield the processor to the UI thread: a read of a large work tree, or a stash, keeps every
// core busy for seconds, and a window whose thread waits its turn behind them drops frames. Linux
// keeps the nice value per thread and hands it to the threads a job starts (SideBySide's helpers).
// A value that cannot be set leaves the job at the UI thread's priority, which is only slower to
// draw beside; lowering it needs no privilege, so that does not happen in practice.
constexpr int BACKGROUND_NICENESS = 10;

void yield_to_the_ui_thread() { (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), BACKGROUND_NICENESS); }

// Named by the thread itself before its work, and by its starter too, so that it carries the name
// as soon as the start is reported. Naming cannot fail for a thread of ours that is not joined
// yet, whether it still runs or not.
void name_thread(std::jthread& thread, const std::string& name) {
    pthread_setname_np(thread.native_handle(), name.c_str());
}

// Starts `body` counted among the running threads; the count drops once the body and
// everything it captured are gone.
template <class Make>
Result<std::jthread> counted_thread(Make make) {
    ++threads_running;
    try {
        return make();
    } catch (const std::system_error& error) {
        --threads_running;
        return std::unexpected(os_error(error.code()));
    }
}

// Where a program under test asks for a word on what is left at exit: the number of our
// threads still running and the name of every thread of the process, one a line.
void report_threads_at_exit() {
    const char* path = std::getenv("GIT_CLIENT_THREAD_REPORT");
    if (path == nullptr || *path == '\0') return;
    std::ofstream report(path);
    report << "running " << threads_running.load() << '\n';
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        report << "thread " << name << '\n';
    }
    ::closedir(tasks);
}

void report_once() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(report_threads_at_exit); });
}

struct Reaped {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

// The threads whose owners could not wait. Never destroyed: it is needed by the exit handler,
// which may run after other static objects are gone.
struct Reaper {
    std::mutex mutex;
    std::vector<Reaped> threads;
    bool joins_at_exit = false;
};

Reaper& reaper() {
    static Reaper* const instance = new Reaper();
    return *instance;
}

void join_all_reaped() {
    std::vector<Reaped> threads;
    {
        std::lock_guard lock(reaper().mutex);
        threads.swap(reaper().threads);
    }
    for (Reaped& reaped : threads) {
        if (reaped.thread.joinable()) reaped.thread.join();
    }
}

// Takes the thread of a dropped job; the ones already finished are joined on the way, so a long
// session does not pile them up.
void hand_to_reaper(std::jthread thread, std::shared_ptr<std::atomic<bool>> done) {
    std::vector<Reaped> finished;
    {
        std::lock_guard lock(reaper().mutex);
        std::vector<Reaped>& threads = reaper().threads;
        for (auto it = threads.begin(); it != threads.end();) {
            if (it->done->load()) {
                finished.push_back(std::move(*it));
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
        threads.push_back(Reaped{std::move(thread), std::move(done)});
        // Registered at the first hand-over, after the static objects a job may touch were made,
        // so the joins run before those objects are destroyed.
        if (!reaper().joins_at_exit) {
            reaper().joins_at_exit = true;
            std::atexit(join_all_reaped);
        }
    }
    for (Reaped& reaped : finished) reaped.thread.join();
}

}  // namespace

std::size_t background_threads_running() { return threads_running.load(); }

void join_reaped_jobs() { join_all_reaped(); }

Result<BackgroundJob> BackgroundJob::start(std::string name, JobEnd end, Body body) {
    report_once();
    name = thread_name(std::move(name));
    auto done = std::make_shared<std::atomic<bool>>(false);
    Result<std::jthread> started = counted_thread([&] {
        return std::jthread([body = std::move(body), done, name](std::stop_token stop) mutable {
            pthread_setname_np(pthread_self(), name.c_str());
            yield_to_the_ui_thread();
            detail::current_job_stop = stop;
            try {
                body(stop);
            } catch (...) {
                // The body's owner hears of it through what the body held: a sender dropped
                // unsent disconnects.
            }
            body = nullptr;
            done->store(true);
            --threads_running;
        });
    });
    if (!started) return std::unexpected(std::move(started).error());
    name_thread(*started, name);
    BackgroundJob job(std::move(*started), end);
    job.done_ = std::move(done);
    return job;
}

BackgroundJob& BackgroundJob::operator=(BackgroundJob&& other) noexcept {
    if (this != &other) {
        finish();
        thread_ = std::move(other.thread_);
        end_ = other.end_;
        done_ = std::move(other.done_);
    }
    return *this;
}

BackgroundJob::~BackgroundJob() { finish(); }

void BackgroundJob::request_stop() { thread_.request_stop(); }

void BackgroundJob::finish() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    if (end_ == JobEnd::Join || done_->load()) {
        thread_.join();
        return;
    }
    hand_to_reaper(std::move(thread_), std::move(done_));
}

SideBySide::~SideBySide() {
    try {
        join();
    } catch (...) {
        // Only join() can rethrow; a destructor has no one to give it to.
    }
}

bool SideBySide::run(std::string name, std::function<void()> task) {
    name = thread_name(std::move(name));
    auto failure = std::make_unique<std::exception_ptr>();
    Result<std::jthread> thread = counted_thread([&] {
        return std::jthread([task, into = failure.get(), name, stop = detail::current_job_stop]() mutable {
            pthread_setname_np(pthread_self(), name.c_str());
            // A helper works for the caller's job: it stops when that job is asked to.
            detail::current_job_stop = stop;
            try {
                task();
            } catch (...) {
                *into = std::current_exception();
            }
            task = nullptr;
            --threads_running;
        });
    });
    if (!thread) return false;
    name_thread(*thread, name);
    helpers_.push_back(Helper{std::move(*thread), std::move(failure)});
    return true;
}

void SideBySide::join() {
    std::exception_ptr first;
    for (Helper& helper : helpers_) {
        if (helper.thread.joinable()) helper.thread.join();
        if (!first && *helper.failure) first = *helper.failure;
    }
    helpers_.clear();
    if (first) std::rethrow_exception(first);
}

}  // namespace gc
