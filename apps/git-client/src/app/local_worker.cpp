#include "app/local_worker.hpp"

#include <stop_token>
#include <utility>

#include "app/dispatch.hpp"
#include "app/git_client_app.hpp"
#include "operations/branches.hpp"
#include "operations/tags.hpp"

namespace gc {

std::string local_worker_text(const LocalWorker& worker) {
    if (worker.running_hook) return fmt::format("Running {} hook\u2026", *worker.running_hook);
    switch (worker.kind) {
        case LocalJobKind::Commit: return "Committing\u2026";
        case LocalJobKind::Amend: return "Amending\u2026";
        case LocalJobKind::Checkout: return "Checking out\u2026";
        case LocalJobKind::CreateTag: return "Creating the tag\u2026";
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
    }
    return "operation";
}

}  // namespace

std::string local_busy_text(const LocalWorker& worker) {
    return fmt::format("Wait for the {} to finish.", job_name(worker.kind));
}

namespace {

// A job whose operation makes no commit: its outcome carries no id.
Result<Amended> without_id(const Status& status) {
    if (!status) return std::unexpected(status.error());
    return Amended{};
}

void run_local_job(ChannelSender<LocalMessage>& sender, const std::filesystem::path& repository, LocalJobKind kind,
                   const std::string& text, const std::shared_ptr<std::atomic<bool>>& cancel, std::stop_token stop) {
    // Stopping the job is cancelling its hook: the one part of it that may wait on another program.
    std::stop_callback stop_hook(stop, [&cancel] { cancel->store(true); });
    LocalOutcome outcome{kind, fail(fmt::format("the {} stopped unexpectedly", job_name(kind))), {}, {}};
    try {
        HookControl hooks;
        hooks.cancel = cancel.get();
        hooks.starting = [&sender](std::string_view hook) { sender.send(LocalHookStarted{std::string(hook)}); };
        switch (kind) {
            case LocalJobKind::Amend: outcome.made = amend_commit(repository, text, &hooks); break;
            case LocalJobKind::Checkout: outcome.made = without_id(checkout_branch(repository, text, &hooks)); break;
            case LocalJobKind::CreateTag: outcome.made = without_id(create_tag(repository, text)); break;
            case LocalJobKind::Commit:
                if (Result<std::string> id = commit_staged(repository, text, &hooks)) {
                    outcome.made = Amended{std::move(*id), false};
                } else {
                    outcome.made = std::unexpected(std::move(id).error());
                }
                break;
        }
        outcome.hints = std::move(hooks.hints);
        outcome.hook_output = std::move(hooks.failed_output);
    } catch (...) {
        // The outcome already says the job stopped; the thread must not take the process down.
    }
    sender.send(std::move(outcome));
}

}  // namespace

Status start_local_job(GitClientApp& app, LocalJobKind kind, std::string text) {
    if (app.local_worker) return fail(local_busy_text(*app.local_worker));
    if (!app.repository_path) return fail(fmt::format("the {} requires a real repository", job_name(kind)));
    auto [sender, receiver] = make_channel<LocalMessage>(app.wake_ui);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    BackgroundJob job = TRY(BackgroundJob::start(
        "git-local", JobEnd::Reap,
        [sender = std::move(sender), repository = *app.repository_path, kind, text = std::move(text),
         cancel](std::stop_token stop) mutable { run_local_job(sender, repository, kind, text, cancel, stop); }));
    app.notice.reset();
    app.report.reset();
    app.hook_output.reset();
    app.local_worker = LocalWorker{kind, std::move(receiver), std::move(cancel), std::nullopt, std::move(job)};
    return ok();
}

void poll_local_worker(GitClientApp& app) {
    while (app.local_worker) {
        Received<LocalMessage> received = app.local_worker->receiver.try_receive();
        if (std::holds_alternative<ChannelEmpty>(received)) return;
        if (std::holds_alternative<ChannelDisconnected>(received)) {
            const LocalJobKind kind = app.local_worker->kind;
            app.local_worker.reset();
            app.finish_operation(fail(fmt::format("the {} stopped unexpectedly; check the repository before retrying",
                                                  job_name(kind))));
            return;
        }
        LocalMessage message = std::get<LocalMessage>(std::move(received));
        if (auto* started = std::get_if<LocalHookStarted>(&message)) {
            app.local_worker->running_hook = std::move(started->hook);
            continue;
        }
        LocalOutcome outcome = std::get<LocalOutcome>(std::move(message));
        app.local_worker.reset();
        conclude_local_job(app, outcome);
    }
}

void cancel_local_job(GitClientApp& app) {
    if (app.local_worker) app.local_worker->cancel->store(true);
}

}  // namespace gc
