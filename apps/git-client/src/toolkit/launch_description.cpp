/*
 * Picks the factory that builds the application and turns every way of getting none into an error
 * text, so a successful result is never null.
 */
#include "toolkit/launch_description.hpp"

namespace toolkit {

ThemeKind shot_theme(const LaunchArgs& args) { return args.theme.value_or(ThemeKind::Light); }

std::expected<std::unique_ptr<Application>, std::string> detail::make_application(
    const LaunchDescription& description, const LaunchArgs& args) {
    bool plain = !args.scene && description.use_plain_factory && description.use_plain_factory(args);
    // A choice of the plain factory falls back to the launch factory when no plain one is set.
    if (plain && !description.plain_factory) plain = false;
    if (!plain && !description.launch_factory) {
        // Without a launch factory the plain one serves instead, but not for a scene, which would
        // be silently ignored.
        if (!description.plain_factory || args.scene) return std::unexpected(std::string("no application to start"));
        plain = true;
    }
    std::unique_ptr<Application> app;
    if (plain) {
        app = description.plain_factory(args);
    } else {
        auto made = description.launch_factory(args);
        if (!made) return std::unexpected(made.error());
        app = std::move(*made);
    }
    if (!app) return std::unexpected(std::string("no application to start"));
    return app;
}

}  // namespace toolkit
