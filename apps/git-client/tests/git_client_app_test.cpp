// The application core: what the environment opens, its transitions and the demonstration
// repository's simulated operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/entry.hpp"
#include "app/environment.hpp"
#include "app/git_client_app.hpp"
#include "app/repository_reader.hpp"
#include "sample/sample.hpp"
#include "app_fixtures.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using test::Environment;

using test::sample_app;

using test::RepoWithChanges;

TEST(Environment, ScreenAndSplitVariables) {
    struct Case {
        const char* screen;
        Screen expected;
    };
    // The word for the branches screen is "panels". "branches" is not recognised and falls back to
    // Changes, as do the empty string and a word in the wrong case.
    const Case screens[] = {{"history", Screen::History}, {"panels", Screen::Branches}, {"branches", Screen::Changes},
                            {"", Screen::Changes},       {"HISTORY", Screen::Changes}};
    for (const auto& c : screens) {
        Environment env;
        env.set("GIT_CLIENT_SCREEN", c.screen);
        EXPECT_EQ(sample_app()->screen(), c.expected) << c.screen;
    }
    for (const char* split : {"", "0", "1"}) {
        Environment env;
        env.set("GIT_CLIENT_SPLIT", split);
        auto app = sample_app();
        EXPECT_TRUE(app->view_settings().split_layout) << "presence alone counts: '" << split << "'";
        EXPECT_TRUE(app->layout_from_environment()) << split;
    }
    {
        // Nothing here unsets the value the loop used, so this block relies on a new Environment
        // starting without GIT_CLIENT_SPLIT.
        Environment env;
        auto app = sample_app();
        EXPECT_FALSE(app->view_settings().split_layout);
        EXPECT_FALSE(app->layout_from_environment());
    }
}

TEST(Environment, NotUtf8CountsAsAbsent) {
    Environment env;
    // The hex escape ends at the "o", which is no hex digit, so the value holds one byte 0xFF.
    // That byte cannot occur in UTF-8, and the whole value is dropped rather than repaired.
    env.set("GIT_CLIENT_SCREEN", "hist\xffory");
    EXPECT_EQ(env_text("GIT_CLIENT_SCREEN"), std::nullopt);
}

TEST(OpenFromEnvironment, SampleFlagAndRealRepositories) {
    RepoWithChanges fixture;
    test::TempRepo& repo = fixture.repo;
    // A directory two levels down gives the later cases a start path that is not the work-tree
    // root.
    repo.write("deep/dir/file.txt", "x\n");
    {
        Environment env;
        env.set("GIT_CLIENT_SAMPLE", "1");
        // Both variables are set, so this checks which one wins: the demonstration does, and it
        // has no path because no repository on disk stands behind it.
        env.set("GIT_CLIENT_REPO", repo.path().string());
        auto app = open_from_environment();
        EXPECT_EQ(app->snapshot().name, "renderer");
        EXPECT_EQ(app->repository_path(), std::nullopt);
    }
    // Unlike GIT_CLIENT_SPLIT, where presence alone counts, the values "0" and "" leave the
    // demonstration off and the repository variable takes effect.
    for (const char* sample : {"0", ""}) {
        Environment env;
        env.set("GIT_CLIENT_SAMPLE", sample);
        env.set("GIT_CLIENT_REPO", (repo.path() / "deep" / "dir").string());
        auto app = open_from_environment();
        EXPECT_FALSE(app->no_repository()) << sample;
        // Appending "" adds a trailing separator. The path comparison works element by element, so
        // the same path without the separator would not be equal.
        EXPECT_EQ(app->repository_path(), repo.path() / "") << "the work-tree root, not the start path";
        EXPECT_EQ(app->snapshot().name, repo.path().filename().string());
    }
}

