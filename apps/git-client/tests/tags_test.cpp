/*
 * Runs create_tag and delete_tag on real temporary repositories and lets the git command line
 * judge the outcome. Cases that need existing tags start from the Tagged fixture, make one call,
 * then compare tag lists or whole ref listings. Refusals are pinned by their exact error text and
 * by refs that read the same before and after.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "operations/tags.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using namespace std::string_view_literals;
using test::TempRepo;

using test::chomp;

// One line per ref with the id it points at, so comparing two listings shows a ref added, deleted
// or moved. An annotated tag is listed with the tag object's id, not the commit's.
std::string refs(const TempRepo& repo) { return repo.git({"for-each-ref", "--format=%(refname) %(objectname)"}); }

// Both tags sit on the first commit while main moves on to the second, so a new tag that lands on
// HEAD can be told from one that lands elsewhere.
struct Tagged {
    TempRepo repo;
    std::string first;
    std::string second;
    Tagged() {
        repo.write("f.txt", "one\n");
        first = repo.commit_all("first");
        repo.git({"tag", "v1", first});
        repo.git({"tag", "-a", "-m", "annotated", "v1a", first});
        repo.write("f.txt", "two\n");
        second = repo.commit_all("second");
    }
};

TEST(CreateTag, LightweightTagAtHeadAsGitTagMakesIt) {
    Tagged fixture;
    const TempRepo& repo = fixture.repo;

    const Status result = create_tag(repo.path(), "release/2.0");

    ASSERT_TRUE(result) << full_text(result.error());
    EXPECT_EQ(repo.git({"tag", "-l"}), "release/2.0\nv1\nv1a\n");
    // An annotated tag would answer "tag" here, because its ref points at a tag object.
    EXPECT_EQ(repo.git({"cat-file", "-t", "refs/tags/release/2.0"}), "commit\n") << "lightweight";
    EXPECT_EQ(chomp(repo.git({"rev-parse", "release/2.0^{}"})), fixture.second);
    repo.expect_fsck_clean();
}

TEST(CreateTag, RefusalsChangeNothingWhereGitRefusesToo) {
    struct Case {
        std::string_view name;
        std::string_view expected;
        bool signing = false;
    };
    // The sv suffix keeps the embedded NUL: without it the name would end at "v1" and the case
    // would test an existing tag instead.
    const Case cases[] = {
        {"v1", "tag 'v1' already exists"},
        {"v1a", "tag 'v1a' already exists"},
        {"bad name", "'bad name' is not a valid tag name"},
        {"a..b", "'a..b' is not a valid tag name"},
        {"-x", "'-x' is not a valid tag name"},
        {"x\ty", "'x\ty' is not a valid tag name"},
        {"v1\0x"sv, "'v1\0x' is not a valid tag name"sv},
        {"end.lock", "'end.lock' is not a valid tag name"},
        {"signed", "cannot sign the tag: /nonexistent/gpg not found", true},
    };
    for (const Case& c : cases) {
        // A fresh repository per case keeps one case's configuration or stray tag out of the next.
        Tagged fixture;
        const TempRepo& repo = fixture.repo;
        if (c.signing) {
            repo.git({"config", "tag.gpgSign", "true"});
            repo.git({"config", "gpg.program", "/nonexistent/gpg"});
        }
        const std::string before = refs(repo);

        const Status result = create_tag(repo.path(), c.name);

        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(error_text(result.error()), c.expected) << c.name;
        // A command-line argument ends at its first NUL, so git would be given plain "v1". Git's
        // own attempt comes before the ref comparison, which therefore covers both.
        if (!c.signing && c.name.find('\0') == std::string_view::npos) {
            EXPECT_NE(repo.try_git({"tag", std::string(c.name)}).status, 0) << "git refuses " << c.name << " too";
        }
        EXPECT_EQ(refs(repo), before) << c.name;
        repo.expect_fsck_clean();
    }
}

TEST(CreateTag, UnbornHeadHasNothingToTag) {
    TempRepo repo;
    const Status result = create_tag(repo.path(), "v0");
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()), "cannot create tag v0: HEAD has no commit yet");
    EXPECT_EQ(repo.git({"tag", "-l"}), "");
}

TEST(DeleteTag, DeletesLightweightAndAnnotatedTagsAsGitTagDDoes) {
    for (const std::string_view name : {"v1"sv, "v1a"sv}) {
        Tagged fixture;
        const TempRepo& repo = fixture.repo;

        const Status result = delete_tag(repo.path(), name);

        ASSERT_TRUE(result) << name << ": " << full_text(result.error());
        EXPECT_EQ(repo.git({"tag", "-l"}), name == "v1" ? "v1a\n" : "v1\n");
        EXPECT_EQ(chomp(repo.git({"rev-parse", "main"})), fixture.second);
        repo.expect_fsck_clean();
    }
}

TEST(DeleteTag, UnknownTagIsRefusedWithEveryRefInPlace) {
    // "main" exists only as a branch, and "v1\0x" must not be cut down to the existing tag v1.
    for (const std::string_view name : {"nope"sv, "main"sv, "v1\0x"sv}) {
        Tagged fixture;
        const TempRepo& repo = fixture.repo;
        const std::string before = refs(repo);

        const Status result = delete_tag(repo.path(), name);

        ASSERT_FALSE(result) << name;
        EXPECT_EQ(error_text(result.error()), fmt::format("tag '{}' not found", name));
        EXPECT_EQ(refs(repo), before);
        repo.expect_fsck_clean();
    }
}

}  // namespace
}  // namespace gc
