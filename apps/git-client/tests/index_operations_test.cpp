/*
 * Runs the program's stage, unstage, discard, hunk and rename operations on throwaway repositories
 * and checks the result with the git CLI. Most tests commit a known base, change the work tree or
 * the index, call one operation, then compare the index, the work tree and git's status with fixed
 * text. Where git's own behaviour is the measure, a twin repository gets the same setup and the
 * matching git command, and the two are compared. Failure tests also check the exact message and
 * that nothing moved. The tests share only constant file contents, so they can run in any order.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "operations/index_operations.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using test::TempDir;
using test::TempRepo;

// Twenty lines with two changes far enough apart to make two hunks at three lines of context.
// The first change adds a line, so the second hunk sits at different line numbers on the two
// sides of the diff.
std::string lines(bool first_changed, bool second_changed) {
    std::string text;
    for (int n = 1; n <= 20; ++n) {
        if (n == 2 && first_changed) {
            text += "two changed\ntwo added\n";
        } else if (n == 18 && second_changed) {
            text += "eighteen changed\n";
        } else {
            text += fmt::format("line {}\n", n);
        }
    }
    return text;
}

// The four constants cover every combination of the two changes. Staging, unstaging or discarding
// one hunk must therefore turn one constant exactly into another, and a plain string comparison is
// enough.
const std::string BASE = lines(false, false);
const std::string FIRST_ONLY = lines(true, false);
const std::string SECOND_ONLY = lines(false, true);
const std::string BOTH = lines(true, true);

// A committed a.txt of BASE.
struct Committed {
    TempRepo repo;
    // After the commit HEAD, the index and the work tree all hold BASE, so whatever a test later
    // sees as a difference comes from its own steps.
    Committed() {
        repo.write("a.txt", BASE);
        repo.commit_all("base");
    }
    // ":path" names the blob in the index at stage 0, so this reads what is staged whatever the
    // work tree holds.
    std::string staged(std::string_view path) const { return repo.git({"show", fmt::format(":{}", path)}); }
    // Compares the index with HEAD and gives one "letter, tab, path" line for each difference. An
    // empty string means that nothing is staged.
    std::string cached_names() const { return repo.git({"diff", "--cached", "--name-status"}); }
};

TEST(IndexOperations, EveryOperationNeedsARepository) {
    struct Case {
        // Names the row in failure messages; the operation itself is in run.
        std::string input;
        std::function<Status(const std::filesystem::path&)> run;
    };
    const std::vector<Case> cases = {
        {"stage_file", [](const auto& p) { return stage_file(p, "a.txt"); }},
        {"unstage_file", [](const auto& p) { return unstage_file(p, "a.txt"); }},
        {"discard_file", [](const auto& p) { return discard_file(p, "a.txt"); }},
        {"stage_all", [](const auto& p) { return stage_all(p); }},
        {"unstage_all", [](const auto& p) { return unstage_all(p); }},
        {"apply_hunk", [](const auto& p) { return apply_hunk(p, "a.txt", 0, HunkDirection::Stage); }},
        {"discard_hunk", [](const auto& p) { return discard_hunk(p, "a.txt", 0); }},
    };
    // The search for a repository goes upwards, so this test also needs every directory above the
    // temporary one to be outside a repository. One directory serves all rows because each call
    // must fail without creating anything.
    TempDir empty;
    for (const auto& c : cases) {
        const Status result = c.run(empty.path());
        ASSERT_FALSE(result) << c.input;
        // The full text is compared, so each operation has to report the directory it was given
        // and word the failure alike.
        EXPECT_EQ(error_text(result.error()), "no git repository at or above " + empty.path().string()) << c.input;
    }
}

TEST(StageFile, StagesEachKindOfChange) {
    struct Case {
        std::string input;
        std::optional<std::string> content;  // absent: delete the file
        std::string cached;
    };
    // The rows are a modification, a new file, a deletion and a new file in a directory that the
    // index has no entries for. The paths are relative to the root of the work tree.
    const std::vector<Case> cases = {
        {"a.txt", "changed\n", "M\ta.txt\n"},
        {"new.txt", "new\n", "A\tnew.txt\n"},
        {"a.txt", std::nullopt, "D\ta.txt\n"},
        {"dir/deep.txt", "deep\n", "A\tdir/deep.txt\n"},
    };
    for (const auto& c : cases) {
        Committed fixture;
        // An untracked bystander: the comparison of the whole cached list below fails if staging
        // one path sweeps this one in as well.
        fixture.repo.write("other.txt", "left alone\n");
        if (c.content) {
            fixture.repo.write(c.input, *c.content);
        } else {
            fixture.repo.remove(c.input);
        }
        ASSERT_TRUE(stage_file(fixture.repo.path(), c.input)) << c.input;
        EXPECT_EQ(fixture.cached_names(), c.cached) << c.input;
        // A deleted path has no index entry left, so there is no blob to read back for that row.
        if (c.content) {
            EXPECT_EQ(fixture.staged(c.input), *c.content) << c.input;
        }
    }
}

TEST(StageFile, ExistenceFollowsSymlinks) {
    // A link whose target is gone counts as deleted, so staging it drops it from the index.
    struct Case {
        std::string input;
        std::string cached;
    };
    // Link targets are relative to the directory of the link. b.txt exists there, so the
    // retargeted link is staged as a modification; missing.txt does not, so the link is staged as
    // a deletion although the link itself is on disk.
    const std::vector<Case> cases = {
        {"b.txt", "M\tlink\n"},
        {"missing.txt", "D\tlink\n"},
    };
    for (const auto& c : cases) {
        Committed fixture;
        fixture.repo.write("b.txt", "b\n");
        std::filesystem::create_symlink("a.txt", fixture.repo.path() / "link");
        fixture.repo.commit_all("link");
        // create_symlink fails if the name is taken, so the committed link has to go before the
        // new one is made.
        fixture.repo.remove("link");
        std::filesystem::create_symlink(c.input, fixture.repo.path() / "link");
        ASSERT_TRUE(stage_file(fixture.repo.path(), "link")) << c.input;
        EXPECT_EQ(fixture.cached_names(), c.cached) << c.input;
    }
}

// Staging reads the file itself beneath the work tree; what it records must be what git add
// records: the clean bytes, git's mode, a resolved conflict, no intent-to-add left over, and
// the size of the file as it is on disk.
TEST(StageFile, RecordsWhatGitAddRecords) {
    struct Case {
        const char* name;
        std::function<void(const TempRepo&)> prepare;
        const char* path;
    };
    // Leaves the index with the unmerged stages of a.txt while the work tree already has the
    // resolution, which is the state in which a user stages a file to mark it resolved.
    const auto conflict = [](const TempRepo& repo) {
        test::merge_stopped_at_a_conflict(repo);
        repo.write("a.txt", "resolved\n");
    };
    const Case cases[] = {
        {"line endings converted", [](const TempRepo& r) {
             // The clean step turns CRLF into LF, so the 10 bytes on disk become the 8-byte blob
             // "one\ntwo\n". The blob size and the size recorded in the index entry must differ
             // here.
             r.git({"config", "core.autocrlf", "true"});
             r.write("a.txt", "one\r\ntwo\r\n");
         }, "a.txt"},
        {"ident attribute", [](const TempRepo& r) {
             // With the ident attribute git stores the expanded keyword as plain $Id$, so the blob
             // is shorter than the file. The attributes file takes effect from the work tree
             // without being staged.
             r.write(".gitattributes", "*.c ident\n");
             r.write("m.c", "/* $Id: 0123456789abcdef $ */\n");
         }, "m.c"},
        {"made executable", [](const TempRepo& r) {
             // Only the mode changes, from 100644 to 100755; the content and so the blob stay the
             // same.
             std::filesystem::permissions(r.path() / "a.txt", std::filesystem::perms::owner_exec,
                                          std::filesystem::perm_options::add);
         }, "a.txt"},
        {"executable ignored without core.filemode", [](const TempRepo& r) {
             // With core.filemode off the executable bit on disk means nothing, so the entry must
             // keep 100644 while its content is updated.
             r.git({"config", "core.filemode", "false"});
             r.write("a.txt", "changed\n");
             std::filesystem::permissions(r.path() / "a.txt", std::filesystem::perms::owner_exec,
                                          std::filesystem::perm_options::add);
         }, "a.txt"},
        {"a new link", [](const TempRepo& r) { std::filesystem::create_symlink("a.txt", r.path() / "link"); }, "link"},
        {"intent to add", [](const TempRepo& r) {
             // add -N makes an entry that promises the path but has no content yet. The file is
             // then rewritten so that staging has to record the later text and clear the
             // intent-to-add mark.
             r.write("new.txt", "later\n");
             r.git({"add", "-N", "new.txt"});
             r.write("new.txt", "now\n");
         }, "new.txt"},
        {"a resolved conflict", conflict, "a.txt"},
    };
    for (const Case& c : cases) {
        TempRepo ours;
        TempRepo theirs;
        // Both repositories go through the same steps, so a difference found afterwards can only
        // come from the program staging in one and git in the other.
        for (const TempRepo* repo : {&ours, &theirs}) {
            repo->write("a.txt", "base\n");
            repo->commit_all("base");
            c.prepare(*repo);
        }
        const Status staged = stage_file(ours.path(), c.path);
        ASSERT_TRUE(staged) << c.name << ": " << full_text(staged.error());
        // The "--" keeps git from reading the path as an option or a revision.
        theirs.git({"add", "--", c.path});
        // Each line holds mode, object id, stage number and path, so this one comparison covers
        // the filters, the executable bit and leftover conflict stages.
        EXPECT_EQ(ours.git({"ls-files", "-s"}), theirs.git({"ls-files", "-s"})) << c.name;
        EXPECT_EQ(ours.status(), theirs.status()) << c.name;
        // When a conflict is resolved git keeps the old unmerged stages in a separate part of the
        // index, from which the conflict can be recreated. Dropping them would not show in the
        // plain listing above.
        EXPECT_EQ(ours.git({"ls-files", "--resolve-undo"}), theirs.git({"ls-files", "--resolve-undo"})) << c.name;
        // The debug listing prints the stat data cached in the entry, which the other listings
        // leave out. A wrong size there would make git doubt or misjudge an unchanged file.
        const std::string debug = ours.git({"ls-files", "--debug", "--", c.path});
        // symlink_status looks at the link and not at its target. The size of a link is the length
        // of the target text it stores: 5 for a link to a.txt.
        const auto size = std::filesystem::symlink_status(ours.path() / c.path).type() == std::filesystem::file_type::symlink
                              ? std::filesystem::read_symlink(ours.path() / c.path).string().size()
                              : std::filesystem::file_size(ours.path() / c.path);
        // The tab ends the number, so an expected size of 1 cannot match an entry that says 10.
        EXPECT_NE(debug.find(fmt::format("size: {}\t", size)), std::string::npos) << c.name << ":\n" << debug;
        ours.expect_fsck_clean();
    }
}

