/*
 * Gives tests an isolated environment and throwaway repositories driven by the real git program. A
 * global gtest environment creates the shared home before the first test and removes it after the
 * last. TempDir owns a directory for one scope, TempRepo runs git and file operations inside one,
 * and the remaining helpers build fixtures on these or handle variables and whole files.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>


namespace gc::test {
namespace {

// mkdtemp overwrites the six X characters in place, so the pattern has to be a mutable string.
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
    // The home directory must exist before make_hermetic receives it. Until gtest calls this,
    // home_ is empty, so test_home() is of no use to static initialisers.
    void SetUp() override {
        home_ = make_temp_dir();
        make_hermetic(home_);
        // Tests that draw use Qt's offscreen platform: none needs a display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    std::filesystem::path home_;
};

// Registration happens during static initialisation, ahead of the test run. gtest takes ownership
// and deletes the object, so this pointer must never be deleted here.
HermeticEnvironment* environment = static_cast<HermeticEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new HermeticEnvironment));

}  // namespace

const std::filesystem::path& test_home() { return environment->home_; }

std::string chomp(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
    std::error_code ignored;
    // Restore permissions first: tests make files unreadable on purpose.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Runs before the increment that descends into the entry, so a directory made unreadable
        // is opened up in time to be walked. An iteration error turns the iterator into the end
        // one and stops the loop.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    // The error_code overload matters in a destructor, where an escaping exception would end the
    // process.
    std::filesystem::remove_all(path_, ignored);
}

// dir_ is declared before path_, so the directory exists by the time its path is copied.
TempRepo::TempRepo(Identity identity) : path_(dir_.path()) {
    git({"init", "-q", "-b", "main"});
    if (identity == Identity::Configured) {
        git({"config", "user.name", "Test User"});
        git({"config", "user.email", "test@example.com"});
    }
}

// dir_ still creates its own empty directory, and only that one is removed at the end; the
// existing directory stays the caller's to clean up.
TempRepo::TempRepo(std::filesystem::path existing) : path_(std::move(existing)) {}

CommandResult TempRepo::try_git(std::initializer_list<std::string_view> args) const {
    std::vector<std::string> argv{"git"};
    for (auto a : args) argv.emplace_back(a);
    return run_command(argv, path_);
}

// The failure is non-fatal: the test carries on with whatever git printed. Use try_git where a
// non-zero exit is expected.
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
    // symlink_status does not follow links, so a dangling symlink counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path_ / relative));
}

void TempRepo::remove(std::string_view relative) const { std::filesystem::remove(path_ / relative); }

// Deletions and new files are staged too, and --allow-empty yields a new commit even when nothing
// changed.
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

// Each name becomes a "-u NAME" pair: eight names after "env" make 17 elements, and the caller
// appends the program. This also drops the offscreen platform set for the test binary.
std::vector<std::string> env_without_display_or_launch_variables() {
    std::vector<std::string> argv = {"env"};
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "GIT_CLIENT_REPO", "GIT_CLIENT_SAMPLE",
                             "GIT_CLIENT_FLAP_OPEN", "GIT_CLIENT_SCREEN", "GIT_CLIENT_SPLIT"}) {
        argv.push_back("-u");
        argv.push_back(name);
    }
    return argv;
}

// Expects main to be checked out with a commit. Both branches give a.txt different content from
// the same base, so the merge stops and is left in progress.
std::string merge_stopped_at_a_conflict(const TempRepo& repo) {
    repo.git({"checkout", "-q", "-b", "side"});
    repo.write("a.txt", "side\n");
    repo.commit_all("side");
    repo.git({"checkout", "-q", "main"});
    repo.write("a.txt", "main\n");
    const std::string head = repo.commit_all("main");
    EXPECT_NE(repo.try_git({"merge", "-q", "side"}).status, 0) << "the fixture needs a conflict";
    return head;
}

void commit_notes_then_change_them(const TempRepo& repo) {
    repo.write("notes.txt", "one\n");
    repo.write("other.txt", "x\n");
    repo.commit_all("Start the notes");
    repo.write("notes.txt", "one\ntwo\n");
    repo.write("other.txt", "x\ny\n");
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before setenv can invalidate getenv's pointer. An empty old value is
    // kept apart from an absent one. Only the name's pointer is stored, so the name must outlive
    // this object.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_, old_->c_str(), 1);
    } else {
        ::unsetenv(name_);
    }
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_all(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are flushed before the
    // function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace gc::test
