/*
 * Gets the program from its command line to a window, or to a result without one. Startup installs
 * the messages, sends the actions command off on its own, and hands everything else to the
 * toolkit's launcher with a description full of callbacks. Those callbacks either finish a
 * windowless job or build the window, plainly from the environment or prepared for a named scene.
 * Environment variables carry the choices between these steps, so they have to be set before a
 * window or a repository path is read from them.
 */
#include "screens/window_entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/actions_cli.hpp"
#include "app/entry.hpp"
#include "app/environment.hpp"
#include "app/settings.hpp"
#include "common/text.hpp"
#include "screens/diff_view.hpp"
#include "toolkit/frame_harness.hpp"

namespace gc {

std::unique_ptr<GitClientWindow> window_from_environment(bool history_later) {
    auto window = std::make_unique<GitClientWindow>(open_from_environment(history_later));
    if (!window->app.no_repository()) return window;
    std::error_code error;
    const auto current = std::filesystem::current_path(error);
    // With no repository open, the path input starts at the current directory. The error_code
    // overload does not throw for a directory that cannot be read; the input is then left as it
    // was.
    if (!error) window->repository_path_input.set_text(utf8_lossy(current.string()));
    return window;
}

std::unique_ptr<GitClientWindow> create_window_for_scene(const std::optional<std::string>& scene,
                                                         bool history_later) {
    // Handled before the environment is consulted, so this scene shows no repository even when one
    // is configured.
    if (scene == "empty") return std::make_unique<GitClientWindow>(no_repository_app());
    auto window = window_from_environment(history_later);
    GitClientApp& app = window->app;
    // A missing scene equals none of these names, and "changes" has no branch either, so both keep
    // the window as it was opened.
    if (scene == "split") {
        app.force_split_layout();
    } else if (scene == "history") {
        app.set_screen(Screen::History);
    } else if (scene == "branches") {
        app.set_screen(Screen::Branches);
    } else if (scene == "commit") {
        window->commit_message_input.set_text("Flush the blur pass before presenting");
    } else if (scene == "discard") {
        // The confirmation belongs to a file that can be discarded: the first one not staged.
        if (!app.snapshot().unstaged.empty()) app.select_file(ChangeSection::Unstaged, 0);
        app.notices().arm({PendingConfirmation::Kind::DiscardFile, 0});
    } else if (scene == "lines") {
        // Index 0 exists only when something is unstaged; in a repository without unstaged changes
        // the selection stays as it was.
        if (!app.snapshot().unstaged.empty()) app.select_file(ChangeSection::Unstaged, 0);
    }
    // Called once the scene has finished changing the app, so that the window follows the final
    // screen and selection; the key presses below come after it.
    window->follow_app();
    if (scene == "lines") {
        // The first three changed lines chosen, as the keys choose them.
        for (const char* key : {"j", "J", "J"}) key_diff_view(*window, toolkit::KeyEvent{toolkit::Key::Unknown, 0, key});
    }
    return window;
}

std::unique_ptr<GitClientWindow> prepare_environment(LaunchTarget target, const std::optional<std::string>& scene,
                                                     bool history_later) {
    // This and the variable below come before the window is created, because creating it opens
    // what the environment names.
    prefer_sample_without_repository();
    if (target == LaunchTarget::Shot) set_env("GIT_CLIENT_FLAP_OPEN", "1");
    return create_window_for_scene(scene, history_later);
}

// True means the work is finished, false that the launcher should carry on, and an error carries
// its message back. With both modes given, --stage-commit wins, as it returns before the shot is
// looked at.
std::expected<bool, std::string> handle_launch_arguments(const toolkit::LaunchArgs& args) {
    // A PATH on the command line names the repository for every mode, as GIT_CLIENT_REPO does.
    if (args.path) set_env("GIT_CLIENT_REPO", args.path->c_str());
    if (auto message = args.value("--stage-commit")) {
        // Read after PATH has been stored in GIT_CLIENT_REPO above, so a path on the command line
        // decides which repository is committed to.
        const std::filesystem::path repository = start_path_from_environment();
        const auto committed = stage_and_commit(repository, *message);
        if (!committed) return std::unexpected(committed.error());
        std::printf("git_client: committed %s to %s\n", committed->c_str(), repository.c_str());
        std::fflush(stdout);
        return true;
    }
    if (auto output = args.value("--shots-narrow")) {
        auto window = prepare_environment(LaunchTarget::Shot, args.scene);
        toolkit::UiState state;
        // The state and the window are declared before the harness that is given them, so both are
        // destroyed after it.
        toolkit::FrameHarness harness(state, *window, SHOT_WIDTH, SHOT_HEIGHT, toolkit::shot_theme(args));
        if (auto written = harness.render_png(*output); !written) return std::unexpected(written.error());
        std::printf("git_client: wrote shot to %s\n", output->c_str());
        std::fflush(stdout);
        // When --output is given as well, this returns false after writing the narrow shot,
        // leaving the other one to the launcher.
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
        "                        commit, discard, lines, empty\n"
        "  --theme light|dark    colour theme (default: the desktop's preference)\n"
        "  --shots-narrow FILE   render one 680x860 frame to a PNG file, without a window\n"
        "  --stage-commit MSG    stage every change and commit it with MSG, without a window\n"
        "  --help, --version\n"
        "\n"
        "Environment: GIT_CLIENT_REPO, GIT_CLIENT_SAMPLE, GIT_CLIENT_SCREEN, GIT_CLIENT_SPLIT,\n"
        "GIT_CLIENT_FLAP_OPEN.\n";
    // These must match the names handle_launch_arguments asks for.
    description.argument_names = {"--stage-commit", "--shots-narrow"};
    // A new scene needs a name here and in the usage text, and a branch in create_window_for_scene
    // unless, like "changes", it is the window as opened.
    description.scenes = {"changes", "split", "history", "branches", "commit", "discard", "lines", "empty"};
    // Only the window on screen follows changes made outside the program and reads its history
    // after it is shown; a shot (--output) shows the repository as it was read, all of it.
    description.plain_factory = [](const toolkit::LaunchArgs& args) {
        // Ignores the scene and does not ask for the sample; history is put off only when there is
        // no --output.
        auto window = window_from_environment(!args.output);
        window->app.work().follow_outside_changes();
        return std::unique_ptr<toolkit::Application>(std::move(window));
    };
    description.launch_factory =
        [](const toolkit::LaunchArgs& args) -> std::expected<std::unique_ptr<toolkit::Application>, std::string> {
        // Unlike the plain factory, this one goes through prepare_environment, so the sample
        // preference and the scene apply.
        auto window = prepare_environment(LaunchTarget::Window, args.scene, !args.output);
        window->app.work().follow_outside_changes();
        return std::unique_ptr<toolkit::Application>(std::move(window));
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
        return start_opens_environment(args.path.has_value());
    };
    return description;
}

void start(int argc, char** argv) {
    // Comes first, so the actions command and the launch description both run with messages
    // installed; a failure ends the program with status 1.
    if (auto installed = install_messages(); !installed) {
        std::fprintf(stderr, "Git Client locale initialization failed: %s\n", installed.error().c_str());
        std::exit(1);
    }
    // Other programs list and run actions without a window, so this never reaches the launcher,
    // which would want a display.
    if (argc > 1 && std::string_view(argv[1]) == "actions") std::exit(run_actions_command(argc, argv));
    // Reached only when the first argument is not "actions", since std::exit above does not
    // return.
    toolkit::run_or_exit(argc, argv, launch_description());
}

}  // namespace gc
