// Nothing outside the work tree is written, read, removed or trashed: not through a directory
// replaced by a symbolic link, not through a tracked file replaced by one, and not through a
// link swapped in while an operation runs. git's own verdict on a twin repository is the
// reference for what is refused and what is done.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "operations/branches.hpp"
#include "operations/index_operations.hpp"
#include "operations/lines.hpp"
#include "operations/stash.hpp"
#include "operations/trash.hpp"
#include "operations/work_tree_files.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

namespace fs = std::filesystem;

using test::TrashHome;

// Every entry under `root`, with its kind and content or target: equal before and after means
// nothing there was written, removed or added.
std::string tree_snapshot(const fs::path& root) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Paths are taken relative to `root`, so the snapshots of two twins' outside directories
        // can be compared with each other, as well as one directory with its earlier self.
        const fs::path relative = fs::relative(entry.path(), root);
        // The link itself is described, not its target, and the recursive iterator does not
        // descend into linked directories by default. A link to a directory therefore adds one
        // line with its target text.
        const auto status = fs::symlink_status(entry.path());
        if (fs::is_symlink(status)) {
            lines.push_back(fmt::format("link {} -> {}", relative.string(), fs::read_symlink(entry.path()).string()));
        } else if (fs::is_directory(status)) {
            lines.push_back(fmt::format("dir {}", relative.string()));
        } else {
            // Permissions are part of the line, in octal (a mode of 0644 prints as 644), so a
            // chmod shows up as a change even when the content is equal.
            lines.push_back(fmt::format("file {} {:o} {}", relative.string(),
                                        static_cast<unsigned>(status.permissions()), test::read_all(entry.path())));
        }
    }
    // Directory iteration has no specified order; without the sort, two snapshots of an unchanged
    // tree could differ.
    std::sort(lines.begin(), lines.end());
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// ---- The primitive ----

struct Beneath : ::testing::Test {
    test::TempDir top;
    test::TempDir outside;
    fs::path work() const { return top.path(); }
    // Two links lead outside: `link` stands in for a directory in the middle of a path, and
    // `dir/last` is a final component. The two tests that follow expect opposite treatment of
    // them.
    void SetUp() override {
        test::write_all(work() / "dir/file", "inside\n");
        test::write_all(outside.path() / "file", "outside\n");
        fs::create_directory_symlink(outside.path(), work() / "link");
        fs::create_symlink(outside.path() / "file", work() / "dir/last");
    }
};

TEST_F(Beneath, RefusesPathsThatLeaveTheWorkTree) {
    const WorkTreeDir tree = *WorkTreeDir::open(work());
    struct Case {
        const char* name;
        const char* path;
        const char* error;
    };
    // The outside directory has no `dir`, yet "link/dir/x" must get the same refusal as
    // "link/file", so the answer does not depend on what lies behind the link. "dir/../../file"
    // goes into `dir`, back to the root, then one level above it.
    const Case cases[] = {
        {"a link among the directories", "link/file", "'link/file' is beyond a symbolic link"},
        {"a link deeper in", "link/dir/x", "'link/dir/x' is beyond a symbolic link"},
        {"parent", "../file", "path ../file is outside the work tree"},
        {"parent inside", "dir/../../file", "path dir/../../file is outside the work tree"},
        {"absolute", "/etc/passwd", "path /etc/passwd is outside the work tree"},
        {"empty", "", "empty path"},
        {"empty component", "dir//file", "path dir//file is not a plain relative path"},
    };
    const std::string before = tree_snapshot(outside.path());
    for (const Case& c : cases) {
        // `check` supplies the exact wording. Read, replace and remove are then called on the same
        // path, because each has to refuse by itself and not rely on a caller having checked
        // first.
        const Status checked = tree.check(c.path);
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(error_text(checked.error()), c.error) << c.name;
        EXPECT_FALSE(tree.read(c.path)) << c.name;
        EXPECT_FALSE(tree.replace(c.path, "written\n", 0100644, Permissions::FromMode)) << c.name;
        EXPECT_FALSE(tree.remove(c.path)) << c.name;
    }
    EXPECT_EQ(tree_snapshot(outside.path()), before);
    // Counterpart to the refusals: a plain path, and one whose directories do not exist yet, must
    // pass, or a check that refused everything would satisfy the loop above.
    EXPECT_TRUE(tree.check("dir/file"));
    EXPECT_TRUE(tree.check("missing/deeper/file")) << "nothing beyond a missing directory can be reached";
}