TEST(StageFile, WorksFromASubdirectoryOfTheWorkTree) {
    Committed fixture;
    fixture.repo.write("sub/b.txt", "b\n");
    // The directory given only serves to find the repository above it. The file path still counts
    // from the root of the work tree, hence "sub/b.txt" and not "b.txt".
    ASSERT_TRUE(stage_file(fixture.repo.path() / "sub", "sub/b.txt"));
    EXPECT_EQ(fixture.cached_names(), "A\tsub/b.txt\n");
}

TEST(StageFile, DirectoryFailsWithAddContext) {
    Committed fixture;
    // The file makes dir a real directory with something to stage, so a stage that recursed into
    // it would show up in cached_names below.
    fixture.repo.write("dir/inner.txt", "inner\n");
    const Status result = stage_file(fixture.repo.path(), "dir");
    ASSERT_FALSE(result);
    // The message is the outermost one and names the path twice: as the caller gave it and as the
    // absolute path on disk.
    EXPECT_EQ(error_text(result.error()), "cannot stage dir: cannot create blob from '" +
                                              (fixture.repo.path() / "dir").string() + "': it is a directory");
    // At least two entries are needed: the program's own message and, beneath it, the cause.
    EXPECT_GT(result.error().chain.size(), 1u) << "libgit2's reason is kept as the cause";
    EXPECT_EQ(fixture.cached_names(), "");
    fixture.repo.expect_fsck_clean();
}

