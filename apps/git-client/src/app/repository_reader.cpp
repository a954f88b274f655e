#include "app/repository_reader.hpp"

#include <pthread.h>

#include <fmt/format.h>

#include "repository/discovery.hpp"

namespace gc {

Result<SnapshotRead> read_snapshot(const std::filesystem::path& repository) {
    if (auto loaded = load_snapshot(repository)) return std::move(*loaded);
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

uint64_t RepositoryReader::request(std::filesystem::path repository) {
    uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = ++newest_;
        pending_.emplace(id, std::move(repository));
        done_.reset();
    }
    wanted_.notify_all();
    return id;
}

std::optional<ReadOutcome> RepositoryReader::take() {
    std::lock_guard lock(mutex_);
    std::optional<ReadOutcome> outcome = std::move(done_);
    done_.reset();
    return outcome;
}

bool RepositoryReader::busy() const {
    std::lock_guard lock(mutex_);
    return pending_.has_value() || reading_;
}

void RepositoryReader::run() {
    for (;;) {
        std::pair<uint64_t, std::filesystem::path> job;
        {
            std::unique_lock lock(mutex_);
            wanted_.wait(lock, [&] { return stopping_ || pending_; });
            if (stopping_) return;
            job = std::move(*pending_);
            pending_.reset();
            reading_ = true;
        }
        // A read must never end the thread: whatever escapes becomes the read's failure.
        Result<SnapshotRead> read = fail("the repository read stopped unexpectedly");
        try {
            read = read_(job.second);
        } catch (...) {
        }
        bool fresh = false;
        {
            std::lock_guard lock(mutex_);
            reading_ = false;
            fresh = job.first == newest_;
            if (fresh) done_ = ReadOutcome{job.first, std::move(job.second), std::move(read)};
        }
        if (fresh && wake_) wake_();
    }
}

}  // namespace gc
