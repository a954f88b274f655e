#include "app/entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "app/actions_cli.hpp"
#include "app/environment.hpp"
#include "app/settings.hpp"
#include "common/text.hpp"
#include "operations/commit.hpp"
#include "operations/index_operations.hpp"
#include "repository/discovery.hpp"
#include "sample/sample.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/i18n.hpp"

namespace gc {
namespace {

void set_env(const char* name, const char* value) {
    if (setenv(name, value, 1) != 0) {
        std::fprintf(stderr, "git-client: internal error: cannot set %s\n", name);
        std::abort();
    }
}

std::unique_ptr<GitClientApp> no_repository_app() {
    auto app = std::make_unique<GitClientApp>(empty_snapshot(), DiffMap{});
    app->no_repository = true;
    return app;
}

}  // namespace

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

std::unique_ptr<GitClientApp> open_from_environment() {
    if (env_flag("GIT_CLIENT_SAMPLE")) {
        auto [snapshot, diffs] = build_sample_snapshot();
        return std::make_unique<GitClientApp>(std::move(snapshot), std::move(diffs));
    }
    const std::filesystem::path start = start_path_from_environment();
    const std::filesystem::path path = discover_workdir(start).value_or(start);
    if (auto loaded = load_snapshot(path)) {
        auto app = std::make_unique<GitClientApp>(std::move(loaded->first), std::move(loaded->second));
        app->repository_path = path;
        return app;
    }
    auto app = no_repository_app();
    // A repository that is there but cannot be used (another user's, an index or format this
    // program cannot read) must say why instead of looking like no repository at all.
    if (auto opened = open_repository(path); !opened && opened.error().git_code != GIT_ENOTFOUND) {
        app->notice = error_text(opened.error());
    }
    std::error_code error;
    const auto current = std::filesystem::current_path(error);
    if (!error) app->repository_path_input.set_text(utf8_lossy(current.string()));
    return app;
}

std::unique_ptr<GitClientApp> create_app_for_scene(const std::optional<std::string>& scene) {
    if (scene == "empty") return no_repository_app();
    auto app = open_from_environment();
    if (scene == "split") {
        app->view_settings.split_layout = true;
        app->layout_from_environment = true;
    } else if (scene == "history") {
        app->set_screen(Screen::History);
    } else if (scene == "branches") {
        app->set_screen(Screen::Branches);
    } else if (scene == "commit") {
        app->commit_message_input.set_text("Flush the blur pass before presenting");
    } else if (scene == "discard") {
        app->pending_confirmation = {PendingConfirmation::Kind::DiscardFile, 0};
    }
    return app;
}

std::unique_ptr<GitClientApp> prepare_environment(bool screenshot, const std::optional<std::string>& scene) {
    if (!env_text("GIT_CLIENT_REPO")) set_env("GIT_CLIENT_SAMPLE", "1");
    if (screenshot) set_env("GIT_CLIENT_FLAP_OPEN", "1");
    return create_app_for_scene(scene);
}

std::expected<bool, std::string> handle_launch_arguments(const toolkit::LaunchArgs& args) {
    // A PATH on the command line names the repository for every mode, as GIT_CLIENT_REPO does.
    if (args.path) set_env("GIT_CLIENT_REPO", args.path->c_str());
    if (auto message = args.value("--stage-commit")) {
        const std::filesystem::path repository = start_path_from_environment();
        if (auto staged = stage_all(repository); !staged) {
            return std::unexpected("could not stage changes: " + error_text(staged.error()));
        }
        auto committed = commit_staged(repository, *message);
        if (!committed) return std::unexpected("could not create commit: " + error_text(committed.error()));
        std::printf("git_client: committed %s to %s\n", committed->c_str(), repository.c_str());
        std::fflush(stdout);
        return true;
    }
    if (auto output = args.value("--shots-narrow")) {
        auto app = prepare_environment(true, args.scene);
        toolkit::UiState state;
        toolkit::FrameHarness harness(state, *app, SHOT_WIDTH, SHOT_HEIGHT, toolkit::shot_theme(args));
        if (auto written = harness.render_png(*output); !written) return std::unexpected(written.error());
        std::printf("git_client: wrote shot to %s\n", output->c_str());
        std::fflush(stdout);
        return !args.output.has_value();
    }
    return false;
}

toolkit::LaunchDescription launch_description() {
    toolkit::LaunchDescription description;
    description.app_id = APP_ID;
    description.version = "0.1.0";
    description.usage =
        "Usage: git-client [PATH] [--scene NAME] [--theme light|dark]\n"
        "       git-client --shots-narrow FILE [--scene NAME] [--theme light|dark]\n"
        "       git-client --stage-commit MESSAGE\n"
        "       git-client actions list [PATH]\n"
        "       git-client actions run RESOURCE_ID ACTION_ID [--value TEXT] [PATH]\n"
        "\n"
        "Opens the git repository at or above PATH (or the current directory) in a window.\n"
        "Outside a repository it shows a built-in demonstration repository.\n"
        "\n"
        "  --scene NAME          start in a preset state: changes, split, history, branches,\n"
        "                        commit, discard, empty\n"
        "  --theme light|dark    colour theme (default: the desktop's preference)\n"
        "  --shots-narrow FILE   render one 680x860 frame to a PNG file, without a window\n"
        "  --stage-commit MSG    stage every change and commit it with MSG, without a window\n"
        "  --help, --version\n"
        "\n"
        "Environment: GIT_CLIENT_REPO, GIT_CLIENT_SAMPLE, GIT_CLIENT_SCREEN, GIT_CLIENT_SPLIT,\n"
        "GIT_CLIENT_FLAP_OPEN.\n";
    description.argument_names = {"--stage-commit", "--shots-narrow"};
    description.scenes = {"changes", "split", "history", "branches", "commit", "discard", "empty"};
    description.plain_factory = [] { return std::unique_ptr<toolkit::Application>(open_from_environment()); };
    description.launch_factory =
        [](const toolkit::LaunchArgs& args) -> std::expected<std::unique_ptr<toolkit::Application>, std::string> {
        return std::unique_ptr<toolkit::Application>(prepare_environment(false, args.scene));
    };
    description.configure = [](toolkit::AppHandle& handle) {
        handle.set_window_title("Git Client");
        register_view_actions(handle.action_registry_mut());
    };
    description.handle_launch_arguments = handle_launch_arguments;
    description.initial_size = [] { return toolkit::WindowSize{1280, 800}; };
    // A PATH on the command line, or a start inside a repository, opens that repository; a
    // newcomer elsewhere gets the demonstration repository from the launch factory.
    description.use_plain_factory = [](const toolkit::LaunchArgs& args) {
        if (args.path || env_text("GIT_CLIENT_REPO") || env_flag("GIT_CLIENT_SAMPLE")) return true;
        return discover_workdir(start_path_from_environment()).has_value();
    };
    return description;
}

void start(int argc, char** argv) {
    if (auto installed = toolkit::I18nManager::install_system("en-US", message_bundles()); !installed) {
        std::fprintf(stderr, "Git Client locale initialization failed: %s\n", installed.error().c_str());
        std::exit(1);
    }
    // Other programs list and run actions without a window, so this never reaches the launcher,
    // which would want a display.
    if (argc > 1 && std::string_view(argv[1]) == "actions") std::exit(run_actions_command(argc, argv));
    toolkit::run_or_exit(argc, argv, launch_description());
}

}  // namespace gc
