#pragma once
// Commits and amends of a window, run off the UI thread: their hooks may take minutes, and the
// window keeps drawing meanwhile. One "git-commit" thread at a time hands the hook that starts
// and the outcome back through a channel that wakes the UI thread; the UI thread applies the
// outcome as the same operation run on the spot would. Everything here runs on the UI thread.
//
// Only a window that can be woken runs them here; the command line commits on the spot.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/channel.hpp"
#include "common/error.hpp"
#include "operations/commit.hpp"

namespace gc {

class GitClientApp;

enum class LocalJobKind : std::uint8_t { Commit = 0, Amend = 1 };

// A hook of the job started (its name).
struct LocalHookStarted {
    std::string hook;
};

// How the job ended. A commit's short id is in `made.id`.
struct LocalOutcome {
    LocalJobKind kind = LocalJobKind::Commit;
    Result<Amended> made;
    std::vector<std::string> hints;
    std::string hook_output;  // the whole output of the hook that failed
};

using LocalMessage = std::variant<LocalHookStarted, LocalOutcome>;

struct LocalWorker {
    LocalJobKind kind = LocalJobKind::Commit;
    ChannelReceiver<LocalMessage> receiver;
    // Shared with the thread, which may outlive the record when the window goes first.
    std::shared_ptr<std::atomic<bool>> cancel;
    std::optional<std::string> running_hook;
};

// Starts the job on the open repository, or says why not (a job already runs; no thread).
Status start_local_job(GitClientApp& app, LocalJobKind kind, std::string message);

// Takes what the thread sent: the hook now running, or the outcome, which is applied and ends
// the record. Called on every update tick.
void poll_local_worker(GitClientApp& app);

// Asks the running job's hook to stop; the job then fails and says so.
void cancel_local_job(GitClientApp& app);

// "Committing…", "Amending…" or "Running pre-commit hook…", for the status line.
std::string local_worker_text(const LocalWorker& worker);

// The text a handler leaves in the notice while a job runs.
std::string local_busy_text();

}  // namespace gc