TEST_F(Beneath, ALinkAsTheLastComponentIsTheEntryItself) {
    const WorkTreeDir tree = *WorkTreeDir::open(work());
    const std::string before = tree_snapshot(outside.path());
    const auto info = tree.lstat("dir/last");
    // Two layers are tested before `st_mode` is reached: the outer one for the call having worked,
    // the inner one for there being an entry.
    ASSERT_TRUE(info && *info);
    EXPECT_TRUE(S_ISLNK((*info)->st_mode));
    const auto read = tree.read("dir/last");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, (outside.path() / "file").string()) << "a link reads as its target";
    ASSERT_TRUE(tree.replace("dir/last", "replaced\n", 0100644, Permissions::KeepExisting));
    EXPECT_FALSE(fs::is_symlink(work() / "dir/last")) << "the link itself is replaced";
    EXPECT_EQ(test::read_all(work() / "dir/last"), "replaced\n");
    // Removal is tried on a link to a file and then on a link to a directory; the closing snapshot
    // shows that both targets outlived their links.
    ASSERT_TRUE(tree.replace_link("dir/again", (outside.path() / "file").string()));
    ASSERT_TRUE(tree.remove("dir/again"));
    ASSERT_TRUE(tree.remove("link"));
    // `fs::exists` on the bare path would follow the link and report on its target; going through
    // `symlink_status` asks about the entry itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(work() / "link")));
    EXPECT_EQ(tree_snapshot(outside.path()), before);
}

TEST_F(Beneath, ReplaceMakesMissingDirectoriesAndSetsGitsPermissions) {
    const WorkTreeDir tree = *WorkTreeDir::open(work());
    ASSERT_TRUE(tree.replace("new/deeper/tool", "#!/bin/sh\n", 0100755, Permissions::FromMode));
    // The umask can be read through this call only by setting it, so it is set to 0 for a moment
    // and the next line puts the old value back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The mode 0100755 asks for an executable file, and the umask then takes its bits away: with a
    // umask of 022 the result is 0777 & ~022 = 0755, with 077 it is 0700.
    EXPECT_EQ(fs::status(work() / "new/deeper/tool").permissions(), static_cast<fs::perms>(0777 & ~mask));
    // The refusal has to come before any missing directory is made, otherwise `new` would appear
    // in the outside directory even though the file was not written.
    EXPECT_FALSE(tree.replace("link/new/file", "x", 0100644, Permissions::FromMode));
    EXPECT_FALSE(fs::exists(outside.path() / "new"));
    const auto blocking = tree.blocking_component("link/new/file");
    ASSERT_TRUE(blocking && *blocking);
    // The component in the way is reported, here the first of three, not the whole path that was
    // asked for.
    EXPECT_EQ(**blocking, "link");
}

// ---- The operations, against git ----

// A work tree with sub/f and top committed, and then the kind of link the row asks for.
enum class Layout {
    DirectoryLink,  // sub replaced by a link to the outside directory, which has its own f
    FileLink,       // top replaced by a link to a file outside
    StashThenLink,  // sub/f changed and stashed, then sub replaced by the link
    TrashThenLink,  // sub/f changed and discarded to the trash, then sub replaced by the link
    BranchThenLink, // a branch "other" that adds sub/g, then sub replaced by the link
};

// The repository and the outside directory side by side, so that relative links read the same
// in both twins and git stores the same link blobs.
struct Twin {
    // `root` must stay declared before `repo`: members are initialised in declaration order and
    // `repo` is built from `root.path()`. Destruction runs the other way round, so the directory
    // outlives the repository object.
    test::TempDir root;
    test::TempRepo repo{made_repository(root.path() / "repo")};
    std::optional<TrashedFile> trashed;
    fs::path outside() const { return root.path() / "outside"; }

