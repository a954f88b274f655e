// The real window (Qt's offscreen platform) of the repository GIT_CLIENT_REPO names, which starts
// one background job on its first frame and is then closed by the test with SIGTERM, the way the
// window manager closes it:
//
//   jobs_at_close_window commit            a commit of what is staged (its hooks run)
//   jobs_at_close_window fetch             a fetch from the remote "origin"
//   jobs_at_close_window read MARKER       a background read that writes MARKER once it is
//                                          under way and then lasts until it is asked to stop
//
// A job that cannot start ends the process with status 3 and the reason on standard error.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/entry.hpp"
#include "common/background_job.hpp"
#include "screens/git_client_window.hpp"
#include "toolkit/launch.hpp"
#include "transport/network_context.hpp"

namespace {

using namespace gc;

// Lasts until its job is asked to stop, as a long read of a large repository would if it asked;
// bounded so that a fault ends the test rather than hanging it.
Result<SnapshotRead> read_until_stopped(const std::string& marker) {
    std::ofstream(marker) << "reading\n";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!job_stop_requested() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fail("the read was stopped");
}

class JobWindow final : public GitClientWindow {
public:
    JobWindow(std::unique_ptr<GitClientApp> opened, std::string kind, std::string marker)
        : GitClientWindow(std::move(opened)), kind_(std::move(kind)), marker_(std::move(marker)) {}

    void update(toolkit::UiState& state) override {
        GitClientWindow::update(state);
        if (started_) return;
        started_ = true;
        // After the window's own update: the jobs get its real frame waker.
        const Status started = start();
        if (!started) {
            std::fprintf(stderr, "jobs_at_close_window: %s\n", full_text(started.error()).c_str());
            std::exit(3);
        }
    }

private:
    Status start() {
        if (kind_ == "commit") {
            LocalRun commit = [](const std::filesystem::path& repository, HookControl& hooks) {
                LocalOutcome outcome;
                if (Result<std::string> id = commit_staged(repository, "Made while closing", &hooks)) {
                    outcome.made = Amended{std::move(*id), false};
                } else {
                    outcome.made = std::unexpected(std::move(id).error());
                }
                return outcome;
            };
            return start_local_job(app, LocalJob{.kind = LocalJobKind::Commit, .run = std::move(commit),
                                                 .conclude = [](GitClientApp&, const LocalOutcome&) {}});
        }
        if (kind_ == "fetch") return start_remote_operation(app, RemoteKind::Fetch, "origin", std::nullopt);
        if (kind_ == "read" && app.repository_path()) {
            const std::string marker = marker_;
            app.work().use_reader(std::make_unique<RepositoryReader>(
                app.work().waker(),
                [marker](const std::filesystem::path&, SnapshotParts) { return read_until_stopped(marker); }));
            app.read_in_background();
            return ok();
        }
        return fail("unknown job " + kind_);
    }

    std::string kind_;
    std::string marker_;
    bool started_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    (void)gc::register_transports();
    if (argc < 2) return 2;
    const std::string kind = argv[1];
    const std::string marker = argc > 2 ? argv[2] : "";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    toolkit::LaunchDescription description;
    description.app_id = "dev.gitclient.JobsAtClose";
    description.plain_factory = [kind, marker](const toolkit::LaunchArgs&) {
        auto window = std::make_unique<JobWindow>(gc::open_from_environment(), kind, marker);
        window->app.work().follow_outside_changes();
        return std::unique_ptr<toolkit::Application>(std::move(window));
    };
    description.use_plain_factory = [](const toolkit::LaunchArgs&) { return true; };
    // Only the program's name goes to the launcher: the job's arguments are this program's own.
    char* launch_argv[] = {argv[0], nullptr};
    toolkit::run_or_exit(1, launch_argv, description);
}
