#include "remote/remote_job.hpp"

#include <mutex>

#include "remote/remote_operations.hpp"

namespace gc {
namespace {

std::mutex replacement_mutex;
RemoteOperation replacement;

Status run_operation(RemoteKind kind, const std::filesystem::path& repository_path,
                     const std::optional<std::string>& remote, HookControl* hooks) {
    RemoteOperation operation;
    {
        std::lock_guard lock(replacement_mutex);
        operation = replacement;
    }
    if (operation) return operation(kind, repository_path, remote);
    switch (kind) {
        case RemoteKind::Fetch: {
            // The fetched remote's name is of no use to the worker.
            const Result<std::string> fetched = fetch_remote(repository_path, remote);
            if (!fetched) return std::unexpected(fetched.error());
            return ok();
        }
        case RemoteKind::Pull: return pull_current_branch(repository_path, remote);
        case RemoteKind::Push: return push_current_branch(repository_path, remote, hooks);
    }
    return fail("unknown remote operation");
}

}  // namespace

void set_remote_operation_for_testing(RemoteOperation operation) {
    std::lock_guard lock(replacement_mutex);
    replacement = std::move(operation);
}

void run_remote_job(RemoteJob job) {
    try {
        HookControl hooks;
        if (job.hook_watch) {
            hooks.cancel = &job.hook_watch->cancel;
            const auto tell = [&job](std::optional<std::string> hook) {
                job.hook_watch->set_running(std::move(hook));
                if (job.wake) job.wake();
            };
            hooks.starting = [tell](std::string_view hook) { tell(std::string(hook)); };
            hooks.finished = [tell] { tell(std::nullopt); };
        }
        const Status done = run_operation(job.kind, job.repository_path, job.remote, &hooks);
        if (job.hook_output) *job.hook_output = std::move(hooks.failed_output);
        job.sender.send(done ? RemoteOutcome{} : RemoteOutcome{full_text(done.error())});
    } catch (...) {
        // Nothing is sent: the receiver sees the channel disconnect and reports the stopped
        // worker, the one outcome that tells the user to check the repository first.
    }
}

}  // namespace gc
