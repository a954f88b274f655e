// Finding the repository of a path: every layout people have, checked against what the git CLI
// finds there, and commits made through it checked against the tree git would have committed.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "operations/commit.hpp"
#include "operations/index_operations.hpp"
#include "repository/discovery.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::TempRepo;

using test::chomp;

// Runs git in `dir` and returns its stdout untrimmed, so callers comparing a single path strip the
// newline with `chomp` while whole listings are compared with it. A nonzero exit is recorded as a
// non-fatal failure with git's stderr, and the caller goes on with whatever was printed. Where the
// exit status itself is the question, the tests call `test::run_command` instead.
std::string git_in(const std::filesystem::path& dir, std::initializer_list<std::string> args) {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = test::run_command(argv, dir);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

// Resolves links and dots before two paths are compared, because git prints resolved paths while a
// temporary directory may be reached through a link. The canonical form also loses a trailing
// slash, so libgit2's "/x/tree/" equals git's "/x/tree".
std::string real_text(const std::filesystem::path& path) { return std::filesystem::weakly_canonical(path).string(); }

// A layout made with the git CLI: where to start looking, and the file a commit there must hold.
struct Layout {
    // Need not be the top of the work tree: it can be a directory below it, or the git directory
    // itself when core.worktree is set.
    std::filesystem::path start;
    std::filesystem::path work_tree;  // what `git rev-parse --show-toplevel` names
};

// Git runs in `dir`; the file goes to `files` (the same directory unless core.worktree says else).
void init_with_file(const std::filesystem::path& dir, std::optional<std::filesystem::path> files = std::nullopt) {
    // The identity goes into the repository's own configuration, so both git and the program can
    // commit there without depending on the user's settings. When `dir` is a git directory with
    // core.worktree set, `file.txt` in the later commands is taken from the top of that work tree,
    // which is why the same commands serve both arrangements.
    git_in(dir, {"config", "user.name", "Tester"});
    git_in(dir, {"config", "user.email", "tester@example.com"});
    test::write_all(files.value_or(dir) / "file.txt", "base\n");
    git_in(dir, {"add", "file.txt"});
    git_in(dir, {"commit", "-q", "-m", "base"});
}

// Each case is first checked against git itself, then `discover_workdir`, `stage_all` and
// `commit_staged` are all given the same starting path, and git reads back the result. A wrong
// work tree would show either in the path found or in the list of committed names.
TEST(Discovery, EveryLayoutOpensTheWorkTreeGitNamesAndCommitsOnlyItsFiles) {
    struct Case {
        std::string name;
        std::function<Layout(const std::filesystem::path&)> make;
    };
    const std::vector<Case> cases = {
        {"separate git directory",
         [](const std::filesystem::path& root) {
             // The top of the tree gets a `.git` file naming `sep.git` instead of a `.git`
             // directory, so discovery has to follow that file to reach the repository.
             test::run_command({"git", "init", "-q", "-b", "main", "--separate-git-dir", (root / "sep.git").string(),
                                (root / "tree").string()},
                               root);
             init_with_file(root / "tree");
             return Layout{root / "tree", root / "tree"};
         }},
        {"linked worktree",
         [](const std::filesystem::path& root) {
             test::run_command({"git", "init", "-q", "-b", "main", (root / "main").string()}, root);
             init_with_file(root / "main");
             // Here too `.git` is a file. It leads to a private directory inside the main
             // repository, which holds this worktree's HEAD and index while objects and branches
             // stay shared.
             git_in(root / "main", {"worktree", "add", "-q", "-b", "side", (root / "linked").string()});
             return Layout{root / "linked", root / "linked"};
         }},
        {"subdirectory of a submodule",
         [](const std::filesystem::path& root) {
             test::run_command({"git", "init", "-q", "-b", "main", (root / "lib").string()}, root);
             init_with_file(root / "lib");
             test::run_command({"git", "init", "-q", "-b", "main", (root / "super").string()}, root);
             init_with_file(root / "super");
             // Git refuses by default to clone a submodule over the local file transport. The
             // override is given to this one command, and without it the add fails and there is no
             // `sub` to start from.
             git_in(root / "super", {"-c", "protocol.file.allow=always", "submodule", "add", "-q",
                                     (root / "lib").string(), "sub"});
             git_in(root / "super", {"commit", "-q", "-m", "sub"});
             // The submodule is a clone with its own configuration and does not inherit the
             // identity set in `lib` or `super`. The commit made later by the program happens in
             // `sub`, so the identity is needed there.
             git_in(root / "super" / "sub", {"config", "user.name", "Tester"});
             git_in(root / "super" / "sub", {"config", "user.email", "tester@example.com"});
             // Starting in an empty directory below the top shows that staging covers the whole
             // work tree: both changed files lie above the starting path.
             std::filesystem::create_directories(root / "super" / "sub" / "deeper");
             return Layout{root / "super" / "sub" / "deeper", root / "super" / "sub"};
         }},
        {"core.worktree",
         [](const std::filesystem::path& root) {
             test::run_command({"git", "init", "-q", "-b", "main", (root / "elsewhere").string()}, root);
             std::filesystem::create_directories(root / "files");
             // After the move neither directory leads to the other through a `.git` entry.
             // core.worktree is the one link between them, and git has to be told `--git-dir`
             // because nothing called `.git` is left to discover from `root`.
             std::filesystem::rename(root / "elsewhere" / ".git", root / "meta.git");
             git_in(root, {"--git-dir=meta.git", "config", "core.worktree", (root / "files").string()});
             init_with_file(root / "meta.git", root / "files");
             return Layout{root / "meta.git", root / "files"};
         }},
    };
    for (const Case& c : cases) {
        TempDir root;
        const Layout layout = c.make(root.path());
        const std::string toplevel = chomp(git_in(layout.start, {"rev-parse", "--show-toplevel"}));
        // A fatal check, because the comparisons below would mean nothing if git did not see the
        // layout as the case describes it. It ends the whole test, later cases included.
        ASSERT_EQ(real_text(toplevel), real_text(layout.work_tree)) << c.name << ": the fixture's own claim";

        const auto found = discover_workdir(layout.start);
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(real_text(*found), real_text(toplevel)) << c.name;

        // One tracked file changes and one new file appears, so the staging has to handle a
        // modification and an addition in the same commit.
        test::write_all(layout.work_tree / "file.txt", "changed\n");
        test::write_all(layout.work_tree / "new.txt", "new\n");
        const Status staged = stage_all(layout.start);
        ASSERT_TRUE(staged) << c.name << ": " << full_text(staged.error());
        const auto id = commit_staged(layout.start, "through the program");
        ASSERT_TRUE(id) << c.name << ": " << full_text(id.error());
        // Without `--full-tree`, ls-tree limits itself to the current directory, and from `deeper`
        // it would list nothing. The exact list also catches files of the git directory being
        // taken for work tree content: a stray `HEAD` or `config` would be an extra line.
        EXPECT_EQ(git_in(layout.start, {"ls-tree", "-r", "--full-tree", "--name-only", "HEAD"}),
                  "file.txt\nnew.txt\n")
            << c.name << ": only the work tree's files are committed";
        EXPECT_EQ(git_in(layout.start, {"show", "HEAD:file.txt"}), "changed\n") << c.name;
        // Empty output means that HEAD, the index and the work tree agree, so the commit also left
        // a matching index behind.
        EXPECT_EQ(git_in(layout.start, {"status", "--porcelain"}), "") << c.name;
        EXPECT_EQ(test::run_command({"git", "fsck", "--strict"}, layout.start).status, 0) << c.name;
    }
}

// The place a window or the command line keeps to open the repository again must open the
// repository git found at the start: the work tree where git finds it from there, else the git
// directory (a work tree named by core.worktree has no `.git` leading back).
TEST(Discovery, RepositoryLocationOpensAgainWhatGitFoundAtTheStart) {
    struct Case {
        std::string name;
        std::function<Layout(const std::filesystem::path&)> make;
        std::string location;  // below the root
    };
    // Makes a repository, moves its `.git` to `git_dir` below the root and points core.worktree at
    // `files`. Every later command names the git directory by its absolute path, since some run in
    // the root and others in `files`.
    const auto moved_git_dir = [](const std::filesystem::path& root, const std::string& git_dir,
                                  const std::string& core_worktree) {
        test::run_command({"git", "init", "-q", "-b", "main", (root / "made").string()}, root);
        // Must come before the rename: with "files/store" as the target, the parent directory has
        // to exist already.
        std::filesystem::create_directories(root / "files");
        std::filesystem::rename(root / "made" / ".git", root / git_dir);
        const std::string option = "--git-dir=" + (root / git_dir).string();
        git_in(root, {option, "config", "core.worktree", core_worktree});
        git_in(root, {option, "config", "user.name", "Tester"});
        git_in(root, {option, "config", "user.email", "tester@example.com"});
        test::write_all(root / "files" / "file.txt", "base\n");
        git_in(root / "files", {option, "add", "file.txt"});
        git_in(root / "files", {option, "commit", "-q", "-m", "base"});
    };
    const std::vector<Case> cases = {
        {"below the top of a work tree",
         [](const std::filesystem::path& root) {
             test::run_command({"git", "init", "-q", "-b", "main", (root / "tree").string()}, root);
             init_with_file(root / "tree");
             std::filesystem::create_directories(root / "tree" / "deep");
             return Layout{root / "tree" / "deep", root / "tree"};
         },
         "tree/"},
        {"core.worktree beside the git directory",
         [&](const std::filesystem::path& root) {
             moved_git_dir(root, "meta.git", (root / "files").string());
             return Layout{root / "meta.git", root / "files"};
         },
         "meta.git/"},
        {"git directory inside the work tree under another name",
         [&](const std::filesystem::path& root) {
             // A relative core.worktree is taken from the git directory, not from the current
             // directory, so ".." seen from `files/store` is `files`.
             moved_git_dir(root, "files/store", "..");
             return Layout{root / "files" / "store", root / "files"};
         },
         "files/store/"},
    };
    for (const Case& c : cases) {
        TempDir root;
        const Layout layout = c.make(root.path());
        const std::string toplevel = chomp(git_in(layout.start, {"rev-parse", "--show-toplevel"}));
        ASSERT_EQ(real_text(toplevel), real_text(layout.work_tree)) << c.name << ": the fixture's own claim";

        const auto location = repository_location(layout.start);
        ASSERT_TRUE(location) << c.name << ": " << full_text(location.error());
        // Compared as plain text without resolving, so the trailing slash counts: "tree/" matches
        // where "tree" would not.
        EXPECT_EQ(location->string(), (root.path() / c.location).string()) << c.name;
        // The round trip is what matters to a caller that stores the location: opened again, it
        // must lead to the work tree git named from the original start.
        const auto again = open_repository(*location);
        ASSERT_TRUE(again) << c.name << ": " << full_text(again.error());
        EXPECT_EQ(real_text(git_repository_workdir(again->get())), real_text(toplevel)) << c.name;
    }

    TempDir root;
    test::run_command({"git", "init", "-q", "--bare", "-b", "main", (root.path() / "bare.git").string()}, root.path());
    // The directories are made if they are not there yet, so that the search can start below the
    // top of the bare repository. The answer must still be `bare.git/`, not the directory asked
    // about.
    std::filesystem::create_directories(root.path() / "bare.git" / "refs" / "heads");
    const auto bare = repository_location(root.path() / "bare.git" / "refs");
    ASSERT_TRUE(bare) << full_text(bare.error());
    EXPECT_EQ(bare->string(), (root.path() / "bare.git/").string()) << "a bare repository by its git directory";

    // The root contains `bare.git`, yet nothing is found, because the search goes from the
    // starting path upwards and never into its children.
    const auto nothing = repository_location(root.path());
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().git_code, GIT_ENOTFOUND);
    EXPECT_EQ(error_text(nothing.error()), "no git repository at or above " + root.path().string());
    // A path that does not exist gets a different text from an existing path without a repository,
    // so the user can tell a typing mistake from a plain directory.
    const auto missing = repository_location(root.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_text(missing.error()),
              "no git repository at " + (root.path() / "missing").string() + ": no such file or directory");
}

