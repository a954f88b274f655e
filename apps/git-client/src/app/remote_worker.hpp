#pragma once
// The application's side of the remote worker: starting the one "git-remote" job, collecting
// its outcome on the UI thread, answering the action lifecycle about it, and refusing local
// repository work while it runs. Everything here runs on the UI thread.
//
// Dropping the record (the window closing mid-fetch) asks the job to stop, which stops its hook
// and its network waits, and leaves it to the reaper: a server that does not answer must not
// hold the closing window up.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/background_job.hpp"
#include "remote/remote_job.hpp"

namespace gc {

class GitClientApp;

// The framework's identifier of one invocation, compared byte for byte.
using InvocationId = std::array<std::uint8_t, 16>;

// A new identifier for an invocation this process follows itself.
InvocationId fresh_invocation_id();

// The running (or just finished) worker as the application records it.
struct RemoteWorker {
    ChannelReceiver<RemoteOutcome> receiver;
    // Received on the UI thread, not yet handed to the action lifecycle.
    std::optional<RemoteOutcome> outcome;
    // Present for a start by lifecycle-aware dispatch; such a record stays until the lifecycle
    // claims its outcome.
    std::optional<InvocationId> invocation;
    bool progress_reported = false;
    // What the job leaves of a failed hook's output (RemoteJob::hook_output).
    std::shared_ptr<std::string> hook_output = nullptr;
    // The job's hook running now, and the request to stop it (RemoteJob::hook_watch).
    std::shared_ptr<RemoteHookWatch> hook_watch = nullptr;
    // Dropped before the receiver: asks the job to stop first.
    BackgroundJob job = {};
};

// What became of an invocation, as the action lifecycle hears it.
struct RemoteProgress {
    enum class Kind : std::uint8_t { Nothing = 0, Running = 1, Succeeded = 2, Failed = 3 };
    Kind kind = Kind::Nothing;
    std::string code;  // "git.remote" for Running, "git.remote_failed" for Failed
    std::string text;  // the running text or the failure text
    bool operator==(const RemoteProgress&) const = default;
};

inline constexpr const char* REMOTE_RUNNING_CODE = "git.remote";
inline constexpr const char* REMOTE_FAILED_CODE = "git.remote_failed";

// Starts the worker on the open repository, or says why not: the busy text while one exists,
// "remote operation requires a repository" without a repository path, or the operating
// system's text when no thread can be made. Toolbar starts pass neither remote nor invocation.
Status start_remote_operation(GitClientApp& app, RemoteKind kind, std::optional<std::string> remote,
                              std::optional<InvocationId> invocation);

// Collects an outcome that arrived: sets or clears the notice, drops a toolbar worker's record,
// and reloads the snapshot. Called on every update tick.
void poll_remote_worker(GitClientApp& app);

// poll_remote_worker for a caller with nothing else to do (the command line): waits at most
// `timeout` for the outcome instead of returning at once.
void wait_for_remote_outcome(GitClientApp& app, std::chrono::milliseconds timeout);

// Answers the lifecycle's question about `id`: Running once, then Nothing until the outcome,
// then Succeeded or Failed (the record is dropped), then Nothing.
RemoteProgress poll_remote_invocation(GitClientApp& app, const InvocationId& id);

// True while a worker exists (the remote one, or the local one of a commit); then the notice
// tells the user to wait. Every handler that writes
// to or reloads the repository asks first and does nothing when told true.
bool refuse_if_remote_busy(GitClientApp& app);

// The hook the remote job runs now ("pre-push"), if any.
std::optional<std::string> remote_hook_running(const GitClientApp& app);
// Asks the remote job's running hook to stop; the job then fails and says so.
void cancel_remote_hook(GitClientApp& app);

// The localised texts.
std::string remote_running_text();
std::string remote_busy_text();
std::string remote_worker_stopped_text();

}  // namespace gc