// A reload keeps what the user was looking at: the file by its list and path, a neighbour when
// it left the list, the commit by its id, and an armed confirmation only while its target stays.
TEST(GitClientApp, AReloadKeepsTheSelectionByPathAndId) {
    test::TempRepo repo;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) repo.write(name, "one\n");
    const std::string first = repo.commit_all("first");
    // All four files are now modified and unstaged. The new file keeps the untracked list filled,
    // so the last step shows that the staged list is preferred to it.
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) repo.write(name, "two\n");
    repo.write("new.txt", "new\n");
    auto app = test::open_app(repo.path());
    ASSERT_TRUE(app);
    // Gives "-" when nothing is selected, so a lost selection shows as a text mismatch instead of
    // a null dereference.
    const auto selected_path = [&] { return app->selected_entry() ? app->selected_entry()->path : std::string("-"); };

    // The steps build on each other: they share one repository and one app, and a step without
    // `select` starts from the selection the previous one left.
    struct Step {
        const char* name;
        std::optional<std::string> select;  // an unstaged file to select first
        const char* added;                  // what another program stages meanwhile
        ChangeSection section;
        std::string path;
    };
    // The unstaged list shrinks from a, b, c, d to b, c, d, then c, d, then c, then nothing.
    // Staging b while it is selected moves the selection to c; staging d, the last entry, moves it
    // back to c.
    const Step steps[] = {
        {"a file before it leaves", "b.txt", "a.txt", ChangeSection::Unstaged, "b.txt"},
        {"it leaves: the next takes its place", std::nullopt, "b.txt", ChangeSection::Unstaged, "c.txt"},
        {"the last leaves: the one before", "d.txt", "d.txt", ChangeSection::Unstaged, "c.txt"},
        {"its list empties: the first list with files", std::nullopt, "c.txt", ChangeSection::Staged, "a.txt"},
    };
    for (const Step& step : steps) {
        if (step.select) {
            const auto& unstaged = app->snapshot().unstaged;
            // The index is looked up by path each time, because the earlier steps have shifted the
            // positions in the list.
            const auto it = std::find_if(unstaged.begin(), unstaged.end(),
                                         [&](const FileEntry& e) { return e.path == *step.select; });
            ASSERT_NE(it, unstaged.end()) << step.name;
            app->select_file(ChangeSection::Unstaged, size_t(it - unstaged.begin()));
        }
        // Staged by git itself, so the app can learn of it only through the reload.
        repo.git({"add", step.added});
        app->reload();
        EXPECT_EQ(app->selected_section(), step.section) << step.name;
        EXPECT_EQ(selected_path(), step.path) << step.name;
    }

    // The selected commit is followed by its id when a newer one arrives.
    ASSERT_EQ(app->snapshot().commits.size(), 1u);
    app->select_commit(0);
    repo.git({"commit", "-q", "-m", "second"});
    app->reload();
    ASSERT_EQ(app->snapshot().commits.size(), 2u);
    // The new commit takes row 0 and pushes the old one to row 1, so the selected index has to
    // change for the id to stay the same.
    EXPECT_EQ(app->snapshot().commits[app->selected_commit()].id, first);

    // An armed discard stays armed for its file and is dropped once the file is gone.
    repo.write("a.txt", "three\n");
    app->reload();
    ASSERT_TRUE(app->selected_entry());
    const std::string armed_path = selected_path();
    app->notices().arm({PendingConfirmation::Kind::DiscardFile, 0});
    app->reload();
    EXPECT_EQ(app->pending_confirmation().kind, PendingConfirmation::Kind::DiscardFile) << armed_path;
    // Rows count from zero, so 7 means an eighth hunk. The diff does not have that many, and the
    // reload drops the confirmation instead of leaving it on a row that is not there.
    app->notices().arm({PendingConfirmation::Kind::Row, 7});
    app->reload();
    EXPECT_EQ(app->pending_confirmation().kind, PendingConfirmation::Kind::None) << "no eighth hunk";
}

