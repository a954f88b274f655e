// Finding and opening the repository the way the git CLI does: from the start path upwards,
// honouring gitfiles (separate git directories, linked worktrees, submodules), core.worktree and
// GIT_DIR/GIT_WORK_TREE, with git's safe.directory ownership rule.

#include "repository/discovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <git2/sys/repository.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "repository/filter_drivers.hpp"

namespace gc {
namespace {

using ConfigIteratorPtr = std::unique_ptr<git_config_iterator, Deleter<git_config_iterator_free>>;

std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string real_path_or_same(const std::string& path) {
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical(path, error);
    return without_trailing_slash(error ? path : canonical.string());
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// git trusts what the current user owns; run as root through sudo, it trusts the invoking user.
bool owned_by_current_user(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return true;  // nothing there to distrust
    const uid_t euid = ::geteuid();
    if (info.st_uid == euid) return true;
    if (euid == 0) {
        if (const auto sudo_uid = env_text("SUDO_UID")) {
            char* end = nullptr;
            const unsigned long id = std::strtoul(sudo_uid->c_str(), &end, 10);
            if (end != sudo_uid->c_str() && *end == '\0') return info.st_uid == static_cast<uid_t>(id);
        }
    }
    return false;
}

// The configuration files git reads before it knows the repository ("very early config"): the
// system file, then the user's files, in that order. Repository configuration never counts, so
// a repository cannot vouch for itself.
std::vector<std::string> early_config_files() {
    std::vector<std::string> files;
    if (!env_text("GIT_CONFIG_NOSYSTEM")) files.push_back(env_text("GIT_CONFIG_SYSTEM").value_or("/etc/gitconfig"));
    if (const auto global = env_text("GIT_CONFIG_GLOBAL")) {
        files.push_back(*global);
        return files;
    }
    const auto home = env_text("HOME");
    if (const auto xdg = env_text("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
        files.push_back(*xdg + "/git/config");
    } else if (home) {
        files.push_back(*home + "/.config/git/config");
    }
    if (home) files.push_back(*home + "/.gitconfig");
    return files;
}

std::string interpolate_home(const std::string& value) {
    if (value.starts_with("~/")) return env_text("HOME").value_or("") + value.substr(1);
    return value;
}

// One safe.directory value applied to the verdict so far: empty resets, "*" trusts everything.
void apply_safe_directory(const std::string& value, const std::string& repository, bool& is_safe) {
    if (value.empty()) {
        is_safe = false;
    } else if (value == "*") {
        is_safe = true;
    } else if (interpolate_home(value) == repository) {
        is_safe = true;
    }
}

void read_safe_directories(const std::string& file, const std::string& repository, bool& is_safe) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return;
    git_config* raw = nullptr;
    // An unreadable file trusts nothing, as it adds no exception.
    if (git_config_open_ondisk(&raw, file.c_str()) != 0) return;
    const ConfigPtr config(raw);
    git_config_iterator* raw_iterator = nullptr;
    if (git_config_multivar_iterator_new(&raw_iterator, config.get(), "safe.directory", nullptr) != 0) return;
    const ConfigIteratorPtr iterator(raw_iterator);
    git_config_entry* entry = nullptr;
    while (git_config_next(&entry, iterator.get()) == 0) {
        apply_safe_directory(entry->value != nullptr ? entry->value : "", repository, is_safe);
    }
}

// `git -c safe.directory=…` reaches child programs as GIT_CONFIG_PARAMETERS or the
// GIT_CONFIG_COUNT/KEY_n/VALUE_n triple; the triple is the documented form for callers.
void read_safe_directories_from_environment(const std::string& repository, bool& is_safe) {
    const auto count_text = env_text("GIT_CONFIG_COUNT");
    if (!count_text) return;
    const long count = std::strtol(count_text->c_str(), nullptr, 10);
    for (long i = 0; i < count; ++i) {
        const auto key = env_text(fmt::format("GIT_CONFIG_KEY_{}", i).c_str());
        if (!key || (*key != "safe.directory" && *key != "safe.Directory" && *key != "SAFE.DIRECTORY")) continue;
        apply_safe_directory(env_text(fmt::format("GIT_CONFIG_VALUE_{}", i).c_str()).value_or(""), repository,
                             is_safe);
    }
}

// git refuses a repository whose work tree, gitfile or git directory another user owns, unless
// safe.directory names it. libgit2's own check compares exact paths only and reads the
// repository's own configuration too, so it is switched off and git's rule applied here.
Status check_ownership(git_repository* repository) {
    const char* workdir = git_repository_workdir(repository);
    const std::string git_dir = without_trailing_slash(git_repository_path(repository));
    std::vector<std::string> owned_paths{git_dir};
    std::string identity = real_path_or_same(git_dir);
    if (workdir != nullptr) {
        const std::string tree = without_trailing_slash(workdir);
        owned_paths.push_back(tree);
        const std::string gitfile = tree + "/.git";
        struct stat info {};
        if (::lstat(gitfile.c_str(), &info) == 0 && S_ISREG(info.st_mode)) owned_paths.push_back(gitfile);
        identity = real_path_or_same(tree);
    }
    bool owned = true;
    for (const auto& path : owned_paths) owned = owned && owned_by_current_user(path);
    if (owned) return ok();

    bool is_safe = false;
    for (const auto& file : early_config_files()) read_safe_directories(file, identity, is_safe);
    read_safe_directories_from_environment(identity, is_safe);
    if (is_safe) return ok();
    return fail(fmt::format(
        "detected dubious ownership in repository at '{}' (another user owns it; to trust it run: git config "
        "--global --add safe.directory {})",
        identity, identity));
}

// libgit2 refuses to open a repository whose format extensions it does not know; its message
// names the extension but not what the user can do about it.
Error explain_open_failure(Error error, const std::filesystem::path& path) {
    const std::string cause = error.chain.empty() ? std::string() : error.chain.back();
    if (cause.find("unsupported extension") != std::string::npos) {
        return add_context(std::move(error),
                           fmt::format("cannot open the repository at {}: it uses a repository format extension "
                                       "this program cannot read (git sparse-checkout and worktree-specific "
                                       "configuration write extensions.worktreeConfig)",
                                       path.string()));
    }
    return add_context(std::move(error), fmt::format("cannot open the repository at {}: {}", path.string(), cause));
}

// git honours extensions.worktreeConfig even in a version-0 repository (git sparse-checkout
// writes it there); libgit2 1.5 then opens the repository but never reads config.worktree, so
// it would work with the wrong settings (the sparse patterns among them).
Status check_format_extensions(git_repository* repository, const std::filesystem::path& path) {
    if (repository_flag(repository, "extensions.worktreeconfig")) {
        return fail(fmt::format("cannot open the repository at {}: it uses extensions.worktreeConfig "
                                "(written by git sparse-checkout and git config --worktree), which this program "
                                "cannot read",
                                path.string()));
    }
    return ok();
}

// A sparse index or a split index is an index libgit2 1.5 cannot read; reading it now turns a
// failure in the middle of an operation into a refusal before it.
Status check_index_readable(git_repository* repository) {
    if (git_repository_is_bare(repository)) return ok();
    git_index* raw = nullptr;
    const int code = git_repository_index(&raw, repository);
    const IndexPtr index(raw);
    if (code >= 0) return ok();
    Error error = git_error(code);
    const std::string cause = error.chain.empty() ? std::string() : error.chain.back();
    if (cause.find("sdir") != std::string::npos) {
        return std::unexpected(add_context(std::move(error),
                                           "the index is a sparse index, which this program cannot read (git "
                                           "sparse-checkout disable, or git config index.sparse false and git "
                                           "update-index, makes it a full one)"));
    }
    if (cause.find("link") != std::string::npos) {
        return std::unexpected(add_context(std::move(error),
                                           "the index is a split index, which this program cannot read (git "
                                           "update-index --no-split-index makes it whole)"));
    }
    // Any other damage is left to the reads and operations, which report it where it matters
    // (the history and branches stay readable without an index).
    return ok();
}

// libgit2's FROM_ENV refuses GIT_WORK_TREE ("unimplemented"); git takes it as the work tree of
// the repository GIT_DIR names, or of the one found from the start path.
int open_with_work_tree(git_repository** out, const std::filesystem::path& path, const std::string& work_tree) {
    const auto git_dir = env_text("GIT_DIR");
    const int code = git_dir ? git_repository_open_ext(out, git_dir->c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr)
                             : git_repository_open_ext(out, path.c_str(), 0, nullptr);
    if (code < 0) return code;
    if (const int set = git_repository_set_workdir(*out, work_tree.c_str(), 0); set < 0) return set;
    if (const auto index_file = env_text("GIT_INDEX_FILE")) {
        git_index* raw = nullptr;
        if (const int opened = git_index_open(&raw, index_file->c_str()); opened < 0) return opened;
        const IndexPtr index(raw);
        return git_repository_set_index(*out, index.get());
    }
    return 0;
}

// A path that is no directory at all is said apart, as git does ("cannot change to"): a mistyped
// path is not a directory outside every repository.
std::string nothing_found_text(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) {
        return fmt::format("no git repository at {}: no such file or directory", path.string());
    }
    if (!std::filesystem::is_directory(status)) {
        return fmt::format("no git repository at {}: not a directory", path.string());
    }
    return fmt::format("no git repository at or above {}", path.string());
}

Result<RepositoryPtr> discover_and_open(const std::filesystem::path& path) {
    ensure_libgit2();
    TRY(register_filter_drivers());
    git_repository* raw = nullptr;
    // Opening from the start path (not from a discovered git directory) keeps a gitfile's work
    // tree; FROM_ENV honours GIT_DIR, GIT_INDEX_FILE and the ceilings as git does.
    const auto work_tree = env_text("GIT_WORK_TREE");
    const int code = work_tree ? open_with_work_tree(&raw, path, *work_tree)
                               : git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_FROM_ENV, nullptr);
    RepositoryPtr repository(raw);
    if (code == GIT_ENOTFOUND) {
        return std::unexpected(add_context(git_error(code), nothing_found_text(path)));
    }
    if (code < 0) return std::unexpected(explain_open_failure(git_error(code), path));
    TRY(check_ownership(repository.get()));
    TRY(check_format_extensions(repository.get(), path));
    TRY(check_index_readable(repository.get()));
    return repository;
}

}  // namespace