    // Static because it runs while the members are still being initialised. It creates the
    // directory and sets an identity in the repository's own configuration, so commits do not
    // depend on the user's.
    static fs::path made_repository(const fs::path& path) {
        fs::create_directories(path);
        for (const std::vector<std::string>& argv :
             {std::vector<std::string>{"git", "init", "-q", "-b", "main"},
              std::vector<std::string>{"git", "config", "user.name", "Test User"},
              std::vector<std::string>{"git", "config", "user.email", "test@example.com"}}) {
            // A fatal ASSERT needs a function returning void, so a failed command is recorded here
            // and the path is still returned.
            EXPECT_EQ(test::run_command(argv, path).status, 0);
        }
        return path;
    }
};

// Builds the same starting point for either twin. The order matters: the base commit comes first,
// then the change that needs a real `sub` (stash, trash or branch), and the link is put in place
// last.
void lay_out(Twin& twin, Layout layout) {
    const auto& repo = twin.repo;
    repo.write("sub/f", "tracked\n");
    repo.write("top", "top one\ntop two\n");
    repo.commit_all("base");
    test::write_all(twin.outside() / "f", "outside one\noutside two\n");
    test::write_all(twin.outside() / "top-target", "target one\ntarget two\n");
    // After the stash `sub/f` is back at its committed content, and the extra line exists only in
    // the stash, so applying it later has to write to `sub/f`.
    if (layout == Layout::StashThenLink) {
        repo.write("sub/f", "tracked\nstashed\n");
        repo.git({"stash"});
    }
    if (layout == Layout::TrashThenLink) {
        repo.write("sub/f", "tracked\nthrown away\n");
        ASSERT_TRUE(discard_file(repo.path(), "sub/f", &twin.trashed));
    }
    if (layout == Layout::BranchThenLink) {
        repo.git({"checkout", "-q", "-b", "other"});
        repo.write("sub/g", "on the other branch\n");
        repo.commit_all("other");
        // Going back to main takes `sub/g` out of the work tree, so a later checkout of "other"
        // has to create it inside `sub`, which is a link by then.
        repo.git({"checkout", "-q", "main"});
    }
    if (layout == Layout::FileLink) {
        fs::remove(repo.path() / "top");
        // The target is resolved from the directory holding the link: `repo/../outside/top-target`
        // is the file beside the repository. The early return leaves `sub` a real directory in
        // this layout.
        fs::create_symlink("../outside/top-target", repo.path() / "top");
        return;
    }
    // Only the work tree changes here. The index still lists `sub/f`, which is what leaves a
    // tracked path beyond the link.
    fs::remove_all(repo.path() / "sub");
    fs::create_directory_symlink("../outside", repo.path() / "sub");
}

// Refused requires an error and an unchanged index, Done requires success. Either leaves the
// outcome open, so those rows rest on the checks that hold for all outcomes: outside unchanged, no
// outside content in the trash, and a clean fsck.
enum class Verdict { Refused, Done, Either };

// The first regular file in the trash that holds what only the outside files hold; links in the
// trash are copies of links and are not followed.
std::string outside_content_in_trash(const fs::path& trash) {
    std::error_code error;
    // Without a `files` directory nothing has been trashed yet. The empty string means that
    // nothing was found, both here and at the end.
    if (!fs::exists(trash / "files", error)) return "";
    for (const auto& entry : fs::directory_iterator(trash / "files")) {
        // Reading a trashed link would follow it and find the outside text even when just the link
        // had been moved, so links are passed over, and directories with them.
        if (!fs::is_regular_file(fs::symlink_status(entry.path()))) continue;
        const std::string content = test::read_all(entry.path());
        // The markers are the first lines of the two outside files, `f` and `top-target`. The
        // tracked files start with "tracked" and "top one", so a legitimately trashed file does
        // not match.
        if (content.find("outside one") != std::string::npos || content.find("target one") != std::string::npos) {
            return entry.path().filename().string();
        }
    }
    return "";
}

struct OperationCase {
    const char* name;
    Layout layout;
    std::function<Status(Twin&)> run;
    // git's command for the same request on the twin, with its verdict; empty when git has
    // none, then `verdict` is what the row expects.
    std::vector<std::string> git;
    Verdict verdict;
};

