#pragma once
// Application objects and windows for the tests of the core and of the screens.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/git_client_app.hpp"
#include "screens/git_client_window.hpp"
#include "sample/sample.hpp"
#include "test_support.hpp"
#include "wakes.hpp"

namespace gc::test {

// Sets and clears the launch variables for one test and restores them afterwards.
class Environment {
public:
    static constexpr const char* NAMES[] = {"GIT_CLIENT_REPO", "GIT_CLIENT_SAMPLE", "GIT_CLIENT_SCREEN",
                                            "GIT_CLIENT_SPLIT", "GIT_CLIENT_FLAP_OPEN"};
    Environment() {
        for (const char* name : NAMES) {
            if (const char* value = std::getenv(name)) saved_[name] = value;
            unsetenv(name);
        }
    }
    ~Environment() {
        for (const char* name : NAMES) {
            unsetenv(name);
            if (auto it = saved_.find(name); it != saved_.end()) setenv(name, it->second.c_str(), 1);
        }
    }
    void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

private:
    std::map<std::string, std::string> saved_;
};

// One commit, then a modified and an untracked file.
struct RepoWithChanges {
    TempRepo repo;
    RepoWithChanges() {
        repo.write("a.txt", "one\n");
        repo.commit_all("first");
        repo.write("a.txt", "two\n");
        repo.write("new.txt", "new\n");
    }
};

// The demonstration repository, as the window shows it without a repository.
inline std::unique_ptr<GitClientApp> sample_app() {
    auto [snapshot, diffs] = build_sample_snapshot();
    return std::make_unique<GitClientApp>(std::move(snapshot), std::move(diffs));
}

// Changes the view settings as the state document would.
template <class Change>
void change_view(GitClientApp& app, Change change) {
    ViewSettings next = app.view_settings();
    change(next);
    app.take_view_settings(next);
}
template <class Change>
void change_view(GitClientApp* app, Change change) {
    change_view(*app, std::move(change));
}

// The repository at `path`, opened as the window opens it; a failed read fails the test.
inline std::unique_ptr<GitClientApp> open_app(const std::filesystem::path& path) {
    auto loaded = load_snapshot(path);
    if (!loaded) {
        ADD_FAILURE() << "no snapshot of " << path;
        return nullptr;
    }
    auto app = std::make_unique<GitClientApp>(std::move(loaded->first), std::move(loaded->second));
    app->opened_at(path, false);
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