TEST(GitClientApp, FinishOperationSetsNoticeOrReloads) {
    RepoWithChanges fixture;
    test::TempRepo& repo = fixture.repo;
    Environment env;
    env.set("GIT_CLIENT_REPO", repo.path().string());
    auto app = open_from_environment();
    ASSERT_TRUE(app->repository_path());
    ASSERT_EQ(app->snapshot().unstaged.size(), 1u);
    // A selection that a reload would change once the files are staged. While it stays on
    // Untracked, no new state has been applied.
    app->select_file(ChangeSection::Untracked, 0);
    app->select_commit(0);

    // add_context puts its text in front of the library's reason. The notice shows that outer text
    // alone, without "libgit2 reason".
    app->finish_operation(std::unexpected(add_context(make_error("libgit2 reason"), "git add a.txt")));
    EXPECT_EQ(app->notice(), "git add a.txt");
    EXPECT_EQ(app->selected_section(), ChangeSection::Untracked) << "no reload after a failure";

    // Changed behind the app's back before success is reported, so the two staged files below can
    // come only from finish_operation reading the repository again.
    repo.git({"add", "-A"});
    app->finish_operation(ok());
    EXPECT_EQ(app->notice(), std::nullopt);
    EXPECT_EQ(app->snapshot().staged.size(), 2u);
    // The untracked list the selection was in is now empty, so the selection moves to the staged
    // list and starts at its first entry.
    EXPECT_EQ(app->selected_section(), ChangeSection::Staged);
    EXPECT_EQ(app->selected_file(), 0u);

    app->select_commit(5);  // beyond the one-commit history
    app->reload();
    // With a single commit, row 0 is the only valid one, and the reload must bring the selection
    // back to it.
    EXPECT_EQ(app->selected_commit(), 0u);
}

// A git directory whose core.worktree names the work tree opens, typed or from the environment,
// and reads again from there; the work tree alone holds no repository, as for git.
TEST(GitClientApp, AGitDirectoryWithCoreWorktreeOpensAndReadsAgain) {
    test::TempDir root;
    const std::filesystem::path git_dir = root.path() / "meta.git";
    const std::filesystem::path work_tree = root.path() / "files";
    // Initialised in the usual layout and then taken apart: the .git directory moves to meta.git,
    // and the work tree becomes a separate directory without any .git entry.
    test::run_command({"git", "init", "-q", "-b", "main", (root.path() / "made").string()}, root.path());
    std::filesystem::create_directories(work_tree);
    std::filesystem::rename(root.path() / "made" / ".git", git_dir);
    // Runs git in the work tree with the git directory named explicitly, since git could not find
    // it by searching upwards from there.
    const auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"git", "--git-dir=" + git_dir.string()});
        EXPECT_EQ(test::run_command(args, work_tree).status, 0);
    };
    git({"config", "core.worktree", work_tree.string()});
    // The work tree holds no files yet, hence --allow-empty. The identity is passed on the command
    // line so the commit does not depend on the machine's git configuration.
    git({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "--allow-empty", "-m", "base"});

    Environment env;
    env.set("GIT_CLIENT_REPO", git_dir.string());
    // One app opened from the environment and one from a typed path go through the same checks, so
    // both ways of opening must remember the same place.
    std::vector<std::unique_ptr<GitClientApp>> apps;
    apps.push_back(open_from_environment());
    apps.push_back(no_repository_app());
    ASSERT_TRUE(apps.back()->open_repository(git_dir.string())) << apps.back()->notice().value_or("");
    for (const auto& app : apps) {
        ASSERT_FALSE(app->no_repository()) << app->notice().value_or("");
        // The path kept is the git directory, not the work tree. A reload that started from the
        // work tree would find nothing, as the end of this test shows.
        EXPECT_EQ(app->repository_path(), git_dir / "");
        EXPECT_EQ(app->snapshot().workdir, (work_tree / "").string());
        // A file made after opening can appear only if the reload reaches both the git directory
        // and the work tree it names.
        test::write_all(work_tree / "new.txt", "new\n");
        app->reload();
        ASSERT_EQ(app->snapshot().untracked.size(), 1u);
        EXPECT_EQ(app->snapshot().untracked[0].path, "new.txt");
        std::filesystem::remove(work_tree / "new.txt");
    }
    auto app = no_repository_app();
    EXPECT_FALSE(app->open_repository(work_tree.string()));
    EXPECT_EQ(app->notice(), "No git repository at " + work_tree.string());
}

