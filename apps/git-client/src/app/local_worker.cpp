/*
 * Carries one local repository job from its start to its conclusion. start_local_job refuses a
 * second job, opens a channel, starts the thread and stores the record. run_off_thread sends hook
 * names and finally an outcome through that channel; poll_local_worker takes them on the UI
 * thread, ends the record and then applies the conclusion. The atomic cancel flag is shared by the
 * record and the thread. Without a waker, run_local_job does the work in a single call, with
 * neither thread nor record.
 */
#include "app/local_worker.hpp"

#include <stop_token>
#include <utility>

#include "app/git_client_app.hpp"

namespace gc {

std::string local_worker_text(const LocalWorker& worker) {
    if (worker.running_hook) return fmt::format("Running {} hook\u2026", *worker.running_hook);
    switch (worker.kind) {
        case LocalJobKind::Commit: return "Committing\u2026";
        case LocalJobKind::Amend: return "Amending\u2026";
        case LocalJobKind::Checkout: return "Checking out\u2026";
        case LocalJobKind::CreateTag: return "Creating the tag\u2026";
        case LocalJobKind::Stage: return "Staging\u2026";
        case LocalJobKind::Unstage: return "Unstaging\u2026";
        case LocalJobKind::Discard: return "Discarding\u2026";
        case LocalJobKind::UndoDiscard: return "Undoing the discard\u2026";
        case LocalJobKind::SaveStash: return "Saving the stash\u2026";
        case LocalJobKind::ApplyStash: return "Applying the stash\u2026";
        case LocalJobKind::PopStash: return "Popping the stash\u2026";
        case LocalJobKind::DropStash: return "Dropping the stash\u2026";
        case LocalJobKind::CreateBranch: return "Creating the branch\u2026";
        case LocalJobKind::RenameBranch: return "Renaming the branch\u2026";
        case LocalJobKind::DeleteBranch: return "Deleting the branch\u2026";
        case LocalJobKind::UndoCommit: return "Undoing the commit\u2026";
        case LocalJobKind::DeleteTag: return "Deleting the tag\u2026";
        case LocalJobKind::CountUnmerged: return "Counting unmerged commits\u2026";
    }
    return "Working\u2026";
}

namespace {

// The job as a noun: "the commit", "the checkout", …
std::string_view job_name(LocalJobKind kind) {
    switch (kind) {
        case LocalJobKind::Commit: return "commit";
        case LocalJobKind::Amend: return "amend";
        case LocalJobKind::Checkout: return "checkout";
        case LocalJobKind::CreateTag: return "tag";
        case LocalJobKind::Stage: return "staging";
        case LocalJobKind::Unstage: return "unstaging";
        case LocalJobKind::Discard: return "discard";
        case LocalJobKind::UndoDiscard: return "undo";
        case LocalJobKind::SaveStash:
        case LocalJobKind::ApplyStash:
        case LocalJobKind::PopStash:
        case LocalJobKind::DropStash: return "stash";
        case LocalJobKind::CreateBranch: return "branch";
        case LocalJobKind::RenameBranch: return "rename";
        case LocalJobKind::DeleteBranch: return "deletion";
        case LocalJobKind::UndoCommit: return "undo";
        case LocalJobKind::DeleteTag: return "tag deletion";
        case LocalJobKind::CountUnmerged: return "count";
    }
    return "operation";
}

}  // namespace

std::string local_busy_text(const LocalWorker& worker) {
    return fmt::format("Wait for the {} to finish.", job_name(worker.kind));
}

namespace {

// Runs the job's operation with hooks that report to the UI thread; whatever happens, the
// channel carries an outcome or goes quiet, which the UI thread takes for a stopped job.
void run_off_thread(ChannelSender<LocalMessage>& sender, const std::filesystem::path& repository, LocalJobKind kind,
                    const LocalRun& run, const std::shared_ptr<std::atomic<bool>>& cancel, std::stop_token stop) {
    // Stopping the job is cancelling its hook: the one part of it that may wait on another program.
    std::stop_callback stop_hook(stop, [&cancel] { cancel->store(true); });
    LocalOutcome outcome;
    // Set before the run, so that an exception leaves this failure in place: the assignment from
    // `run` then never happens, and the send below still delivers an outcome.
    outcome.made = fail(fmt::format("the {} stopped unexpectedly", job_name(kind)));
    try {
        HookControl hooks;
        hooks.cancel = cancel.get();
        hooks.starting = [&sender](std::string_view hook) { sender.send(LocalHookStarted{std::string(hook)}); };
        outcome = run(repository, hooks);
        // The control gathers hints and output while the operation runs, so they are moved over
        // only after it returns; they replace whatever the operation put in those two fields.
        outcome.hints = std::move(hooks.hints);
        outcome.hook_output = std::move(hooks.failed_output);
    } catch (...) {
        // The outcome already says the job stopped; the thread must not take the process down.
    }
    sender.send(std::move(outcome));
}

}  // namespace

Status start_local_job(GitClientApp& app, LocalJob job) {
    // Both refusals come before anything is created, so a refused start leaves the running job and
    // the notices as they were.
    if (app.local_worker()) return fail(local_busy_text(*app.local_worker()));
    if (!app.repository_path()) return fail(fmt::format("the {} requires a real repository", job_name(job.kind)));
    auto [sender, receiver] = make_channel<LocalMessage>(app.work().waker());
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // TRY returns the error here when no thread starts, before the old notice is cleared or a
    // record stored. The lambda moves only `run` out of the job; `kind` and `conclude` are still
    // needed below.
    BackgroundJob thread = TRY(BackgroundJob::start(
        "git-local", JobEnd::Reap,
        [sender = std::move(sender), repository = *app.repository_path(), kind = job.kind, run = std::move(job.run),
         cancel](std::stop_token stop) mutable { run_off_thread(sender, repository, kind, run, cancel, stop); }));
    if (!job.read_only) {
        app.notices().clear();
        app.notices().clear_report();
        app.notices().forget_hook_output();
    }
    // The thread may already have sent something by now; it waits in the channel, since polling
    // happens on this same UI thread.
    app.work().start_local(LocalWorker{job.kind, std::move(receiver), std::move(cancel), std::nullopt,
                                       std::move(job.conclude), std::move(thread)});
    return ok();
}

bool run_local_job(GitClientApp& app, LocalJob job) {
    if (app.work().waker()) {
        if (const Status started = start_local_job(app, std::move(job)); !started) {
            app.notices().say(error_text(started.error()));
        }
        // False even after a good start: the outcome is not known yet and arrives only through the
        // job's conclusion.
        return false;
    }
    // Neither `starting` nor `cancel` is set here: this call blocks until the operation ends, and
    // no record exists that could show a hook or pass on a cancel.
    HookControl hooks;
    LocalOutcome outcome = job.run(*app.repository_path(), hooks);
    outcome.hints = std::move(hooks.hints);
    outcome.hook_output = std::move(hooks.failed_output);
    job.conclude(app, outcome);
    return outcome.made.has_value();
}

void poll_local_worker(GitClientApp& app) {
    // The record is looked up afresh on each pass, because a conclusion may start the next job.
    // With a hook name and an outcome both waiting, the first pass stores the name, the second
    // concludes, and the third finds no record and ends.
    while (LocalWorker* worker = app.work().local()) {
        Received<LocalMessage> received = worker->receiver.try_receive();
        if (std::holds_alternative<ChannelEmpty>(received)) return;
        if (std::holds_alternative<ChannelDisconnected>(received)) {
            // Copied first, because end_local drops the record that `worker` points to.
            const LocalJobKind kind = worker->kind;
            app.work().end_local();
            app.finish_operation(fail(fmt::format("the {} stopped unexpectedly; check the repository before retrying",
                                                  job_name(kind))));
            return;
        }
        LocalMessage message = std::get<LocalMessage>(std::move(received));
        if (auto* started = std::get_if<LocalHookStarted>(&message)) {
            worker->running_hook = std::move(started->hook);
            continue;
        }
        const LocalOutcome outcome = std::get<LocalOutcome>(std::move(message));
        // Taken out of the record before that goes. The record must be gone before the conclusion
        // runs, or a job started from there would be refused as busy.
        const LocalConclude conclude = std::move(worker->conclude);
        app.work().end_local();
        conclude(app, outcome);
    }
}

void cancel_local_job(GitClientApp& app) {
    if (LocalWorker* worker = app.work().local()) worker->cancel->store(true);
}

}  // namespace gc