TEST(Discovery, LinkedWorktreeKeepsItsOwnHeadAndIndex) {
    TempDir root;
    test::run_command({"git", "init", "-q", "-b", "main", (root.path() / "main").string()}, root.path());
    init_with_file(root.path() / "main");
    git_in(root.path() / "main", {"worktree", "add", "-q", "-b", "side", (root.path() / "linked").string()});
    const std::string main_head = chomp(git_in(root.path() / "main", {"rev-parse", "HEAD"}));
    // This edit is in place before the other worktree commits. If the program used the main index
    // or work tree by mistake, the edit would be staged, committed or overwritten, and the status
    // check at the end would differ.
    test::write_all(root.path() / "main" / "file.txt", "main's edit\n");

    test::write_all(root.path() / "linked" / "file.txt", "side's edit\n");
    ASSERT_TRUE(stage_file(root.path() / "linked", "file.txt"));
    ASSERT_TRUE(commit_staged(root.path() / "linked", "on side"));

    // The branch `main` has not moved, while `side`, read from the main worktree in the next
    // check, already shows the new text because the refs and objects are shared.
    EXPECT_EQ(chomp(git_in(root.path() / "main", {"rev-parse", "main"})), main_head);
    EXPECT_EQ(git_in(root.path() / "main", {"show", "side:file.txt"}), "side's edit\n");
    // The leading space is the empty index column: the edit is still there and still unstaged.
    EXPECT_EQ(git_in(root.path() / "main", {"status", "--porcelain"}), " M file.txt\n");
    EXPECT_EQ(git_in(root.path() / "linked", {"status", "--porcelain"}), "");
}