// A HEAD commit that cannot be read is said, where it used to show as an empty repository.
TEST(GitClientApp, ADamagedHeadCommitIsSaidInTheNotice) {
    test::TempRepo repo;
    repo.write("a.txt", "one\n");
    const std::string head = repo.commit_all("one");
    // A loose object lives under the first two hex digits of its id, in a file named by the
    // remaining digits.
    const std::filesystem::path object = repo.path() / ".git" / "objects" / head.substr(0, 2) / head.substr(2);
    // Git stores loose objects read-only, so the owner needs write permission before the file can
    // be cut.
    std::filesystem::permissions(object, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    // The file stays but is empty: HEAD still resolves to an id, while the commit behind that id
    // can no longer be read.
    std::filesystem::resize_file(object, 0);
    // Only this beginning is compared, because the text after the colon is the underlying reason
    // and not fixed by the app.
    const std::string named = "cannot read HEAD's commit " + head + ": ";

    Environment env;
    env.set("GIT_CLIENT_REPO", repo.path().string());
    const auto opened = open_from_environment();
    EXPECT_TRUE(opened->no_repository());
    EXPECT_TRUE(opened->notice().value_or("").starts_with(named)) << opened->notice().value_or("");
    auto typed = no_repository_app();
    EXPECT_FALSE(typed->open_repository(repo.path().string()));
    EXPECT_TRUE(typed->notice().value_or("").starts_with(named)) << typed->notice().value_or("");
    // What the window's reader hands over, which the notice shows over the last good snapshot.
    const auto read = read_snapshot(repo.path(), HISTORY_PART);
    ASSERT_FALSE(read);
    EXPECT_TRUE(error_text(read.error()).starts_with(named)) << error_text(read.error());
}

TEST(GitClientApp, ReloadNeverReadsDiskInTheDemonstration) {
    auto app = sample_app();
    // Stages all 3 + 3 + 2 files in memory only. A successful finish_operation rereads a real
    // repository; here there is nothing to read, and the eight entries must survive it.
    sample_stage_all(*app);
    app->finish_operation(ok());
    EXPECT_EQ(app->snapshot().staged.size(), 8u) << "the simulated state survives";
}

TEST(SampleOperations, CommitsGetTheirIdsLabelsAndFiles) {
    auto app = sample_app();
    EXPECT_EQ(app->selected_section(), ChangeSection::Staged);
    // A copy, not a reference: the commit empties the staged list, and its former entries are
    // compared with the commit's files below.
    const std::vector<FileEntry> staged = app->snapshot().staged;
    EXPECT_TRUE(sample_commit(*app, "Word\n\n    indented paragraph  \n"));
    ASSERT_EQ(app->snapshot().commits.size(), 9u);
    // A reference into the commit list, so it is used only before the next commit puts another
    // record at the front.
    const CommitRecord& made = app->snapshot().commits[0];
    EXPECT_EQ(made.id, "00019c8");
    EXPECT_EQ(made.summary, "Word");
    // The blank line, the indentation and the trailing spaces are gone from the body.
    EXPECT_EQ(made.body, "indented paragraph");
    EXPECT_EQ(made.parents, (std::vector<std::string>{"a1b2c3d"}));
    EXPECT_EQ(made.labels, (std::vector<RefLabel>{{"HEAD", RefLabelKind::Head}, {"main", RefLabelKind::LocalBranch}}));
    EXPECT_EQ(made.files, staged);
    EXPECT_EQ(made.relative_time, "just now");
    EXPECT_EQ(made.author_name, app->snapshot().user_name);
    // HEAD and main moved to the new commit, so the former tip keeps no label.
    EXPECT_TRUE(app->snapshot().commits[1].labels.empty());
    EXPECT_TRUE(app->snapshot().staged.empty());
    EXPECT_EQ(app->selected_section(), ChangeSection::Unstaged);
    // The graph is computed again with one row of lanes per commit: eight in the sample and the
    // new one.
    EXPECT_EQ(app->history_graph().lanes.size(), 9u);

    // Nothing staged: no effect.
    EXPECT_FALSE(sample_commit(*app, "Again"));
    EXPECT_EQ(app->snapshot().commits.size(), 9u);

    // Stages a file again, so that the blank message is the only reason left to refuse the commit.
    sample_toggle_entry(*app, ChangeSection::Unstaged, 0);
    EXPECT_FALSE(sample_commit(*app, "   "));
    EXPECT_EQ(app->snapshot().commits.size(), 9u) << "blank message";
    EXPECT_TRUE(sample_commit(*app, "Second"));
    ASSERT_EQ(app->snapshot().commits.size(), 10u);
    EXPECT_EQ(app->snapshot().commits[0].id, "0001bbf");
    // The second commit follows the first one made here, so the parent is the current tip and not
    // a fixed id.
    EXPECT_EQ(app->snapshot().commits[0].parents, (std::vector<std::string>{"00019c8"}));
}

TEST(SampleOperations, SplitCommitMessage) {
    using Split = std::pair<std::string, std::string>;
    EXPECT_EQ(split_commit_message("Word\n\n    indented paragraph  \n"), (Split{"Word", "indented paragraph"}));
    // Without a line break the whole text is the title, and its spaces stay; trimming applies to
    // the body.
    EXPECT_EQ(split_commit_message("  one line  "), (Split{"  one line  ", ""}));
    EXPECT_EQ(split_commit_message("title\n"), (Split{"title", ""}));
    EXPECT_EQ(split_commit_message(""), (Split{"", ""}));
}

TEST(SampleOperations, ToggleStageAllAndUnstageAll) {
    auto app = sample_app();
    sample_stage_all(*app);
    EXPECT_EQ(app->snapshot().staged.size(), 8u);
    EXPECT_TRUE(app->snapshot().unstaged.empty() && app->snapshot().untracked.empty());
    // Unstaging does not restore the former lists: files that were untracked land in Unstaged as
    // Added entries.
    sample_unstage_all(*app);
    ASSERT_EQ(app->snapshot().unstaged.size(), 8u);
    size_t added = 0;
    for (const auto& entry : app->snapshot().unstaged) {
        EXPECT_EQ(entry.section, ChangeSection::Unstaged);
        // The comparison adds 1 for an added file and 0 for another kind.
        added += entry.kind == ChangeKind::Added;
    }
    EXPECT_EQ(added, 3u) << "the new pipeline file and the two former untracked files";
    EXPECT_EQ(app->selected_section(), ChangeSection::Unstaged);

    auto fresh = sample_app();
    // Copied before the toggle, which takes the entry out of the list it is read from.
    const std::string untracked = fresh->snapshot().untracked[1].path;
    sample_toggle_entry(*fresh, ChangeSection::Untracked, 1);
    EXPECT_EQ(fresh->snapshot().staged.back().path, untracked);
    EXPECT_EQ(fresh->snapshot().staged.back().kind, ChangeKind::Added);
    EXPECT_EQ(fresh->snapshot().staged.back().section, ChangeSection::Staged);
    const size_t before = fresh->snapshot().staged.size();
    sample_toggle_entry(*fresh, ChangeSection::Staged, 99);
    EXPECT_EQ(fresh->snapshot().staged.size(), before) << "an index outside the list moves nothing";
    // The staged list now has four entries, so 3 is its last index. Unstaging one leaves three,
    // and the old index would point past the end; the selection goes back to 0.
    fresh->select_file(ChangeSection::Staged, 3);
    sample_toggle_entry(*fresh, ChangeSection::Staged, 0);
    EXPECT_EQ(fresh->selected_file(), 0u);
}

}  // namespace
}  // namespace gc
