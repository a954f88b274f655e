#pragma once
// Git's hooks, run the way git runs them: found in core.hooksPath or the common git directory's
// `hooks/`, started at the top of the work tree with git's environment (GIT_DIR, GIT_INDEX_FILE,
// GIT_PREFIX and, for the commit hooks, GIT_EDITOR=:), standard error and output combined as git
// shows them. libgit2 runs none, so every operation that git guards with a hook calls these.
//
// A hook runs on the caller's thread and may take long; operations call them holding no index
// lock, as git does, since a hook may run git itself.

#include <git2.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace gc {

// What the caller of an operation lends to its hooks. Owned by the caller and used only during
// the operation's call, on its thread.
struct HookControl {
    // Read while a hook runs; once true the hook's processes are killed and the operation
    // fails, leaving the repository as git leaves it after a failing hook.
    const std::atomic<bool>* cancel = nullptr;
    // Told each hook's name just before it starts, and when it has ended (for a status line).
    std::function<void(std::string_view)> starting;
    std::function<void()> finished;
    // Filled by the operation: git's hints about hooks it skipped, and the whole output of the
    // hook that failed (its first megabyte and its end).
    std::vector<std::string> hints;
    std::string failed_output;
};

struct HookCall {
    std::string name;  // "pre-commit", "pre-push", …
    std::vector<std::string> arguments;
    std::string standard_input;
    // GIT_INDEX_FILE, as git sets it for the commit hooks; empty: not set.
    std::string index_file;
    // Set on top of git's environment (GIT_EDITOR=: for the commit hooks).
    std::vector<std::pair<std::string, std::string>> environment;
};

// Runs the hook when the repository has one that is executable; a hook file that is not
// executable is skipped with git's hint (added to `control`'s hints and the operation goes on).
// True when the hook ran and succeeded, false when there was none to run. A hook that exits
// non-zero fails with "{name} hook failed: {its last non-empty output line}".
Result<bool> run_hook(git_repository* repository, const HookCall& call, HookControl* control);

// For the hooks whose exit status git ignores (post-commit, post-checkout, …): runs it, and its
// failure changes nothing. `control` still receives its hints.
void run_hook_ignoring_status(git_repository* repository, const HookCall& call, HookControl* control);

// The hook file `name` would run from, whether or not it exists: core.hooksPath (relative to
// the work tree, `~` expanded) or the common git directory's `hooks/`.
Result<std::string> hook_path(git_repository* repository, std::string_view name);

// The message file the commit hooks are given, as git names it: `.git/COMMIT_EDITMSG` relative
// to the work tree when the git directory is the work tree's `.git`, else its absolute path.
std::string commit_message_file_argument(git_repository* repository);

}  // namespace gc
