#pragma once
// The local operations of a window that run a hook or a signer, run off the UI thread: commits
// and amends (their hooks, gpg or ssh-keygen), checkouts (post-checkout) and tags (a signer that
// may wait for a passphrase) may take minutes, and the window keeps drawing meanwhile. One
// "git-local" job at a time hands the hook that starts and the outcome back through a channel
// that wakes the UI thread; the UI thread applies the outcome as the same operation run on the
// spot would. Everything here runs on the UI thread.
//
// Dropping the record (the window closing mid-commit) stops the job's hook and leaves the job to
// the reaper: a signer waiting for its passphrase must not hold the closing window up.
//
// Only a window that can be woken runs them here; the command line runs them on the spot.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/background_job.hpp"
#include "common/channel.hpp"
#include "common/error.hpp"
#include "operations/commit.hpp"

namespace gc {

class GitClientApp;

enum class LocalJobKind : std::uint8_t { Commit = 0, Amend = 1, Checkout = 2, CreateTag = 3 };

// A hook of the job started (its name).
struct LocalHookStarted {
    std::string hook;
};

// How the job ended. A commit's short id is in `made.id`; a checkout or a tag leaves it empty.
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
    // Shared with the job, which sets it too when asked to stop; the job may outlive the record.
    std::shared_ptr<std::atomic<bool>> cancel;
    std::optional<std::string> running_hook;
    // Dropped before the receiver: asks the job to stop first.
    BackgroundJob job;
};

// Starts the job on the open repository, or says why not (a job already runs; no thread).
// `text` is the commit message, the branch to check out or the tag's name.
Status start_local_job(GitClientApp& app, LocalJobKind kind, std::string text);

// Takes what the thread sent: the hook now running, or the outcome, which is applied and ends
// the record. Called on every update tick.
void poll_local_worker(GitClientApp& app);

// Asks the running job's hook to stop; the job then fails and says so.
void cancel_local_job(GitClientApp& app);

// "Committing…", "Amending…", "Checking out…", "Creating the tag…" or "Running pre-commit
// hook…", for the status line.
std::string local_worker_text(const LocalWorker& worker);

// The text a handler leaves in the notice while a job runs: "Wait for the commit to finish."
std::string local_busy_text(const LocalWorker& worker);

}  // namespace gc
