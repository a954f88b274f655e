/*
 * Lets handlers submit the same operations whichever repository is open. One class passes them on
 * to the local and remote workers; the other uses only the job's demonstration part, or changes
 * the snapshot in memory. Neither holds state, so a single constant object of each serves every
 * caller.
 */
#include "app/repository_access.hpp"

#include "app/git_client_app.hpp"
#include "app/remote_worker.hpp"
#include "operations/commit.hpp"

namespace gc {
namespace {

class OnDisk final : public RepositoryAccess {
public:
    bool run(GitClientApp& app, LocalJob job) const override { return run_local_job(app, std::move(job)); }

    Result<std::string> head_message(const GitClientApp& app) const override {
        // The path must be set, as it is read without a check; `gc::` selects the free function
        // instead of this member.
        return gc::head_message(*app.repository_path());
    }

    Status start_remote(GitClientApp& app, RemoteKind which) const override {
        return start_remote_operation(app, which, std::nullopt, std::nullopt);
    }
};

class Demonstration final : public RepositoryAccess {
public:
    bool run(GitClientApp& app, LocalJob job) const override {
        if (job.demonstration.change) return job.demonstration.change(app);
        if (!job.demonstration.refusal.empty()) app.notices().say(std::move(job.demonstration.refusal));
        return false;
    }

    Result<std::string> head_message(const GitClientApp&) const override {
        return fail("amending requires a real repository");
    }

    // Pushing and pulling only pretend: they settle the counts of the current branch.
    Status start_remote(GitClientApp& app, RemoteKind which) const override {
        app.change_demonstration([which](RepoSnapshot& snapshot, DiffMap&) {
            for (BranchRecord& branch : snapshot.branches) {
                if (!branch.is_head) continue;
                // With the current branch 2 ahead and 3 behind, Push leaves 0 and 3, Pull leaves 2
                // and 0, and Fetch changes neither.
                if (which == RemoteKind::Push) branch.ahead = 0;
                if (which == RemoteKind::Pull) branch.behind = 0;
            }
        });
        return ok();
    }
};

}  // namespace

const RepositoryAccess& repository_on_disk() {
    static const OnDisk access;
    return access;
}

const RepositoryAccess& demonstration_repository() {
    static const Demonstration access;
    return access;
}

}  // namespace gc
