#pragma once
// Application objects and windows for the tests of the core and of the screens.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/git_client_app.hpp"
#include "screens/git_client_window.hpp"
#include "sample/sample.hpp"
#include "test_support.hpp"

namespace gc::test {

// A frame waker for a test: counts the wake-ups that background threads (the reader, the
// watcher) send, so that the test can act after each one until what it waits for holds. Declare
// it before the application or window it wakes, so that it outlives the threads that call it.
class Wakes {
public:
    std::function<void()> function() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Waits until `done` holds, checking it after every wake-up.
    template <typename Done>
    void wait_until(Done done) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, done);
    }
    // Runs `step` (a tick, a frame) and then checks `done`, once at first and again after every
    // wake-up; false when no wake-up came for a long while.
    template <typename Step, typename Done>
    bool step_until(Step step, Done done) {
        for (;;) {
            const int seen = count();
            step();
            if (done()) return true;
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ > seen; })) return false;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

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
