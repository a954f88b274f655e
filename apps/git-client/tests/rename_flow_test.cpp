// A file renamed in the work tree, through the window: the Changes row names both sides, and
// its button stages and unstages both as one rename.

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "app_fixtures.hpp"
#include "screens/changes_panel.hpp"
#include "test_support.hpp"
#include "window_controls.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"

namespace gc {
namespace {

// Twenty lines make 570 bytes, and the line appended after the move adds 22. Git then finds 570 of
// 592 bytes unchanged, about 96 percent, which is the R096 expected below.
std::string moving_body() {
    std::string body;
    for (int i = 0; i < 20; ++i) body += fmt::format("line {} of a file that moves\n", i);
    return body;
}

// Sends only the press, without a release, so the tests rely on the button acting as soon as it is
// pressed.
void press(GitClientWindow& view, toolkit::UiState& state, toolkit::Point at) {
    view.handle_event(toolkit::PointerEvent{toolkit::PointerKind::Press, at, toolkit::PointerButton::Left}, state);
}

// Returns the first row button of the section, or nothing if it has no row. The window must have
// been rendered since the last change for the hits to match what is on screen.
std::optional<test::ChangesHit> row_button(const GitClientWindow& view, ChangeSection section) {
    for (const test::ChangesHit& hit : test::changes_hits(view)) {
        if (hit.kind == test::ChangesHit::Kind::RowButton && hit.section == section) return hit;
    }
    return std::nullopt;
}

TEST(RenameFlow, TheRowNamesBothSidesAndItsButtonMovesBoth) {
    test::TempRepo repo;
    repo.write("docs/notes.txt", moving_body());
    repo.commit_all("base");
    repo.remove("docs/notes.txt");
    repo.write("docs/moved.txt", moving_body() + "edited after the move\n");

    auto view = test::open_window(repo.path());
    ASSERT_TRUE(view);
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    ASSERT_EQ(view->app.snapshot().unstaged.size(), 1u);
    // Refers into the app's snapshot, so it is used only before the button press changes that
    // snapshot.
    const FileEntry& entry = view->app.snapshot().unstaged[0];
    EXPECT_EQ(entry.kind, ChangeKind::Renamed);
    EXPECT_TRUE(view->app.snapshot().untracked.empty()) << "the new side is not listed a second time";

    const toolkit::Theme theme = toolkit::light_theme();
    const ChangesMetrics metrics = changes_metrics(state.text(), theme);
    const ChangeRowLayout same_directory = layout_change_row(state.text(), theme, metrics, entry, {0, 0, 600, 30});
    EXPECT_EQ(same_directory.name, "notes.txt \u2192 moved.txt");
    EXPECT_EQ(same_directory.directory, "docs");
    // A copy with only the new path changed. With different directories, the name has to carry
    // both full paths and the directory column stays empty.
    FileEntry moved_away = entry;
    moved_away.path = "elsewhere/moved.txt";
    const ChangeRowLayout other_directory =
        layout_change_row(state.text(), theme, metrics, moved_away, {0, 0, 600, 30});
    EXPECT_EQ(other_directory.name, "docs/notes.txt \u2192 elsewhere/moved.txt");
    EXPECT_EQ(other_directory.directory, "");

    const auto stage = row_button(*view, ChangeSection::Unstaged);
    ASSERT_TRUE(stage);
    press(*view, state, stage->rect.center());
    harness.render();
    EXPECT_EQ(view->app.notice(), std::nullopt);
    EXPECT_EQ(repo.git({"diff", "--cached", "-M", "--name-status"}), "R096\tdocs/notes.txt\tdocs/moved.txt\n");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "R  docs/notes.txt -> docs/moved.txt\n");

    // The row has moved to the staged section, so its button has to be looked up again after the
    // render.
    const auto unstage = row_button(*view, ChangeSection::Staged);
    ASSERT_TRUE(unstage);
    press(*view, state, unstage->rect.center());
    harness.render();
    EXPECT_EQ(view->app.notice(), std::nullopt);
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-status"}), "");
    // Back to the starting state. Git itself lists a deletion and an untracked file here, although
    // the app pairs the two as one rename.
    EXPECT_EQ(repo.git({"status", "--porcelain"}), " D docs/notes.txt\n?? docs/moved.txt\n");
}

}  // namespace
}  // namespace gc