Result<RepositoryPtr> open_repository(const std::filesystem::path& path) { return discover_and_open(path); }

Result<RepositoryPtr> open_work_tree(const std::filesystem::path& path) {
    RepositoryPtr repository = TRY(open_repository(path));
    if (git_repository_is_bare(repository.get())) {
        return fail(fmt::format("this operation must be run in a work tree ({} is a bare repository)",
                                without_trailing_slash(git_repository_path(repository.get()))));
    }
    return repository;
}

std::optional<std::filesystem::path> discover_workdir(const std::filesystem::path& path) {
    auto repository = discover_and_open(path);
    if (!repository) return std::nullopt;
    const char* workdir = git_repository_workdir(repository->get());
    if (workdir == nullptr) return std::nullopt;
    return std::filesystem::path(workdir);
}

Result<std::filesystem::path> repository_location(const std::filesystem::path& path) {
    const RepositoryPtr repository = TRY(discover_and_open(path));
    const std::string git_dir = git_repository_path(repository.get());
    const char* workdir = git_repository_workdir(repository.get());
    if (workdir == nullptr) return std::filesystem::path(git_dir);
    // Nothing found from the work tree, or another repository there, is no failure: only the
    // git directory leads to this one.
    auto again = discover_and_open(workdir);
    if (again && real_path_or_same(git_repository_path(again->get())) == real_path_or_same(git_dir)) {
        return std::filesystem::path(workdir);
    }
    return std::filesystem::path(git_dir);
}

std::string oid_text(const git_oid& id) {
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &id);
    return hex;
}

std::string short_id(const git_oid& id) { return oid_text(id).substr(0, 7); }

}  // namespace gc
