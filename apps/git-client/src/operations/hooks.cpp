#include "operations/hooks.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/git_handles.hpp"
#include "net/bounded_command.hpp"
#include "operations/repository_steps.hpp"

namespace gc {
namespace {

namespace bounded = net::bounded_command;

// A hook may run a test suite; ten minutes is longer than anyone waits for a commit, and the
// window offers to cancel sooner.
constexpr std::chrono::minutes HOOK_TIME_LIMIT{10};
// What is kept of a hook's output: its start, and its end, where the verdict usually is.
constexpr std::size_t HOOK_OUTPUT_LIMIT = 1 << 20;
constexpr std::size_t HOOK_OUTPUT_TAIL = 16 << 10;

// What git takes out of a child's environment as belonging to the calling repository
// (local_repo_env), less the configuration given on the command line, which hooks see.
constexpr std::string_view REPOSITORY_ENVIRONMENT[] = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_OBJECT_DIRECTORY", "GIT_DIR",       "GIT_WORK_TREE",
    "GIT_IMPLICIT_WORK_TREE",           "GIT_GRAFT_FILE",       "GIT_INDEX_FILE", "GIT_NO_REPLACE_OBJECTS",
    "GIT_REPLACE_REF_BASE",             "GIT_PREFIX",           "GIT_SHALLOW_FILE", "GIT_COMMON_DIR",
};

std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Where git runs hooks: the top of the work tree, or the git directory of a bare repository.
std::string hook_directory_of_run(git_repository* repository) {
    const char* workdir = git_repository_workdir(repository);
    return without_trailing_slash(workdir != nullptr ? workdir : git_repository_path(repository));
}

// `path` relative to the work tree when it lies inside it, as git's own paths are shown.
std::string shown_path(git_repository* repository, const std::string& path) {
    const std::string top = hook_directory_of_run(repository) + "/";
    return path.starts_with(top) ? path.substr(top.size()) : path;
}

std::string last_nonempty_line(std::string_view text) {
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos) return {};
    text = text.substr(0, end + 1);
    const std::size_t start = text.find_last_of('\n');
    return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

// git's expansion of a path setting: "~/" is $HOME, "~user/" that user's home directory.
Result<std::filesystem::path> expand_home(std::string_view value) {
    if (!value.starts_with('~')) return std::filesystem::path(value);
    const std::size_t slash = value.find('/');
    const std::string_view user = value.substr(1, slash == std::string_view::npos ? value.npos : slash - 1);
    const std::string_view rest = slash == std::string_view::npos ? std::string_view() : value.substr(slash + 1);
    std::string home;
    if (user.empty()) {
        const char* variable = std::getenv("HOME");
        if (variable == nullptr) return fail("cannot expand core.hooksPath: HOME is not set");
        home = variable;
    } else {
        const passwd* entry = getpwnam(std::string(user).c_str());
        if (entry == nullptr) return fail(fmt::format("cannot expand core.hooksPath: no user {}", user));
        home = entry->pw_dir;
    }
    return std::filesystem::path(home) / rest;
}

// The kernel runs a file that starts with "#!" or is a program; any other is a shell script
// without its first line, which git hands to /bin/sh when the kernel refuses it.
bool needs_shell(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char start[4] = {};
    file.read(start, sizeof start);
    const std::string_view bytes(start, static_cast<std::size_t>(file.gcount()));
    return !bytes.starts_with("#!") && !bytes.starts_with("\x7f" "ELF");
}

}  // namespace

Result<std::string> hook_path(git_repository* repository, std::string_view name) {
    git_config* raw = nullptr;
    TRY(with_context(git_check(git_repository_config_snapshot(&raw, repository)), "cannot read the configuration"));
    const ConfigPtr config(raw);
    git_buf configured = GIT_BUF_INIT;
    const int found = git_config_get_string_buf(&configured, config.get(), "core.hooksPath");
    if (found == 0) {
        std::filesystem::path directory = TRY(expand_home(configured.ptr));
        git_buf_dispose(&configured);
        // git resolves a relative hooks path from where it runs hooks.
        if (directory.is_relative()) directory = std::filesystem::path(hook_directory_of_run(repository)) / directory;
        return (directory / name).string();
    }
    git_buf_dispose(&configured);
    if (found != GIT_ENOTFOUND) return std::unexpected(add_context(git_error(found), "cannot read core.hooksPath"));
    return without_trailing_slash(git_repository_commondir(repository)) + "/hooks/" + std::string(name);
}

