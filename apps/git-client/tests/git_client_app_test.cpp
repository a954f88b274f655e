// The application core: what the environment opens, its transitions and the demonstration
// repository's simulated operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "app/entry.hpp"
#include "app/environment.hpp"
#include "app/git_client_app.hpp"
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
    const Case screens[] = {{"history", Screen::History}, {"panels", Screen::Branches}, {"branches", Screen::Changes},
                            {"", Screen::Changes},       {"HISTORY", Screen::Changes}};
    for (const auto& c : screens) {
        Environment env;
        env.set("GIT_CLIENT_SCREEN", c.screen);
        EXPECT_EQ(sample_app()->screen, c.expected) << c.screen;
    }
    for (const char* split : {"", "0", "1"}) {
        Environment env;
        env.set("GIT_CLIENT_SPLIT", split);
        auto app = sample_app();
        EXPECT_TRUE(app->view_settings.split_layout) << "presence alone counts: '" << split << "'";
        EXPECT_TRUE(app->layout_from_environment) << split;
    }
    {
        Environment env;
        auto app = sample_app();
        EXPECT_FALSE(app->view_settings.split_layout);
        EXPECT_FALSE(app->layout_from_environment);
    }
}

TEST(Environment, NotUtf8CountsAsAbsent) {
    Environment env;
    env.set("GIT_CLIENT_SCREEN", "hist\xffory");
    EXPECT_EQ(env_text("GIT_CLIENT_SCREEN"), std::nullopt);
}

TEST(OpenFromEnvironment, SampleFlagAndRealRepositories) {
    RepoWithChanges fixture;
    test::TempRepo& repo = fixture.repo;
    repo.write("deep/dir/file.txt", "x\n");
    {
        Environment env;
        env.set("GIT_CLIENT_SAMPLE", "1");
        env.set("GIT_CLIENT_REPO", repo.path().string());
        auto app = open_from_environment();
        EXPECT_EQ(app->snapshot.name, "renderer");
        EXPECT_EQ(app->repository_path, std::nullopt);
    }
    for (const char* sample : {"0", ""}) {
        Environment env;
        env.set("GIT_CLIENT_SAMPLE", sample);
        env.set("GIT_CLIENT_REPO", (repo.path() / "deep" / "dir").string());
        auto app = open_from_environment();
        EXPECT_FALSE(app->no_repository) << sample;
        EXPECT_EQ(app->repository_path, repo.path() / "") << "the work-tree root, not the start path";
        EXPECT_EQ(app->snapshot.name, repo.path().filename().string());
    }
}

// A reload keeps what the user was looking at: the file by its list and path, a neighbour when
// it left the list, the commit by its id, and an armed confirmation only while its target stays.
TEST(GitClientApp, AReloadKeepsTheSelectionByPathAndId) {
    test::TempRepo repo;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) repo.write(name, "one\n");
    const std::string first = repo.commit_all("first");
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) repo.write(name, "two\n");
    repo.write("new.txt", "new\n");
    auto app = test::open_app(repo.path());
    ASSERT_TRUE(app);
    const auto selected_path = [&] { return app->selected_entry() ? app->selected_entry()->path : std::string("-"); };

    struct Step {
        const char* name;
        std::optional<std::string> select;  // an unstaged file to select first
        const char* added;                  // what another program stages meanwhile
        ChangeSection section;
        std::string path;
    };
    const Step steps[] = {
        {"a file before it leaves", "b.txt", "a.txt", ChangeSection::Unstaged, "b.txt"},
        {"it leaves: the next takes its place", std::nullopt, "b.txt", ChangeSection::Unstaged, "c.txt"},
        {"the last leaves: the one before", "d.txt", "d.txt", ChangeSection::Unstaged, "c.txt"},
        {"its list empties: the first list with files", std::nullopt, "c.txt", ChangeSection::Staged, "a.txt"},
    };
    for (const Step& step : steps) {
        if (step.select) {
            const auto& unstaged = app->snapshot.unstaged;
            const auto it = std::find_if(unstaged.begin(), unstaged.end(),
                                         [&](const FileEntry& e) { return e.path == *step.select; });
            ASSERT_NE(it, unstaged.end()) << step.name;
            app->select_file(ChangeSection::Unstaged, size_t(it - unstaged.begin()));
        }
        repo.git({"add", step.added});
        app->reload();
        EXPECT_EQ(app->selected_section, step.section) << step.name;
        EXPECT_EQ(selected_path(), step.path) << step.name;
    }

    // The selected commit is followed by its id when a newer one arrives.
    ASSERT_EQ(app->snapshot.commits.size(), 1u);
    app->select_commit(0);
    repo.git({"commit", "-q", "-m", "second"});
    app->reload();
    ASSERT_EQ(app->snapshot.commits.size(), 2u);
    EXPECT_EQ(app->snapshot.commits[app->selected_commit].id, first);

    // An armed discard stays armed for its file and is dropped once the file is gone.
    repo.write("a.txt", "three\n");
    app->reload();
    ASSERT_TRUE(app->selected_entry());
    const std::string armed_path = selected_path();
    app->pending_confirmation = {PendingConfirmation::Kind::DiscardFile, 0};
    app->reload();
    EXPECT_EQ(app->pending_confirmation.kind, PendingConfirmation::Kind::DiscardFile) << armed_path;
    app->pending_confirmation = {PendingConfirmation::Kind::Row, 7};
    app->reload();
    EXPECT_EQ(app->pending_confirmation.kind, PendingConfirmation::Kind::None) << "no eighth hunk";
}

