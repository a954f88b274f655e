#pragma once
// Application objects and windows for the tests of the core and of the screens.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/git_client_app.hpp"
#include "screens/git_client_window.hpp"
#include "sample/sample.hpp"

namespace gc::test {

// The demonstration repository, as the window shows it without a repository.
inline std::unique_ptr<GitClientApp> sample_app() {
    auto [snapshot, diffs] = build_sample_snapshot();
    return std::make_unique<GitClientApp>(std::move(snapshot), std::move(diffs));
}

// The repository at `path`, opened as the window opens it; a failed read fails the test.
inline std::unique_ptr<GitClientApp> open_app(const std::filesystem::path& path) {
    auto loaded = load_snapshot(path);
    if (!loaded) {
        ADD_FAILURE() << "no snapshot of " << path;
        return nullptr;
    }
    auto app = std::make_unique<GitClientApp>(std::move(loaded->first), std::move(loaded->second));
    app->repository_path = path;
    return app;
}

// The window on the demonstration repository.
inline std::unique_ptr<GitClientWindow> sample_window() { return std::make_unique<GitClientWindow>(sample_app()); }

// The window on the repository at `path`; a failed read fails the test.
inline std::unique_ptr<GitClientWindow> open_window(const std::filesystem::path& path) {
    auto app = open_app(path);
    if (!app) return nullptr;
    return std::make_unique<GitClientWindow>(std::move(app));
}

}  // namespace gc::test
