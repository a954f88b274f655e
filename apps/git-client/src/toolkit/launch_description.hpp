#pragma once
// What a program hands to the launcher: its command line parsed, its factories and hooks. The
// launcher and the window it opens both read it, so it lives apart from either.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/application.hpp"
#include "toolkit/theme.hpp"

namespace toolkit {

// The parsed command line.
struct LaunchArgs {
    // Values of the program's own options (the names listed in LaunchDescription::argument_names).
    std::map<std::string, std::string> options;
    std::optional<std::string> scene;   // --scene NAME
    std::optional<ThemeKind> theme;     // --theme light|dark
    std::optional<std::string> path;    // the one positional argument
    std::optional<std::string> output;  // --output FILE: a window launch renders its first frame there
    bool help = false;                  // --help
    bool version = false;               // --version

    std::optional<std::string> value(const std::string& name) const {
        auto it = options.find(name);
        if (it == options.end()) return std::nullopt;
        return it->second;
    }
};

// The theme for screenshots: --theme when given, else light, so shots are reproducible.
ThemeKind shot_theme(const LaunchArgs& args);

struct WindowSize {
    double width = 1280;
    double height = 800;
};

// Handle given to the configure callback.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    virtual void set_window_title(const std::string& title) = 0;
    // Where the application registers its action handlers.
    virtual ActionRegistry& action_registry_mut() = 0;
};

struct LaunchDescription {
    std::string app_id;  // reverse-domain identifier; also the desktop file's name
    std::string version;
    std::string usage;   // the --help text
    std::vector<std::string> argument_names;
    std::vector<std::string> scenes;
    std::function<std::unique_ptr<Application>(const LaunchArgs&)> plain_factory;
    std::function<std::expected<std::unique_ptr<Application>, std::string>(const LaunchArgs&)> launch_factory;
    std::function<void(AppHandle&)> configure;
    // Runs before any window exists. Answers true when it served the request (the process then
    // exits 0), false to go on with the window, or an error text (printed, exit status 1).
    std::function<std::expected<bool, std::string>(const LaunchArgs&)> handle_launch_arguments;
    std::function<WindowSize()> initial_size;
    // Chooses the factory for a window launch without a scene: true for the plain factory,
    // false for the launch factory. A scene always goes to the launch factory.
    std::function<bool(const LaunchArgs&)> use_plain_factory;
};

namespace detail {

// Builds the application with the factory the launch arguments call for: a scene always goes
// to the launch factory, otherwise use_plain_factory chooses.
std::expected<std::unique_ptr<Application>, std::string> make_application(const LaunchDescription& description,
                                                                         const LaunchArgs& args);

}  // namespace detail

}  // namespace toolkit
