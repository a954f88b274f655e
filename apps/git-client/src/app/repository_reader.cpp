#include "app/repository_reader.hpp"

#include <condition_variable>
#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "repository/discovery.hpp"

namespace gc {
namespace {

constexpr SnapshotPart PARTS[] = {WORK_PART, HISTORY_PART, REFS_PART};

size_t part_index(SnapshotParts part) { return part == WORK_PART ? 0 : part == HISTORY_PART ? 1 : 2; }

}  // namespace

struct RepositoryReader::PathsRead {
    SnapshotRead base;
    std::vector<std::string> paths;
    bool index_written = false;
};

// What the reader's threads share with its owner; it outlives the owner while a read finishes.
struct RepositoryReader::Shared {
    struct Job {
        uint64_t id = 0;
        std::filesystem::path repository;
        SnapshotParts parts = 0;
        // Only these paths of the work part changed since this read (request_paths).
        std::optional<PathsRead> base;
    };

    std::function<void()> wake_function;
    ReadFunction read;
    std::mutex mutex;
    std::condition_variable wanted;
    std::optional<Job> pending;
    std::deque<ReadOutcome> done;
    // The newest request that asked for each part, indexed by part_index.
    uint64_t newest[3] = {0, 0, 0};
    uint64_t requests = 0;
    std::filesystem::path latest_repository;  // that of the newest request
    // Whether a part of `delivered_for` has been handed out yet, indexed by part_index.
    std::filesystem::path delivered_for;
    bool delivered[3] = {false, false, false};
    bool reading = false;
    bool stopping = false;
    // Held while `wake_function` runs, so that the owner, once it has set `orphaned`, knows no
    // wake-up is still under way into a window that is going away.
    std::mutex wake_mutex;
    bool orphaned = false;

    void wake() {
        std::lock_guard lock(wake_mutex);
        if (!orphaned && wake_function) wake_function();
    }

    void read_part(Job& job, SnapshotParts part) {
        // A read must never end its thread: whatever escapes becomes the read's failure.
        Result<SnapshotRead> result = fail("the repository read stopped unexpectedly");
        try {
            bool reread = false;
            if (job.base && part == WORK_PART) {
                SnapshotRead& base = job.base->base;
                // An index rewritten with the same entries changes nothing the lists show.
                const bool same_index = !job.base->index_written ||
                                        (base.first.index_fingerprint &&
                                         index_fingerprint(job.repository) == base.first.index_fingerprint);
                // A path read that cannot be done (the repository moved, say) becomes a whole read,
                // which says why it failed if it does.
                reread = same_index &&
                         reread_work_paths(job.repository, base.first, base.second, job.base->paths).has_value();
                if (reread) result = std::move(base);
            }
            if (!reread) result = read(job.repository, part);
        } catch (...) {
        }
        bool fresh = false;
        {
            std::lock_guard lock(mutex);
            const size_t index = part_index(part);
            if (delivered_for != job.repository) {
                delivered_for = job.repository;
                std::fill(std::begin(delivered), std::end(delivered), false);
            }
            // A part never shown yet is shown even when a newer request asks for it again: a long
            // history read on opening would otherwise start over at every request and might
            // never arrive, and any read is newer than nothing.
            fresh = (newest[index] == job.id || (!delivered[index] && job.repository == latest_repository)) &&
                    !stopping;
            if (fresh) {
                delivered[index] = true;
                done.push_back(ReadOutcome{job.id, job.repository, part, std::move(result)});
            }
        }
        if (fresh) wake();
    }

    static void run(const std::shared_ptr<Shared>& self) {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(self->mutex);
                self->wanted.wait(lock, [&] { return self->stopping || self->pending; });
                if (self->stopping) return;
                job = std::move(*self->pending);
                self->pending.reset();
                self->reading = true;
            }
            // The work part here, the others beside it; a part without a thread to spare is read
            // here after it.
            SideBySide helpers;
            std::vector<SnapshotPart> here;
            for (const SnapshotPart part : PARTS) {
                if ((job.parts & part) == 0) continue;
                if (part == WORK_PART || ((job.parts & WORK_PART) == 0 && here.empty())) {
                    here.push_back(part);
                    continue;
                }
                if (!helpers.run("git-read-part", [self, &job, part] { self->read_part(job, part); })) {
                    here.push_back(part);
                }
            }
            for (const SnapshotPart part : here) self->read_part(job, part);
            helpers.join();
            {
                std::lock_guard lock(self->mutex);
                self->reading = false;
            }
            // busy() turned false: the window may drop its mark.
            self->wake();
        }
    }
};

Result<SnapshotRead> read_snapshot(const std::filesystem::path& repository, SnapshotParts parts) {
    return load_snapshot_parts(repository, parts);
}

RepositoryReader::RepositoryReader(std::function<void()> wake, ReadFunction read)
    : shared_(std::make_shared<Shared>()) {
    shared_->wake_function = std::move(wake);
    shared_->read = std::move(read);
    Result<BackgroundJob> job =
        BackgroundJob::start("git-read", JobEnd::Reap, [shared = shared_](std::stop_token) { Shared::run(shared); });
    // Said the way a thread library says it, which is what the owner is ready to hear.
    if (!job) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    job_ = std::move(*job);
}

RepositoryReader::~RepositoryReader() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->wanted.notify_all();
    {
        std::lock_guard lock(shared_->wake_mutex);
        shared_->orphaned = true;
    }
    // An idle thread ends at once; one in the middle of a read ends when the read does, holding
    // its own share of the state, and the reaper joins it then.
}

uint64_t RepositoryReader::request(std::filesystem::path repository, SnapshotParts parts) {
    return request_job(std::move(repository), parts, std::nullopt);
}

uint64_t RepositoryReader::request_paths(std::filesystem::path repository, SnapshotRead base,
                                         std::vector<std::string> paths, bool index_written) {
    return request_job(std::move(repository), WORK_PART, PathsRead{std::move(base), std::move(paths), index_written});
}

uint64_t RepositoryReader::request_job(std::filesystem::path repository, SnapshotParts parts,
                                       std::optional<PathsRead> base) {
    uint64_t id = 0;
    {
        std::lock_guard lock(shared_->mutex);
        id = ++shared_->requests;
        // A waiting request of another repository is of no use any more; one of the same
        // repository is read together with this one, and then the work part as a whole: the
        // paths changed since one snapshot do not say what changed since the other.
        std::optional<Shared::Job>& pending = shared_->pending;
        const bool join = pending && pending->repository == repository;
        const SnapshotParts joined = join ? pending->parts | parts : parts;
        if (join) base.reset();
        shared_->latest_repository = repository;
        pending = Shared::Job{id, std::move(repository), joined, std::move(base)};
        for (const SnapshotPart part : PARTS) {
            if (joined & part) shared_->newest[part_index(part)] = id;
        }
    }
    shared_->wanted.notify_all();
    return id;
}

std::optional<ReadOutcome> RepositoryReader::take() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->done.empty()) return std::nullopt;
    ReadOutcome outcome = std::move(shared_->done.front());
    shared_->done.pop_front();
    return outcome;
}

bool RepositoryReader::busy() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->pending.has_value() || shared_->reading;
}

bool RepositoryReader::idle() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->pending.has_value() && !shared_->reading && shared_->done.empty();
}

}  // namespace gc
