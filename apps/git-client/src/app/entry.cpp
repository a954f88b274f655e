/*
 * Turns the process environment into a GitClientApp and runs the commit job that works without
 * one. The environment is read anew on each call, so set_env and prefer_sample_without_repository
 * count only when they run before open_from_environment. A failure to find or load a repository
 * still yields an app, in the no-repository state, whereas message installation and the commit job
 * return their error to the caller.
 */
#include "app/entry.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/environment.hpp"
#include "common/text.hpp"
#include "operations/commit.hpp"
#include "operations/index_operations.hpp"
#include "repository/discovery.hpp"
#include "sample/sample.hpp"
#include "toolkit/i18n.hpp"

namespace gc {

void set_env(const char* name, const char* value) {
    if (setenv(name, value, 1) != 0) {
        std::fprintf(stderr, "git-client: internal error: cannot set %s\n", name);
        std::abort();
    }
}

std::unique_ptr<GitClientApp> no_repository_app() {
    return GitClientApp::without_repository();
}

const std::vector<std::pair<std::string, std::string>>& message_bundles() {
    static const std::vector<std::pair<std::string, std::string>> bundles = {
        {"en-US",
         "git-remote-running = Working with remote…\n"
         "git-remote-busy = Wait for the current remote operation to finish.\n"
         "git-remote-worker-stopped = The remote worker stopped unexpectedly. Check repository state before "
         "retrying.\n"},
        {"de-DE",
         "git-remote-running = Remote-Vorgang läuft…\n"
         "git-remote-busy = Warte, bis der aktuelle Remote-Vorgang abgeschlossen ist.\n"
         "git-remote-worker-stopped = Der Remote-Prozess wurde unerwartet beendet. Prüfe den Repository-Zustand "
         "vor einem erneuten Versuch.\n"},
    };
    return bundles;
}

std::expected<void, std::string> install_messages() {
    return toolkit::I18nManager::install_system("en-US", message_bundles());
}

std::unique_ptr<GitClientApp> open_from_environment(bool history_later) {
    // The sample is tested first, so it wins even when GIT_CLIENT_REPO names a path.
    if (env_flag("GIT_CLIENT_SAMPLE")) {
        auto [snapshot, diffs] = build_sample_snapshot();
        return std::make_unique<GitClientApp>(std::move(snapshot), std::move(diffs));
    }
    const std::filesystem::path start = start_path_from_environment();
    const Result<std::filesystem::path> location = repository_location(start);
    if (!location) {
        auto app = no_repository_app();
        // A repository that is there but cannot be used (another user's, an index or format
        // this program cannot read) must say why instead of looking like no repository at all;
        // so must a path the user named. Starting outside every repository is no failure.
        if (location.error().kind != ErrorKind::NotFound || env_text("GIT_CLIENT_REPO")) {
            app->notices().say(error_text(location.error()));
        }
        return app;
    }
    // With history_later the history part is left out here; opened_at below marks it pending, and
    // poll_background_work asks for it once the window can be woken.
    auto loaded = load_snapshot_parts(*location, history_later ? WORK_PART | REFS_PART : ALL_SNAPSHOT_PARTS);
    if (!loaded) {
        auto app = no_repository_app();
        app->notices().say(error_text(loaded.error()));
        return app;
    }
    auto app = std::make_unique<GitClientApp>(std::move(loaded->first), std::move(loaded->second));
    // The constructor starts every app on the demonstration's access; this call records the path
    // and switches to the repository on disk, without which reload would return at once.
    app->opened_at(*location, history_later);
    return app;
}

bool start_opens_environment(bool path_given) {
    // Even an empty GIT_CLIENT_REPO counts here, as env_text tests presence, while the sample flag
    // must be non-empty and not "0".
    if (path_given || env_text("GIT_CLIENT_REPO") || env_flag("GIT_CLIENT_SAMPLE")) return true;
    return discover_workdir(start_path_from_environment()).has_value();
}

void prefer_sample_without_repository() {
    if (!env_text("GIT_CLIENT_REPO")) set_env("GIT_CLIENT_SAMPLE", "1");
}

std::expected<std::string, std::string> stage_and_commit(const std::filesystem::path& repository,
                                                         const std::string& message) {
    // Staging has to succeed before the commit is tried; when the commit then fails, nothing here
    // unstages the changes.
    if (auto staged = stage_all(repository); !staged) {
        return std::unexpected("could not stage changes: " + error_text(staged.error()));
    }
    auto committed = commit_staged(repository, message);
    if (!committed) return std::unexpected("could not create commit: " + error_text(committed.error()));
    return *committed;
}

}  // namespace gc
