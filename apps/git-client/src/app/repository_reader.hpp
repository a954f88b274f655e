#pragma once
// Reads the repository's snapshot on a thread of its own ("git-read"), so the window keeps
// drawing the snapshot it has while a newer one is read.
//
// A request names the parts of the snapshot it wants (repository/snapshot.hpp). The work part is
// read on the reader's thread and the others each on a thread of their own, side by side, and
// every part is handed out as soon as it is read: the file lists of a large work tree do not
// wait for a long history, nor the other way round.
//
// Threads: request, take and busy run on the UI thread; the reads run on the reader's threads,
// which call `wake` whenever a part is ready. A request made while another is waiting joins it;
// a part that finishes after a newer request for the same part was made is dropped, unless no
// read of that part of that repository has been handed out yet (a long history read on opening
// must arrive even while focus changes and file events keep asking again). The destructor does not wait for
// a read in progress (closing the window must not wait for a large repository): the reader's
// job goes to the reaper (common/background_job.hpp), its threads drop what they read and never
// call `wake` again once the destructor has returned.
//
// The constructor throws std::system_error, as starting a thread does, when no thread can be
// made for the reader.

#include <cstdint>
#include <memory>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/background_job.hpp"
#include "common/error.hpp"
#include "repository/snapshot.hpp"

namespace gc {

using SnapshotRead = std::pair<RepoSnapshot, DiffMap>;

// What one read of one part found: the part's fields, or why there are none (the repository is
// gone or cannot be opened any more).
struct ReadOutcome {
    uint64_t request = 0;
    std::filesystem::path repository;
    SnapshotParts parts = ALL_SNAPSHOT_PARTS;
    Result<SnapshotRead> read;
};

// The read itself; load_snapshot_parts with its failure named unless a test gives another.
using ReadFunction = std::function<Result<SnapshotRead>(const std::filesystem::path&, SnapshotParts)>;
Result<SnapshotRead> read_snapshot(const std::filesystem::path& repository, SnapshotParts parts = ALL_SNAPSHOT_PARTS);

class RepositoryReader {
public:
    explicit RepositoryReader(std::function<void()> wake, ReadFunction read = read_snapshot);
    ~RepositoryReader();
    RepositoryReader(const RepositoryReader&) = delete;
    RepositoryReader& operator=(const RepositoryReader&) = delete;

    // Asks for a read of `parts` of `repository`; returns the request's number.
    uint64_t request(std::filesystem::path repository, SnapshotParts parts = ALL_SNAPSHOT_PARTS);
    // Asks for the work part again when only `paths` of the work tree changed since `base` (the
    // snapshot on screen, with its diffs) was read: those paths are read again and merged into
    // it (reread_work_paths), or, when that cannot be done, the whole work part is read. Its
    // outcome is a work part. Joins a waiting request as a whole read of the work part. With
    // `index_written`, another program wrote the index meanwhile: the paths are enough only when
    // what the index holds is what `base` was read against (its index_fingerprint).
    uint64_t request_paths(std::filesystem::path repository, SnapshotRead base, std::vector<std::string> paths,
                           bool index_written = false);
    // The next part read, in the order they were read; nothing when none is waiting. A part that
    // a newer request asked for again is never handed out.
    std::optional<ReadOutcome> take();
    // A request is waiting or being read.
    bool busy() const;
    // Not busy, and every part read has been taken: what is on screen is all there is to know.
    bool idle() const;

private:
    struct Shared;
    struct PathsRead;
    uint64_t request_job(std::filesystem::path repository, SnapshotParts parts, std::optional<PathsRead> base);
    std::shared_ptr<Shared> shared_;
    BackgroundJob job_;
};

}  // namespace gc