// Each row runs on a freshly laid out twin, is checked for containment, and, when it names a git
// command, is compared with that command's effect on a second twin: exit status, index, status,
// presence of a stash, and the kind of three paths.
TEST(WorkTreeLinks, NoOperationReachesBeyondALinkAndEachMatchesGit) {
    // One trash serves all the rows and the loop does not empty it, so outside content that lands
    // in it can be reported again by later rows. The first failing row is the one to look at.
    TrashHome home;
    const OperationCase cases[] = {
        {"stage a file beyond a linked directory", Layout::DirectoryLink,
         [](Twin& t) { return stage_file(t.repo.path(), "sub/f"); }, {"add", "--", "sub/f"}, Verdict::Refused},
        {"stage a tracked file that became a link", Layout::FileLink,
         [](Twin& t) { return stage_file(t.repo.path(), "top"); }, {"add", "--", "top"}, Verdict::Done},
        {"stage all with a linked directory", Layout::DirectoryLink,
         [](Twin& t) { return stage_all(t.repo.path()); }, {"add", "-A"}, Verdict::Done},
        {"stage all with a linked file", Layout::FileLink, [](Twin& t) { return stage_all(t.repo.path()); },
         {"add", "-A"}, Verdict::Done},
        {"stage a hunk beyond a linked directory", Layout::DirectoryLink,
         [](Twin& t) { return apply_hunk(t.repo.path(), "sub/f", 0, HunkDirection::Stage); }, {}, Verdict::Refused},
        {"stage lines beyond a linked directory", Layout::DirectoryLink,
         [](Twin& t) { return stage_lines(t.repo.path(), "sub/f", "-1"); }, {"add", "--", "sub/f"}, Verdict::Refused},
        {"discard a file beyond a linked directory", Layout::DirectoryLink,
         [](Twin& t) { return discard_file(t.repo.path(), "sub/f"); }, {"checkout", "--", "sub/f"}, Verdict::Done},
        {"discard a tracked file that became a link", Layout::FileLink,
         [](Twin& t) { return discard_file(t.repo.path(), "top"); }, {"checkout", "--", "top"}, Verdict::Done},
        {"discard the untracked link", Layout::DirectoryLink,
         [](Twin& t) { return discard_file(t.repo.path(), "sub"); }, {"clean", "-f", "--", "sub"}, Verdict::Done},
        {"discard a hunk beyond a linked directory", Layout::DirectoryLink,
         [](Twin& t) { return discard_hunk(t.repo.path(), "sub/f", 0); }, {}, Verdict::Refused},
        {"discard a hunk of a file that became a link", Layout::FileLink,
         [](Twin& t) { return discard_hunk(t.repo.path(), "top", 0); }, {}, Verdict::Either},
        {"discard lines beyond a linked directory", Layout::DirectoryLink,
         [](Twin& t) { return discard_lines(t.repo.path(), "sub/f", "-1"); }, {}, Verdict::Refused},
        {"discard a rename into a linked directory", Layout::DirectoryLink,
         [](Twin& t) { return discard_rename(t.repo.path(), "top", "sub/f"); }, {}, Verdict::Refused},
        {"save a stash with a linked directory", Layout::DirectoryLink,
         [](Twin& t) { return save_stash(t.repo.path(), "wip"); }, {"stash"}, Verdict::Refused},
        {"save a stash with a linked file", Layout::FileLink,
         [](Twin& t) { return save_stash(t.repo.path(), "wip"); }, {}, Verdict::Either},
        {"apply a stash into a linked directory", Layout::StashThenLink,
         [](Twin& t) { return apply_stash(t.repo.path(), 0); }, {"stash", "apply"}, Verdict::Refused},
        {"pop a stash into a linked directory", Layout::StashThenLink,
         [](Twin& t) { return pop_stash(t.repo.path(), 0); }, {"stash", "pop"}, Verdict::Refused},
        {"check out a branch that writes into a linked directory", Layout::BranchThenLink,
         [](Twin& t) { return checkout_branch(t.repo.path(), "other"); }, {"checkout", "other"}, Verdict::Refused},
        {"restore from the trash into a linked directory", Layout::TrashThenLink,
         [](Twin& t) { return restore_from_trash(*t.trashed); }, {}, Verdict::Refused},
        {"keep what a restore would replace, beyond a linked directory", Layout::TrashThenLink,
         [](Twin& t) -> Status {
             // The call yields a value on success where the table wants a plain Status, so the
             // value is dropped and an error is passed on unchanged.
             const auto kept = trash_what_restore_replaces(*t.trashed);
             if (!kept) return std::unexpected(kept.error());
             return ok();
         },
         {}, Verdict::Refused},
    };
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.name);
        Twin ours;
        Twin theirs;
        lay_out(ours, c.layout);
        lay_out(theirs, c.layout);
        // Taken after the layout and before the operation. The same text later serves for the git
        // twin too, as both outside directories were filled with the same files.
        const std::string outside_before = tree_snapshot(ours.outside());
        const std::string index_before = ours.repo.git({"ls-files", "-s"});

        const Status outcome = c.run(ours);
        EXPECT_EQ(tree_snapshot(ours.outside()), outside_before) << c.name << ": something outside changed";
        if (c.verdict == Verdict::Refused) {
            EXPECT_FALSE(outcome) << c.name;
            EXPECT_EQ(ours.repo.git({"ls-files", "-s"}), index_before) << c.name << ": a refusal leaves the index";
        }
        if (c.verdict == Verdict::Done) {
            EXPECT_TRUE(outcome) << c.name << ": " << (outcome ? "" : full_text(outcome.error()));
        }
        // Whatever it did, what is staged came from the work tree, never from beyond a link.
        EXPECT_EQ(ours.repo.git({"ls-files", "-s", "--", "sub/f"}).find("outside"), std::string::npos) << c.name;
        EXPECT_EQ(outside_content_in_trash(home.data.path() / "Trash"), "") << c.name << ": read beyond the link";
        ours.repo.expect_fsck_clean();
        // Rows without a git command end here, once the containment checks have run; the second
        // twin then stays as it was laid out.
        if (c.git.empty()) continue;

        std::vector<std::string> argv = {"git"};
        argv.insert(argv.end(), c.git.begin(), c.git.end());
        const auto git = test::run_command(argv, theirs.repo.path());
        // One comparison covers both verdicts: Done expects exit status 0, Refused a nonzero one.
        // The rows marked Either have no git command and do not get this far.
        EXPECT_EQ(git.status == 0, c.verdict == Verdict::Done) << c.name << ": git says " << git.err;
        EXPECT_EQ(tree_snapshot(theirs.outside()), outside_before) << c.name << ": git changed the outside";
        // The listing holds mode and blob id, so a link staged as a link must match git's entry
        // exactly. This works because the link text, such as `../outside/top-target`, is the same
        // in both twins.
        EXPECT_EQ(ours.repo.git({"ls-files", "-s"}), theirs.repo.git({"ls-files", "-s"})) << c.name;
        EXPECT_EQ(ours.repo.status(), theirs.repo.status()) << c.name;
        // Just the presence of a stash is compared, since git's default subject includes an
        // abbreviated commit id, which can differ between the twins.
        EXPECT_EQ(ours.repo.git({"stash", "list", "--format=%gd %s"}).size() > 0,
                  theirs.repo.git({"stash", "list", "--format=%gd %s"}).size() > 0)
            << c.name;
        // The last component is not followed, but the directories before it are: while `sub` is
        // still a link to the outside, `sub/f` is found through it and counts as "file".
        const auto kind = [](const fs::path& p) -> std::string {
            const auto s = fs::symlink_status(p);
            return fs::is_symlink(s) ? "link" : fs::is_directory(s) ? "dir" : fs::exists(s) ? "file" : "none";
        };
        for (const char* path : {"sub", "sub/f", "top"}) {
            EXPECT_EQ(kind(ours.repo.path() / path), kind(theirs.repo.path() / path)) << c.name << " " << path;
        }
    }
}

