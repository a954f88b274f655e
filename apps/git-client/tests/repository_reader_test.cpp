// Reading the repository off the UI thread: what a read finds, a newer request superseding an
// older one, a repository that went away, and the application applying what arrives.

#include "app/repository_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/git_client_app.hpp"
#include "app_fixtures.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using test::Wakes;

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
    wakes.wait_until([&] { return !reader.busy(); });
    // Every part arrives on its own; put together they are the whole read.
    RepoSnapshot merged = empty_snapshot();
    DiffMap merged_diffs;
    SnapshotParts seen = 0;
    while (std::optional<ReadOutcome> outcome = reader.take()) {
        EXPECT_EQ(outcome->request, id);
        EXPECT_EQ(outcome->repository, fixture.repo.path());
        EXPECT_EQ(seen & outcome->parts, 0) << "each part once";
        seen |= outcome->parts;
        ASSERT_TRUE(outcome->read) << full_text(outcome->read.error());
        merge_snapshot_parts(merged, merged_diffs, std::move(outcome->read->first), std::move(outcome->read->second),
                             outcome->parts);
    }
    EXPECT_EQ(seen, ALL_SNAPSHOT_PARTS);
    const auto direct = load_snapshot(fixture.repo.path());
    ASSERT_TRUE(direct);
    EXPECT_EQ(paths(merged.unstaged), paths(direct->first.unstaged));
    EXPECT_EQ(paths(merged.untracked), paths(direct->first.untracked));
    EXPECT_EQ(merged_diffs.size(), direct->second.size());
    ASSERT_EQ(merged.commits.size(), 1u);
    EXPECT_EQ(merged.commits[0].id, direct->first.commits[0].id);
    EXPECT_EQ(merged.branches.size(), direct->first.branches.size());
    EXPECT_FALSE(reader.take()) << "an outcome is handed out once";
}

// A read the test holds until it has asked again: only the newer request's outcome arrives.
TEST(RepositoryReader, ANewerRequestSupersedesOneStillReading) {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool released = false;
    const ReadFunction held = [&](const std::filesystem::path& path, SnapshotParts) -> Result<SnapshotRead> {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return fail("read of " + path.string());
    };
    Wakes wakes;
    RepositoryReader reader(wakes.function(), held);
    reader.request("/first", WORK_PART);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started == 1; });
    }
    EXPECT_TRUE(reader.busy());
    reader.request("/second", WORK_PART);
    const uint64_t newest = reader.request("/third", WORK_PART);  // replaces "/second", which never starts
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    wakes.wait_until([&] { return !reader.busy(); });
    std::optional<ReadOutcome> outcome = reader.take();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->request, newest);
    EXPECT_EQ(outcome->repository, "/third");
    ASSERT_FALSE(outcome->read);
    EXPECT_EQ(error_text(outcome->read.error()), "read of /third");
    EXPECT_FALSE(reader.take()) << "the superseded read is never handed out";
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, 2) << "the first and the newest request were read, the one between never";
}