TEST(StageFile, UnreadableFileFailsWithAddContext) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode, so chmod 000 is no fault";
    Committed fixture;
    fixture.repo.write("a.txt", "secret\n");
    // The file can still be removed at the end, because deleting it depends on the permissions of
    // its directory and not on its own.
    std::filesystem::permissions(fixture.repo.path() / "a.txt", std::filesystem::perms::none);
    const Status result = stage_file(fixture.repo.path(), "a.txt");
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()), "git add a.txt");
    // HEAD and the index are compared without opening the work tree file, so the check works
    // although a.txt cannot be read.
    EXPECT_EQ(fixture.cached_names(), "");
    fixture.repo.expect_fsck_clean();
}

TEST(UnstageFile, ResetsOnlyThatPathAndKeepsTheWorkTree) {
    Committed fixture;
    fixture.repo.write("b.txt", "b\n");
    fixture.repo.commit_all("b");
    fixture.repo.write("a.txt", BOTH);
    fixture.repo.write("b.txt", "b changed\n");
    fixture.repo.write("new.txt", "new\n");
    // Stages all three changes, so that each unstage below has to pick its own path out of a
    // fuller index.
    fixture.repo.git({"add", "-A"});

    ASSERT_TRUE(unstage_file(fixture.repo.path(), "a.txt"));
    ASSERT_TRUE(unstage_file(fixture.repo.path(), "new.txt"));

    EXPECT_EQ(fixture.cached_names(), "M\tb.txt\n");
    // In the two status letters the first is the index and the second the work tree. a.txt moves
    // from the first column to the second, new.txt is untracked again because HEAD does not have
    // it, and b.txt stays staged.
    EXPECT_EQ(fixture.repo.status(), " M a.txt\nM  b.txt\n?? new.txt\n");
    EXPECT_EQ(fixture.repo.read("a.txt"), BOTH);
}

TEST(UnstageFile, OnAnUnbornBranchRemovesTheEntry) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    repo.git({"add", "-A"});
    // There is no HEAD to take an older version from, so unstaging means dropping the entry; the
    // file stays on disk and turns untracked.
    ASSERT_TRUE(unstage_file(repo.path(), "a.txt"));
    EXPECT_EQ(repo.status(), "A  b.txt\n?? a.txt\n");
    // A path the index never had is already unstaged.
    ASSERT_TRUE(unstage_file(repo.path(), "never.txt"));
    EXPECT_EQ(repo.status(), "A  b.txt\n?? a.txt\n");
}

TEST(UnstageFile, PatternCharactersInTheNameMatchOnlyThatFile) {
    // "[ab].txt" as a pattern matches a.txt and b.txt; git restore --staged of the literal path
    // leaves their staged changes alone, with and without a commit to reset to.
    for (const bool born : {true, false}) {
        // Run on both repositories. With a commit the three files end up as staged modifications;
        // without one they are staged additions.
        const auto prepare = [&](const TempRepo& repo) {
            if (born) {
                for (const char* name : {"a.txt", "b.txt", "[ab].txt"}) repo.write(name, "base\n");
                repo.commit_all("base");
            }
            for (const char* name : {"a.txt", "b.txt", "[ab].txt"}) repo.write(name, "staged\n");
            repo.git({"add", "-A"});
        };
        TempRepo ours;
        TempRepo theirs;
        prepare(ours);
        prepare(theirs);
        ASSERT_TRUE(unstage_file(ours.path(), "[ab].txt")) << born;
        // Without a commit restore --staged has nothing to restore from; git rm --cached is
        // what unstages there.
        if (born) {
            // The literal prefix switches off pattern matching in the git CLI too; without it git
            // would also reset a.txt and b.txt and the twin would be a wrong model.
            theirs.git({"restore", "--staged", "--", ":(literal)[ab].txt"});
        } else {
            theirs.git({"rm", "--cached", "--quiet", "--", ":(literal)[ab].txt"});
        }
        EXPECT_EQ(ours.status(), theirs.status()) << born;
        EXPECT_EQ(ours.git({"ls-files", "--stage"}), theirs.git({"ls-files", "--stage"})) << born;
        // Checked against fixed text as well, so the twins cannot agree by both unstaging too
        // much. [ab].txt is missing from the list because it equals HEAD again or, without a
        // commit, has left the index.
        EXPECT_EQ(ours.git({"diff", "--cached", "--name-only"}), "a.txt\nb.txt\n") << born;
        ours.expect_fsck_clean();
    }
}

