/*
 * Runs a remote operation as a single background job and feeds its result to the notices and to
 * whoever follows the invocation. start_remote_operation stores the record; poll_remote_worker and
 * wait_for_remote_outcome both hand what they receive to collect. A record without an invocation
 * is dropped as soon as its outcome is collected, while one with an invocation keeps the outcome
 * until poll_remote_invocation claims it. As long as a record exists, another remote start is
 * refused.
 */
#include "app/remote_worker.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <stop_token>
#include <utility>
#include <variant>

#include "app/git_client_app.hpp"
#include "toolkit/i18n.hpp"

namespace gc {

std::string remote_running_text() { return toolkit::I18nManager::lookup("git-remote-running"); }
std::string remote_busy_text() { return toolkit::I18nManager::lookup("git-remote-busy"); }
std::string remote_worker_stopped_text() { return toolkit::I18nManager::lookup("git-remote-worker-stopped"); }

// Random, so that no two invocations the framework follows share an identifier. The kernel's
// generator does not fail once it is seeded; should it, the time and the process id still
// tell this process's single invocation apart.
InvocationId fresh_invocation_id() {
    InvocationId id{};
    std::size_t filled = 0;
    while (filled < id.size()) {
        // A short read is continued where it ended: after 10 of the 16 bytes, the next call asks
        // for 6. Zero or an error leaves the loop for the fallback below.
        const ssize_t got = getrandom(id.data() + filled, id.size() - filled, 0);
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled == id.size()) return id;
    const auto now = static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count());
    const auto pid = static_cast<unsigned long long>(getpid());
    // Low byte first, the time in bytes 0 to 7 and the process id in 8 to 15, overwriting any
    // random bytes already there: process id 300 (0x12C) gives id[8] = 0x2C and id[9] = 0x01.
    for (std::size_t i = 0; i < 8; ++i) {
        id[i] = static_cast<std::uint8_t>(now >> (8 * i));
        id[8 + i] = static_cast<std::uint8_t>(pid >> (8 * i));
    }
    return id;
}

Status start_remote_operation(GitClientApp& app, RemoteKind kind, std::optional<std::string> remote,
                              std::optional<InvocationId> invocation) {
    if (app.remote_worker()) return fail(remote_busy_text());
    if (app.local_worker()) return fail(local_busy_text(*app.local_worker()));
    if (!app.repository_path()) return fail("remote operation requires a repository");
    auto [sender, receiver] = make_channel<RemoteOutcome>(app.work().waker());
    auto hook_output = std::make_shared<std::string>();
    auto hook_watch = std::make_shared<RemoteHookWatch>();
    RemoteJob job{std::move(sender), *app.repository_path(), std::move(remote), kind, hook_output, hook_watch,
                  app.work().waker()};
    // The callback needs its own pointer to the watch, because `job` is moved into run_remote_job.
    // It is registered before the run, so a stop requested earlier still sets the flag.
    BackgroundJob started = TRY(BackgroundJob::start(
        "git-remote", JobEnd::Reap, [job = std::move(job), watch = hook_watch](std::stop_token stop) mutable {
            // A stopped job stops its hook too; the transports see the request themselves.
            std::stop_callback stop_hook(stop, [&watch] { watch->cancel.store(true); });
            run_remote_job(std::move(job));
        }));
    // Reached only once the thread has started, so a failed start keeps the earlier notice and
    // hook output.
    app.notices().clear();
    app.notices().forget_hook_output();
    app.work().start_remote(RemoteWorker{.receiver = std::move(receiver),
                                         .outcome = std::nullopt,
                                         .invocation = invocation,
                                         .progress_reported = false,
                                         .hook_output = std::move(hook_output),
                                         .hook_watch = std::move(hook_watch),
                                         .job = std::move(started)});
    return ok();
}

namespace {

void collect(GitClientApp& app, Received<RemoteOutcome> received) {
    if (std::holds_alternative<ChannelEmpty>(received)) return;
    // An outcome holds the failure text and is empty on success. A channel that closed without one
    // is turned into a failure, so both take the same path below.
    RemoteOutcome outcome = std::holds_alternative<ChannelDisconnected>(received)
                                ? RemoteOutcome{remote_worker_stopped_text()}
                                : std::get<RemoteOutcome>(std::move(received));
    RemoteWorker& worker = *app.work().remote();
    if (outcome) {
        app.notices().say(*outcome);
    } else {
        app.notices().clear();
    }
    // Written by the job before it sent the outcome that just arrived.
    if (outcome && !worker.hook_output->empty()) app.notices().keep_hook_output(*worker.hook_output);
    // Moved only now that the notices have used it. `worker` refers into the record, so it must
    // not be touched after end_remote.
    worker.outcome = std::move(outcome);
    if (!worker.invocation) app.work().end_remote();
    // Whatever the outcome, the remote may have changed references: show what is there now.
    app.reload();
}

}  // namespace

void poll_remote_worker(GitClientApp& app) {
    // Once an outcome is stored the channel is not asked again: finding it closed would replace
    // the real outcome with the stopped text.
    if (!app.remote_worker() || app.remote_worker()->outcome) return;
    collect(app, app.work().remote()->receiver.try_receive());
}

void wait_for_remote_outcome(GitClientApp& app, std::chrono::milliseconds timeout) {
    if (!app.remote_worker() || app.remote_worker()->outcome) return;
    collect(app, app.work().remote()->receiver.receive_for(timeout));
}

RemoteProgress poll_remote_invocation(GitClientApp& app, const InvocationId& id) {
    // A record started from the toolbar has no invocation and so matches no identifier.
    if (!app.remote_worker() || app.remote_worker()->invocation != id) return {};
    // Collecting first means that a job already finished is answered with its result at once, even
    // if Running was never reported.
    poll_remote_worker(app);
    if (!app.remote_worker()) return {};
    RemoteWorker& worker = *app.work().remote();
    if (worker.outcome) {
        const RemoteOutcome outcome = std::move(*worker.outcome);
        app.work().end_remote();
        if (!outcome) return {RemoteProgress::Kind::Succeeded, {}, {}};
        return {RemoteProgress::Kind::Failed, REMOTE_FAILED_CODE, *outcome};
    }
    if (worker.progress_reported) return {};
    worker.progress_reported = true;
    return {RemoteProgress::Kind::Running, REMOTE_RUNNING_CODE, remote_running_text()};
}

std::optional<std::string> remote_hook_running(const GitClientApp& app) {
    if (!app.remote_worker() || !app.remote_worker()->hook_watch) return std::nullopt;
    return app.remote_worker()->hook_watch->running();
}

void cancel_remote_hook(GitClientApp& app) {
    if (RemoteWorker* worker = app.work().remote(); worker && worker->hook_watch) worker->hook_watch->cancel.store(true);
}

bool refuse_if_remote_busy(GitClientApp& app) {
    if (app.local_worker()) {
        app.notices().say(local_busy_text(*app.local_worker()));
        return true;
    }
    // A finished record whose outcome the lifecycle has not claimed yet counts as busy too.
    if (!app.remote_worker()) return false;
    app.notices().say(remote_busy_text());
    return true;
}

}  // namespace gc