TEST(Discovery, GitDirAndWorkTreeFromTheEnvironment) {
    TempDir root;
    test::run_command({"git", "init", "-q", "-b", "main", (root.path() / "elsewhere").string()}, root.path());
    std::filesystem::create_directories(root.path() / "files");
    std::filesystem::rename(root.path() / "elsewhere" / ".git", root.path() / "meta.git");
    // Holds no repository, so the right answer can come only from the two variables and not from a
    // search of the path.
    TempDir unrelated;
    // Set after the fixture is made, because `git init` obeys GIT_DIR too and would have worked on
    // the wrong place.
    const ScopedEnv git_dir("GIT_DIR", (root.path() / "meta.git").string());
    const ScopedEnv work_tree("GIT_WORK_TREE", (root.path() / "files").string());

    const auto found = discover_workdir(unrelated.path());

    // `found` carries no reason for a failure, so the message opens the path once more to get one.
    // The streamed part is evaluated only when the assertion fails.
    ASSERT_TRUE(found) << full_text(open_repository(unrelated.path()).error());
    EXPECT_EQ(real_text(*found), real_text(root.path() / "files"));
}

// git reads safe.directory only from the system, user and command-line configuration; the
// repository's own configuration cannot vouch for itself.
TEST(Discovery, AnotherUsersRepositoryNeedsSafeDirectoryAsGitDoes) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a repository to another user needs root";
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commit_all("base");
    repo.git({"config", "safe.directory", "*"});  // ignored by git: repository configuration
    std::filesystem::path global = test::test_home() / ".gitconfig";
    // Every case writes this saved text plus its own lines, so the exceptions of one case do not
    // carry over into the next.
    const std::string global_before = test::read_all(global);
    // Numeric ids need no such account on the machine. The process keeps running as root, so the
    // owner of the files and the user reading them now differ.
    ASSERT_EQ(test::run_command({"chown", "-R", "4242:4242", repo.path().string()}, repo.path()).status, 0);
    const std::string path = real_text(repo.path());

    struct Case {
        std::string name;
        std::string global_lines;
        bool trusted;
    };
    // An empty value clears the entries before it, so "*" followed by an empty `directory` trusts
    // nothing. The last row shows that a common beginning is not enough: an entry ending in
    // "-other" does not cover the path without it.
    const std::vector<Case> cases = {
        {"no exception", "", false},
        {"exact path", "[safe]\n\tdirectory = " + path + "\n", true},
        {"exact path with a trailing slash", "[safe]\n\tdirectory = " + path + "/\n", false},
        {"everything", "[safe]\n\tdirectory = *\n", true},
        {"reset by an empty value", "[safe]\n\tdirectory = *\n\tdirectory =\n", false},
        {"another path", "[safe]\n\tdirectory = " + path + "-other\n", false},
    };
    for (const Case& c : cases) {
        test::write_all(global, global_before + c.global_lines);
        // Git is asked first in each case, which ties the table to the installed git before the
        // program is held to the same answer.
        const bool git_trusts = test::run_command({"git", "status", "--porcelain"}, repo.path()).status == 0;
        ASSERT_EQ(git_trusts, c.trusted) << c.name << ": the fixture's expectation agrees with git\n" << test::read_all(global);

        const auto opened = open_repository(repo.path());

        EXPECT_EQ(static_cast<bool>(opened), c.trusted) << c.name;
        if (!opened) {
            EXPECT_EQ(error_text(opened.error()),
                      "detected dubious ownership in repository at '" + path +
                          "' (another user owns it; to trust it run: git config --global --add safe.directory " +
                          path + ")")
                << c.name;
        }
    }
    // The configuration lies outside the temporary repository and would outlast it, so the
    // original text is put back. Ownership is returned to root as well.
    test::write_all(global, global_before);
    ASSERT_EQ(test::run_command({"chown", "-R", "0:0", repo.path().string()}, repo.path()).status, 0);
}