TEST(DiscardFile, RestoresTheIndexVersion) {
    struct Case {
        std::string input;
        std::optional<std::string> staged;  // staged content, if any, before the work tree changes
        std::optional<std::string> work;    // absent: delete the file
        std::string expected;
        std::string status_after;
    };
    // The third row tells the index from HEAD: the file must return to "staged\n" and not to BASE,
    // and the staged change must survive as "M " in the status.
    const std::vector<Case> cases = {
        {"modified", std::nullopt, "changed\n", BASE, ""},
        {"deleted", std::nullopt, std::nullopt, BASE, ""},
        {"staged then modified", "staged\n", "changed again\n", "staged\n", "M  a.txt\n"},
    };
    for (const auto& c : cases) {
        Committed fixture;
        // Staging comes before the work tree change, so the index and the work tree hold different
        // contents when the discard runs.
        if (c.staged) {
            fixture.repo.write("a.txt", *c.staged);
            fixture.repo.git({"add", "a.txt"});
        }
        if (c.work) {
            fixture.repo.write("a.txt", *c.work);
        } else {
            fixture.repo.remove("a.txt");
        }
        ASSERT_TRUE(discard_file(fixture.repo.path(), "a.txt")) << c.input;
        EXPECT_EQ(fixture.repo.read("a.txt"), c.expected) << c.input;
        EXPECT_EQ(fixture.repo.status(), c.status_after) << c.input;
    }
}

TEST(DiscardFile, LeavesOtherFilesAlone) {
    Committed fixture;
    fixture.repo.write("b.txt", "b\n");
    fixture.repo.commit_all("b");
    fixture.repo.write("a.txt", "changed\n");
    fixture.repo.write("b.txt", "b changed\n");
    ASSERT_TRUE(discard_file(fixture.repo.path(), "a.txt"));
    // b.txt must keep its unstaged change, and a.txt must not appear at all.
    EXPECT_EQ(fixture.repo.status(), " M b.txt\n");
}

TEST(DiscardFile, PatternCharactersInTheNameMatchOnlyThatFile) {
    // "[ab].txt" as a pattern matches a.txt and b.txt; discarding the one file must not throw
    // away their changes.
    Committed fixture;
    fixture.repo.write("b.txt", "b\n");
    fixture.repo.write("[ab].txt", "literal\n");
    fixture.repo.commit_all("more");
    fixture.repo.write("a.txt", "a changed\n");
    fixture.repo.write("b.txt", "b changed\n");
    fixture.repo.write("[ab].txt", "literal changed\n");
    ASSERT_TRUE(discard_file(fixture.repo.path(), "[ab].txt"));
    EXPECT_EQ(fixture.repo.read("[ab].txt"), "literal\n");
    EXPECT_EQ(fixture.repo.read("a.txt"), "a changed\n");
    EXPECT_EQ(fixture.repo.read("b.txt"), "b changed\n");
}

TEST(DiscardFile, EmptyPathIsRefusedAndDiscardsNothing) {
    Committed fixture;
    fixture.repo.write("a.txt", "changed\n");
    // An empty path names no file. Taking it as a pattern for the whole tree would throw away
    // every change, so the edit of a.txt is there to be lost if that happens.
    const Status result = discard_file(fixture.repo.path(), "");
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()), "empty path");
    EXPECT_EQ(fixture.repo.read("a.txt"), "changed\n");
}

TEST(DiscardFile, DeletesAnUntrackedFile) {
    Committed fixture;
    fixture.repo.write("dir/new.txt", "new\n");
    fixture.repo.write("keep.txt", "keep\n");
    // The index has no version to restore, so discarding an untracked file removes it from disk
    // for good.
    ASSERT_TRUE(discard_file(fixture.repo.path(), "dir/new.txt"));
    EXPECT_FALSE(fixture.repo.exists("dir/new.txt"));
    // git does not list empty directories, so this holds whether or not dir itself is removed
    // along with its last file.
    EXPECT_EQ(fixture.repo.status(), "?? keep.txt\n");
}

TEST(DiscardFile, MissingUntrackedPathSucceedsAndChangesNothing) {
    Committed fixture;
    fixture.repo.write("a.txt", "changed\n");
    const std::string before = fixture.repo.status();
    // The path is neither in the index nor on disk, so there is nothing to restore or delete. The
    // modified a.txt shows that the call does not fall back to a wider discard.
    ASSERT_TRUE(discard_file(fixture.repo.path(), "gone.txt"));
    EXPECT_EQ(fixture.repo.status(), before);
}

TEST(DiscardFile, RefusesPathsOutsideTheWorkTree) {
    Committed fixture;
    TempDir outside;
    const auto victim = outside.path() / "victim.txt";
    // The stream is a temporary that is closed at the end of the statement, so the text is on disk
    // before the discards start.
    std::ofstream(victim) << "precious\n";
    // Climbs out of the repository and into the other temporary directory. It reaches the victim
    // only if both directories have the same parent.
    const std::string sibling = "../" + outside.path().filename().string() + "/victim.txt";
    // The rows are a direct climb, a climb hidden behind a directory name that cancels out, and an
    // absolute path. The second one shows that looking only at the start of the path is not
    // enough.
    const std::vector<std::string> cases = {
        sibling,
        "dir/../" + sibling,
        victim.string(),
    };
    for (const auto& input : cases) {
        const Status result = discard_file(fixture.repo.path(), input);
        ASSERT_FALSE(result) << input;
        // The message repeats the path as it was given, not a normalised form.
        EXPECT_EQ(error_text(result.error()), fmt::format("path {} is outside the work tree", input)) << input;
        EXPECT_TRUE(std::filesystem::exists(victim)) << input;
    }
    fixture.repo.expect_fsck_clean();
}

