#pragma once
// Real repositories for tests: made with the git CLI in temporary directories, under a HOME of
// the test's own and with system and global configuration switched off for git and libgit2.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hermetic.hpp"

namespace gc::test {

// Runs argv in `cwd` with the hermetic environment; never goes through a shell.
inline CommandResult run_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                 std::string_view input = {}) {
    return run_process(argv, cwd, input);
}

// A fresh directory removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A work tree made by `git init -b main` with an identity in its own configuration.
class TempRepo {
public:
    enum class Identity { Configured, None };
    explicit TempRepo(Identity identity = Identity::Configured);
    // Wraps an existing directory (for example a clone made by the test).
    explicit TempRepo(std::filesystem::path existing);

    const std::filesystem::path& path() const { return path_; }

    // Runs git in the work tree; a non-zero exit fails the current test and returns the output.
    std::string git(std::initializer_list<std::string_view> args) const;
    CommandResult try_git(std::initializer_list<std::string_view> args) const;

    void write(std::string_view relative, std::string_view content) const;
    std::string read(std::string_view relative) const;
    bool exists(std::string_view relative) const;
    void remove(std::string_view relative) const;

    // git add -A and git commit; returns the new commit's id.
    std::string commit_all(std::string_view message) const;
    std::string head_id() const;
    // `git status --porcelain` output, for before/after comparisons.
    std::string status() const;
    // Fails the current test unless `git fsck --strict` is clean.
    void expect_fsck_clean() const;

private:
    TempDir dir_;
    std::filesystem::path path_;
};

// The start of an argv that runs a program through env(1) with no display and none of the
// program's launch variables, so a test sees only what it sets.
std::vector<std::string> env_without_display_or_launch_variables();

// Commits notes.txt ("one") and other.txt ("x"), then adds a line to each: two unstaged files
// for the end-to-end tests of the window.
void commit_notes_then_change_them(const TempRepo& repo);

// From main's current commit, a branch "side" and main each change a.txt; main merges side and
// stops at the conflict. Answers main's new commit.
std::string merge_stopped_at_a_conflict(const TempRepo& repo);

// Sets an environment variable for one test and puts the old value back (absent: unset).
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A desktop trash of the test's own, under a fresh XDG_DATA_HOME, for as long as it lives.
struct TrashHome {
    TempDir data;
    ScopedEnv env{"XDG_DATA_HOME", data.path().string()};
    std::filesystem::path trash() const { return data.path() / "Trash"; }
};

// A whole file's bytes ("" when it cannot be read), and a file written with its directories.
std::string read_all(const std::filesystem::path& path);
void write_all(const std::filesystem::path& path, std::string_view bytes);

// `text` without its trailing line feeds, as git's one-line answers are compared.
std::string chomp(std::string text);

// The temporary root that HOME points at for the whole test binary.
const std::filesystem::path& test_home();

}  // namespace gc::test
