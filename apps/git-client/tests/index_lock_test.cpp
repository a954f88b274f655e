// The index held across a whole read-modify-write: writers at the same moment, and racily
// clean entries seen the way git sees them.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "operations/index_operations.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using test::TempRepo;

// Twenty stages at once, one file each: every success the program reports must still be in
// the index afterwards, and every refusal must say the index was locked.
TEST(IndexLock, WritersAtTheSameMomentNeverUndoEachOther) {
    TempRepo repo;
    repo.write("base.txt", "base\n");
    repo.commit_all("base");
    constexpr int WRITERS = 20;
    for (int i = 0; i < WRITERS; ++i) repo.write("f" + std::to_string(i) + ".txt", "content\n");

    std::latch start(WRITERS);
    std::vector<Status> results(WRITERS);
    std::vector<std::thread> threads;
    for (int i = 0; i < WRITERS; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = stage_file(repo.path(), "f" + std::to_string(i) + ".txt");
        });
    }
    for (auto& thread : threads) thread.join();

    int successes = 0;
    for (int i = 0; i < WRITERS; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        if (results[i]) {
            ++successes;
        } else {
            EXPECT_TRUE(error_text(results[i].error()).starts_with("another git process is using the index"))
                << name << ": " << full_text(results[i].error());
        }
    }
    EXPECT_GE(successes, 1);
    const std::string staged = repo.git({"diff", "--cached", "--name-only"});
    for (int i = 0; i < WRITERS; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        const bool is_staged = staged.find(name + "\n") != std::string::npos;
        EXPECT_EQ(is_staged, static_cast<bool>(results[i])) << name;
    }
    EXPECT_FALSE(repo.exists(".git/index.lock"));
    repo.expect_fsck_clean();
}

void set_mtime(const std::filesystem::path& path, time_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A file changed in the same second as git wrote the index, with its size and whole-second
// time unchanged, passes for clean to git unless the index entry was smudged before a newer
// index was written.
TEST(IndexLock, RacilyCleanEntryStaysModifiedForGitAfterTheProgramWritesTheIndex) {
    TempRepo repo;
    repo.git({"config", "core.trustctime", "false"});
    repo.write("racy.txt", "aaa\n");
    repo.write("other.txt", "x\n");
    repo.commit_all("base");
    constexpr time_t SECOND = 1700000000;
    set_mtime(repo.path() / "racy.txt", SECOND, 100);
    repo.git({"update-index", "--really-refresh"});
    set_mtime(repo.path() / ".git" / "index", SECOND, 200);
    // Same size, same inode, same whole second: only the content tells.
    repo.write("racy.txt", "bbb\n");
    set_mtime(repo.path() / "racy.txt", SECOND, 500);
    // git's own status would write (and so smudge) the index itself; these reads must not.
    const auto quiet_status = [&] { return repo.git({"--no-optional-locks", "status", "--porcelain"}); };
    ASSERT_EQ(quiet_status(), " M racy.txt\n") << "git sees the change while the entry is racy";

    repo.write("other.txt", "y\n");
    ASSERT_TRUE(stage_file(repo.path(), "other.txt"));

    EXPECT_EQ(quiet_status(), "M  other.txt\n M racy.txt\n");
}

}  // namespace
}  // namespace gc
