#include "test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <git2.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/git_handles.hpp"

namespace gc::test {
namespace {

std::filesystem::path make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gc-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    // Canonical so that comparisons with libgit2's reported paths (which resolve links) hold.
    return std::filesystem::canonical(made);
}

// Makes the whole binary hermetic before any test and before libgit2 reads its search paths.
class HermeticEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = make_temp_dir();
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
        setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        setenv("GIT_CONFIG_GLOBAL", (home_ / ".gitconfig").c_str(), 1);
        setenv("GIT_TERMINAL_PROMPT", "0", 1);
        setenv("LC_ALL", "C", 1);
        setenv("TZ", "UTC", 1);
        unsetenv("GIT_DIR");
        unsetenv("GIT_WORK_TREE");
        unsetenv("GIT_INDEX_FILE");
        gc::ensure_libgit2();
        const std::string empty = (home_ / "no-config").string();
        std::filesystem::create_directories(empty);
        for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL,
                          GIT_CONFIG_LEVEL_PROGRAMDATA}) {
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, empty.c_str());
        }
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    std::filesystem::path home_;
};

HermeticEnvironment* environment = static_cast<HermeticEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new HermeticEnvironment));

}  // namespace

const std::filesystem::path& test_home() { return environment->home_; }

CommandResult run_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                          std::string_view input) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Inputs are small; write before reading.
    size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(in_pipe[1]);
    CommandResult result;
    // Drain both pipes with poll so a chatty stderr cannot block stdout.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buffer[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_fds;
            } else {
                (k == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
    std::error_code ignored;
    // Restore permissions first: tests make files unreadable on purpose.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

TempRepo::TempRepo(Identity identity) : path_(dir_.path()) {
    git({"init", "-q", "-b", "main"});
    if (identity == Identity::Configured) {
        git({"config", "user.name", "Test User"});
        git({"config", "user.email", "test@example.com"});
    }
}

TempRepo::TempRepo(std::filesystem::path existing) : path_(std::move(existing)) {}

CommandResult TempRepo::try_git(std::initializer_list<std::string_view> args) const {
    std::vector<std::string> argv{"git"};
    for (auto a : args) argv.emplace_back(a);
    return run_command(argv, path_);
}

std::string TempRepo::git(std::initializer_list<std::string_view> args) const {
    CommandResult result = try_git(args);
    if (result.status != 0) {
        std::string joined;
        for (auto a : args) (joined += ' ') += a;
        ADD_FAILURE() << "git" << joined << " failed (" << result.status << "): " << result.err;
    }
    return result.out;
}

void TempRepo::write(std::string_view relative, std::string_view content) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string TempRepo::read(std::string_view relative) const {
    std::ifstream in(path_ / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TempRepo::exists(std::string_view relative) const {
    return std::filesystem::exists(std::filesystem::symlink_status(path_ / relative));
}

void TempRepo::remove(std::string_view relative) const { std::filesystem::remove(path_ / relative); }

std::string TempRepo::commit_all(std::string_view message) const {
    git({"add", "-A"});
    git({"commit", "-q", "--allow-empty", "-m", message});
    return head_id();
}

std::string TempRepo::head_id() const {
    std::string id = git({"rev-parse", "HEAD"});
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
}

std::string TempRepo::status() const { return git({"status", "--porcelain=v1", "--untracked-files=all"}); }

void TempRepo::expect_fsck_clean() const {
    CommandResult result = try_git({"fsck", "--strict", "--no-progress"});
    EXPECT_EQ(result.status, 0) << "git fsck: " << result.out << result.err;
}

}  // namespace gc::test
