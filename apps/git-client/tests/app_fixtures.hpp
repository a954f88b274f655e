#pragma once
// Application objects for the tests of the window's units (those that link the app library).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/git_client_app.hpp"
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

}  // namespace gc::test