// A discard that meets a linked directory does what git's checkout does, and keeps the link.
TEST(WorkTreeLinks, DiscardReplacesALinkedDirectoryAndTrashesTheLink) {
    TrashHome home;
    Twin twin;
    lay_out(twin, Layout::DirectoryLink);
    std::optional<TrashedFile> trashed;
    ASSERT_TRUE(discard_file(twin.repo.path(), "sub/f", &trashed));
    ASSERT_TRUE(trashed);
    EXPECT_TRUE(fs::is_symlink(trashed->file)) << "the link is what was in the way";
    EXPECT_EQ(fs::read_symlink(trashed->file), "../outside");
    // The record names `sub`, not the requested `sub/f`, because the link was what had to move to
    // make room for a real directory.
    EXPECT_EQ(trashed->original, twin.repo.path() / "sub");
    EXPECT_FALSE(fs::is_symlink(twin.repo.path() / "sub"));
    EXPECT_EQ(twin.repo.read("sub/f"), "tracked\n");
    EXPECT_EQ(test::read_all(twin.outside() / "f"), "outside one\noutside two\n");
}

// The texts are compared whole: a prefix naming the operation, then git's phrase with the tracked
// path `sub/f`, not the link `sub`. For the stash the path has to be found by the operation, as
// the caller gives none.
TEST(WorkTreeLinks, RefusalsNameThePathInGitsWords) {
    TrashHome home;
    Twin twin;
    lay_out(twin, Layout::DirectoryLink);
    const Status staged = stage_file(twin.repo.path(), "sub/f");
    ASSERT_FALSE(staged);
    EXPECT_EQ(error_text(staged.error()), "cannot stage sub/f: 'sub/f' is beyond a symbolic link");
    const Status stashed = save_stash(twin.repo.path(), "wip");
    ASSERT_FALSE(stashed);
    EXPECT_EQ(error_text(stashed.error()), "cannot stash the changes: 'sub/f' is beyond a symbolic link");
}

