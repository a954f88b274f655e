/*
 * Repositories are brought into known states with the git command, read with load_snapshot, and
 * the result is compared with literal values or with git's own answer. A load gives a RepoSnapshot
 * and a map of diffs, found by a path's bytes and by which side the diff is from. A snapshot does
 * not follow later changes, so the tests load again after each git command that matters. Later
 * tests read the work, history and refs parts singly and put them together with
 * merge_snapshot_parts, which must also cope with a work tree that could not be read. Path tokens
 * and tag subjects are checked from tables without a repository.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "common/text.hpp"
#include "broken_work_trees.hpp"
#include "repository/snapshot.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

// For tests that need no diffs: they are dropped here. A failed load is recorded without ending
// the test, and the empty snapshot returned lets the caller's checks run on and fail on their own.
RepoSnapshot load(const std::filesystem::path& path) {
    auto loaded = load_snapshot(path);
    EXPECT_TRUE(loaded) << path;
    return loaded ? std::move(loaded->first) : empty_snapshot();
}

// The pointer leads into the given snapshot, so it is good only until that snapshot is destroyed
// or assigned again. Null means no branch has this exact name; a remote one is named with its
// remote, as in "origin/main".
const BranchRecord* find_branch(const RepoSnapshot& snapshot, std::string_view name) {
    for (const auto& branch : snapshot.branches) {
        if (branch.name == name) return &branch;
    }
    return nullptr;
}

// A load also searches the parent directories, as the test from a deep subdirectory shows, so this
// one relies on the temporary directory lying outside any repository.
TEST(LoadSnapshot, NoRepositoryIsAbsent) {
    test::TempDir empty;
    EXPECT_FALSE(load_snapshot(empty.path()));
    EXPECT_FALSE(load_snapshot(empty.path() / "does-not-exist"));
}

// The sections are filled from the lowest rank to the highest: untracked, unstaged, staged,
// conflicts. Each new entry has to displace the previous answer, which proves the whole order with
// four checks.
TEST(LoadSnapshot, EmptySnapshotAndFirstSection) {
    RepoSnapshot snapshot = empty_snapshot();
    EXPECT_TRUE(snapshot.name.empty() && snapshot.head_label.empty() && snapshot.commits.empty());
    EXPECT_EQ(snapshot.graph_width, 0u);
    EXPECT_EQ(first_nonempty_section(snapshot), std::nullopt);
    snapshot.untracked.push_back({"u", std::nullopt, 0, 0, ChangeSection::Untracked, ChangeKind::Untracked});
    EXPECT_EQ(first_nonempty_section(snapshot), ChangeSection::Untracked);
    snapshot.unstaged.push_back({"m", std::nullopt, 0, 0, ChangeSection::Unstaged, ChangeKind::Modified});
    EXPECT_EQ(first_nonempty_section(snapshot), ChangeSection::Unstaged);
    snapshot.staged.push_back({"s", std::nullopt, 0, 0, ChangeSection::Staged, ChangeKind::Added});
    EXPECT_EQ(first_nonempty_section(snapshot), ChangeSection::Staged);
    snapshot.conflicts.push_back({"c", std::nullopt, 0, 0, ChangeSection::Conflicts, ChangeKind::Conflicted});
    EXPECT_EQ(first_nonempty_section(snapshot), ChangeSection::Conflicts);
    // Pins the complete string, so a letter that is added, dropped or moved is noticed here and
    // not only in the two lookups below.
    EXPECT_EQ(CHANGE_KIND_LETTERS, "AMDR?!T");
    EXPECT_EQ(status_letter(ChangeKind::Conflicted), '!');
    EXPECT_EQ(status_letter(ChangeKind::TypeChanged), 'T');
}

// The load starts two directories below the top and must still find the repository, name it after
// its top directory and give file paths relative to that top.
TEST(LoadSnapshot, FreshRepositoryFromDeepSubdirectory) {
    test::TempRepo repo;
    repo.write("src/deep/file.rs", "fn main() {}\nlet x = 1;\n");
    repo.git({"add", "src/deep/file.rs"});
    const RepoSnapshot snapshot = load(repo.path() / "src" / "deep");
    EXPECT_EQ(snapshot.name, repo.path().filename().string());
    EXPECT_EQ(snapshot.workdir, repo.path().string() + "/");
    EXPECT_EQ(snapshot.head_label, "(no commits yet)");
    EXPECT_TRUE(snapshot.commits.empty());
    // With no commits the width is still 1 once a repository has been read, unlike the 0 of
    // empty_snapshot.
    EXPECT_EQ(snapshot.graph_width, 1u);
    ASSERT_EQ(snapshot.staged.size(), 1u);
    // The numbers are additions and then deletions: the new file has two lines and there is no
    // earlier version, hence 2 and 0.
    EXPECT_EQ(snapshot.staged[0], (FileEntry{"src/deep/file.rs", std::nullopt, 2, 0, ChangeSection::Staged,
                                             ChangeKind::Added}));
    EXPECT_EQ(snapshot.user_name, "Test User");
    EXPECT_EQ(snapshot.user_email, "test@example.com");
}

// One repository holds a file for each way of changing, so the lists are also checked for what
// they must not contain.
TEST(LoadSnapshot, FileListsKindsAndSections) {
    test::TempRepo repo;
    repo.write("modified.txt", "a\n");
    repo.write("deleted.txt", "d\n");
    repo.write("staged_delete.txt", "s\n");
    // A rename is recognised by like content, so this file is given more text than the one-line
    // files around it.
    repo.write("rename_me.txt", "some longer content so that rename detection works\nline two\nline three\n");
    repo.write("both.txt", "1\n");
    repo.commit_all("base");
    repo.write("modified.txt", "b\n");
    // Deleted in the work tree only, so it belongs to the unstaged list; the next file goes
    // through `git rm` and is therefore a staged deletion.
    repo.remove("deleted.txt");
    repo.git({"rm", "-q", "staged_delete.txt"});
    repo.git({"mv", "rename_me.txt", "renamed.txt"});
    repo.write("both.txt", "2\n");
    repo.git({"add", "both.txt"});
    // The index now holds "2" and the work tree "3" against a committed "1", so this one path has
    // to appear in both the staged and the unstaged list.
    repo.write("both.txt", "3\n");
    repo.write("added.txt", "new\n");
    repo.git({"add", "added.txt"});
    repo.write("untracked_dir/one.txt", "1\n");
    repo.write("untracked_dir/two/three.txt", "3\n");
    repo.write(".gitignore", "*.log\n");
    repo.write("ignored.log", "noise\n");

    const RepoSnapshot snapshot = load(repo.path());
    // Gives entries such as "both.txt:M". Sorting takes the order of the lists out of the
    // comparison, so this test says nothing about that order.
    auto paths = [](const std::vector<FileEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.path + ":" + status_letter(e.kind));
        std::sort(out.begin(), out.end());
        return out;
    };
    // A rename is listed under its new name, as git lists it, and remembers the old one.
    EXPECT_EQ(paths(snapshot.staged),
              (std::vector<std::string>{"added.txt:A", "both.txt:M", "renamed.txt:R", "staged_delete.txt:D"}));
    for (const auto& e : snapshot.staged) {
        // Only the renamed entry may carry an old path; on every other staged entry the field must
        // be absent.
        EXPECT_EQ(e.old_path, e.kind == ChangeKind::Renamed ? std::optional<std::string>("rename_me.txt") : std::nullopt)
            << e.path;
    }
    EXPECT_EQ(paths(snapshot.unstaged), (std::vector<std::string>{"both.txt:M", "deleted.txt:D", "modified.txt:M"}));
    // Files in an untracked directory are listed one by one, not as "untracked_dir/". The ignore
    // file is itself untracked and shows up, while ignored.log does not.
    EXPECT_EQ(paths(snapshot.untracked), (std::vector<std::string>{".gitignore:?", "untracked_dir/one.txt:?",
                                                                   "untracked_dir/two/three.txt:?"}));
    for (const auto& e : snapshot.staged) EXPECT_EQ(e.section, ChangeSection::Staged) << e.path;
    for (const auto& e : snapshot.unstaged) EXPECT_EQ(e.section, ChangeSection::Unstaged) << e.path;
    for (const auto& e : snapshot.untracked) EXPECT_EQ(e.section, ChangeSection::Untracked) << e.path;
}

// A file moved and edited in the work tree, and one moved and edited in the index: each is one
// rename row under both names, as `git status` shows them, with the rename's own diff.
TEST(LoadSnapshot, EditedRenamesAreListedAsRenamesWithTheirDiff) {
    test::TempRepo repo;
    std::string body;
    // Twenty lines stay the same in both files, so a change of one line at the end leaves them
    // alike enough to pair.
    for (int i = 0; i < 20; ++i) body += fmt::format("line {} of a file that moves\n", i);
    repo.write("work.txt", body);
    repo.write("index.txt", body + "the index copy\n");
    repo.commit_all("base");
    // The move in the work tree is done without telling git, which is why git's own status below
    // still shows a deletion and an untracked directory.
    repo.remove("work.txt");
    repo.write("moved/work.txt", body + "one more line\n");
    repo.git({"mv", "index.txt", "staged.txt"});
    repo.write("staged.txt", body + "the index copy, edited\n");
    repo.git({"add", "staged.txt"});
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "R  index.txt -> staged.txt\n D work.txt\n?? moved/\n")
        << "git pairs the work-tree side only once it is staged";

    const auto loaded = load_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    const auto& [snapshot, diffs] = *loaded;
    ASSERT_EQ(snapshot.staged.size(), 1u);
    // The last line was edited, which counts as one addition and one deletion. The work-tree
    // rename below only gained a line, hence 1 and 0.
    EXPECT_EQ(snapshot.staged[0],
              (FileEntry{"staged.txt", "index.txt", 1, 1, ChangeSection::Staged, ChangeKind::Renamed}));
    ASSERT_EQ(snapshot.unstaged.size(), 1u);
    EXPECT_EQ(snapshot.unstaged[0],
              (FileEntry{"moved/work.txt", "work.txt", 1, 0, ChangeSection::Unstaged, ChangeKind::Renamed}));
    EXPECT_TRUE(snapshot.untracked.empty());
    // The diff is stored under the new name; `at` throws when the key is missing, which fails the
    // test.
    const FileDiff& diff = diffs.at({"moved/work.txt", DiffSource::WorkTree});
    EXPECT_EQ(diff.old_path, "work.txt");
    // The twenty shared lines take 570 bytes, ten of 28 and ten of 29, and the added line takes
    // 14. 570 of 584 is 97.6 percent, which is cut to 97.
    EXPECT_EQ(diff.similarity, 97u) << "git's own summary of the staged rename says 97%";
    EXPECT_EQ(count_additions(diff), 1u);
    EXPECT_EQ(count_deletions(diff), 0u);
    EXPECT_FALSE(diffs.contains({"work.txt", DiffSource::WorkTree})) << "no deletion diff under the old name";
}

// Both branches change the same single line, so the merge must stop with a conflict. The path may
// then appear in the conflict list alone, although index and work tree both differ from HEAD.
TEST(LoadSnapshot, ConflictedPathIsListedOnlyAsAConflict) {
    test::TempRepo repo;
    repo.write("c.txt", "base\n");
    repo.commit_all("base");
    repo.git({"checkout", "-q", "-b", "other"});
    repo.write("c.txt", "other\n");
    repo.commit_all("other");
    repo.git({"checkout", "-q", "main"});
    repo.write("c.txt", "mine\n");
    repo.commit_all("mine");
    // The non-zero status is the wanted outcome here: a merge that went through would leave no
    // conflict to look at.
    EXPECT_NE(repo.try_git({"merge", "-q", "other"}).status, 0);
    const RepoSnapshot snapshot = load(repo.path());
    EXPECT_TRUE(snapshot.staged.empty() && snapshot.unstaged.empty() && snapshot.untracked.empty());
    ASSERT_EQ(snapshot.conflicts.size(), 1u);
    EXPECT_EQ(snapshot.conflicts[0].path, "c.txt");
    EXPECT_EQ(snapshot.conflicts[0].kind, ChangeKind::Conflicted);
    EXPECT_EQ(snapshot.conflicts[0].section, ChangeSection::Conflicts);
    EXPECT_EQ(snapshot.conflicts[0].conflict, ConflictKind::BothModified);
    EXPECT_EQ(first_nonempty_section(snapshot), ChangeSection::Conflicts);

    // No staged diff is made up for it; its diff is the work-tree file, markers and all, against
    // our side.
    const auto loaded = load_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->second.count(DiffKey{"c.txt", DiffSource::Index}), 0u);
    const auto diff = loaded->second.find(DiffKey{"c.txt", DiffSource::WorkTree});
    ASSERT_NE(diff, loaded->second.end());
    std::vector<std::string> changed;
    for (const DiffLine& line : diff->second.lines) {
        if (line.kind == DiffLineKind::Addition) changed.push_back("+" + line.text);
        if (line.kind == DiffLineKind::Deletion) changed.push_back("-" + line.text);
    }
    // The work-tree file holds our line "mine" between the first marker and the separator. It
    // equals our side and is context, so the three marker lines and "other" are the only changes:
    // four additions and no deletion, as the counts below repeat.
    EXPECT_EQ(changed, (std::vector<std::string>{"+<<<<<<< HEAD", "+=======", "+other", "+>>>>>>> other"}));
    EXPECT_EQ(loaded->first.conflicts[0].additions, 4u);
    EXPECT_EQ(loaded->first.conflicts[0].deletions, 0u);
}

// A clone with an origin that has moved on gives a branch that is both ahead and behind. The same
// clone is then detached at the first commit to check the label and the missing head branch.
TEST(LoadSnapshot, DetachedHeadAndBranches) {
    test::TempRepo origin;
    origin.write("a.txt", "1\n");
    const std::string base = origin.commit_all("one");
    test::TempDir parent;
    ASSERT_EQ(test::run_command({"git", "clone", "-q", origin.path().string(), "clone"}, parent.path()).status, 0);
    test::TempRepo clone(parent.path() / "clone");
    // Identity is not part of what a clone copies, so the clone needs its own before it can
    // commit.
    clone.git({"config", "user.name", "Clone User"});
    clone.git({"config", "user.email", "clone@example.com"});
    clone.write("a.txt", "2\n");
    clone.commit_all("two");
    clone.write("a.txt", "3\n");
    clone.commit_all("three");
    origin.write("b.txt", "b\n");
    origin.commit_all("upstream");
    // Ahead and behind are counted against origin/main as the clone knows it, so without this
    // fetch the new upstream commit would not be counted.
    clone.git({"fetch", "-q"});
    // Started from a bare commit id and not from a remote branch, so git sets no upstream and the
    // counts have to stay 0.
    clone.git({"branch", "topic", base});

    RepoSnapshot snapshot = load(clone.path());
    EXPECT_EQ(snapshot.head_label, "main");
    const BranchRecord* main = find_branch(snapshot, "main");
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->is_head);
    EXPECT_FALSE(main->is_remote);
    EXPECT_EQ(main->upstream, "origin/main");
    // "two" and "three" exist only in the clone, and "upstream" only in the origin, which gives 2
    // ahead and 1 behind.
    EXPECT_EQ(main->ahead, 2u);
    EXPECT_EQ(main->behind, 1u);
    EXPECT_EQ(main->short_id, clone.head_id().substr(0, 7));
    const BranchRecord* remote = find_branch(snapshot, "origin/main");
    ASSERT_NE(remote, nullptr);
    EXPECT_TRUE(remote->is_remote);
    EXPECT_FALSE(remote->is_head);
    const BranchRecord* topic = find_branch(snapshot, "topic");
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(topic->upstream, std::nullopt);
    EXPECT_EQ(topic->ahead + topic->behind, 0u);
    ASSERT_EQ(snapshot.remotes.size(), 1u);
    EXPECT_EQ(snapshot.remotes[0].name, "origin");
    EXPECT_EQ(snapshot.remotes[0].url, origin.path().string());

    clone.git({"checkout", "-q", "--detach", base});
    snapshot = load(clone.path());
    EXPECT_EQ(snapshot.head_label, "detached @ " + base.substr(0, 7));
    // With HEAD detached no branch is current, not even one that points to the same commit, as
    // topic does here.
    for (const auto& branch : snapshot.branches) EXPECT_FALSE(branch.is_head) << branch.name;
    auto at_base = std::find_if(snapshot.commits.begin(), snapshot.commits.end(),
                                [&](const CommitRecord& c) { return c.id == base; });
    ASSERT_NE(at_base, snapshot.commits.end());
    ASSERT_FALSE(at_base->labels.empty());
    // HEAD must come first even though the branch topic labels the same commit.
    EXPECT_EQ(at_base->labels.front().text, "HEAD");
}

// The repository is given an e-mail address but no name, so each command that needs a name gets it
// through `-c`, which leaves nothing in the configuration.
TEST(LoadSnapshot, TagsStashesAndIdentity) {
    test::TempRepo repo(test::TempRepo::Identity::None);
    repo.git({"config", "user.email", "only@example.com"});
    repo.write("a.txt", "1\n");
    repo.git({"add", "a.txt"});
    repo.git({"-c", "user.name=Someone", "commit", "-qm", "one"});
    repo.git({"tag", "light"});
    repo.git({"-c", "user.name=Someone", "tag", "-a", "heavy", "-m", "  release notes  \n"});
    repo.write("a.txt", "2\n");
    repo.git({"-c", "user.name=Someone", "stash", "push", "-q"});
    repo.write("a.txt", "3\n");
    // Each stash push puts a.txt back to its committed content, so the writes of "2" and "3" end
    // up in two separate stashes.
    repo.git({"-c", "user.name=Someone", "stash", "push", "-q", "-m", "custom words"});

    const RepoSnapshot snapshot = load(repo.path());
    EXPECT_EQ(snapshot.user_name, "");
    EXPECT_EQ(snapshot.user_email, "only@example.com");
    ASSERT_EQ(snapshot.tags.size(), 2u);
    // The tags are picked by name, because their order is not what this test is about.
    const TagRecord& heavy = snapshot.tags[0].name == "heavy" ? snapshot.tags[0] : snapshot.tags[1];
    const TagRecord& light = snapshot.tags[0].name == "light" ? snapshot.tags[0] : snapshot.tags[1];
    // The spaces around the message given to `git tag` must not come through.
    EXPECT_EQ(heavy.message, "release notes");
    EXPECT_EQ(heavy.short_id, repo.head_id().substr(0, 7)) << "an annotated tag shows its commit";
    // A lightweight tag has no message at all, which is nullopt and not an empty string.
    EXPECT_EQ(light.message, std::nullopt);
    EXPECT_EQ(light.short_id, repo.head_id().substr(0, 7));

    ASSERT_EQ(snapshot.stashes.size(), 2u);
    // Stashes are numbered from the newest, so index 0 is the one pushed last.
    EXPECT_EQ(snapshot.stashes[0].index, 0u);
    EXPECT_EQ(snapshot.stashes[0].message, "On main: custom words");
    // git wrote "On main:" for a stash with words of its own and "WIP on main:" for one without.
    // Only the second kind fills the branch field; for the first the message keeps the whole text.
    EXPECT_EQ(snapshot.stashes[0].branch, "");
    EXPECT_EQ(snapshot.stashes[1].index, 1u);
    EXPECT_TRUE(snapshot.stashes[1].message.starts_with("WIP on main: ")) << snapshot.stashes[1].message;
    EXPECT_EQ(snapshot.stashes[1].branch, "main");
}

// Without a work tree the file lists, the name and the workdir must be empty, while commits,
// branches, tags and the remote left by the clone are still read.
TEST(LoadSnapshot, BareRepositoryHasHistoryButNoWorkTree) {
    test::TempRepo source;
    source.write("a.txt", "1\n");
    source.commit_all("one");
    source.git({"tag", "v1"});
    test::TempDir parent;
    ASSERT_EQ(test::run_command({"git", "clone", "-q", "--bare", source.path().string(), "bare.git"}, parent.path())
                  .status,
              0);
    const RepoSnapshot snapshot = load(parent.path() / "bare.git");
    EXPECT_EQ(snapshot.name, "");
    EXPECT_EQ(snapshot.workdir, "");
    EXPECT_TRUE(snapshot.staged.empty() && snapshot.unstaged.empty() && snapshot.untracked.empty());
    EXPECT_EQ(snapshot.commits.size(), 1u);
    EXPECT_EQ(snapshot.head_label, "main");
    EXPECT_NE(find_branch(snapshot, "main"), nullptr);
    EXPECT_EQ(snapshot.tags.size(), 1u);
    EXPECT_EQ(snapshot.remotes.size(), 1u);
}

TEST(LoadSnapshot, CorruptIndexEmptiesOnlyTheFileLists) {
    test::TempRepo repo;
    repo.write("a.txt", "1\n");
    repo.commit_all("one");
    // Only the index is overwritten; refs and objects stay as they were, so the head label and the
    // one commit must still be read and the load as a whole must succeed.
    repo.write(".git/index", "this is not an index");
    const RepoSnapshot snapshot = load(repo.path());
    EXPECT_TRUE(snapshot.staged.empty() && snapshot.unstaged.empty() && snapshot.untracked.empty());
    EXPECT_EQ(snapshot.head_label, "main");
    EXPECT_EQ(snapshot.commits.size(), 1u);
}

// A branch whose name is not UTF-8 is left out, but a file may not be, since its changes would go
// unseen. Such files are shown under a readable name and told apart by their bytes.
TEST(LoadSnapshot, InvalidUtf8BranchIsSkippedButPathIsListedByItsBytes) {
    test::TempRepo repo;
    repo.write("ok.txt", "1\n");
    repo.commit_all("one");
    // A lone byte E9 is not valid UTF-8, so the load must report main as the only branch.
    repo.git({"branch", "caf\xe9"});
    // Two names that differ only in their invalid byte, and one name that is valid UTF-8 and
    // reads the same as they do once replaced.
    repo.write("bad\xe9.txt", "x\n");
    // The three files have one, two and three lines, so the count of additions tells which file a
    // diff belongs to.
    repo.write("bad\xea.txt", "y\ny\n");
    // The bytes EF BF BD are the valid encoding of the replacement character U+FFFD, so this real
    // name looks just like the other two as displayed.
    repo.write("bad\xef\xbf\xbd.txt", "z\nz\nz\n");
    const auto loaded = load_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    const RepoSnapshot& snapshot = loaded->first;
    EXPECT_EQ(snapshot.branches.size(), 1u);
    for (const auto& label : snapshot.commits[0].labels) EXPECT_TRUE(is_valid_utf8(label.text));

    ASSERT_EQ(snapshot.untracked.size(), 3u);
    std::vector<std::string> bytes;
    for (const auto& entry : snapshot.untracked) {
        // All three show the same text, so path cannot serve as a key; the original bytes come
        // from path_bytes.
        EXPECT_EQ(entry.path, "bad\xef\xbf\xbd.txt");
        bytes.push_back(path_bytes(entry));
        // Each has its own diff, found by its bytes.
        auto diff = loaded->second.find(DiffKey{path_bytes(entry), DiffSource::WorkTree});
        ASSERT_NE(diff, loaded->second.end()) << path_token(path_bytes(entry));
        // Fails if two entries were given the same diff, because their line counts differ.
        EXPECT_EQ(entry.additions, count_additions(diff->second));
    }
    std::sort(bytes.begin(), bytes.end());
    EXPECT_EQ(bytes, (std::vector<std::string>{"bad\xe9.txt", "bad\xea.txt", "bad\xef\xbf\xbd.txt"}));
    std::vector<uint32_t> additions;
    for (const auto& entry : snapshot.untracked) additions.push_back(entry.additions);
    std::sort(additions.begin(), additions.end());
    EXPECT_EQ(additions, (std::vector<uint32_t>{1, 2, 3}));
    // The valid name needs no separate bytes; the others do.
    for (const auto& entry : snapshot.untracked) EXPECT_EQ(entry.raw_path.has_value(), !is_valid_utf8(path_bytes(entry)));
}

// A token stands for a path in valid UTF-8 text, so it has to turn back into the exact bytes, and
// two paths may never share one.
TEST(PathToken, RoundTripsAndKeepsNamesApart) {
    // The list is built from near collisions: names that look like escapes, such as "%e9" and
    // "/e9", beside a name holding the raw byte, and sequences cut short, such as a lone C3.
    const std::vector<std::string> paths = {
        "plain.txt", "dir/sub/file", "caf\xc3\xa9.txt", "100%.txt", "bad\xe9.txt", "bad\xea.txt",
        "bad\xef\xbf\xbd.txt", "%e9", "/e9", "trail\xc3", "\xff\xfe", "a\nb", "%25", "50%\xe9", "\xe2\x82", "\xf0\x9f\x98\x80x",
    };
    std::vector<std::string> tokens;
    for (const auto& path : paths) {
        const std::string token = path_token(path);
        EXPECT_TRUE(is_valid_utf8(token)) << token;
        EXPECT_EQ(path_from_token(token), path) << token;
        tokens.push_back(token);
    }
    // Once sorted, equal tokens would lie next to each other, so one pass over neighbours finds a
    // clash between any two paths.
    std::sort(tokens.begin(), tokens.end());
    EXPECT_EQ(std::adjacent_find(tokens.begin(), tokens.end()), tokens.end()) << "two paths share a token";
    EXPECT_EQ(path_token("caf\xc3\xa9.txt"), "caf\xc3\xa9.txt");
    // A name that is not valid UTF-8 gets a leading slash as the mark of an escaped token, and its
    // stray byte becomes %E9.
    EXPECT_EQ(path_token("bad\xe9.txt"), "/bad%E9.txt");
    // Inside an escaped token the percent sign must be escaped too, as %25; otherwise it would
    // read as the start of an escape when the token is turned back.
    EXPECT_EQ(path_token("50%\xe9"), "/50%25%E9");
    // After the slash each percent sign needs two hex digits. An escape with none, with one, or
    // with other letters gives nullopt and not a partly decoded path.
    for (std::string_view broken : {"/%", "/%e", "/%zz", "/a%4"}) EXPECT_EQ(path_from_token(broken), std::nullopt) << broken;
}

}  // namespace
}  // namespace gc

namespace gc {
namespace {

// Keeps the order of the entries, so comparing two results also compares how the lists are
// ordered.
std::vector<std::string> entry_paths(const std::vector<FileEntry>& entries) {
    std::vector<std::string> out;
    for (const FileEntry& entry : entries) out.push_back(entry.path);
    return out;
}

// What each part fills, in a form that compares: the fields a part does not own must stay
// empty, and the parts read alone and merged must give what one whole read gives.
struct PartFields {
    std::vector<std::string> work;
    std::vector<std::string> history;
    std::vector<std::string> refs;
    // Only the number of diffs is kept, so two maps of equal size count as the same here.
    size_t diffs = 0;
    bool operator==(const PartFields&) const = default;
};

// Flattens a snapshot into plain strings, so that one comparison shows any difference and a part
// that was not read leaves an empty vector.
PartFields fields_of(const RepoSnapshot& s, const DiffMap& diffs) {
    PartFields f;
    // These six go in even when they are empty, so work is never an empty vector. That is why it
    // is compared only after the merge and not for each part alone.
    f.work = {s.name, s.head_label, s.state_label, s.workdir, s.user_name, s.user_email};
    for (const auto* list : {&s.staged, &s.unstaged, &s.untracked, &s.conflicts}) {
        for (const std::string& path : entry_paths(*list)) f.work.push_back(path);
    }
    // A commit's labels follow right after its id, so a label that moves to another commit changes
    // the sequence.
    for (const CommitRecord& commit : s.commits) {
        f.history.push_back(commit.id);
        for (const RefLabel& label : commit.labels) f.history.push_back(label.text);
    }
    // The width is added only when there are commits; without this check a part that read no
    // history would still leave one string here.
    if (!s.commits.empty()) f.history.push_back(std::to_string(s.graph_width));
    for (const BranchRecord& b : s.branches) f.refs.push_back(b.name + (b.is_head ? "*" : ""));
    for (const TagRecord& t : s.tags) f.refs.push_back("tag " + t.name);
    for (const StashRecord& st : s.stashes) f.refs.push_back("stash " + st.message);
    for (const RemoteRecord& r : s.remotes) f.refs.push_back("remote " + r.name);
    f.diffs = diffs.size();
    return f;
}

// Reads the repository once as a whole and then part by part. Each part must leave the others'
// fields empty, and the merge of the three must equal the whole read.
TEST(LoadSnapshotParts, EachPartFillsOnlyItsFieldsAndTheMergeIsTheWholeRead) {
    test::TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.commit_all("first");
    repo.git({"branch", "side"});
    repo.git({"tag", "v1"});
    // The remote is only written to the configuration and never contacted, so the address does not
    // have to lead anywhere.
    repo.git({"remote", "add", "origin", "https://example.invalid/r.git"});
    repo.write("a.txt", "stashed\n");
    repo.git({"stash"});
    repo.write("a.txt", "two\n");
    repo.commit_all("second");
    repo.write("a.txt", "three\n");
    repo.write("b.txt", "new\n");
    repo.write("c.txt", "staged\n");
    repo.git({"add", "c.txt"});

    const auto whole = load_snapshot(repo.path());
    ASSERT_TRUE(whole);
    const PartFields expected = fields_of(whole->first, whole->second);
    // Two commit ids, four labels and one width make 7. The fixed number guards against a whole
    // read that lost something, which the later comparisons could not notice.
    ASSERT_EQ(expected.history.size(), 7u) << "two commits, HEAD/main/side/v1 labels, the width";
    ASSERT_FALSE(expected.refs.empty());

    RepoSnapshot merged = empty_snapshot();
    DiffMap merged_diffs;
    for (const SnapshotParts part : {WORK_PART, HISTORY_PART, REFS_PART}) {
        auto alone = load_snapshot_parts(repo.path(), part);
        ASSERT_TRUE(alone);
        const PartFields got = fields_of(alone->first, alone->second);
        EXPECT_EQ(got.history, part == HISTORY_PART ? expected.history : std::vector<std::string>{}) << int(part);
        EXPECT_EQ(got.refs, part == REFS_PART ? expected.refs : std::vector<std::string>{}) << int(part);
        EXPECT_EQ(got.diffs, part == WORK_PART ? expected.diffs : 0u) << int(part);
        // Has to come last in the loop, because the part's contents are moved away; the checks
        // above work on the copies that fields_of made.
        merge_snapshot_parts(merged, merged_diffs, std::move(alone->first), std::move(alone->second), part);
    }
    EXPECT_EQ(fields_of(merged, merged_diffs), expected);

    // Merging one part leaves the others alone.
    auto history = load_snapshot_parts(repo.path(), HISTORY_PART);
    ASSERT_TRUE(history);
    // The history is already in the merged snapshot, so this also shows that a merge replaces a
    // part's fields: had it appended them, the ids and labels would appear twice.
    merge_snapshot_parts(merged, merged_diffs, std::move(history->first), std::move(history->second), HISTORY_PART);
    EXPECT_EQ(fields_of(merged, merged_diffs), expected);
}

}  // namespace
}  // namespace gc

namespace gc {
namespace {

// Every kind of tag shows the commit it stands for, as `git rev-parse TAG^{}` names it, and
// labels that commit in the history: lightweight, annotated, and a tag of a tag.
TEST(LoadSnapshot, TagsShowAndLabelTheCommitTheyStandFor) {
    test::TempRepo repo;
    repo.write("a.txt", "1\n");
    repo.commit_all("first");
    repo.git({"tag", "light"});
    repo.git({"tag", "-a", "annotated", "-m", "An annotated tag"});
    repo.write("a.txt", "2\n");
    repo.commit_all("second");
    repo.git({"tag", "-a", "inner", "-m", "inner"});
    // This tag points to the tag object "inner" and not to a commit, so its commit is reached only
    // by following two tags.
    repo.git({"tag", "-a", "outer", "-m", "a tag of a tag", "inner"});

    const RepoSnapshot snapshot = load(repo.path());
    ASSERT_EQ(snapshot.tags.size(), 4u);
    ASSERT_EQ(snapshot.commits.size(), 2u);
    for (const TagRecord& tag : snapshot.tags) {
        // git prints the id with a newline after it, which has to be trimmed before the id can be
        // compared with a commit's.
        const std::string commit = std::string(trim(repo.git({"rev-parse", tag.name + "^{}"})));
        EXPECT_EQ(tag.short_id, commit.substr(0, 7)) << tag.name;
        const auto labelled = std::find_if(snapshot.commits.begin(), snapshot.commits.end(),
                                           [&](const CommitRecord& record) { return record.id == commit; });
        ASSERT_NE(labelled, snapshot.commits.end()) << tag.name;
        // The label is compared by text and by kind, so a branch label with the same text would
        // not pass.
        EXPECT_NE(std::find(labelled->labels.begin(), labelled->labels.end(), RefLabel{tag.name, RefLabelKind::Tag}),
                  labelled->labels.end())
            << tag.name;
    }
    const auto annotated = std::find_if(snapshot.tags.begin(), snapshot.tags.end(),
                                        [](const TagRecord& tag) { return tag.name == "annotated"; });
    ASSERT_NE(annotated, snapshot.tags.end());
    EXPECT_EQ(annotated->message, "An annotated tag");
}

// The subject is the first line that has text, without the spaces around it: "\n\n  padded
// \nsecond\n" gives "padded". A line that opens a signature ends the message, whichever of the
// three marker names it carries.
TEST(TagMessageSubject, LeavesOutTheSignatureBlockAsGitDoes) {
    struct Case {
        const char* message;
        const char* subject;
    };
    const Case cases[] = {
        {"Release 2.0\n\nNotes follow.\n", "Release 2.0"},
        {"\n\n  padded  \nsecond\n", "padded"},
        {"v1\n-----BEGIN PGP SIGNATURE-----\n\niQIzBAABCAAdFiEE\n-----END PGP SIGNATURE-----\n", "v1"},
        {"v2\n-----BEGIN SSH SIGNATURE-----\nU1NIU0lH\n-----END SSH SIGNATURE-----\n", "v2"},
        {"v3\n-----BEGIN SIGNED MESSAGE-----\nMIIG\n-----END SIGNED MESSAGE-----\n", "v3"},
        // Only a line that starts with the marker opens a signature.
        {"quote: -----BEGIN PGP SIGNATURE-----\n", "quote: -----BEGIN PGP SIGNATURE-----"},
        // A message that is nothing but a signature has no subject.
        {"-----BEGIN PGP SIGNATURE-----\nabc\n-----END PGP SIGNATURE-----\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tag_message_subject(c.message), c.subject) << c.message;
}

// Lightweight tags on commits of different dates, annotated tags with their own tagger dates,
// one whose message carries a signature block, and two tags with the same date.
TEST(LoadSnapshot, TagsAreListedNewestFirstWithTheirSubjectsAsGitListsThem) {
    test::TempRepo repo;
    // Stages the file by hand and commits under fixed dates. The two variables are back to their
    // old values when the call returns, so they do not reach the tags made between commits.
    const auto commit_at = [&](const char* content, const char* date) {
        repo.write("a.txt", content);
        repo.git({"add", "a.txt"});
        test::ScopedEnv author("GIT_AUTHOR_DATE", date);
        test::ScopedEnv committer("GIT_COMMITTER_DATE", date);
        repo.git({"commit", "-qm", content});
    };
    // git takes the tagger's date from GIT_COMMITTER_DATE, so this one variable is enough to date
    // an annotated tag.
    const auto tag_at = [&](std::initializer_list<std::string_view> args, const char* date) {
        test::ScopedEnv committer("GIT_COMMITTER_DATE", date);
        repo.git(args);
    };
    commit_at("1\n", "2020-01-01T00:00:00Z");
    // A lightweight tag has no date of its own and is placed by its commit's, here 2020.
    repo.git({"tag", "b-old-light"});
    tag_at({"tag", "-a", "a-annotated-late", "-m", "Late notes\n\nbody"}, "2024-06-01T00:00:00Z");
    commit_at("2\n", "2021-01-01T00:00:00Z");
    // Both tags stand on the 2021 commit, so their dates cannot order them. They are created in
    // reverse alphabetical order, so the order of creation cannot pass for git's order.
    repo.git({"tag", "z-same-date"});
    repo.git({"tag", "m-same-date"});
    // The block is plain text passed with the message, so no key is needed to get a tag that looks
    // signed.
    tag_at({"tag", "-a", "signed", "-m",
            "Signed release\n-----BEGIN PGP SIGNATURE-----\n\niQEzBAABCAAdFiEEabc\n=XYZW\n-----END PGP "
            "SIGNATURE-----"},
           "2022-03-01T00:00:00Z");
    tag_at({"tag", "-a", "ssh-signed", "-m",
            "SSH release\n-----BEGIN SSH SIGNATURE-----\nU1NIU0lHAAAAAQ\n-----END SSH SIGNATURE-----"},
           "2019-05-01T00:00:00Z");
    commit_at("3\n", "2023-01-01T00:00:00Z");
    repo.git({"tag", "c-newest-commit"});
    // And one signed for real, by git with a throwaway SSH key: git writes the block itself.
    const std::filesystem::path key = repo.path() / ".git" / "signing-key";
    // An empty passphrase keeps ssh-keygen from asking. The key lies inside .git, so it never
    // appears among the untracked files.
    ASSERT_EQ(test::run_command({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}, repo.path()).status,
              0);
    tag_at({"-c", "gpg.format=ssh", "-c", "user.signingkey=" + key.string(), "tag", "-s", "ssh-really-signed", "-m",
            "Really signed"},
           "2018-01-01T00:00:00Z");
    // Makes sure that git did write a signature into the tag, because otherwise the check of its
    // subject would prove nothing.
    ASSERT_NE(repo.git({"cat-file", "tag", "ssh-really-signed"}).find("-----BEGIN SSH SIGNATURE-----"),
              std::string::npos);
    // Without words the signature is the message's first line.
    tag_at({"-c", "gpg.format=ssh", "-c", "user.signingkey=" + key.string(), "tag", "-s", "ssh-signed-empty", "-m",
            ""},
           "2017-01-01T00:00:00Z");

    const RepoSnapshot snapshot = load(repo.path());
    std::string listed;
    // One line for each tag: the name, a space and the message, which is empty for a lightweight
    // tag. git is asked for the very same form, so the two texts can be compared whole.
    for (const TagRecord& tag : snapshot.tags) listed += fmt::format("{} {}\n", tag.name, tag.message.value_or(""));
    // A lightweight tag has no message of its own (git would show its commit's subject).
    const std::string git =
        repo.git({"for-each-ref", "--sort=-creatordate",
                  "--format=%(refname:strip=2) %(if)%(*objectname)%(then)%(contents:subject)%(end)", "refs/tags"});
    // Checks names, subjects and order in one step, including how git orders the two tags with
    // equal dates.
    EXPECT_EQ(listed, git);
    ASSERT_EQ(snapshot.tags.size(), 9u);
    EXPECT_EQ(snapshot.tags.front().name, "a-annotated-late");
    // By date the list runs 2024, 2023, 2022, 2021 twice, 2020, 2019, 2018, 2017, so index 7 is
    // the tag from 2018, ssh-really-signed.
    EXPECT_EQ(snapshot.tags[7].message, "Really signed");
    EXPECT_EQ(snapshot.tags.back().name, "ssh-signed-empty");
    // Here the message is present but empty, since the tag has an object of its own; a lightweight
    // tag would give nullopt.
    EXPECT_EQ(snapshot.tags.back().message, "");
    for (const TagRecord& tag : snapshot.tags) {
        EXPECT_EQ(tag.message.value_or("").find("-----"), std::string::npos) << tag.name;
    }
}

// origin/HEAD names a branch, not a commit: it is a pointer, with no id or counts of its own.
TEST(LoadSnapshot, RemoteHeadIsAPointerToItsBranch) {
    test::TempRepo origin;
    origin.write("a.txt", "1\n");
    origin.commit_all("one");
    origin.git({"branch", "other"});
    test::TempDir parent;
    // A clone records the origin's current branch as the symbolic ref origin/HEAD, which is the
    // entry this test looks at.
    ASSERT_EQ(test::run_command({"git", "clone", "-q", origin.path().string(), "clone"}, parent.path()).status, 0);
    test::TempRepo clone(parent.path() / "clone");

    RepoSnapshot snapshot = load(clone.path());
    const BranchRecord* head = find_branch(snapshot, "origin/HEAD");
    ASSERT_NE(head, nullptr);
    EXPECT_TRUE(head->is_remote);
    EXPECT_EQ(head->points_to, "origin/main");
    EXPECT_EQ(head->short_id, "");
    EXPECT_FALSE(head->is_head);
    const BranchRecord* main = find_branch(snapshot, "origin/main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->points_to, std::nullopt);
    EXPECT_EQ(main->short_id, clone.head_id().substr(0, 7));

    clone.git({"remote", "set-head", "origin", "other"});
    snapshot = load(clone.path());
    // The earlier pointer led into the snapshot that was just replaced, so the branch has to be
    // looked up again before it is used.
    head = find_branch(snapshot, "origin/HEAD");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->points_to, "origin/other");

    clone.git({"remote", "set-head", "origin", "--delete"});
    // The snapshot here is a temporary, so the pointer may be compared with null but not followed
    // afterwards.
    EXPECT_EQ(find_branch(load(clone.path()), "origin/HEAD"), nullptr);
}

// Takes one repository through the states of HEAD. Each expectation loads anew, because an earlier
// snapshot would still show the state before the git command.
TEST(LoadSnapshot, HeadKindTellsABranchFromADetachedOrUnbornHead) {
    test::TempRepo repo;
    EXPECT_EQ(load(repo.path()).head_kind, HeadKind::Unborn);
    repo.write("a.txt", "1\n");
    const std::string first = repo.commit_all("one");
    EXPECT_EQ(load(repo.path()).head_kind, HeadKind::Branch);
    repo.git({"checkout", "-q", "--detach", first});
    EXPECT_EQ(load(repo.path()).head_kind, HeadKind::Detached);
    repo.git({"checkout", "-q", "--orphan", "fresh"});
    // HEAD names a branch that has no commit yet, although the repository has commits by now.
    // Unborn is therefore a matter of HEAD and not of an empty repository.
    EXPECT_EQ(load(repo.path()).head_kind, HeadKind::Unborn);
}

}  // namespace
}  // namespace gc

namespace gc {
namespace {

// One path a line, as git's --name-only lists them.
std::string paths_of(const std::vector<FileEntry>& entries) {
    // Each path ends in a newline, the last one too, and no entries give an empty text, so the
    // result can be compared with git's output without trimming.
    std::string text;
    for (const FileEntry& entry : entries) text += entry.path + "\n";
    return text;
}

// git's own status on the same repository: it fails too, and says why.
std::string git_status_failure(const test::TempRepo& repo, const std::string& name) {
    // try_git hands back a failing status for inspection. If git could still read the tree, the
    // damage would not be real, so that is reported as a failure of the setup; git's words are
    // returned for use in messages.
    const test::CommandResult status = repo.try_git({"status", "--porcelain"});
    EXPECT_NE(status.status, 0) << name << ": git status reads it: " << status.out;
    return status.err;
}

// A work tree that cannot be read must not look like one without changes. The load still succeeds,
// leaves the file lists empty and puts the reason in failures.work, while history and refs are
// read as usual.
TEST(SnapshotReadFailure, AWorkTreeThatCannotBeReadIsTheWorkPartsFailureNotEmptyLists) {
    for (const test::BrokenWorkTree& c : test::broken_work_trees()) {
        test::TempRepo repo;
        test::commit_a_file(repo);
        c.break_it(repo);
        const std::string git_says = git_status_failure(repo, c.name);
        auto loaded = load_snapshot(repo.path());
        // The condition in the message keeps error() from being called on a load that succeeded.
        ASSERT_TRUE(loaded) << c.name << ": " << (loaded ? "" : full_text(loaded.error()));
        const RepoSnapshot& snapshot = loaded->first;
        // Has to be an ASSERT, since the next line takes the error out of the optional.
        ASSERT_TRUE(snapshot.failures.work) << c.name << ": read as if clean";
        const std::string reason = error_text(*snapshot.failures.work);
        EXPECT_TRUE(reason.starts_with("cannot read the working tree: ")) << c.name << ": " << reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason << "\ngit: " << git_says;
        // Empty lists alone look the same as a clean tree, so a caller has to look at
        // failures.work before it trusts them.
        EXPECT_TRUE(snapshot.staged.empty() && snapshot.unstaged.empty() && snapshot.untracked.empty() &&
                    snapshot.conflicts.empty() && loaded->second.empty())
            << c.name;
        // The other parts do not lean on the work tree.
        EXPECT_FALSE(snapshot.failures.history) << c.name;
        EXPECT_FALSE(snapshot.failures.refs) << c.name;
        EXPECT_EQ(snapshot.commits.size(), 1u) << c.name;
        EXPECT_EQ(snapshot.head_label, "main") << c.name << ": the header is read apart";
    }
}

// Goes through a good read, a failed one and a repaired one, each merged into the same shown
// snapshot as a running program would do it. The last good lists must survive the failure and give
// way to the first read that works.
TEST(SnapshotReadFailure, AFailedReadAfterAGoodOneKeepsTheListsUntilAReadWorks) {
    for (const test::BrokenWorkTree& c : test::broken_work_trees()) {
        test::TempRepo repo;
        test::commit_a_file(repo);
        // An untracked file puts one entry in the lists, so there is something that the failed
        // read could wrongly wipe out.
        repo.write("b.txt", "new\n");
        auto good = load_snapshot(repo.path());
        ASSERT_TRUE(good && !good->first.failures.work) << c.name;
        ASSERT_EQ(good->first.untracked.size(), 1u) << c.name;
        // Copied and not moved, because the good read is needed again below as the expected value.
        RepoSnapshot shown = good->first;
        DiffMap shown_diffs = good->second;

        c.break_it(repo);
        auto failed = load_snapshot(repo.path());
        ASSERT_TRUE(failed) << c.name;
        ASSERT_TRUE(failed->first.failures.work) << c.name;
        // The failed read brings empty lists together with a failure. The merge has to take over
        // the failure and leave the lists and diffs it already holds, even though all the parts
        // are asked for.
        merge_snapshot_parts(shown, shown_diffs, std::move(failed->first), std::move(failed->second),
                             ALL_SNAPSHOT_PARTS);
        ASSERT_TRUE(shown.failures.work) << c.name << ": the reason is kept with the lists";
        EXPECT_EQ(shown.untracked, good->first.untracked) << c.name << ": the last lists stay, stale";
        EXPECT_EQ(shown_diffs.size(), good->second.size()) << c.name;
        // The fingerprint ties the lists to a state of the index. After a failed read that tie no
        // longer holds, so the field must be empty.
        EXPECT_FALSE(shown.index_fingerprint) << c.name << ": stale lists say nothing of the index";
        const std::vector<std::string> changed = {"b.txt"};
        // Rereading only b.txt would leave the other entries as old as before, so the function has
        // to refuse and return false; it takes a whole read to clear the failure.
        EXPECT_FALSE(reread_work_paths(repo.path(), shown, shown_diffs, changed))
            << c.name << ": a path read cannot make stale lists current";

        test::repair(repo);
        auto repaired = load_snapshot(repo.path());
        ASSERT_TRUE(repaired) << c.name;
        merge_snapshot_parts(shown, shown_diffs, std::move(repaired->first), std::move(repaired->second),
                             ALL_SNAPSHOT_PARTS);
        // The message after << is only built when the check fails, so the optional is not opened
        // when it is empty.
        EXPECT_FALSE(shown.failures.work) << c.name << ": " << error_text(*shown.failures.work);
        // Compared with git's present answer and not with the first read, because damage and
        // repair may have changed the files. `git diff --name-only` lists the unstaged paths, and
        // `ls-files --others --exclude-standard` lists the untracked ones that are not ignored.
        EXPECT_EQ(paths_of(shown.unstaged), repo.git({"diff", "--name-only"})) << c.name;
        EXPECT_EQ(paths_of(shown.untracked), repo.git({"ls-files", "--others", "--exclude-standard"})) << c.name;
    }
}

}  // namespace
}  // namespace gc
