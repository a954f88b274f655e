#pragma once
// Counting the wake-ups that the program's background threads send to the window, for the tests
// and the benchmarks that wait on them instead of sleeping. No test framework needed.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace gc::test {

// A frame waker for a test: counts the wake-ups that background threads (the reader, the
// watcher) send, so that the test can act after each one until what it waits for holds. Declare
// it before the application or window it wakes, so that it outlives the threads that call it.
class Wakes {
public:
    std::function<void()> function() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Waits until `done` holds, checking it after every wake-up.
    template <typename Done>
    void wait_until(Done done) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, done);
    }
    // Runs `step` (a tick, a frame) and then checks `done`, once at first and again after every
    // wake-up; false when no wake-up came within `limit`.
    template <typename Step, typename Done>
    bool step_until(Step step, Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        for (;;) {
            const int seen = count();
            step();
            if (done()) return true;
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, limit, [&] { return count_ > seen; })) return false;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

}  // namespace gc::test