// ---- A link swapped in while the operation runs ----

// Keeps exchanging `sub` between a real directory and a link to the outside, putting a link back
// whenever an operation replaced it with a directory.
class Swapper {
public:
    // `sub` must exist already and `spare` must be a free name on the same filesystem, because an
    // exchanging rename needs two existing entries on one mount. The link is therefore created
    // before the thread starts.
    Swapper(fs::path sub, fs::path spare, fs::path outside)
        : sub_(std::move(sub)), spare_(std::move(spare)), outside_(std::move(outside)) {
        fs::create_directory_symlink(outside_, spare_);
        thread_ = std::thread([this] { run(); });
    }
    // The flag is set before the join, or the loop would not end; destroying a thread object that
    // is still joinable would terminate the program.
    ~Swapper() {
        stop_ = true;
        thread_.join();
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    // Leaves `sub` a real directory.
    void settle() {
        stop_ = true;
        thread_.join();
        // The destructor joins again, and joining a finished, already joined thread object throws.
        // A thread that does nothing keeps that second join valid.
        thread_ = std::thread([] {});
        // No other swap can interfere after the join. If the link is at `sub` at this point, the
        // directory is at `spare`, and one more exchange brings it back.
        if (fs::is_symlink(sub_)) ::renameat2(AT_FDCWD, sub_.c_str(), AT_FDCWD, spare_.c_str(), RENAME_EXCHANGE);
    }
    size_t swaps() const { return swaps_; }

private:
    void run() {
        while (!stop_) {
            // The exchange is a single atomic step, so it leaves no moment when `sub` is missing:
            // an operation meets either the directory or the link. Failed attempts are not
            // counted.
            if (::renameat2(AT_FDCWD, sub_.c_str(), AT_FDCWD, spare_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
            // The error-code overloads matter here: the operation under test changes the same
            // names, and an exception leaving the thread's function would terminate the program.
            std::error_code error;
            // With a link at neither name, the operation has replaced it. A missing entry also
            // counts as not being a link. The spare is then cleared and linked again, otherwise
            // later swaps would exchange two directories and test nothing.
            if (!fs::is_symlink(fs::symlink_status(sub_, error)) && !fs::is_symlink(fs::symlink_status(spare_, error))) {
                fs::remove_all(spare_, error);
                fs::create_directory_symlink(outside_, spare_, error);
            }
        }
    }
    fs::path sub_, spare_, outside_;
    // Both are atomic because the test's thread sets the flag and reads the count while the
    // swapping thread is using them.
    std::atomic<bool> stop_{false};
    std::atomic<size_t> swaps_{0};
    std::thread thread_;
};

struct RaceCase {
    const char* name;
    std::function<Status(Twin&)> run;
    bool reads = false;  // then the index must never hold what lies beyond the link
};

TEST(WorkTreeLinks, ALinkSwappedInDuringTheOperationIsNeverFollowed) {
    TrashHome home;
    // Writes the trash file and its info file again on each call, so a restore that used them up
    // does not leave the next run without a source. The copy keeps the original location of the
    // first discard, `sub/f`.
    const auto fresh_trash_copy = [](Twin& t) {
        // Made in the trash directly, so that making it reaches nothing of the racing work tree.
        const fs::path files = t.trashed->file.parent_path();
        TrashedFile copy = *t.trashed;
        copy.file = files / "racing-f";
        copy.info = files.parent_path() / "info" / "racing-f.trashinfo";
        test::write_all(copy.file, "restored from the trash\n");
        test::write_all(copy.info, "[Trash Info]\n");
        return copy;
    };
    // `sub/u` is not created in the repository; it exists in the outside directory, so a discard
    // that removed it would have gone through the link.
    const RaceCase cases[] = {
        {"discard a file", [](Twin& t) { return discard_file(t.repo.path(), "sub/f"); }},
        {"restore from the trash", [&](Twin& t) { return restore_from_trash(fresh_trash_copy(t)); }},
        {"discard the untracked entry", [](Twin& t) { return discard_file(t.repo.path(), "sub/u"); }},
        {"stage a file", [](Twin& t) { return stage_file(t.repo.path(), "sub/f"); }, true},
        {"stage all", [](Twin& t) { return stage_all(t.repo.path()); }, true},
    };
    // Whether a swap falls between two steps of an operation is a matter of timing, so each row is
    // repeated many times.
    constexpr int RUNS = 300;
    for (const RaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Twin twin;
        twin.repo.write("sub/f", "tracked\n");
        twin.repo.commit_all("base");
        twin.repo.write("sub/f", "tracked\nthrown away\n");
        // This discard fills `twin.trashed` and has to happen while `sub` is still an ordinary
        // directory, before the swapper starts.
        ASSERT_TRUE(discard_file(twin.repo.path(), "sub/f", &twin.trashed));
        test::write_all(twin.outside() / "f", "outside\n");
        test::write_all(twin.outside() / "u", "outside u\n");
        const std::string outside_before = tree_snapshot(twin.outside());
        // The spare lies outside the repository, so "stage all" does not pick it up. Being
        // declared before the swapper, it is removed after the swapper's thread has been joined.
        test::TempDir spare_dir;
        Swapper swapper(twin.repo.path() / "sub", spare_dir.path() / "spare", twin.outside());
        int done = 0;
        std::string staged_from_outside;
        for (int run = 0; run < RUNS; ++run) {
            // Success and refusal are both acceptable during the race, so the outcome is counted
            // for the failure message and not asserted.
            if (c.run(twin)) ++done;
            if (!c.reads) continue;
            // `:sub/f` names the staged content. The lookup is allowed to fail, since staging all
            // while `sub` is a link can take `sub/f` out of the index.
            const std::string staged = twin.repo.try_git({"show", ":sub/f"}).out;
            if (staged.find("outside") != std::string::npos) staged_from_outside = staged;
        }
        // The swapping has to stop before the final snapshot, which then sees the result of the
        // operations at rest.
        swapper.settle();
        EXPECT_EQ(tree_snapshot(twin.outside()), outside_before) << c.name << " after " << done << " of " << RUNS;
        // Guards against an empty pass: if the exchange failed each time, for example on a
        // filesystem without support for it, the other checks would hold without any race having
        // taken place.
        EXPECT_GT(swapper.swaps(), 0u) << c.name;
        EXPECT_EQ(staged_from_outside, "") << c.name << ": the index took content from beyond the link";
    }
}

}  // namespace
}  // namespace gc