// A request for the work tree alone, made while a whole read runs, supersedes only that read's
// work part: its slow history is still handed out, not read again.
TEST(RepositoryReader, ANewerRequestSupersedesOnlyThePartsItAsksFor) {
    std::mutex mutex;
    std::condition_variable changed;
    bool history_released = false;
    std::vector<std::pair<std::string, SnapshotParts>> reads;
    const ReadFunction held = [&](const std::filesystem::path& path, SnapshotParts part) -> Result<SnapshotRead> {
        std::unique_lock lock(mutex);
        reads.emplace_back(path.string(), part);
        changed.notify_all();
        if (part == HISTORY_PART) changed.wait(lock, [&] { return history_released; });
        return SnapshotRead{};
    };
    Wakes wakes;
    RepositoryReader reader(wakes.function(), held);
    const uint64_t whole = reader.request("/repo");
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return reads.size() == 3; });
    }
    const uint64_t work = reader.request("/repo", WORK_PART);
    {
        std::lock_guard lock(mutex);
        history_released = true;
    }
    changed.notify_all();
    wakes.wait_until([&] { return !reader.busy(); });
    std::vector<std::pair<uint64_t, SnapshotParts>> outcomes;
    while (std::optional<ReadOutcome> outcome = reader.take()) outcomes.emplace_back(outcome->request, outcome->parts);
    std::sort(outcomes.begin(), outcomes.end());
    // The whole read's work part is the repository's first: it arrives too, then the newer one.
    EXPECT_EQ(outcomes, (std::vector<std::pair<uint64_t, SnapshotParts>>{
                            {whole, WORK_PART}, {whole, HISTORY_PART}, {whole, REFS_PART}, {work, WORK_PART}}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(reads.size(), 4u) << "the history was read once";
}

// The first history of a repository arrives even when it is asked for again while being read:
// otherwise a long history would start over at every request and might never show. Later reads
// of it are superseded as usual.
TEST(RepositoryReader, TheFirstReadOfAPartArrivesEvenWhenAskedForAgain) {
    std::mutex mutex;
    std::condition_variable changed;
    int history_reads = 0;
    int released = 0;
    const ReadFunction held = [&](const std::filesystem::path&, SnapshotParts part) -> Result<SnapshotRead> {
        std::unique_lock lock(mutex);
        const int number = ++history_reads;
        changed.notify_all();
        changed.wait(lock, [&] { return released >= number; });
        (void)part;
        return SnapshotRead{};
    };
    Wakes wakes;
    RepositoryReader reader(wakes.function(), held);
    const auto wait_started = [&](int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return history_reads == n; });
    };
    const auto release = [&](int n) {
        std::lock_guard lock(mutex);
        released = n;
        changed.notify_all();
    };
    const uint64_t first = reader.request("/repo", HISTORY_PART);
    wait_started(1);
    const uint64_t second = reader.request("/repo", HISTORY_PART);
    release(1);
    wait_started(2);
    const uint64_t third = reader.request("/repo", HISTORY_PART);
    release(2);
    wait_started(3);
    release(3);
    wakes.wait_until([&] { return !reader.busy(); });
    std::vector<uint64_t> arrived;
    while (std::optional<ReadOutcome> outcome = reader.take()) arrived.push_back(outcome->request);
    EXPECT_EQ(arrived, (std::vector<uint64_t>{first, third})) << "the first, and the newest; not the one between";
    (void)second;
}

// Another program holding the index lock (a git command in a terminal) does not stop a read, and
// the read writes nothing: the lock and the index stay as they were.
TEST(RepositoryReader, AReadWhileAnotherProgramHoldsTheIndexLockWritesNothing) {
    test::RepoWithChanges fixture;
    Wakes wakes;
    auto app = test::open_app(fixture.repo.path());
    ASSERT_TRUE(app);
    app->work().set_waker(wakes.function());
    const std::filesystem::path lock = fixture.repo.path() / ".git" / "index.lock";
    const std::filesystem::path index = fixture.repo.path() / ".git" / "index";
    fixture.repo.write(".git/index.lock", "held by another program\n");
    const auto index_time = std::filesystem::last_write_time(index);
    fixture.repo.write("outside.txt", "x\n");

    app->read_in_background();
    wakes.wait_until([&] { return !app->work().reader_busy(); });
    app->poll_background_work();
    EXPECT_EQ(app->notice(), std::nullopt);
    EXPECT_EQ(paths(app->snapshot().untracked), (std::vector<std::string>{"new.txt", "outside.txt"}));
    EXPECT_EQ(fixture.repo.read(".git/index.lock"), "held by another program\n");
    EXPECT_EQ(std::filesystem::last_write_time(index), index_time);
    std::filesystem::remove(lock);
}

// Closing the window must not wait for a large repository: the reader goes at once, and its read
// finishes on its own without waking the window that is gone.
TEST(RepositoryReader, GoingAwayDoesNotWaitForAReadInProgress) {
    // Shared with the read, which outlives the reader and this test's frames.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
        bool released = false;
        bool finished = false;
    };
    const auto gate = std::make_shared<Gate>();
    const ReadFunction held = [gate](const std::filesystem::path&, SnapshotParts) -> Result<SnapshotRead> {
        std::unique_lock lock(gate->mutex);
        gate->started = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->released; });
        gate->finished = true;
        gate->changed.notify_all();
        return SnapshotRead{};
    };
    Wakes wakes;
    auto reader = std::make_unique<RepositoryReader>(wakes.function(), held);
    reader->request("/repo", WORK_PART);
    {
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->started; });
    }
    reader.reset();  // returns while the read is held
    {
        std::unique_lock lock(gate->mutex);
        EXPECT_FALSE(gate->finished);
        gate->released = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->finished; });
    }
    EXPECT_EQ(wakes.count(), 0) << "a reader that is gone wakes nobody";
}