std::string commit_message_file_argument(git_repository* repository) {
    const std::string git_dir = without_trailing_slash(git_repository_path(repository));
    const char* workdir = git_repository_workdir(repository);
    if (workdir != nullptr && git_dir == without_trailing_slash(workdir) + "/.git") return ".git/COMMIT_EDITMSG";
    return git_dir + "/COMMIT_EDITMSG";
}

Result<bool> run_hook(git_repository* repository, const HookCall& call, HookControl* control) {
    const std::string path = TRY(hook_path(repository, call.name));
    if (access(path.c_str(), X_OK) != 0) {
        if (errno == EACCES && config_flag_or_true(repository, "advice.ignoredHook") && control != nullptr) {
            control->hints.push_back(
                fmt::format("hint: The '{}' hook was ignored because it's not set as executable.\n"
                            "hint: You can disable this warning with `git config advice.ignoredHook false`.",
                            shown_path(repository, path)));
        }
        return false;
    }
    if (control != nullptr && control->starting) control->starting(call.name);

    bounded::Options options;
    options.working_directory = hook_directory_of_run(repository);
    for (const std::string_view name : REPOSITORY_ENVIRONMENT) options.unset_environment.emplace_back(name);
    options.set_environment = {
        {"GIT_DIR", without_trailing_slash(git_repository_path(repository))},
        {"GIT_PREFIX", ""},
    };
    if (!call.index_file.empty()) options.set_environment.emplace_back("GIT_INDEX_FILE", call.index_file);
    for (const auto& entry : call.environment) options.set_environment.push_back(entry);
    options.cancel = control != nullptr ? control->cancel : nullptr;
    options.error_into_output = true;
    options.tail = HOOK_OUTPUT_TAIL;

    std::string program = path;
    std::vector<std::string> arguments = call.arguments;
    if (needs_shell(path)) {
        program = "/bin/sh";
        arguments.insert(arguments.begin(), path);
    }
    const auto ran = bounded::run(program, arguments, call.standard_input, HOOK_OUTPUT_LIMIT, HOOK_TIME_LIMIT, options);
    if (control != nullptr && control->finished) control->finished();
    if (!ran) {
        switch (ran.error().kind) {
            case bounded::Failure::Kind::Cancelled: return fail(fmt::format("{} hook was cancelled", call.name));
            case bounded::Failure::Kind::TimedOut:
                return fail(fmt::format("{} hook did not finish within {} minutes", call.name, HOOK_TIME_LIMIT.count()));
            case bounded::Failure::Kind::NotFound:
            case bounded::Failure::Kind::CannotStart:
                return fail(fmt::format("{} hook failed: {}", call.name, ran.error().message));
        }
    }
    if (ran->exit_status == 0) return true;
    std::string output = ran->standard_output;
    std::string last = last_nonempty_line(ran->output_truncated ? ran->output_tail : output);
    if (ran->output_truncated) output += "\n…\n" + ran->output_tail;
    if (control != nullptr) control->failed_output = std::move(output);
    if (last.empty()) last = fmt::format("exit status {}", ran->exit_status);
    return fail(fmt::format("{} hook failed: {}", call.name, last));
}

void run_hook_ignoring_status(git_repository* repository, const HookCall& call, HookControl* control) {
    // git reports nothing about these hooks but their own output, which it does not keep.
    const std::string kept_output = control != nullptr ? control->failed_output : std::string();
    (void)run_hook(repository, call, control);
    if (control != nullptr) control->failed_output = kept_output;
}

}  // namespace gc
