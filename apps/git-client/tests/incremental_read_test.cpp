// Reading only the changed work-tree paths again must give exactly what a whole read of the
// work part gives: every case changes a real repository after a first whole read, hands the
// changed paths to reread_work_paths and compares the result with a fresh whole read.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "repository/snapshot.hpp"
#include "test_support.hpp"

namespace gc {

// The diff model has no comparison of its own: the views never need one.
bool operator==(const FileDiff& a, const FileDiff& b) {
    // A field added to FileDiff needs adding here as well; otherwise a reread that gets it wrong
    // would still compare equal to a whole read.
    return a.path == b.path && a.language == b.language && a.lines == b.lines && a.hunks == b.hunks &&
           a.old_path == b.old_path && a.is_new == b.is_new && a.is_deleted == b.is_deleted &&
           a.is_binary == b.is_binary;
}

namespace {

namespace fs = std::filesystem;

// Gives failure messages one line per entry, in the order of the list, so that a wrong order shows
// up too. A renamed entry reads "new.txt <- old.txt", and an empty list is spelled out as
// "(none)".
std::string describe(const std::vector<FileEntry>& entries) {
    std::string text;
    for (const FileEntry& entry : entries) {
        text += fmt::format("  {} {}{} +{} -{}{}\n", status_letter(entry.kind), entry.path,
                            entry.old_path ? " <- " + *entry.old_path : std::string(), entry.additions, entry.deletions,
                            entry.conflict ? " " + std::string(conflict_letters(*entry.conflict)) : std::string());
    }
    return text.empty() ? "  (none)\n" : text;
}

// Empty when the two maps hold the same diffs; otherwise the keys that differ.
std::string diff_map_difference(const DiffMap& expected, const DiffMap& actual) {
    std::string text;
    // The key holds both path and source, so one file can have an index diff and a work-tree diff;
    // the name printed tells which of the two is wrong.
    auto source_name = [](DiffSource source) { return source == DiffSource::Index ? "index" : "work tree"; };
    for (const auto& [key, diff] : expected) {
        const auto found = actual.find(key);
        if (found == actual.end()) {
            text += fmt::format("missing {} ({})\n", path_token(key.path), source_name(key.source));
        } else if (!(found->second == diff)) {
            text += fmt::format("different {} ({})\n", path_token(key.path), source_name(key.source));
        }
    }
    // The first pass walks only the expected keys, so stale diffs that a reread failed to drop
    // need this second pass from the other side.
    for (const auto& [key, diff] : actual) {
        if (!expected.contains(key)) text += fmt::format("extra {} ({})\n", path_token(key.path), source_name(key.source));
    }
    return text;
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so cannot be used in a
// function that returns one. After a failed load the caller gets an empty pair and goes on, with
// the test already marked as failed.
std::pair<RepoSnapshot, DiffMap> read_work(const fs::path& path) {
    auto loaded = load_snapshot_parts(path, WORK_PART);
    EXPECT_TRUE(loaded) << path;
    return loaded ? std::move(*loaded) : std::pair<RepoSnapshot, DiffMap>{};
}

// Takes the whole read as the expected side. The checks are all EXPECTs, so one run shows every
// section, label and diff that differs. Entry lists are compared as vectors, which means a reread
// must also put its entries in the same order as a whole read.
void expect_same_work_part(const RepoSnapshot& expected, const DiffMap& expected_diffs, const RepoSnapshot& actual,
                           const DiffMap& actual_diffs, const std::string& what) {
    for (const ChangeSection section : CHANGE_SECTIONS_IN_ORDER) {
        const auto& want = section_entries(expected, section);
        const auto& got = section_entries(actual, section);
        EXPECT_TRUE(want == got) << what << ", section " << static_cast<int>(section) << "\nwhole read:\n"
                                 << describe(want) << "read again:\n"
                                 << describe(got);
    }
    EXPECT_EQ(expected.head_label, actual.head_label) << what;
    EXPECT_EQ(expected.state_label, actual.state_label) << what;
    EXPECT_EQ(expected.workdir, actual.workdir) << what;
    EXPECT_EQ(expected.index_fingerprint, actual.index_fingerprint) << what;
    EXPECT_EQ(diff_map_difference(expected_diffs, actual_diffs), "") << what;
}

// Forty distinct lines give rename detection enough to compare. One line appended leaves 40 of 41
// lines unchanged, so the file still resembles its source, while replacing the text with a single
// unrelated line leaves nothing in common.
const std::string LONG_TEXT = [] {
    std::string text;
    for (int i = 0; i < 40; ++i) text += fmt::format("line {} of a file long enough to be paired when it moves\n", i);
    return text;
}();

// The byte 0xE9 would have to be followed by continuation bytes in UTF-8, but a dot follows, so
// the name is not valid UTF-8 and has to travel through the code as raw bytes.
const std::string NON_UTF8_NAME = "caf\xe9.txt";

// The history every case starts from.
void commit_base(const test::TempRepo& repo) {
    // The cases depend on these exact contents: tracked.txt has three lines, so replacing it with
    // one line counts as one addition and three deletions. The ignore rule at the end is what
    // hides build.log.
    repo.write("tracked.txt", "one\ntwo\nthree\n");
    repo.write("other.txt", "other\n");
    repo.write("long.txt", LONG_TEXT);
    repo.write("script.sh", "echo hi\n");
    repo.write("docs/guide.md", "# guide\n");
    repo.write("both.txt", "base\n");
    repo.write("skip.txt", "skipped\n");
    repo.write(NON_UTF8_NAME, "bytes\n");
    repo.write(".gitignore", "*.log\n");
    repo.commit_all("base");
}

// Both branches change the same single line of a file they share, so Git cannot merge it and
// leaves the conflict in the index. The base version must be committed before branching, or the
// two sides would have no common ancestor for the file.
void make_conflict(const test::TempRepo& repo) {
    repo.write("conflict.txt", "base\n");
    repo.commit_all("conflict base");
    repo.git({"checkout", "-q", "-b", "other"});
    repo.write("conflict.txt", "theirs\n");
    repo.commit_all("theirs");
    repo.git({"checkout", "-q", "main"});
    repo.write("conflict.txt", "ours\n");
    repo.commit_all("ours");
    // The merge is meant to fail, hence try_git and a check for a non-zero status. A merge that
    // succeeded would leave no conflict for the callers to work with.
    EXPECT_NE(repo.try_git({"merge", "-q", "other"}).status, 0);
}

// A submodule at "sub" whose source lives in the git directory, so that it goes with the
// repository.
void add_submodule(const test::TempRepo& repo) {
    // Anything below .git is outside the work tree, so the source repository does not appear as an
    // untracked directory in the reads being compared.
    const fs::path source = repo.path() / ".git" / "sub-source";
    test::TempRepo sub(source);
    test::run_command({"git", "init", "-q", "-b", "main", source.string()}, repo.path());
    sub.write("inside.txt", "inside\n");
    sub.git({"add", "inside.txt"});
    sub.git({"-c", "user.name=Sub", "-c", "user.email=sub@example.com", "commit", "-q", "-m", "sub"});
    // Git refuses by default to clone a submodule over the file protocol, so the permission is
    // given for this one command.
    repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", source.string(), "sub"});
    // Committing the submodule before the first read leaves only the later changes inside it to be
    // seen as differences.
    repo.commit_all("add sub");
}

using Action = std::function<void(const test::TempRepo&)>;

// One batch of changes and the paths the watcher reports for it.
struct Step {
    // The paths are written out by hand, not derived from the change, so a step can also leave out
    // a path that it touches, as IgnoredFileNotReported does with its empty list.
    Action change;
    std::vector<std::string> paths;
};

// The steps run in order against one repository and one snapshot, so a second step starts from
// what the first reread produced, not from a fresh read.
struct Case {
    std::string name;
    Action before;  // after the base commit, before the first whole read
    std::vector<Step> steps;
    // Whether the steps change what a whole read shows: a case that changes nothing visible
    // proves nothing about the merge, unless that is its point.
    bool visible = true;
};

void remove_file(const test::TempRepo& repo, std::string_view path) { repo.remove(path); }

// Builds the parameter table. Many cases report fewer paths than the result depends on: a new
// ignore rule, for example, hides notes.txt although only .gitignore is reported, and a rename has
// two sides of which just one may be named. Those cases catch a reread that updates nothing beyond
// the reported paths.
std::vector<Case> cases() {
    const Action nothing = [](const test::TempRepo&) {};
    // Leaves a second deleted file in the snapshot before the rename happens, so the moved file
    // has more than one possible source.
    const Action stray_deletion = [](const test::TempRepo& r) { r.remove("other.txt"); };
    return {
        {"EditTrackedFile", nothing, {{[](auto& r) { r.write("tracked.txt", "one\n2\nthree\nfour\n"); }, {"tracked.txt"}}}},
        {"DeleteTrackedFile", nothing, {{[](auto& r) { remove_file(r, "tracked.txt"); }, {"tracked.txt"}}}},
        {"CreateFile", nothing, {{[](auto& r) { r.write("new.txt", "new\n"); }, {"new.txt"}}}},
        {"CreateFileInNewNestedDirectory",
         nothing,
         {{[](auto& r) {
               // Neither directory exists yet, and only the two files are reported, not the
               // directories created for them.
               r.write("fresh/deeper/leaf.txt", "leaf\n");
               r.write("fresh/deeper/second.txt", "second\n");
           },
           {"fresh/deeper/leaf.txt", "fresh/deeper/second.txt"}}}},
        {"RenameReportedTogether",
         stray_deletion,
         {{[](auto& r) {
               // Two deletions are now open to pairing with moved.txt: long.txt, which has the
               // same text, and other.txt, which was deleted earlier and holds a single unrelated
               // line.
               r.remove("long.txt");
               r.write("moved.txt", LONG_TEXT);
           },
           {"long.txt", "moved.txt"}}}},
        {"RenameDeletionFirstThenCreationAlone",
         nothing,
         {{[](auto& r) { r.remove("long.txt"); }, {"long.txt"}},
          {[](auto& r) { r.write("sub/moved.txt", LONG_TEXT); }, {"sub/moved.txt"}}}},
        {"RenameCreationFirstThenDeletionAlone",
         nothing,
         {{[](auto& r) { r.write("moved.txt", LONG_TEXT); }, {"moved.txt"}},
          {[](auto& r) { r.remove("long.txt"); }, {"long.txt"}}}},
        {"RenameBrokenByRemovingTheNewSide",
         [](auto& r) {
             // The pair exists before the first read. When its new side goes, long.txt must come
             // back as a plain deletion even though only moved.txt is reported.
             r.remove("long.txt");
             r.write("moved.txt", LONG_TEXT);
         },
         {{[](auto& r) { r.remove("moved.txt"); }, {"moved.txt"}}}},
        {"RenamedFileEditedTooFarToPair",
         [](auto& r) {
             // Starts from a pair whose new side is then rewritten with unrelated text. The reread
             // must split it into a deletion and a new file, again knowing only the path of the
             // new side.
             r.remove("long.txt");
             r.write("moved.txt", LONG_TEXT);
         },
         {{[](auto& r) { r.write("moved.txt", "nothing like it\n"); }, {"moved.txt"}}}},
        {"RenamedFileEditedALittle",
         [](auto& r) {
             // Appending one line keeps the two texts close, so the pair should stay while its
             // line counts and diff change.
             r.remove("long.txt");
             r.write("moved.txt", LONG_TEXT);
         },
         {{[](auto& r) { r.write("moved.txt", LONG_TEXT + "one more line\n"); }, {"moved.txt"}}}},
        {"EditBesideAnExistingRename",
         [](auto& r) {
             // The reported edit has nothing to do with the pair, so the reread must carry the
             // rename over unharmed.
             r.remove("long.txt");
             r.write("moved.txt", LONG_TEXT);
         },
         {{[](auto& r) { r.write("tracked.txt", "changed\n"); }, {"tracked.txt"}}}},
        {"ChmodExecutable",
         nothing,
         {{[](auto& r) {
               // A change of mode alone: the bytes stay the same, so comparing contents would miss
               // it. The add option keeps the permission bits that are already set.
               fs::permissions(r.path() / "script.sh", fs::perms::owner_exec | fs::perms::group_exec,
                               fs::perm_options::add);
           },
           {"script.sh"}}}},
        {"IgnoredFileReported", nothing, {{[](auto& r) { r.write("build.log", "noise\n"); }, {"build.log"}}}, false},
        {"IgnoredFileNotReported", nothing, {{[](auto& r) { r.write("build.log", "noise\n"); }, {}}}, false},
        {"FileBecomesSymlink",
         nothing,
         {{[](auto& r) {
               // The file must go first, because create_symlink fails on an existing path. The
               // target is relative and is resolved from the directory that holds the link.
               r.remove("tracked.txt");
               fs::create_symlink("other.txt", r.path() / "tracked.txt");
           },
           {"tracked.txt"}}}},
        {"EditConflictedFileDuringMerge",
         make_conflict,
         {{[](auto& r) { r.write("conflict.txt", "resolved by hand\nwith two lines\n"); }, {"conflict.txt"}}}},
        {"EditThatUndoesAnEarlierEdit",
         [](auto& r) { r.write("tracked.txt", "edited\n"); },
         {{[](auto& r) { r.write("tracked.txt", "one\ntwo\nthree\n"); }, {"tracked.txt"}}}},
        {"EditStagedFileAgain",
         [](auto& r) {
             // The file ends up with three versions: "base" in the commit, "staged" in the index
             // and the later edit on disk. It therefore needs both an index diff and a work-tree
             // diff, and replacing one must not lose the other.
             r.write("both.txt", "staged\n");
             r.git({"add", "both.txt"});
         },
         {{[](auto& r) { r.write("both.txt", "staged\nthen edited\n"); }, {"both.txt"}}}},
        {"NonUtf8Paths",
         nothing,
         {{[](auto& r) {
               // Covers a tracked and an untracked name that are both invalid as UTF-8. Converting
               // either one on the way would make the reported path miss its file.
               r.write(NON_UTF8_NAME, "other bytes\n");
               r.write("new-\xff\xfe.txt", "new\n");
           },
           {NON_UTF8_NAME, "new-\xff\xfe.txt"}}}},
        {"SkipWorktreeFileRemovedThenEdited",
         [](auto& r) { r.git({"update-index", "--skip-worktree", "skip.txt"}); },
         {{[](auto& r) { r.remove("skip.txt"); }, {"skip.txt"}},
          {[](auto& r) { r.write("copy-of-skip.txt", "skipped\n"); }, {"copy-of-skip.txt"}}}},
        {"SkipWorktreeRenameBrokenByAnEdit",
         [](auto& r) {
             // The skip-worktree bit tells Git to treat the index entry as current even when the
             // file is absent. Here the file is gone and a copy of its text exists, and then only
             // the copy is reported, once it no longer resembles the source.
             r.git({"update-index", "--skip-worktree", "long.txt"});
             r.remove("long.txt");
             r.write("copy-of-long.txt", LONG_TEXT);
         },
         {{[](auto& r) { r.write("copy-of-long.txt", "nothing like it\n"); }, {"copy-of-long.txt"}}}},
        {"SkipWorktreeRenameFromANonUtf8Name",
         [](auto& r) {
             // The base commit gives this name just one short line, so the long text is committed
             // under it first; otherwise the copy would have no similar source to be compared
             // with.
             r.write(NON_UTF8_NAME, LONG_TEXT);
             r.commit_all("long bytes");
             r.git({"update-index", "--skip-worktree", NON_UTF8_NAME});
             r.remove(NON_UTF8_NAME);
             r.write("copy-of-bytes.txt", LONG_TEXT);
         },
         {{[](auto& r) { r.write("copy-of-bytes.txt", "nothing like it\n"); }, {"copy-of-bytes.txt"}}}},
        {"IgnoreRulesChange",
         [](auto& r) { r.write("notes.txt", "untracked\n"); },
         {{[](auto& r) { r.write(".gitignore", "*.log\n*.txt\n"); }, {".gitignore"}}}},
        {"AttributesChangeStagedDiffs",
         [](auto& r) {
             // The new attributes mark every .txt file as binary, which alters the diff already
             // staged for tracked.txt. Only .gitattributes is reported, so diffs of unreported
             // paths must be renewed as well.
             r.write("tracked.txt", "staged edit\n");
             r.git({"add", "tracked.txt"});
         },
         {{[](auto& r) { r.write(".gitattributes", "*.txt binary\n"); }, {".gitattributes"}}}},
        {"ChangeInsideSubmodule",
         add_submodule,
         {{[](auto& r) { r.write("sub/inside.txt", "edited inside\n"); }, {"sub/inside.txt"}},
          {[](auto& r) { r.write("sub/new-inside.txt", "new inside\n"); }, {"sub/new-inside.txt"}}}},
        {"UntrackedRepositoryInside",
         [](auto& r) {
             // The inner directory becomes a repository of its own without a commit. Editing or
             // adding files inside it does not change what the outer repository's whole read
             // shows, which is why this case is marked as not visible.
             r.write("inner/file.txt", "inner\n");
             test::run_command({"git", "init", "-q"}, r.path() / "inner");
         },
         {{[](auto& r) { r.write("inner/file.txt", "changed inside\n"); }, {"inner/file.txt"}},
          {[](auto& r) { r.write("inner/more.txt", "more\n"); }, {"inner/more.txt"}}},
         false},
        {"SeveralKindsAtOnce",
         nothing,
         {{[](auto& r) {
               // Mixes an edit, a plain deletion, a new file and a move into another directory in
               // one batch, so rename pairing has to pick the right source while the other entries
               // change around it.
               r.write("tracked.txt", "x\n");
               r.remove("other.txt");
               r.write("docs/new.md", "new\n");
               r.remove("long.txt");
               r.write("docs/long-moved.txt", LONG_TEXT);
           },
           {"docs/long-moved.txt", "docs/new.md", "long.txt", "other.txt", "tracked.txt"}}}},
    };
}

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Case. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RereadWorkPaths : public testing::TestWithParam<Case> {};

TEST_P(RereadWorkPaths, EqualsAWholeRead) {
    const Case& c = GetParam();
    test::TempRepo repo;
    commit_base(repo);
    c.before(repo);
    auto [snapshot, diffs] = read_work(repo.path());
    // Copies the state before the first step, because the rereads below change snapshot and diffs
    // in place.
    const auto [first, first_diffs] = std::pair{snapshot, diffs};
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        step.change(repo);
        // The snapshot is never replaced by the whole read made for comparison, so an error left
        // by the first step would still be there in the second.
        const Status reread = reread_work_paths(repo.path(), snapshot, diffs, step.paths);
        ASSERT_TRUE(reread) << full_text(reread.error());
        const auto [whole, whole_diffs] = read_work(repo.path());
        expect_same_work_part(whole, whole_diffs, snapshot, diffs, fmt::format("{}, step {}", c.name, i + 1));
    }
    // Compares the final state with the first one, not with the previous step.
    // EditThatUndoesAnEarlierEdit counts as visible because its first read already showed the edit
    // that the step takes away.
    const bool changed = snapshot.unstaged != first.unstaged || snapshot.untracked != first.untracked ||
                         snapshot.conflicts != first.conflicts || !diff_map_difference(first_diffs, diffs).empty();
    EXPECT_EQ(changed, c.visible) << "the case does not change what it is meant to";
}

// The case name becomes the end of the test name, so it has to be unique and limited to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Changes, RereadWorkPaths, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// What is not reported is not read: the point of reading again by path.
TEST(RereadWorkPathsLimits, OnlyTheReportedPathsAreReadAgain) {
    test::TempRepo repo;
    commit_base(repo);
    auto [snapshot, diffs] = read_work(repo.path());
    repo.write("tracked.txt", "reported\n");
    repo.write("other.txt", "not reported\n");
    repo.write("unreported-new.txt", "new\n");
    const std::vector<std::string> paths = {"tracked.txt"};
    ASSERT_TRUE(reread_work_paths(repo.path(), snapshot, diffs, paths));
    ASSERT_EQ(snapshot.unstaged.size(), 1u) << describe(snapshot.unstaged);
    // Three lines were replaced by one, hence one addition and three deletions. The other two
    // changes are on disk already but must not appear, because nobody reported them.
    EXPECT_EQ(snapshot.unstaged[0], (FileEntry{"tracked.txt", std::nullopt, 1, 3, ChangeSection::Unstaged,
                                               ChangeKind::Modified}));
    EXPECT_TRUE(snapshot.untracked.empty()) << describe(snapshot.untracked);
    EXPECT_TRUE(diffs.contains(DiffKey{"tracked.txt", DiffSource::WorkTree}));
    EXPECT_FALSE(diffs.contains(DiffKey{"other.txt", DiffSource::WorkTree}));

    const std::vector<std::string> rest = {"other.txt", "unreported-new.txt"};
    // Reporting the remaining paths later must bring the snapshot level with a whole read, so a
    // split into batches makes no difference to the final result.
    ASSERT_TRUE(reread_work_paths(repo.path(), snapshot, diffs, rest));
    const auto [whole, whole_diffs] = read_work(repo.path());
    expect_same_work_part(whole, whole_diffs, snapshot, diffs, "once the rest is reported");
}

// A reread keeps its repository handle for the next one; what that handle caches must not
// outlive a change of the configuration or of the index.
TEST(RereadWorkPathsLimits, LaterRereadsSeeConfigurationAndIndexChanges) {
    test::TempRepo repo;
    commit_base(repo);
    auto [snapshot, diffs] = read_work(repo.path());
    // Captures by reference, so each call goes on from the snapshot the last one left. A failed
    // ASSERT here ends only the lambda, not the test around it.
    const auto reread_and_compare = [&](std::vector<std::string> paths, const std::string& what) {
        ASSERT_TRUE(reread_work_paths(repo.path(), snapshot, diffs, paths)) << what;
        const auto [whole, whole_diffs] = read_work(repo.path());
        expect_same_work_part(whole, whole_diffs, snapshot, diffs, what);
    };
    repo.write("tracked.txt", "first\n");
    // Comes before the configuration change on purpose: the kept handle must already exist, with
    // the old settings read, for the next reread to prove anything.
    reread_and_compare({"tracked.txt"}, "first reread");

    repo.git({"config", "core.fileMode", "false"});
    fs::permissions(repo.path() / "script.sh", fs::perms::owner_exec, fs::perm_options::add);
    repo.write("other.txt", "second\n");
    reread_and_compare({"other.txt", "script.sh"}, "after core.fileMode changed");
    // With core.fileMode off Git ignores the executable bit, so only tracked.txt and other.txt
    // count. A reread still using the old setting would list script.sh as a third entry.
    EXPECT_EQ(snapshot.unstaged.size(), 2u) << describe(snapshot.unstaged);

    // Staging behind the program's back is a change under the git directory: the owner reads the
    // whole work part again, and only then the next file saved.
    repo.git({"add", "tracked.txt"});
    // The staged text "first" is now the base for the next comparison. Entries and diffs are
    // replaced together, so that they describe the same index when tracked.txt is reread.
    auto [whole, whole_diffs] = read_work(repo.path());
    snapshot = std::move(whole);
    diffs = std::move(whole_diffs);
    repo.write("tracked.txt", "third\n");
    reread_and_compare({"tracked.txt"}, "after the index changed");
}

TEST(RereadWorkPathsLimits, ManyRenameCandidatesStillEqualAWholeRead) {
    test::TempRepo repo;
    commit_base(repo);
    // Each file has its own text and is there before the first read, so the batch below names two
    // paths while 1100 untracked files stand by as possible rename targets.
    for (int i = 0; i < 1100; ++i) repo.write(fmt::format("many/u{:04}.txt", i), fmt::format("untracked {}\n", i));
    auto [snapshot, diffs] = read_work(repo.path());
    repo.remove("long.txt");
    repo.write("many/moved.txt", LONG_TEXT);
    const std::vector<std::string> paths = {"long.txt", "many/moved.txt"};
    ASSERT_TRUE(reread_work_paths(repo.path(), snapshot, diffs, paths));
    const auto [whole, whole_diffs] = read_work(repo.path());
    expect_same_work_part(whole, whole_diffs, snapshot, diffs, "past the candidate limit");
    // There would be 1101 untracked files if moved.txt were listed as one of them. Exactly 1100
    // means it was paired with the deletion of long.txt despite the crowd.
    EXPECT_EQ(snapshot.untracked.size(), 1100u);
}

TEST(RereadWorkPathsLimits, UnreadableRepositoryFailsAndLeavesTheSnapshot) {
    test::TempRepo repo;
    commit_base(repo);
    repo.write("tracked.txt", "edited\n");
    auto [snapshot, diffs] = read_work(repo.path());
    // A copy taken before the failing calls, as each of them is handed the live snapshot and could
    // change it before giving up.
    const RepoSnapshot kept = snapshot;
    const size_t kept_diffs = diffs.size();
    const std::vector<std::string> paths = {"tracked.txt"};

    test::TempDir elsewhere;
    EXPECT_FALSE(reread_work_paths(elsewhere.path(), snapshot, diffs, paths));

    test::TempRepo other;
    commit_base(other);
    // The second repository has the same history but lacks this file. If its work tree were read
    // by mistake, the edit recorded in the snapshot would turn into a deletion and the final
    // comparison would notice.
    other.remove("tracked.txt");
    EXPECT_FALSE(reread_work_paths(other.path(), snapshot, diffs, paths)) << "another work tree's snapshot";

    // A bare repository opens normally but has no work tree, so there is nothing to reread and the
    // call has to fail.
    test::TempDir bare;
    test::run_command({"git", "init", "-q", "--bare", bare.path().string()}, bare.path());
    EXPECT_FALSE(reread_work_paths(bare.path(), snapshot, diffs, paths));

    EXPECT_TRUE(snapshot.unstaged == kept.unstaged && snapshot.untracked == kept.untracked);
    EXPECT_EQ(diffs.size(), kept_diffs);
}

// Sets a file's modification time back by a minute without touching its bytes.
void age_file(const fs::path& file) {
    // A failed ASSERT returns from this helper only; the calling test continues. The access time
    // is passed back unchanged since utime sets both, and a whole minute is a difference that even
    // timestamps of one-second resolution can show.
    struct stat status;
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    struct utimbuf times {status.st_atime, status.st_mtime - 60};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

// The index stores file times and sizes next to the content ids, and Git rewrites them without any
// change of content. The fingerprint must ignore such rewrites. Comparing the raw index bytes
// first proves that a rewrite really took place; otherwise equal fingerprints would mean nothing.
TEST(IndexFingerprint, SameAfterARewriteThatOnlyRefreshesStatData) {
    test::TempRepo repo;
    commit_base(repo);
    const auto fingerprint = index_fingerprint(repo.path());
    ASSERT_TRUE(fingerprint);
    const std::string index_bytes = test::read_all(repo.path() / ".git" / "index");
    age_file(repo.path() / "tracked.txt");
    age_file(repo.path() / "docs" / "guide.md");
    repo.git({"update-index", "--refresh"});
    ASSERT_NE(test::read_all(repo.path() / ".git" / "index"), index_bytes) << "the index was not rewritten";
    EXPECT_EQ(index_fingerprint(repo.path()), fingerprint);

    const std::string refreshed = test::read_all(repo.path() / ".git" / "index");
    age_file(repo.path() / "other.txt");
    // Plain git status also saves refreshed file times to the index as a side effect, so merely
    // looking at the repository must not alter the fingerprint.
    repo.git({"status", "--porcelain"});
    ASSERT_NE(test::read_all(repo.path() / ".git" / "index"), refreshed) << "git status did not rewrite the index";
    EXPECT_EQ(index_fingerprint(repo.path()), fingerprint);
}

// Includes changes that leave every stored file content as it was, such as the executable bit,
// skip-worktree and assume-unchanged. A fingerprint made from paths and content ids alone would
// miss them.
TEST(IndexFingerprint, DiffersAfterEveryContentChange) {
    using Change = std::function<void(const test::TempRepo&)>;
    const std::vector<std::pair<std::string, Change>> changes = {
        {"git add of an edit", [](auto& r) { r.write("tracked.txt", "new\n"); r.git({"add", "tracked.txt"}); }},
        {"git add of a new file", [](auto& r) { r.write("new.txt", "new\n"); r.git({"add", "new.txt"}); }},
        {"git rm --cached", [](auto& r) { r.git({"rm", "-q", "--cached", "other.txt"}); }},
        {"executable bit staged", [](auto& r) { r.git({"update-index", "--chmod=+x", "script.sh"}); }},
        {"skip-worktree", [](auto& r) { r.git({"update-index", "--skip-worktree", "skip.txt"}); }},
        {"assume-unchanged", [](auto& r) { r.git({"update-index", "--assume-unchanged", "skip.txt"}); }},
        {"intent to add", [](auto& r) { r.write("later.txt", "x\n"); r.git({"add", "-N", "later.txt"}); }},
        {"a conflict", make_conflict},
    };
    for (const auto& [name, change] : changes) {
        // Each change gets a new repository, so a difference can come only from that change and
        // not from one tried before it.
        test::TempRepo repo;
        commit_base(repo);
        const auto before = index_fingerprint(repo.path());
        ASSERT_TRUE(before) << name;
        change(repo);
        const auto after = index_fingerprint(repo.path());
        ASSERT_TRUE(after) << name;
        EXPECT_NE(*after, *before) << name;
    }
}

TEST(IndexFingerprint, ReadWithTheWorkPartAndMovedWithIt) {
    test::TempRepo repo;
    commit_base(repo);
    auto [snapshot, diffs] = read_work(repo.path());
    ASSERT_TRUE(snapshot.index_fingerprint);
    EXPECT_EQ(snapshot.index_fingerprint, index_fingerprint(repo.path()));
    // Reading the history part alone must leave the fingerprint empty, so an unset value means
    // that the index was not read.
    auto history = load_snapshot_parts(repo.path(), HISTORY_PART);
    ASSERT_TRUE(history);
    EXPECT_FALSE(history->first.index_fingerprint) << "only the work part reads the index";

    repo.write("new.txt", "new\n");
    repo.git({"add", "new.txt"});
    auto [later, later_diffs] = read_work(repo.path());
    ASSERT_NE(later.index_fingerprint, snapshot.index_fingerprint);
    // Copied out now because later is moved from in the next call and must not be read afterwards.
    const auto expected = later.index_fingerprint;
    // The incoming snapshot does carry a newer fingerprint, but the part named in the last
    // argument decides what is taken over, and history does not include the index.
    merge_snapshot_parts(snapshot, diffs, std::move(later), std::move(later_diffs), HISTORY_PART);
    EXPECT_NE(snapshot.index_fingerprint, expected) << "a history merge must leave the fingerprint";
    // The previous result has been moved away, so the work part is read again. The index has not
    // changed since, which is why the same expected value applies.
    auto [again, again_diffs] = read_work(repo.path());
    merge_snapshot_parts(snapshot, diffs, std::move(again), std::move(again_diffs), WORK_PART);
    EXPECT_EQ(snapshot.index_fingerprint, expected);
}

}  // namespace
}  // namespace gc