TEST(DiscardFile, DoesNotFollowASymlinkedDirectoryOutOfTheWorkTree) {
    Committed fixture;
    TempDir outside;
    std::ofstream(outside.path() / "victim.txt") << "precious\n";
    // The path "link/victim.txt" has no ".." and looks as if it lies inside the work tree, so only
    // the handling of the link itself can keep the outside file from being deleted.
    std::filesystem::create_directory_symlink(outside.path(), fixture.repo.path() / "link");
    // Unlike the paths that climb out with "..", this one is no error: the call succeeds and the
    // file behind the link stays.
    ASSERT_TRUE(discard_file(fixture.repo.path(), "link/victim.txt"));
    EXPECT_TRUE(std::filesystem::exists(outside.path() / "victim.txt"));
}

TEST(StageAll, StagesDeletedModifiedAndNewButNotIgnored) {
    TempRepo repo;
    repo.write(".gitignore", "*.log\n");
    repo.write("deleted.txt", "d\n");
    repo.write("modified.txt", "m\n");
    repo.commit_all("base");
    repo.remove("deleted.txt");
    repo.write("modified.txt", "m changed\n");
    repo.write("dir/new.txt", "n\n");
    // Matches the *.log rule and was never tracked, so it is the one change that must not be
    // staged.
    repo.write("build.log", "noise\n");

    ASSERT_TRUE(stage_all(repo.path()));

    EXPECT_EQ(repo.status(), "D  deleted.txt\nA  dir/new.txt\nM  modified.txt\n");
    EXPECT_EQ(repo.git({"ls-files", "build.log"}), "");
    // The "!!" line proves that build.log still exists and is ignored, and is not just absent from
    // the list because it was deleted.
    EXPECT_EQ(repo.git({"status", "--porcelain", "--ignored"}),
              "D  deleted.txt\nA  dir/new.txt\nM  modified.txt\n!! build.log\n");
}

TEST(UnstageAll, ResetsTheIndexToHeadAndKeepsTheWorkTree) {
    Committed fixture;
    fixture.repo.write("b.txt", "b\n");
    fixture.repo.commit_all("b");
    fixture.repo.write("a.txt", BOTH);
    fixture.repo.remove("b.txt");
    fixture.repo.write("new.txt", "new\n");
    // Stages a modification, a deletion and an addition, so the reset has to rewrite an entry,
    // bring one back and drop one.
    fixture.repo.git({"add", "-A"});

    const Status unstaged = unstage_all(fixture.repo.path());
    ASSERT_TRUE(unstaged) << full_text(unstaged.error());

    EXPECT_EQ(fixture.cached_names(), "");
    // b.txt returns to the index but not to disk, so its deletion now counts as an unstaged
    // change.
    EXPECT_EQ(fixture.repo.status(), " M a.txt\n D b.txt\n?? new.txt\n");
    EXPECT_EQ(fixture.repo.read("a.txt"), BOTH);
}

TEST(UnstageAll, OnAnUnbornBranchEmptiesTheIndex) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.write("dir/b.txt", "b\n");
    repo.git({"add", "-A"});
    // Without a commit there is no tree to reset to, and the state that matches it is an index
    // with no entries.
    ASSERT_TRUE(unstage_all(repo.path()));
    EXPECT_EQ(repo.git({"ls-files"}), "");
    // The untracked file is listed by its own name and not folded into "dir/", so the line also
    // proves that the file is still there.
    EXPECT_EQ(repo.status(), "?? a.txt\n?? dir/b.txt\n");
}

TEST(ApplyHunk, StagesOnlyTheChosenHunk) {
    struct Case {
        size_t input;
        std::string staged;
    };
    for (const auto& c : {Case{0, FIRST_ONLY}, Case{1, SECOND_ONLY}}) {
        Committed fixture;
        fixture.repo.write("a.txt", BOTH);
        ASSERT_TRUE(apply_hunk(fixture.repo.path(), "a.txt", c.input, HunkDirection::Stage)) << c.input;
        EXPECT_EQ(fixture.staged("a.txt"), c.staged) << c.input;
        // Staging a hunk writes only the index; the work tree keeps both changes.
        EXPECT_EQ(fixture.repo.read("a.txt"), BOTH) << c.input;
    }
}

TEST(ApplyHunk, StagesTheRemainingHunkAfterTheFirst) {
    Committed fixture;
    fixture.repo.write("a.txt", BOTH);
    ASSERT_TRUE(apply_hunk(fixture.repo.path(), "a.txt", 0, HunkDirection::Stage));
    // The work tree now differs from the index in one hunk only, which is hunk 0 again.
    ASSERT_TRUE(apply_hunk(fixture.repo.path(), "a.txt", 0, HunkDirection::Stage));
    EXPECT_EQ(fixture.staged("a.txt"), BOTH);
    EXPECT_EQ(fixture.repo.status(), "M  a.txt\n");
}