// The application applies a background read on its tick: an outside change shows, a repository
// that went away leaves its last snapshot under a notice, and a good read takes the notice back.
TEST(RepositoryReader, TheApplicationAppliesWhatArrivesAndNamesAFailure) {
    test::RepoWithChanges fixture;
    Wakes wakes;
    auto app = test::open_app(fixture.repo.path());
    ASSERT_TRUE(app);
    app->work().set_waker(wakes.function());

    // The application's reader exists once it has been asked for a read.
    const auto settle = [&] {
        wakes.wait_until([&] { return !app->work().reader_busy(); });
        app->poll_background_work();
    };
    fixture.repo.write("outside.txt", "made by another program\n");
    app->read_in_background();
    EXPECT_TRUE(app->reading());
    settle();
    EXPECT_FALSE(app->reading());
    EXPECT_EQ(paths(app->snapshot().untracked), (std::vector<std::string>{"new.txt", "outside.txt"}));
    EXPECT_EQ(app->notice(), std::nullopt);

    const std::filesystem::path moved = fixture.repo.path().string() + "-moved";
    std::filesystem::rename(fixture.repo.path(), moved);
    app->read_in_background();
    settle();
    ASSERT_TRUE(app->notice());
    EXPECT_EQ(app->notices().read_failure(), app->notice());
    EXPECT_EQ(paths(app->snapshot().untracked), (std::vector<std::string>{"new.txt", "outside.txt"}))
        << "the last good snapshot stays";

    std::filesystem::rename(moved, fixture.repo.path());
    app->read_in_background();
    settle();
    EXPECT_EQ(app->notice(), std::nullopt);
}

// A window on screen follows what other programs do: a file written beside it and a commit made
// in a terminal both arrive without anyone asking.
TEST(RepositoryReader, OutsideChangesArriveThroughTheWatcher) {
    test::RepoWithChanges fixture;
    Wakes wakes;
    auto app = test::open_app(fixture.repo.path());
    ASSERT_TRUE(app);
    app->work().set_waker(wakes.function());
    // Ticks the application as the window does, after every wake-up, until `done` holds.
    const auto tick_until = [&](auto done) {
        return wakes.step_until(
            [&] {
                app->follow_repository();
                app->poll_background_work();
            },
            done);
    };
    app->work().follow_outside_changes();
    ASSERT_TRUE(tick_until([&] { return app->work().watch() != nullptr; }));

    // Files written in the work tree alone are read again path by path; what arrives is what a
    // whole read finds.
    fixture.repo.write("outside.txt", "x\n");
    fixture.repo.write("a.txt", "three\n");
    const auto edited = [&] {
        const auto diff = app->diff_map().find({"a.txt", DiffSource::WorkTree});
        return app->snapshot().untracked.size() == 2 && diff != app->diff_map().end() &&
               std::any_of(diff->second.lines.begin(), diff->second.lines.end(),
                           [](const DiffLine& line) { return line.text.find("three") != std::string::npos; });
    };
    EXPECT_TRUE(tick_until(edited));
    EXPECT_EQ(paths(app->snapshot().untracked), (std::vector<std::string>{"new.txt", "outside.txt"}));
    const auto whole = load_snapshot(fixture.repo.path());
    ASSERT_TRUE(whole);
    EXPECT_EQ(app->snapshot().unstaged, whole->first.unstaged);
    EXPECT_EQ(app->snapshot().untracked, whole->first.untracked);
    EXPECT_EQ(app->diff_map().size(), whole->second.size());

    // Staging in a terminal writes only the index: what it holds changed, so the lists are read
    // again with it.
    fixture.repo.git({"add", "a.txt"});
    EXPECT_TRUE(tick_until([&] { return app->snapshot().staged.size() == 1; }));
    EXPECT_EQ(paths(app->snapshot().staged), (std::vector<std::string>{"a.txt"}));
    EXPECT_TRUE(app->snapshot().unstaged.empty());

    fixture.repo.commit_all("made in a terminal");
    // The history and the work tree arrive as separate parts, in either order.
    EXPECT_TRUE(tick_until([&] {
        return app->snapshot().commits.size() == 2 && app->snapshot().unstaged.empty() && app->snapshot().untracked.empty();
    }));
    EXPECT_EQ(app->snapshot().commits.front().summary, "made in a terminal");
}

}  // namespace
}  // namespace gc
