#pragma once
// Every local operation a window starts runs off the UI thread: staging, discarding, stashing,
// branches, tags, commits and amends (their hooks, gpg or ssh-keygen), checkouts
// (post-checkout). Most take milliseconds, but on a large work tree a stash or a stage may take
// seconds, and a hook or a signer waiting for a passphrase minutes; the window keeps drawing
// meanwhile. One "git-local" thread at a time runs the job's operation and hands the hook that
// starts and the outcome back through a channel that wakes the UI thread; the UI thread applies
// the outcome with the job's own conclusion, exactly as the same operation run on the spot.
// Everything here runs on the UI thread.
//
// Dropping the record (the window closing mid-commit) stops the job's hook and leaves the job to
// the reaper: a signer waiting for its passphrase must not hold the closing window up.
//
// Only a window that can be woken runs them there; the command line runs them on the spot.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/background_job.hpp"
#include "common/channel.hpp"
#include "common/error.hpp"
#include "operations/commit.hpp"
#include "operations/trash.hpp"

namespace gc {

class GitClientApp;

// What a job does, for the status line and the busy text.
enum class LocalJobKind : std::uint8_t {
    Commit = 0,
    Amend = 1,
    Checkout = 2,
    CreateTag = 3,
    Stage = 4,
    Unstage = 5,
    Discard = 6,
    UndoDiscard = 7,
    SaveStash = 8,
    ApplyStash = 9,
    PopStash = 10,
    DropStash = 11,
    CreateBranch = 12,
    RenameBranch = 13,
    DeleteBranch = 14,
    UndoCommit = 15,
    DeleteTag = 16,
    CountUnmerged = 17,
};

// A hook of the job started (its name).
struct LocalHookStarted {
    std::string hook;
};

// How the job ended: what its conclusion needs. A commit's short id is in `made.id`; any other
// operation leaves it empty.
struct LocalOutcome {
    Result<Amended> made = Amended{};
    // A discard's copy of what it took away; for taking a discard back, the copy still offered.
    std::optional<TrashedFile> trashed = {};
    // The commits a branch's deletion would lose, when they could be counted.
    std::optional<std::size_t> unmerged = {};
    std::vector<std::string> hints = {};
    std::string hook_output = {};  // the whole output of the hook that failed
};

using LocalMessage = std::variant<LocalHookStarted, LocalOutcome>;

// One operation on the repository at the path given, run off the UI thread: it may only touch
// the repository and what it captured, never the application. Its hooks report through the
// control, which also carries the cancel token.
using LocalRun = std::function<LocalOutcome(const std::filesystem::path& repository, HookControl& hooks)>;
// Applies the outcome on the UI thread.
using LocalConclude = std::function<void(GitClientApp& app, const LocalOutcome& outcome)>;

// What the demonstration repository, which lives in memory, does instead of a job: the change
// it pretends (answering whether it was made), else its reason for refusing, said in the notice
// (nothing is said when there is none).
struct Pretended {
    std::function<bool(GitClientApp& app)> change = {};
    std::string refusal = {};
};

struct LocalJob {
    LocalJobKind kind = LocalJobKind::Commit;
    LocalRun run;
    LocalConclude conclude;
    // A read leaves the notice and the report of the last operation standing.
    bool read_only = false;
    Pretended demonstration = {};
};

struct LocalWorker {
    LocalJobKind kind = LocalJobKind::Commit;
    ChannelReceiver<LocalMessage> receiver;
    // Shared with the job, which sets it too when asked to stop; the job may outlive the record.
    std::shared_ptr<std::atomic<bool>> cancel;
    std::optional<std::string> running_hook;
    LocalConclude conclude;
    // Dropped before the receiver: asks the job to stop first.
    BackgroundJob job;
};

// Starts the job on the open repository, or says why not (a job already runs; no repository;
// no thread).
Status start_local_job(GitClientApp& app, LocalJob job);

// Runs the job on the open repository: on the local worker in a window that can be woken (a
// refusal goes to the notice), here and now anywhere else. True when it ran here and its
// operation succeeded. The caller has checked that a repository is open.
bool run_local_job(GitClientApp& app, LocalJob job);

// Takes what the thread sent: the hook now running, or the outcome, which is applied and ends
// the record. Called on every update tick.
void poll_local_worker(GitClientApp& app);

// Asks the running job's hook to stop; the job then fails and says so.
void cancel_local_job(GitClientApp& app);

// "Committing…", "Staging…", "Saving the stash…", … or "Running pre-commit hook…", for the
// status line.
std::string local_worker_text(const LocalWorker& worker);

// The text a handler leaves in the notice while a job runs: "Wait for the commit to finish."
std::string local_busy_text(const LocalWorker& worker);

}  // namespace gc