TEST(ApplyHunk, UnstagesOnlyTheChosenHunk) {
    struct Case {
        size_t input;
        std::string staged;
    };
    // The index starts as BOTH, and unstaging takes the chosen hunk out, so the expected results
    // are the reverse of the staging test: removing hunk 0 leaves only the second change.
    for (const auto& c : {Case{0, SECOND_ONLY}, Case{1, FIRST_ONLY}}) {
        Committed fixture;
        fixture.repo.write("a.txt", BOTH);
        fixture.repo.git({"add", "a.txt"});
        ASSERT_TRUE(apply_hunk(fixture.repo.path(), "a.txt", c.input, HunkDirection::Unstage)) << c.input;
        EXPECT_EQ(fixture.staged("a.txt"), c.staged) << c.input;
        EXPECT_EQ(fixture.repo.read("a.txt"), BOTH) << c.input;
    }
}

TEST(ApplyHunk, StagingAHunkOfAnUntrackedFileAddsTheWholeFile) {
    Committed fixture;
    fixture.repo.write("new.txt", BOTH);
    // The hunk number is deliberately too high. For an untracked file there is no older version to
    // split against, so any number stages the whole file.
    ASSERT_TRUE(apply_hunk(fixture.repo.path(), "new.txt", 7, HunkDirection::Stage));
    EXPECT_EQ(fixture.staged("new.txt"), BOTH);
    EXPECT_EQ(fixture.repo.status(), "A  new.txt\n");
}

TEST(ApplyHunk, WholeFileDeletionReportsTheHunkMissingAndStagesNothing) {
    // libgit2 offers no hunks for a deleted file but still applies the delta to its copy of the
    // index; the failure keeps that copy out of the repository.
    Committed fixture;
    fixture.repo.remove("a.txt");
    const Status result = apply_hunk(fixture.repo.path(), "a.txt", 0, HunkDirection::Stage);
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()), "hunk 0 not found for a.txt");
    EXPECT_EQ(fixture.cached_names(), "");
    EXPECT_EQ(fixture.repo.status(), " D a.txt\n");
}

TEST(DiscardHunk, RevertsOnlyTheChosenHunkInTheWorkTree) {
    struct Case {
        size_t input;
        std::string work;
    };
    // Discarding hunk 0 undoes the first change and keeps the second. The index holds BASE
    // throughout, so the reverted lines come from there.
    for (const auto& c : {Case{0, SECOND_ONLY}, Case{1, FIRST_ONLY}}) {
        Committed fixture;
        fixture.repo.write("a.txt", BOTH);
        ASSERT_TRUE(discard_hunk(fixture.repo.path(), "a.txt", c.input)) << c.input;
        EXPECT_EQ(fixture.repo.read("a.txt"), c.work) << c.input;
        // Only the work tree file may change; an index that took over the new content would show
        // up here or in the list of staged names.
        EXPECT_EQ(fixture.staged("a.txt"), BASE) << c.input;
        EXPECT_EQ(fixture.cached_names(), "") << c.input;
    }
}

TEST(DiscardHunk, RevertsTowardsTheStagedVersion) {
    Committed fixture;
    fixture.repo.write("a.txt", FIRST_ONLY);
    fixture.repo.git({"add", "a.txt"});
    fixture.repo.write("a.txt", BOTH);
    ASSERT_TRUE(discard_hunk(fixture.repo.path(), "a.txt", 0));
    EXPECT_EQ(fixture.repo.read("a.txt"), FIRST_ONLY);
    EXPECT_EQ(fixture.repo.status(), "M  a.txt\n");
}

TEST(DiscardHunk, UntrackedFileHasNoHunkAndStays) {
    Committed fixture;
    fixture.repo.write("x", "untracked\n");
    // Staging a hunk of an untracked file adds the whole file, but discarding one must not delete
    // it in the same way, since there is no other copy.
    const Status result = discard_hunk(fixture.repo.path(), "x", 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()), "hunk 0 not found for x");
    EXPECT_EQ(fixture.repo.read("x"), "untracked\n");
    EXPECT_EQ(fixture.repo.status(), "?? x\n");
}

TEST(HunkOperations, IndexBeyondTheHunkCountChangesNothing) {
    struct Case {
        std::string input;
        std::function<Status(const std::filesystem::path&)> run;
    };
    const std::vector<Case> cases = {
        {"stage", [](const auto& p) { return apply_hunk(p, "a.txt", 5, HunkDirection::Stage); }},
        {"unstage", [](const auto& p) { return apply_hunk(p, "a.txt", 5, HunkDirection::Unstage); }},
        {"discard", [](const auto& p) { return discard_hunk(p, "a.txt", 5); }},
    };
    for (const auto& c : cases) {
        Committed fixture;
        // Staged and unstaged hunks both exist, so every direction has hunks to skip.
        fixture.repo.write("a.txt", FIRST_ONLY);
        // Staging only the first change leaves one hunk between HEAD and the index and one between
        // the index and the work tree, so 5 is past the end for all three operations.
        fixture.repo.git({"add", "a.txt"});
        fixture.repo.write("a.txt", BOTH);
        const Status result = c.run(fixture.repo.path());
        ASSERT_FALSE(result) << c.input;
        EXPECT_EQ(error_text(result.error()), "hunk 5 not found for a.txt") << c.input;
        // The index and the work tree are both compared with their contents before the call, so a
        // hunk applied before the number was found to be too high would be noticed.
        EXPECT_EQ(fixture.staged("a.txt"), FIRST_ONLY) << c.input;
        EXPECT_EQ(fixture.repo.read("a.txt"), BOTH) << c.input;
    }
}

