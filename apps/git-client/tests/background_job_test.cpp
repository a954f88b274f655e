// The one way the program runs work off the UI thread: named, stoppable, never letting an
// exception end the process, and never left running unowned.

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/background_job.hpp"
#include "common/channel.hpp"

namespace gc {
namespace {

using namespace std::chrono_literals;

// Reads the name of the calling thread, so it has to be called from inside a job's body. The
// buffer is larger than the 16 bytes Linux keeps for a name, so a shortened result was cut when
// the thread was named, not here.
std::string own_thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// A gate a test opens; waiting on it ends at the latest after a generous bound, so a fault shows
// as a failed expectation rather than a hang.
class Gate {
public:
    // The flag changes under the mutex, so a waiter can't check it, miss the notification and then
    // sleep. The gate stays open: a later wait() returns at once.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    // The result of the timed wait is dropped, so a caller can't tell an opened gate from an
    // expired bound.
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, 20s, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Waits for a stop request through the token, as a job that sleeps between polls would.
void wait_for_stop(std::stop_token stop) {
    std::mutex mutex;
    // The _any variant is needed because its waits accept a stop token. Nobody notifies it and the
    // predicate is always false, so only a stop request or the 20 seconds end the wait.
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait_for(lock, stop, 20s, [] { return false; });
}

TEST(BackgroundJobTest, RunsOnANamedThreadAndAnswersThroughItsChannel) {
    const std::size_t before = background_threads_running();
    auto [sender, receiver] = make_channel<std::string>();
    Result<BackgroundJob> job = BackgroundJob::start(
        "git-a-name-longer-than-the-kernel-keeps", JobEnd::Join,
        [sender = std::move(sender)](std::stop_token) mutable { sender.send(own_thread_name()); });
    ASSERT_TRUE(job.has_value()) << full_text(job.error());
    Received<std::string> name = receiver.receive_for(20s);
    ASSERT_TRUE(std::holds_alternative<std::string>(name));
    // Linux keeps 15 characters and a terminator: "git-" (4), "a-" (6), "name-" (11), "long" (15).
    EXPECT_EQ(std::get<std::string>(name), "git-a-name-long");
    // The answer can arrive while the thread is still winding down. Replacing the job drops the
    // old one, which joins its thread, so the count below is steady.
    job = BackgroundJob{};
    EXPECT_EQ(background_threads_running(), before);
    EXPECT_FALSE(job_stop_requested()) << "no job runs on the test's own thread";
}

TEST(BackgroundJobTest, DroppingAJoinedJobStopsItAndWaitsForIt) {
    const std::size_t before = background_threads_running();
    // Declared outside the block because the body writes to them by reference until the join at
    // the block's end.
    std::atomic<bool> saw_stop{false};
    std::atomic<bool> finished{false};
    {
        Result<BackgroundJob> job = BackgroundJob::start("git-test", JobEnd::Join, [&](std::stop_token stop) {
            wait_for_stop(stop);
            saw_stop = job_stop_requested();
            finished = true;
        });
        ASSERT_TRUE(job.has_value());
        EXPECT_TRUE(job->running());
    }
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(saw_stop.load()) << "the body's own thread sees the stop request";
    EXPECT_EQ(background_threads_running(), before);
}

TEST(BackgroundJobTest, AnExceptionEndsTheJobAndDisconnectsItsChannel) {
    auto [sender, receiver] = make_channel<int>();
    // The sender moves into the body's closure, so no copy left in the test could keep the channel
    // connected.
    Result<BackgroundJob> job = BackgroundJob::start("git-test", JobEnd::Join, [sender = std::move(sender)](std::stop_token) {
        throw std::runtime_error("the body failed");
    });
    ASSERT_TRUE(job.has_value());
    EXPECT_TRUE(std::holds_alternative<ChannelDisconnected>(receiver.receive_for(20s)));
}

TEST(BackgroundJobTest, AReapedJobOutlivesItsOwnerUntilTheReaperJoinsIt) {
    const std::size_t before = background_threads_running();
    Gate gate;
    std::atomic<bool> saw_stop{false};
    std::atomic<bool> finished{false};
    {
        Result<BackgroundJob> job = BackgroundJob::start("git-test", JobEnd::Reap, [&](std::stop_token stop) {
            wait_for_stop(stop);
            saw_stop = stop.stop_requested();
            // Holds the body after it has seen the stop, so `finished` is still false when the
            // test checks it after the drop.
            gate.wait();
            finished = true;
        });
        ASSERT_TRUE(job.has_value());
    }
    EXPECT_FALSE(finished.load()) << "the owner's drop must not wait for a reaped job";
    EXPECT_EQ(background_threads_running(), before + 1);
    gate.open();
    // Must follow gate.open(), or it would sit out the gate's bound. It also ends the body's use
    // of this test's locals before they go away.
    join_reaped_jobs();
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(saw_stop.load());
    EXPECT_EQ(background_threads_running(), before);
}

TEST(BackgroundJobTest, SideBySideRunsEveryTaskAndJoinsBeforeItIsGone) {
    const std::size_t before = background_threads_running();
    // Sized up front: each helper writes only its own element and nothing reallocates, so no lock
    // is needed. The names are read after the block has joined the helpers.
    std::vector<std::string> names(3);
    {
        SideBySide helpers;
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_TRUE(helpers.run("git-side", [&names, i] { names[i] = own_thread_name(); }));
        }
    }
    for (const std::string& name : names) EXPECT_EQ(name, "git-side");
    EXPECT_EQ(background_threads_running(), before);
}

TEST(BackgroundJobTest, SideBySideHandsAHelpersExceptionToTheJoiningThread) {
    SideBySide helpers;
    std::atomic<bool> other_ran{false};
    ASSERT_TRUE(helpers.run("git-side", [] { throw std::runtime_error("helper failed"); }));
    ASSERT_TRUE(helpers.run("git-side", [&other_ran] { other_ran = true; }));
    try {
        helpers.join();
        ADD_FAILURE() << "join() returned although a helper threw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "helper failed");
    }
    EXPECT_TRUE(other_ran.load()) << "every helper is joined before the exception comes out";
}

}  // namespace
}  // namespace gc
