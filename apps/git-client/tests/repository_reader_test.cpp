// Reading the repository off the UI thread: what a read finds, a newer request superseding an
// older one, a repository that went away, and the application applying what arrives.

#include "app/repository_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "app/git_client_app.hpp"
#include "app_fixtures.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

// Counts the reader's wake-ups and lets the test wait for the next one.
class Wakes {
public:
    std::function<void()> function() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    // Waits until at least `n` wake-ups happened; the reader always wakes for a fresh result.
    void wait_for(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= n; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

std::vector<std::string> paths(const std::vector<FileEntry>& entries) {
    std::vector<std::string> out;
    for (const FileEntry& entry : entries) out.push_back(entry.path);
    return out;
}

TEST(RepositoryReader, AReadFindsWhatLoadSnapshotFinds) {
    test::RepoWithChanges fixture;
    Wakes wakes;
    RepositoryReader reader(wakes.function());
    const uint64_t id = reader.request(fixture.repo.path());
    wakes.wait_for(1);
    std::optional<ReadOutcome> outcome = reader.take();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->request, id);
    EXPECT_EQ(outcome->repository, fixture.repo.path());
    ASSERT_TRUE(outcome->read) << full_text(outcome->read.error());
    const auto direct = load_snapshot(fixture.repo.path());
    ASSERT_TRUE(direct);
    EXPECT_EQ(paths(outcome->read->first.unstaged), paths(direct->first.unstaged));
    EXPECT_EQ(paths(outcome->read->first.untracked), paths(direct->first.untracked));
    EXPECT_EQ(outcome->read->second.size(), direct->second.size());
    EXPECT_FALSE(reader.busy());
    EXPECT_FALSE(reader.take()) << "an outcome is handed out once";
}

// A read the test holds until it has asked again: only the newer request's outcome arrives.
TEST(RepositoryReader, ANewerRequestSupersedesOneStillReading) {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool released = false;
    const ReadFunction held = [&](const std::filesystem::path& path) -> Result<SnapshotRead> {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return fail("read of " + path.string());
    };
    Wakes wakes;
    RepositoryReader reader(wakes.function(), held);
    reader.request("/first");
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started == 1; });
    }
    EXPECT_TRUE(reader.busy());
    reader.request("/second");
    const uint64_t newest = reader.request("/third");  // replaces "/second", which never starts
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    wakes.wait_for(1);
    std::optional<ReadOutcome> outcome = reader.take();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->request, newest);
    EXPECT_EQ(outcome->repository, "/third");
    ASSERT_FALSE(outcome->read);
    EXPECT_EQ(error_text(outcome->read.error()), "read of /third");
    EXPECT_EQ(wakes.count(), 1) << "the superseded read woke nobody";
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, 2) << "the first and the newest request were read, the one between never";
}

// The application applies a background read on its tick: an outside change shows, a repository
// that went away leaves its last snapshot under a notice, and a good read takes the notice back.
TEST(RepositoryReader, TheApplicationAppliesWhatArrivesAndNamesAFailure) {
    test::RepoWithChanges fixture;
    auto app = test::open_app(fixture.repo.path());
    ASSERT_TRUE(app);
    Wakes wakes;
    app->wake_ui = wakes.function();

    fixture.repo.write("outside.txt", "made by another program\n");
    app->read_in_background();
    EXPECT_TRUE(app->reading());
    wakes.wait_for(1);
    app->poll_background_work();
    EXPECT_FALSE(app->reading());
    EXPECT_EQ(paths(app->snapshot.untracked), (std::vector<std::string>{"new.txt", "outside.txt"}));
    EXPECT_EQ(app->notice, std::nullopt);

    const std::filesystem::path moved = fixture.repo.path().string() + "-moved";
    std::filesystem::rename(fixture.repo.path(), moved);
    app->read_in_background();
    wakes.wait_for(2);
    app->poll_background_work();
    ASSERT_TRUE(app->notice);
    EXPECT_EQ(app->read_failure, app->notice);
    EXPECT_EQ(paths(app->snapshot.untracked), (std::vector<std::string>{"new.txt", "outside.txt"}))
        << "the last good snapshot stays";

    std::filesystem::rename(moved, fixture.repo.path());
    app->read_in_background();
    wakes.wait_for(3);
    app->poll_background_work();
    EXPECT_EQ(app->notice, std::nullopt);
}

// Ticks the application as the window does, each tick after a wake-up, until `done` holds; false
// when no wake-up came for a long while.
template <typename Done>
bool tick_until(GitClientApp& app, std::mutex& mutex, std::condition_variable& woken, int& wakes, Done done) {
    for (;;) {
        int seen = 0;
        {
            std::lock_guard lock(mutex);
            seen = wakes;
        }
        app.follow_repository();
        app.poll_background_work();
        if (done()) return true;
        std::unique_lock lock(mutex);
        if (!woken.wait_for(lock, std::chrono::seconds(20), [&] { return wakes > seen; })) return false;
    }
}

// A window on screen follows what other programs do: a file written beside it and a commit made
// in a terminal both arrive without anyone asking.
TEST(RepositoryReader, OutsideChangesArriveThroughTheWatcher) {
    test::RepoWithChanges fixture;
    auto app = test::open_app(fixture.repo.path());
    ASSERT_TRUE(app);
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    app->wake_ui = [&] {
        std::lock_guard lock(mutex);
        ++wakes;
        woken.notify_all();
    };
    app->follow_outside_changes = true;
    ASSERT_TRUE(tick_until(*app, mutex, woken, wakes, [&] { return app->watch.has_value(); }));

    fixture.repo.write("outside.txt", "x\n");
    EXPECT_TRUE(tick_until(*app, mutex, woken, wakes, [&] { return app->snapshot.untracked.size() == 2; }));
    EXPECT_EQ(paths(app->snapshot.untracked), (std::vector<std::string>{"new.txt", "outside.txt"}));

    fixture.repo.commit_all("made in a terminal");
    EXPECT_TRUE(tick_until(*app, mutex, woken, wakes, [&] { return app->snapshot.commits.size() == 2; }));
    EXPECT_EQ(app->snapshot.commits.front().summary, "made in a terminal");
    EXPECT_TRUE(app->snapshot.unstaged.empty() && app->snapshot.untracked.empty());
}

}  // namespace
}  // namespace gc