TEST(IndexOperations, LockedIndexIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string input;
        std::function<Status(const std::filesystem::path&)> run;
    };
    // The rows on a.txt act on its unstaged change and those on b.txt on its staged one, so each
    // call would have real work to do if the lock did not stop it.
    const std::vector<Case> cases = {
        {"stage_file", [](const auto& p) { return stage_file(p, "a.txt"); }},
        {"stage_all", [](const auto& p) { return stage_all(p); }},
        {"unstage_file", [](const auto& p) { return unstage_file(p, "b.txt"); }},
        {"unstage_all", [](const auto& p) { return unstage_all(p); }},
        {"stage hunk", [](const auto& p) { return apply_hunk(p, "a.txt", 0, HunkDirection::Stage); }},
        {"unstage hunk", [](const auto& p) { return apply_hunk(p, "b.txt", 0, HunkDirection::Unstage); }},
        // Checkout writes the file before the index; the lock must stop it before either.
        {"discard_file", [](const auto& p) { return discard_file(p, "a.txt"); }},
    };
    for (const auto& c : cases) {
        Committed fixture;
        fixture.repo.write("b.txt", "b\n");
        fixture.repo.commit_all("b");
        fixture.repo.write("b.txt", "b staged\n");
        fixture.repo.git({"add", "b.txt"});
        fixture.repo.write("a.txt", BOTH);
        // Read before the lock file exists and compared after it is gone, so that git looks at the
        // repository under the same conditions both times.
        const std::string before = fixture.repo.status();
        const auto lock = fixture.repo.path() / ".git" / "index.lock";
        // git takes the index by creating this file, so its mere existence is the lock; the text
        // only lets the test recognise it later.
        std::ofstream(lock) << "held by another git\n";

        const Status result = c.run(fixture.repo.path());

        ASSERT_FALSE(result) << c.input;
        EXPECT_EQ(error_text(result.error()), "another git process is using the index: " + lock.string() +
                                                  " exists (if no git process is running, remove that file and try "
                                                  "again)")
            << c.input << ": " << full_text(result.error());
        // The kind lets callers tell a held lock from other failures without reading the message.
        EXPECT_EQ(result.error().kind, ErrorKind::LockHeld) << c.input;
        // The lock belongs to whoever created it. An operation that failed to take it must neither
        // delete nor overwrite it while cleaning up.
        EXPECT_EQ(test::read_all(lock), "held by another git\n") << c.input << ": another process's lock stays";
        std::filesystem::remove(lock);
        EXPECT_EQ(fixture.repo.status(), before) << c.input;
        EXPECT_EQ(fixture.repo.read("a.txt"), BOTH) << c.input;
        fixture.repo.expect_fsck_clean();
    }
}

}  // namespace
}  // namespace gc

namespace gc {
namespace {

TEST(IndexOperations, BareRepositoryFailsCleanly) {
    TempRepo source;
    source.write("a.txt", "a\n");
    // The commit gives the clone a HEAD with a.txt in it, so the operations are refused for want
    // of a work tree and not for want of something to act on.
    source.commit_all("base");
    TempDir parent;
    ASSERT_EQ(test::run_command({"git", "clone", "-q", "--bare", source.path().string(), "bare.git"}, parent.path())
                  .status,
              0);
    const auto bare = parent.path() / "bare.git";
    // Wraps the existing clone to get the git and fsck helpers for it.
    TempRepo repo(bare);
    const std::string refs_before = repo.git({"for-each-ref"});
    struct Case {
        std::string name;
        // Takes no path, unlike the other tables, because the rows capture the one bare repository
        // by reference.
        std::function<Status()> run;
    };
    const std::vector<Case> cases = {
        {"discard_file", [&] { return discard_file(bare, "a.txt"); }},
        {"apply_hunk", [&] { return apply_hunk(bare, "a.txt", 0, HunkDirection::Stage); }},
        {"discard_hunk", [&] { return discard_hunk(bare, "a.txt", 0); }},
        {"unstage_all", [&] { return unstage_all(bare); }},
        {"stage_file", [&] { return stage_file(bare, "a.txt"); }},
        {"stage_all", [&] { return stage_all(bare); }},
    };
    for (const auto& c : cases) {
        const Status result = c.run();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(error_text(result.error()),
                  "this operation must be run in a work tree (" + bare.string() + " is a bare repository)")
            << c.name << ": " << full_text(result.error());
    }
    // A fresh bare clone has no index file, so its appearance would mean that an operation had
    // started writing before it noticed the missing work tree.
    EXPECT_FALSE(std::filesystem::exists(bare / "index")) << "no index was made in the bare repository";
    EXPECT_EQ(repo.git({"for-each-ref"}), refs_before);
    repo.expect_fsck_clean();
}

}  // namespace
}  // namespace gc

