/*
 * Checks how failures turn into text and how that text and its kind survive as contexts are added
 * on top. The libgit2 cases depend on hidden state: git_error takes a return code but reads
 * message and class from the last error libgit2 recorded, so each test plants, provokes or clears
 * that error just before the call. The remaining tests cover UTF-8 repair and the opening of
 * repositories in temporary directories.
 */
#include <git2.h>
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/git_handles.hpp"
#include "common/text.hpp"
#include "repository/discovery.hpp"
#include "repository/snapshot.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

TEST(ErrorChain, OutermostAndWholeChain) {
    Error error = add_context(add_context(make_error("root cause"), "inner step"), "outer step");
    EXPECT_EQ(error_text(error), "outer step");
    EXPECT_EQ(full_text(error), "outer step: inner step: root cause");
}

Status failing_step() { return fail("disk on fire"); }
Result<int> value_step(int v) { return v * 2; }

// TRY is used in both its forms: as a statement on a Status and as an expression that yields the
// value of a Result. With true the first one returns early with the error; with false, 21 is
// doubled and 42 comes back.
Result<int> uses_try(bool fail_first) {
    if (fail_first) TRY(with_context(failing_step(), "first step"));
    const int doubled = TRY(value_step(21));
    return doubled;
}

TEST(ErrorChain, TryPropagatesWithContext) {
    EXPECT_EQ(uses_try(false).value(), 42);
    auto failed = uses_try(true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(full_text(failed.error()), "first step: disk on fire");
}

TEST(GitError, MissingReferenceRendersClassAndCode) {
    test::TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commit_all("one");
    auto handle = open_repository(repo.path());
    ASSERT_TRUE(handle);
    git_reference* ref = nullptr;
    // The failed lookup records the message that git_error picks up below, so no other libgit2
    // call may come between the two.
    const int rc = git_reference_lookup(&ref, handle->get(), "refs/heads/nope");
    ASSERT_EQ(rc, GIT_ENOTFOUND);
    Error error = git_error(rc);
    EXPECT_EQ(error_text(error), "reference 'refs/heads/nope' not found; class=Reference (4); code=NotFound (-3)");
    EXPECT_EQ(error.git_code, GIT_ENOTFOUND);
}

TEST(ErrorKind, FromLibgit2sCodeAndKeptThroughContext) {
    struct Case {
        int code;
        ErrorKind kind;
    };
    const Case cases[] = {
        {GIT_ELOCKED, ErrorKind::LockHeld}, {GIT_ENOTFOUND, ErrorKind::NotFound}, {GIT_EUSER, ErrorKind::Cancelled},
        {GIT_ERROR, ErrorKind::Failed},     {GIT_EEXISTS, ErrorKind::Failed},
    };
    for (const Case& c : cases) {
        // Message and class are the same for each case, so a difference in kind can only come from
        // the code.
        git_error_set_str(GIT_ERROR_REFERENCE, "what libgit2 said");
        const Error error = git_error(c.code);
        EXPECT_EQ(error.kind, c.kind) << git_error_code_name(c.code);
        // Two contexts are stacked here, one by add_context and one by with_reasonf, and the kind
        // has to pass through both.
        const Status wrapped = with_reasonf(Status(std::unexpected(add_context(error, "inner"))), "outer {}", 1);
        ASSERT_FALSE(wrapped);
        EXPECT_EQ(wrapped.error().kind, c.kind) << git_error_code_name(c.code) << ": context keeps the kind";
    }
    EXPECT_EQ(make_error("plain").kind, ErrorKind::Failed);
    EXPECT_EQ(fail(ErrorKind::Refused, "no").error().kind, ErrorKind::Refused);
}

TEST(GitError, GenericCodeLeavesCodeOut) {
    git_error_set_str(GIT_ERROR_INVALID, "bad thing");
    EXPECT_EQ(error_text(git_error(GIT_ERROR)), "bad thing; class=Invalid (3)");
}

TEST(GitError, NoClassLeavesClassOut) {
    // An earlier test may have left its message on this thread; without the clear, the text would
    // carry that message and class.
    git_error_clear();
    EXPECT_EQ(error_text(git_error(GIT_EEXISTS)), "an unknown error occurred; code=Exists (-4)");
}

TEST(GitError, EveryClassAndCodeHasAName) {
    // Classes are consecutive numbers, so a range covers them; the codes have gaps and are listed
    // by hand below. A class added after GIT_ERROR_INTERNAL is not covered until this bound moves.
    for (int klass = GIT_ERROR_NONE; klass <= GIT_ERROR_INTERNAL; ++klass) {
        EXPECT_NE(git_error_class_name(klass), "Unknown") << klass;
    }
    for (int code : {GIT_OK, GIT_ERROR, GIT_ENOTFOUND, GIT_EEXISTS, GIT_EAMBIGUOUS, GIT_EBUFS, GIT_EUSER,
                     GIT_EBAREREPO, GIT_EUNBORNBRANCH, GIT_EUNMERGED, GIT_ENONFASTFORWARD, GIT_EINVALIDSPEC,
                     GIT_ECONFLICT, GIT_ELOCKED, GIT_EMODIFIED, GIT_EAUTH, GIT_ECERTIFICATE, GIT_EAPPLIED,
                     GIT_EPEEL, GIT_EEOF, GIT_EINVALID, GIT_EUNCOMMITTED, GIT_EDIRECTORY, GIT_EMERGECONFLICT,
                     GIT_PASSTHROUGH, GIT_ITEROVER, GIT_RETRY, GIT_EMISMATCH, GIT_EINDEXDIRTY, GIT_EAPPLYFAIL,
                     GIT_EOWNER}) {
        EXPECT_NE(git_error_code_name(code), "Unknown") << code;
    }
    EXPECT_EQ(git_error_class_name(GIT_ERROR_FETCHHEAD), "FetchHead");
    EXPECT_EQ(git_error_class_name(GIT_ERROR_CHERRYPICK), "CherryPick");
    EXPECT_EQ(git_error_class_name(GIT_ERROR_OS), "Os");
    EXPECT_EQ(git_error_code_name(GIT_ELOCKED), "Locked");
    EXPECT_EQ(git_error_code_name(GIT_ENONFASTFORWARD), "NotFastForward");
    EXPECT_EQ(git_error_class_name(99), "Unknown");
}

TEST(Utf8, ValidationAndReplacement) {
    struct Case {
        std::string input;
        bool valid;
        std::string lossy;
    };
    // A sequence that is merely cut short becomes one U+FFFD (\xe2\x82), while bytes that can't
    // form a valid sequence become one each: two for the overlong \xc0\xaf, three for the
    // surrogate \xed\xa0\x80. The last case passes its length, 10, because the literal would
    // otherwise end at the NUL.
    const Case cases[] = {
        {"plain ascii text", true, "plain ascii text"},
        {"gr\xc3\xbc\xc3\x9f", true, "gr\xc3\xbc\xc3\x9f"},
        {"bad \xff byte", false, "bad \xef\xbf\xbd byte"},
        {"truncated \xe2\x82", false, "truncated \xef\xbf\xbd"},
        {"overlong \xc0\xaf", false, "overlong \xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate \xed\xa0\x80", false, "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"four \xf0\x9f\x98\x80 byte", true, "four \xf0\x9f\x98\x80 byte"},
        {std::string("nul\0inside", 10), true, std::string("nul\0inside", 10)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.input;
        EXPECT_EQ(utf8_lossy(c.input), c.lossy) << c.input;
    }
}

TEST(OpenRepository, SubdirectoryOpensEnclosingAndMissingFails) {
    test::TempRepo repo;
    repo.write("deep/er/file.txt", "x\n");
    auto from_sub = open_repository(repo.path() / "deep" / "er");
    ASSERT_TRUE(from_sub) << full_text(from_sub.error());
    // Joining with "" adds the trailing slash that libgit2 puts on a work tree path.
    EXPECT_EQ(std::filesystem::path(git_repository_workdir(from_sub->get())), repo.path() / "");

    test::TempDir empty;
    auto missing = open_repository(empty.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_text(missing.error()), "no git repository at or above " + empty.path().string());
    // chain[0] is the outermost context and chain[1] the libgit2 cause; the size is asserted first
    // so that the index below is valid.
    ASSERT_EQ(missing.error().chain.size(), 2u);
    EXPECT_NE(missing.error().chain[1].find("code=NotFound"), std::string::npos) << full_text(missing.error());
}

TEST(DiscoverWorkdir, WorkTreeBareAndNone) {
    test::TempRepo repo;
    EXPECT_EQ(discover_workdir(repo.path()), repo.path() / "");
    test::TempDir bare;
    ASSERT_EQ(test::run_command({"git", "init", "-q", "--bare", bare.path().string()}, bare.path()).status, 0);
    // A bare repository exists but has no work tree, so the answer is the same as for no
    // repository.
    EXPECT_EQ(discover_workdir(bare.path()), std::nullopt);
    test::TempDir empty;
    EXPECT_EQ(discover_workdir(empty.path()), std::nullopt);
}

}  // namespace
}  // namespace gc
