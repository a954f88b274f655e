#pragma once
// One remote operation as the background worker runs it: what it is given, and the single
// outcome it sends back.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/channel.hpp"
#include "common/error.hpp"

namespace gc {

enum class RemoteKind : std::uint8_t { Fetch = 0, Pull = 1, Push = 2 };

// Absent: the operation succeeded. Present: the failure text to show, the whole chain.
using RemoteOutcome = std::optional<std::string>;

// Shared between the worker and the UI thread: the hook the job runs now (pre-push, post-merge),
// for the status line, and the request to stop it. Only a hook can be stopped; the transfer
// itself runs to its end.
class RemoteHookWatch {
public:
    std::optional<std::string> running() const {
        std::lock_guard lock(mutex_);
        return running_;
    }
    void set_running(std::optional<std::string> hook) {
        std::lock_guard lock(mutex_);
        running_ = std::move(hook);
    }
    std::atomic<bool> cancel{false};

private:
    mutable std::mutex mutex_;
    std::optional<std::string> running_;
};

// Everything the worker thread owns; moved into the thread at start.
struct RemoteJob {
    ChannelSender<RemoteOutcome> sender;  // the only sender: dropping it unsent disconnects
    std::filesystem::path repository_path;
    std::optional<std::string> remote;  // absent when started from the toolbar
    RemoteKind kind = RemoteKind::Fetch;
    // Shared with the receiving side: the whole output of a hook that failed (pre-push), written
    // before the outcome is sent, so the outcome's arrival makes it readable. May be null.
    std::shared_ptr<std::string> hook_output = nullptr;
    // May be null. `wake` is called from the worker when a hook starts or ends.
    std::shared_ptr<RemoteHookWatch> hook_watch = nullptr;
    std::function<void()> wake = nullptr;
};

// The worker thread's body: runs the operation, sends its outcome (dropped silently when the
// receiver is gone) and ends. An exception is caught here and the job dropped without sending,
// which the receiving side reports as a stopped worker.
void run_remote_job(RemoteJob job);

// The operation a job of a kind runs. Tests replace it to hold a job at a point of their choosing
// or to make it throw; the program never does.
using RemoteOperation = std::function<Status(RemoteKind kind, const std::filesystem::path& repository_path,
                                             const std::optional<std::string>& remote)>;
void set_remote_operation_for_testing(RemoteOperation operation);

}  // namespace gc
