#pragma once
// Reads the repository's snapshot on a thread of its own ("git-read"), so the window keeps
// drawing the snapshot it has while a newer one is read.
//
// Threads: request, take and busy run on the UI thread; the read runs on the reader's thread,
// which calls `wake` (without any lock held) when a result is ready. A request made while
// another is waiting replaces it; a read that finishes after a newer request was made is
// dropped, so what take hands out is never older than what was asked for last. The destructor
// stops the thread and waits for a read in progress to end.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/error.hpp"
#include "repository/snapshot.hpp"

namespace gc {

using SnapshotRead = std::pair<RepoSnapshot, DiffMap>;

// What one read found: the snapshot, or why there is none (the repository is gone or cannot be
// opened any more).
struct ReadOutcome {
    uint64_t request = 0;
    std::filesystem::path repository;
    Result<SnapshotRead> read;
};

// The read itself; load_snapshot with its failure named unless a test gives another.
using ReadFunction = std::function<Result<SnapshotRead>(const std::filesystem::path&)>;
Result<SnapshotRead> read_snapshot(const std::filesystem::path& repository);

class RepositoryReader {
public:
    explicit RepositoryReader(std::function<void()> wake, ReadFunction read = read_snapshot);
    ~RepositoryReader();
    RepositoryReader(const RepositoryReader&) = delete;
    RepositoryReader& operator=(const RepositoryReader&) = delete;

    // Asks for a read of `repository`; returns the request's number.
    uint64_t request(std::filesystem::path repository);
    // The outcome of the newest request once it has been read; nothing before, and nothing for
    // a request that a newer one superseded.
    std::optional<ReadOutcome> take();
    // A request is waiting or being read.
    bool busy() const;

private:
    void run();

    std::function<void()> wake_;
    ReadFunction read_;
    mutable std::mutex mutex_;
    std::condition_variable wanted_;
    std::optional<std::pair<uint64_t, std::filesystem::path>> pending_;
    std::optional<ReadOutcome> done_;
    uint64_t newest_ = 0;
    bool reading_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace gc
