#include "app/local_worker.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

#include "app/dispatch.hpp"
#include "app/git_client_app.hpp"

namespace gc {

std::string local_worker_text(const LocalWorker& worker) {
    if (worker.running_hook) return fmt::format("Running {} hook\u2026", *worker.running_hook);
    return worker.kind == LocalJobKind::Amend ? "Amending\u2026" : "Committing\u2026";
}

std::string local_busy_text() { return "Wait for the commit to finish."; }

namespace {

void run_local_job(ChannelSender<LocalMessage> sender, std::filesystem::path repository, LocalJobKind kind,
                   std::string message, std::shared_ptr<std::atomic<bool>> cancel) {
    LocalOutcome outcome{kind, fail("the commit stopped unexpectedly"), {}, {}};
    try {
        HookControl hooks;
        hooks.cancel = cancel.get();
        hooks.starting = [&sender](std::string_view hook) { sender.send(LocalHookStarted{std::string(hook)}); };
        if (kind == LocalJobKind::Amend) {
            outcome.made = amend_commit(repository, message, &hooks);
        } else if (Result<std::string> id = commit_staged(repository, message, &hooks)) {
            outcome.made = Amended{std::move(*id), false};
        } else {
            outcome.made = std::unexpected(std::move(id).error());
        }
        outcome.hints = std::move(hooks.hints);
        outcome.hook_output = std::move(hooks.failed_output);
    } catch (...) {
        // The outcome already says the job stopped; the thread must not take the process down.
    }
    sender.send(std::move(outcome));
}

}  // namespace

Status start_local_job(GitClientApp& app, LocalJobKind kind, std::string message) {
    if (app.local_worker) return fail(local_busy_text());
    if (!app.repository_path) return fail("committing requires a real repository");
    auto [sender, receiver] = make_channel<LocalMessage>(app.wake_ui);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    try {
        thread = std::thread(run_local_job, std::move(sender), *app.repository_path, kind, std::move(message), cancel);
    } catch (const std::system_error& error) {
        return std::unexpected(os_error(error.code()));
    }
    // Naming cannot fail for a live thread of ours; one that already ended has nothing to name.
    pthread_setname_np(thread.native_handle(), "git-commit");
    thread.detach();
    app.notice.reset();
    app.report.reset();
    app.hook_output.reset();
    app.local_worker = LocalWorker{kind, std::move(receiver), std::move(cancel), std::nullopt};
    return ok();
}

void poll_local_worker(GitClientApp& app) {
    while (app.local_worker) {
        Received<LocalMessage> received = app.local_worker->receiver.try_receive();
        if (std::holds_alternative<ChannelEmpty>(received)) return;
        if (std::holds_alternative<ChannelDisconnected>(received)) {
            app.local_worker.reset();
            app.finish_operation(fail("the commit stopped unexpectedly; check the repository before retrying"));
            return;
        }
        LocalMessage message = std::get<LocalMessage>(std::move(received));
        if (auto* started = std::get_if<LocalHookStarted>(&message)) {
            app.local_worker->running_hook = std::move(started->hook);
            continue;
        }
        LocalOutcome outcome = std::get<LocalOutcome>(std::move(message));
        app.local_worker.reset();
        conclude_commit_job(app, outcome);
    }
}

void cancel_local_job(GitClientApp& app) {
    if (app.local_worker) app.local_worker->cancel->store(true);
}

}  // namespace gc