namespace gc {
namespace {

// Renames compared with the git CLI: each row sets up two identical repositories, runs the
// program's operation in one and git's in the other, and expects the same status and the same
// staged renames.
TEST(Renames, StageUnstageAndDiscardBothSidesAsGitDoes) {
    // Twenty lines make 570 bytes. Adding the 21 bytes of "added after the move" leaves the files
    // about 96% alike (570 of 591), well above the 50% at which git by default takes a deletion
    // and an addition for a rename.
    std::string body;
    for (int i = 0; i < 20; ++i) body += fmt::format("line {} of a file that moves\n", i);
    using Setup = std::function<void(const TempRepo&)>;
    using Program = std::function<Status(const std::filesystem::path&)>;
    struct Case {
        std::string input;
        Setup setup;
        Program program;
        std::vector<std::vector<std::string>> git;  // git's commands for the same thing
    };
    // The move is made on disk only: the index still has a.txt and does not know b.txt.
    const Setup moved = [&](const TempRepo& r) {
        r.remove("a.txt");
        r.write("b.txt", body);
    };
    const Setup moved_and_edited = [&](const TempRepo& r) {
        r.remove("a.txt");
        r.write("b.txt", body + "added after the move\n");
    };
    const Setup moved_into_new_directory = [&](const TempRepo& r) {
        r.remove("a.txt");
        r.write("new/dir/b.txt", body);
    };
    // Leaves three versions: a.txt in HEAD, b.txt with one edit in the index and b.txt with
    // another edit on disk. Unstaging must bring a.txt back to the index, drop b.txt from it and
    // keep the later edit on disk.
    const Setup staged_rename = [&](const TempRepo& r) {
        r.git({"mv", "a.txt", "b.txt"});
        r.write("b.txt", body + "edited in the index\n");
        r.git({"add", "b.txt"});
        r.write("b.txt", body + "edited again in the work tree\n");
    };
    // The discard row needs two git commands, because restore only brings back the tracked old
    // side, while the new side is untracked and is removed by clean.
    const std::vector<Case> cases = {
        {"stage a rename", moved, [](const auto& p) { return stage_rename(p, "a.txt", "b.txt"); },
         {{"add", "-A", "--", "a.txt", "b.txt"}}},
        {"stage an edited rename", moved_and_edited, [](const auto& p) { return stage_rename(p, "a.txt", "b.txt"); },
         {{"add", "-A", "--", "a.txt", "b.txt"}}},
        {"stage a rename into a new directory", moved_into_new_directory,
         [](const auto& p) { return stage_rename(p, "a.txt", "new/dir/b.txt"); },
         {{"add", "-A", "--", "a.txt", "new/dir/b.txt"}}},
        {"unstage a staged rename", staged_rename, [](const auto& p) { return unstage_rename(p, "a.txt", "b.txt"); },
         {{"restore", "--staged", "--", "a.txt", "b.txt"}}},
        {"discard a rename", moved_into_new_directory,
         [](const auto& p) { return discard_rename(p, "a.txt", "new/dir/b.txt"); },
         {{"restore", "--", "a.txt"}, {"clean", "-f", "-q", "--", "new/dir/b.txt"}}},
    };
    for (const auto& c : cases) {
        TempRepo ours, theirs;
        for (const TempRepo* repo : {&ours, &theirs}) {
            repo->write("a.txt", body);
            repo->write("keep.txt", "keep\n");
            repo->commit_all("base");
            c.setup(*repo);
        }
        const Status result = c.program(ours.path());
        ASSERT_TRUE(result) << c.input << ": " << full_text(result.error());
        for (const auto& command : c.git) {
            // The commands in the table leave out the program name, which is put in front here.
            std::vector<std::string> args = {"git"};
            args.insert(args.end(), command.begin(), command.end());
            ASSERT_EQ(test::run_command(args, theirs.path()).status, 0) << c.input;
        }
        // Version 2 of the format also prints modes and object ids, so twins with the same letters
        // but different staged content do not pass. Listing all untracked files shows
        // new/dir/b.txt by name and not just its top directory.
        EXPECT_EQ(ours.git({"status", "--porcelain=v2", "--untracked-files=all"}),
                  theirs.git({"status", "--porcelain=v2", "--untracked-files=all"}))
            << c.input;
        // Finds renames between HEAD and the index, that is the staged ones; the comparison after
        // it does the same between the index and the work tree.
        EXPECT_EQ(ours.git({"diff", "--cached", "-M", "--name-status"}),
                  theirs.git({"diff", "--cached", "-M", "--name-status"}))
            << c.input;
        EXPECT_EQ(ours.git({"diff", "-M", "--name-status"}), theirs.git({"diff", "-M", "--name-status"})) << c.input;
        ours.expect_fsck_clean();
    }
}

// Removing the new side of a rename that was edited after the move would lose the edit: the
// discard is refused and nothing changes, index file included.
TEST(Renames, DiscardRefusesWhenTheNewSideHasEditsOfItsOwn) {
    TempRepo repo;
    std::string body;
    for (int i = 0; i < 20; ++i) body += fmt::format("line {} of a file that moves\n", i);
    repo.write("a.txt", body);
    repo.commit_all("base");
    repo.remove("a.txt");
    // The added line exists neither in HEAD nor in the index, so deleting b.txt and restoring
    // a.txt could not bring it back.
    repo.write("b.txt", body + "work that exists nowhere else\n");
    const std::string status = repo.status();
    // Read after the status, since git status may refresh and rewrite the index. The bytes are
    // compared later, so even a rewrite with the same entries counts as a change.
    const std::string index = repo.read(".git/index");

    const Status result = discard_rename(repo.path(), "a.txt", "b.txt");
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()),
              "cannot discard the rename of a.txt to b.txt: b.txt has edits of its own that removing it would lose");
    EXPECT_EQ(repo.status(), status);
    EXPECT_EQ(repo.read(".git/index"), index);
    EXPECT_EQ(repo.read("b.txt"), body + "work that exists nowhere else\n");

    // A path the index does not know as the old side is no work-tree rename either.
    const Status tracked = discard_rename(repo.path(), "a.txt", "a.txt");
    // a.txt is still tracked and gone from the work tree, so it cannot be the untracked new side
    // that a rename on disk would have.
    ASSERT_FALSE(tracked);
    EXPECT_EQ(error_text(tracked.error()),
              "cannot discard the rename of a.txt to a.txt: it is not a rename made in the work tree");
}

}  // namespace
}  // namespace gc