TEST(Discovery, WhatLibgit2CannotReadIsRefusedWithTheReason) {
    struct Case {
        std::string name;
        // Run in order after the base commit to bring the repository into the state under test.
        std::vector<std::vector<std::string>> commands;
        std::string text;  // the refusal's start
    };
    const std::vector<Case> cases = {
        {"worktree configuration from sparse-checkout",
         {{"git", "sparse-checkout", "set", "--cone", "dir"}},
         "cannot open the repository at {}: it uses extensions.worktreeConfig"},
        {"split index", {{"git", "update-index", "--split-index"}}, "the index is a split index"},
        {"sparse index",
         {{"git", "config", "extensions.worktreeConfig", "false"},
          {"git", "config", "core.sparseCheckout", "true"},
          {"git", "config", "core.sparseCheckoutCone", "true"},
          {"git", "config", "index.sparse", "true"},
          {"git", "sparse-checkout", "reapply"}},
         ""},
    };
    for (const Case& c : cases) {
        TempRepo repo;
        repo.write("dir/a.txt", "a\n");
        // A second top-level directory gives the cone something to leave out: with only `dir`
        // selected, `other` falls outside the sparse checkout.
        repo.write("other/b.txt", "b\n");
        repo.commit_all("base");
        for (const auto& command : c.commands) test::run_command(command, repo.path());
        // Taken after the preparing commands and before the program is called, so a difference at
        // the end can only come from the program.
        const std::string status = repo.status();

        const auto opened = open_repository(repo.path());
        // Staging is tried even though opening is refused, because it opens the repository by its
        // own path and would rewrite the index if it got through.
        const Status staged = stage_all(repo.path());

        if (c.text.empty()) {
            // git may decline to write a sparse index here; then there is nothing to refuse.
            if (opened) continue;
            EXPECT_NE(error_text(opened.error()).find("sparse index"), std::string::npos) << c.name;
        } else {
            ASSERT_FALSE(opened) << c.name;
            std::string expected = c.text;
            if (const size_t slot = expected.find("{}"); slot != std::string::npos) {
                // Replaces the two characters of the placeholder with the path as the test passed
                // it, without resolving links.
                expected.replace(slot, 2, repo.path().string());
            }
            EXPECT_TRUE(error_text(opened.error()).starts_with(expected)) << c.name << ": " << error_text(opened.error());
        }
        ASSERT_FALSE(staged) << c.name;
        EXPECT_EQ(repo.status(), status) << c.name;
        repo.expect_fsck_clean();
    }
}

}  // namespace
}  // namespace gc
