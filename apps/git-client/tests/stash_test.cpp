#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "operations/stash.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using namespace std::string_view_literals;
using test::TempRepo;

std::string chomp(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string stash_count(const TempRepo& repo) {
    const std::string list = repo.git({"stash", "list"});
    return std::to_string(std::count(list.begin(), list.end(), '\n'));
}

// The stash commit's message exactly as stored.
std::string stash_message(const TempRepo& repo, std::string_view entry) {
    const std::string object = repo.git({"cat-file", "commit", entry});
    return chomp(object.substr(object.find("\n\n") + 2));
}

// One commit with tracked.txt "base", then a staged and an unstaged change and an untracked file.
struct DirtyRepo {
    TempRepo repo;
    std::string head;

    explicit DirtyRepo(TempRepo::Identity identity = TempRepo::Identity::Configured) : repo(identity) {
        repo.write("tracked.txt", "base\n");
        repo.write("staged.txt", "base\n");
        repo.git({"add", "."});
        repo.git({"-c", "user.name=Setup", "-c", "user.email=setup@example.com", "commit", "-q", "-m", "base"});
        head = repo.head_id();
        repo.write("staged.txt", "staged change\n");
        repo.git({"add", "staged.txt"});
        repo.write("tracked.txt", "work tree change\n");
        repo.write("untracked.txt", "untracked\n");
    }
};

TEST(SaveStash, SetsTrackedChangesAsideAndKeepsUntrackedFiles) {
    DirtyRepo fixture;
    const TempRepo& repo = fixture.repo;

    const Status result = save_stash(repo.path(), "my work");

    ASSERT_TRUE(result) << full_text(result.error());
    EXPECT_EQ(stash_count(repo), "1");
    EXPECT_EQ(repo.status(), "?? untracked.txt\n");
    EXPECT_EQ(repo.read("tracked.txt"), "base\n");
    EXPECT_EQ(repo.read("staged.txt"), "base\n");
    EXPECT_EQ(repo.read("untracked.txt"), "untracked\n");
    EXPECT_EQ(repo.head_id(), fixture.head);
    EXPECT_EQ(repo.git({"show", "stash@{0}:tracked.txt"}), "work tree change\n");
    EXPECT_EQ(repo.git({"show", "stash@{0}^2:staged.txt"}), "staged change\n") << "the saved index";
    EXPECT_EQ(repo.git({"log", "-1", "--format=%cn <%ce>", "stash@{0}"}), "Test User <test@example.com>\n");
    repo.expect_fsck_clean();
}

TEST(SaveStash, MessageIsKeptOrDefaultsToWip) {
    struct Case {
        std::string_view input;
        std::string_view stored_suffix;
    };
    const Case cases[] = {
        {"", ": WIP"},
        {" \t\n ", ": WIP"},
        {"  keep my blanks  ", ":   keep my blanks  "},
        {"plain", ": plain"},
    };
    for (const Case& c : cases) {
        DirtyRepo fixture;
        const TempRepo& repo = fixture.repo;

        const Status result = save_stash(repo.path(), c.input);

        ASSERT_TRUE(result) << '"' << c.input << "\": " << full_text(result.error());
        const std::string message = stash_message(repo, "stash@{0}");
        EXPECT_TRUE(message.ends_with(c.stored_suffix)) << '"' << c.input << "\" stored as \"" << message << '"';
    }
}

TEST(SaveStash, FailuresLeaveTheWorkTreeAlone) {
    struct Case {
        std::string_view input;
        bool configured;
        bool only_untracked;
        std::string_view message;
        std::string_view expected;
    };
    const Case cases[] = {
        {"no identity", false, false, "m", "no identity — set user.name and user.email"},
        {"only untracked files", true, true, "m", "cannot stash the changes: cannot stash changes - there is nothing to stash"},
        // Cut at the NUL, the entry would silently lose the tail of its message.
        {"NUL in message", true, false, "kept\0lost"sv, "cannot stash the changes: the message contains a NUL byte"},
    };
    for (const Case& c : cases) {
        DirtyRepo fixture(c.configured ? TempRepo::Identity::Configured : TempRepo::Identity::None);
        const TempRepo& repo = fixture.repo;
        if (c.only_untracked) repo.git({"reset", "-q", "--hard"});
        const std::string status = repo.status();
        const std::string tracked = repo.read("tracked.txt");

        const Status result = save_stash(repo.path(), c.message);

        ASSERT_FALSE(result) << c.input;
        EXPECT_EQ(error_text(result.error()), c.expected) << c.input;
        EXPECT_EQ(stash_count(repo), "0") << c.input;
        EXPECT_EQ(repo.status(), status) << c.input;
        EXPECT_EQ(repo.read("tracked.txt"), tracked) << c.input;
        EXPECT_EQ(repo.read("untracked.txt"), "untracked\n") << c.input;
        repo.expect_fsck_clean();
    }
}

TEST(ApplyStash, AppliesIntoTheWorkTreeAndKeepsTheEntry) {
    DirtyRepo fixture;
    const TempRepo& repo = fixture.repo;
    ASSERT_TRUE(save_stash(repo.path(), "first"));

    const Status first = apply_stash(repo.path(), 0);

    ASSERT_TRUE(first) << full_text(first.error());
    EXPECT_EQ(repo.read("tracked.txt"), "work tree change\n");
    EXPECT_EQ(repo.read("staged.txt"), "staged change\n");
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "") << "the saved index is not reinstated";
    EXPECT_EQ(stash_count(repo), "1");

    const Status second = apply_stash(repo.path(), 0);

    ASSERT_FALSE(second);
    EXPECT_EQ(error_text(second.error()),
              "cannot apply stash@{0}: your local changes to these files would be overwritten (commit or stash them "
              "first): staged.txt, tracked.txt");
    EXPECT_EQ(repo.read("tracked.txt"), "work tree change\n");
    EXPECT_EQ(stash_count(repo), "1");
    repo.expect_fsck_clean();
}

TEST(ApplyStash, IndexCountsFromTheNewestEntry) {
    TempRepo repo;
    repo.write("f.txt", "base\n");
    repo.commit_all("base");
    repo.write("f.txt", "older\n");
    ASSERT_TRUE(save_stash(repo.path(), "older"));
    repo.write("f.txt", "newer\n");
    ASSERT_TRUE(save_stash(repo.path(), "newer"));

    const Status result = apply_stash(repo.path(), 1);

    ASSERT_TRUE(result) << full_text(result.error());
    EXPECT_EQ(repo.read("f.txt"), "older\n");
    EXPECT_EQ(stash_count(repo), "2");
}

TEST(ApplyStash, IndexBeyondTheListNamesTheEntry) {
    DirtyRepo fixture;
    const TempRepo& repo = fixture.repo;
    ASSERT_TRUE(save_stash(repo.path(), "only"));
    const std::string status = repo.status();

    const Status result = apply_stash(repo.path(), 3);

    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()), "cannot apply stash@{3}: no stashed state at position 3");
    EXPECT_EQ(repo.status(), status);
    EXPECT_EQ(stash_count(repo), "1");
}

}  // namespace
}  // namespace gc
