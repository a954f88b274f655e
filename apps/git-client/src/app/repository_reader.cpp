#include "app/repository_reader.hpp"

#include <pthread.h>

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "repository/discovery.hpp"

namespace gc {
namespace {

constexpr SnapshotPart PARTS[] = {WORK_PART, HISTORY_PART, REFS_PART};

size_t part_index(SnapshotParts part) { return part == WORK_PART ? 0 : part == HISTORY_PART ? 1 : 2; }

}  // namespace

Result<SnapshotRead> read_snapshot(const std::filesystem::path& repository, SnapshotParts parts) {
    if (auto loaded = load_snapshot_parts(repository, parts)) return std::move(*loaded);
    // load_snapshot answers nothing only when the repository cannot be opened; opening it again
    // says why (gone, moved, another user's, unreadable).
    if (auto opened = open_repository(repository); !opened) return std::unexpected(opened.error());
    return fail(fmt::format("cannot read the repository at {}", repository.string()));
}

RepositoryReader::RepositoryReader(std::function<void()> wake, ReadFunction read)
    : wake_(std::move(wake)), read_(std::move(read)), thread_([this] { run(); }) {
    // Naming cannot fail for a live thread of ours.
    pthread_setname_np(thread_.native_handle(), "git-read");
}

RepositoryReader::~RepositoryReader() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wanted_.notify_all();
    thread_.join();
}

uint64_t RepositoryReader::request(std::filesystem::path repository, SnapshotParts parts) {
    uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = ++requests_;
        // A waiting request of another repository is of no use any more; one of the same
        // repository is read together with this one.
        const SnapshotParts joined = pending_ && pending_->repository == repository ? pending_->parts | parts : parts;
        pending_ = Job{id, std::move(repository), joined};
        for (const SnapshotPart part : PARTS) {
            if (joined & part) newest_[part_index(part)] = id;
        }
        // Parts read earlier that this request asks for again are stale already.
        std::erase_if(done_, [&](const ReadOutcome& outcome) { return (outcome.parts & joined) != 0; });
    }
    wanted_.notify_all();
    return id;
}

std::optional<ReadOutcome> RepositoryReader::take() {
    std::lock_guard lock(mutex_);
    if (done_.empty()) return std::nullopt;
    ReadOutcome outcome = std::move(done_.front());
    done_.pop_front();
    return outcome;
}

bool RepositoryReader::busy() const {
    std::lock_guard lock(mutex_);
    return pending_.has_value() || reading_;
}

void RepositoryReader::read_part(const Job& job, SnapshotParts part) {
    // A read must never end its thread: whatever escapes becomes the read's failure.
    Result<SnapshotRead> read = fail("the repository read stopped unexpectedly");
    try {
        read = read_(job.repository, part);
    } catch (...) {
    }
    bool fresh = false;
    {
        std::lock_guard lock(mutex_);
        fresh = newest_[part_index(part)] == job.id && !stopping_;
        if (fresh) done_.push_back(ReadOutcome{job.id, job.repository, part, std::move(read)});
    }
    if (fresh && wake_) wake_();
}

void RepositoryReader::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wanted_.wait(lock, [&] { return stopping_ || pending_; });
            if (stopping_) return;
            job = std::move(*pending_);
            pending_.reset();
            reading_ = true;
        }
        // The work part here, the others beside it; a part without a thread to spare is read
        // here after it.
        std::vector<std::thread> helpers;
        std::vector<SnapshotPart> here;
        for (const SnapshotPart part : PARTS) {
            if ((job.parts & part) == 0) continue;
            if (part == WORK_PART || ((job.parts & WORK_PART) == 0 && here.empty())) {
                here.push_back(part);
                continue;
            }
            try {
                helpers.emplace_back([this, &job, part] { read_part(job, part); });
            } catch (const std::system_error&) {
                here.push_back(part);
            }
        }
        for (const SnapshotPart part : here) read_part(job, part);
        for (std::thread& helper : helpers) helper.join();
        {
            std::lock_guard lock(mutex_);
            reading_ = false;
        }
        // busy() turned false: the window may drop its mark.
        if (wake_) wake_();
    }
}

}  // namespace gc
