#pragma once
// Process entry on the core's side: the message bundles, the choice of repository from the
// environment, and the headless job that needs no window. The window's launch (scenes, shots,
// the toolkit's main loop) is the screens' part and builds on these.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/git_client_app.hpp"

namespace gc {

inline constexpr const char* APP_ID = "dev.gitclient.GitClient";

// (locale tag, bundle text), "en-US" first.
const std::vector<std::pair<std::string, std::string>>& message_bundles();

// Installs the message bundles for the system's locale; the error says why it could not.
std::expected<void, std::string> install_messages();

// The demonstration repository when GIT_CLIENT_SAMPLE asks for it; otherwise the repository at
// or above GIT_CLIENT_REPO (or the current directory), as git finds it there (repository_path is
// repository_location's answer), or the no-repository state. Its notice says why when a
// repository was found but cannot be used or read, and when GIT_CLIENT_REPO names a path that
// holds none. With `history_later`, the history window is left to be read after the window is
// shown (GitClientApp::history_pending).
std::unique_ptr<GitClientApp> open_from_environment(bool history_later = false);

// The no-repository state, with nothing to say about it.
std::unique_ptr<GitClientApp> no_repository_app();

// Whether a start opens what the environment names (a PATH on the command line,
// GIT_CLIENT_REPO, GIT_CLIENT_SAMPLE, or a start inside a repository); otherwise a newcomer gets
// the demonstration repository.
bool start_opens_environment(bool path_given);

// Sets GIT_CLIENT_SAMPLE when GIT_CLIENT_REPO is absent.
void prefer_sample_without_repository();

// Sets one variable of the process environment; a failure ends the process, since every later
// choice would be made on the wrong ground.
void set_env(const char* name, const char* value);

// The headless "--stage-commit MESSAGE" job on the repository the environment names: stages
// every change and commits it. The id of the new commit, or the one-line failure.
std::expected<std::string, std::string> stage_and_commit(const std::filesystem::path& repository,
                                                         const std::string& message);

}  // namespace gc
