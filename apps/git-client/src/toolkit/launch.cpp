/*
 * Turns a command line into a printed answer, a PNG picture or a running window, then ends the
 * process with a status. run_or_exit drives it: parse_launch_args checks the arguments against the
 * names and scenes of the description, then help, version, the program's own handler, the headless
 * picture and the window are tried in that order, and the first that applies ends the process. The
 * parser itself only returns an error text; printing it and exiting is left to run_or_exit.
 */
#include "toolkit/launch.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "toolkit/frame_harness.hpp"
#include "toolkit/window.hpp"

namespace toolkit {

namespace {

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// The program's own option names may be listed with or without their leading dashes.
const std::string* own_option(const std::vector<std::string>& names, std::string_view option) {
    // The result is the entry as listed, not as typed, because it becomes the key in
    // LaunchArgs::options: with "depth" listed, --depth=3 is stored as options["depth"] = "3". The
    // pointer refers into names, so it lives no longer than that vector. Null means no entry
    // matches.
    for (const auto& name : names) {
        if (name == option) return &name;
        if (!name.starts_with("--") && option.starts_with("--") && option.substr(2) == name) return &name;
    }
    return nullptr;
}

}  // namespace

// Works left to right and stops at the first error. A repeated option overwrites its earlier
// value, while a second path is an error. Parsing goes on after --help, so "--help --nope" still
// fails with the unknown option.
std::expected<LaunchArgs, std::string> parse_launch_args(int argc, char** argv,
                                                         const std::vector<std::string>& argument_names,
                                                         const std::vector<std::string>& scenes) {
    LaunchArgs args;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        // A lone "-" counts as a path, and so does an empty argument, since it has no leading
        // dash. After "--" even text such as "--theme" lands here.
        if (options_ended || arg == "-" || !arg.starts_with("-")) {
            if (args.path) return std::unexpected("unexpected argument " + std::string(arg) + "; only one path may be given");
            args.path = std::string(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string> inline_value;
        // Splits at the first "=", so --theme=a=b gives the value "a=b". An argument with a single
        // dash is not split and keeps its "=" as part of the name.
        if (size_t eq = arg.find('='); eq != std::string_view::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            inline_value = std::string(arg.substr(eq + 1));
        }
        const std::string option(name);

        if (option == "--help" || option == "--version") {
            if (inline_value) return std::unexpected("option " + option + " takes no value");
            (option == "--help" ? args.help : args.version) = true;
            continue;
        }
        // The program's own names are looked up before --scene, --theme and --output, so a program
        // that lists one of these receives the raw value in options and the built-in handling
        // below is skipped.
        const std::string* own = own_option(argument_names, name);
        bool known = own != nullptr || option == "--scene" || option == "--theme" || option == "--output";
        if (!known) return std::unexpected("unknown option " + option + "; try --help");

        std::string value;
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < argc && argv[i + 1] != nullptr) {
            // The next argument is consumed whatever it looks like, even with a leading dash:
            // "--scene --theme" asks for a scene called "--theme". Advancing i keeps the loop from
            // reading it again as an option.
            value = argv[++i];
        } else {
            return std::unexpected("option " + option + " needs a value");
        }

        if (own != nullptr) {
            // The program's options may carry any text, even an empty one; the program judges it.
            args.options[*own] = value;
        } else if (option == "--scene") {
            if (std::find(scenes.begin(), scenes.end(), value) == scenes.end()) {
                if (scenes.empty()) return std::unexpected("unknown scene " + value + "; this program has no scenes");
                return std::unexpected("unknown scene " + value + "; choose one of: " + join(scenes, ", "));
            }
            args.scene = value;
        } else if (option == "--theme") {
            std::optional<ThemeKind> kind = parse_theme_kind(value);
            if (!kind) return std::unexpected("unknown theme " + value + "; choose light or dark");
            args.theme = kind;
        } else {
            if (value.empty()) return std::unexpected("option --output needs a value");
            args.output = value;
        }
    }
    return args;
}

namespace {

// Keeps what follows the last slash of argv[0], so "/usr/bin/tool" gives "tool". The app id, then
// "app", stand in when argv[0] is null or empty.
std::string program_name(int argc, char** argv, const LaunchDescription& description) {
    if (argc > 0 && argv[0] != nullptr && *argv[0] != '\0') {
        std::string_view path = argv[0];
        size_t slash = path.rfind('/');
        return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    }
    return description.app_id.empty() ? "app" : description.app_id;
}

[[noreturn]] void exit_with(const std::string& program, const std::string& message, int status) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
    std::exit(status);
}

void print_line(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    // Adds a newline only where the text lacks one, so a usage text that already ends with a
    // newline gets no blank line after it.
    if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
}

// Stands in for the window during a headless render: the title is dropped, but actions are
// registered in the same UiState that the frame harness then uses. It holds a reference, so the
// state must outlive it.
class HeadlessHandle final : public AppHandle {
public:
    explicit HeadlessHandle(UiState& state) : state_(state) {}
    void set_window_title(const std::string& title) override { (void)title; }
    ActionRegistry& action_registry_mut() override { return state_.action_registry(); }

private:
    UiState& state_;
};

}  // namespace

[[noreturn]] void run_or_exit(int argc, char** argv, const LaunchDescription& description) {
    const std::string program = program_name(argc, argv, description);
    auto parsed = parse_launch_args(argc, argv, description.argument_names, description.scenes);
    if (!parsed) exit_with(program, parsed.error(), 2);
    const LaunchArgs& args = *parsed;

    if (args.help) {
        print_line(description.usage);
        std::exit(0);
    }
    if (args.version) {
        print_line(description.version);
        std::exit(0);
    }
    if (description.handle_launch_arguments) {
        // Three outcomes: an error ends with status 1, true ends with status 0, and false falls
        // through to the picture or the window.
        auto handled = description.handle_launch_arguments(args);
        if (!handled) exit_with(program, handled.error(), 1);
        if (*handled) std::exit(0);
    }

    if (args.output) {
        // The outcome is kept outside the block and acted on after it, because std::exit does not
        // destroy local objects. Leaving the block first destroys the harness, the state and the
        // application.
        int status = 0;
        std::string failure;
        {
            auto app = detail::make_application(description, args);
            if (!app) exit_with(program, app.error(), 1);
            UiState state;
            HeadlessHandle handle(state);
            if (description.configure) description.configure(handle);
            WindowSize size = description.initial_size ? description.initial_size() : WindowSize{};
            // make_application reports a null application as an error, so a successful result can
            // be dereferenced twice here.
            FrameHarness harness(state, **app, size.width, size.height, shot_theme(args));
            auto written = harness.render_png(*args.output);
            if (!written) failure = written.error(), status = 1;
        }
        if (status != 0) exit_with(program, failure, status);
        std::exit(0);
    }

    // Asked before run_window so that a missing display becomes a one-line error with status 1.
    if (auto problem = detail::window_platform_problem()) exit_with(program, "cannot open a window: " + *problem, 1);
    std::exit(detail::run_window(program, description, args));
}

}  // namespace toolkit