TEST(GitClientApp, FinishOperationSetsNoticeOrReloads) {
    RepoWithChanges fixture;
    test::TempRepo& repo = fixture.repo;
    Environment env;
    env.set("GIT_CLIENT_REPO", repo.path().string());
    auto app = open_from_environment();
    ASSERT_TRUE(app->repository_path);
    ASSERT_EQ(app->snapshot.unstaged.size(), 1u);
    app->selected_section = ChangeSection::Untracked;
    app->selected_commit = 0;

    app->finish_operation(std::unexpected(add_context(make_error("libgit2 reason"), "git add a.txt")));
    EXPECT_EQ(app->notice, "git add a.txt");
    EXPECT_EQ(app->selected_section, ChangeSection::Untracked) << "no reload after a failure";

    repo.git({"add", "-A"});
    app->finish_operation(ok());
    EXPECT_EQ(app->notice, std::nullopt);
    EXPECT_EQ(app->snapshot.staged.size(), 2u);
    EXPECT_EQ(app->selected_section, ChangeSection::Staged);
    EXPECT_EQ(app->selected_file, 0u);

    app->selected_commit = 5;  // beyond the one-commit history
    app->reload();
    EXPECT_EQ(app->selected_commit, 0u);
}

TEST(GitClientApp, ReloadNeverReadsDiskInTheDemonstration) {
    auto app = sample_app();
    sample_stage_all(*app);
    app->finish_operation(ok());
    EXPECT_EQ(app->snapshot.staged.size(), 8u) << "the simulated state survives";
}

TEST(SampleOperations, CommitsGetTheirIdsLabelsAndFiles) {
    auto app = sample_app();
    EXPECT_EQ(app->selected_section, ChangeSection::Staged);
    const std::vector<FileEntry> staged = app->snapshot.staged;
    EXPECT_TRUE(sample_commit(*app, "Word\n\n    indented paragraph  \n"));
    ASSERT_EQ(app->snapshot.commits.size(), 9u);
    const CommitRecord& made = app->snapshot.commits[0];
    EXPECT_EQ(made.id, "00019c8");
    EXPECT_EQ(made.summary, "Word");
    EXPECT_EQ(made.body, "indented paragraph");
    EXPECT_EQ(made.parents, (std::vector<std::string>{"a1b2c3d"}));
    EXPECT_EQ(made.labels, (std::vector<RefLabel>{{"HEAD", RefLabelKind::Head}, {"main", RefLabelKind::LocalBranch}}));
    EXPECT_EQ(made.files, staged);
    EXPECT_EQ(made.relative_time, "just now");
    EXPECT_EQ(made.author_name, app->snapshot.user_name);
    EXPECT_TRUE(app->snapshot.commits[1].labels.empty());
    EXPECT_TRUE(app->snapshot.staged.empty());
    EXPECT_EQ(app->selected_section, ChangeSection::Unstaged);
    EXPECT_EQ(app->history_graph.lanes.size(), 9u);

    // Nothing staged: no effect.
    EXPECT_FALSE(sample_commit(*app, "Again"));
    EXPECT_EQ(app->snapshot.commits.size(), 9u);

    sample_toggle_entry(*app, ChangeSection::Unstaged, 0);
    EXPECT_FALSE(sample_commit(*app, "   "));
    EXPECT_EQ(app->snapshot.commits.size(), 9u) << "blank message";
    EXPECT_TRUE(sample_commit(*app, "Second"));
    ASSERT_EQ(app->snapshot.commits.size(), 10u);
    EXPECT_EQ(app->snapshot.commits[0].id, "0001bbf");
    EXPECT_EQ(app->snapshot.commits[0].parents, (std::vector<std::string>{"00019c8"}));
}

TEST(SampleOperations, SplitCommitMessage) {
    using Split = std::pair<std::string, std::string>;
    EXPECT_EQ(split_commit_message("Word\n\n    indented paragraph  \n"), (Split{"Word", "indented paragraph"}));
    EXPECT_EQ(split_commit_message("  one line  "), (Split{"  one line  ", ""}));
    EXPECT_EQ(split_commit_message("title\n"), (Split{"title", ""}));
    EXPECT_EQ(split_commit_message(""), (Split{"", ""}));
}

TEST(SampleOperations, ToggleStageAllAndUnstageAll) {
    auto app = sample_app();
    sample_stage_all(*app);
    EXPECT_EQ(app->snapshot.staged.size(), 8u);
    EXPECT_TRUE(app->snapshot.unstaged.empty() && app->snapshot.untracked.empty());
    sample_unstage_all(*app);
    ASSERT_EQ(app->snapshot.unstaged.size(), 8u);
    size_t added = 0;
    for (const auto& entry : app->snapshot.unstaged) {
        EXPECT_EQ(entry.section, ChangeSection::Unstaged);
        added += entry.kind == ChangeKind::Added;
    }
    EXPECT_EQ(added, 3u) << "the new pipeline file and the two former untracked files";
    EXPECT_EQ(app->selected_section, ChangeSection::Unstaged);

    auto fresh = sample_app();
    const std::string untracked = fresh->snapshot.untracked[1].path;
    sample_toggle_entry(*fresh, ChangeSection::Untracked, 1);
    EXPECT_EQ(fresh->snapshot.staged.back().path, untracked);
    EXPECT_EQ(fresh->snapshot.staged.back().kind, ChangeKind::Added);
    EXPECT_EQ(fresh->snapshot.staged.back().section, ChangeSection::Staged);
    const size_t before = fresh->snapshot.staged.size();
    sample_toggle_entry(*fresh, ChangeSection::Staged, 99);
    EXPECT_EQ(fresh->snapshot.staged.size(), before) << "an index outside the list moves nothing";
    fresh->selected_file = 3;
    sample_toggle_entry(*fresh, ChangeSection::Staged, 0);
    EXPECT_EQ(fresh->selected_file, 0u);
}

}  // namespace
}  // namespace gc
