/*
 * Tests the branches screen by sending the window pointer, wheel and key events and reading back
 * what it recorded while drawing: press targets, list rows, accessibility nodes and, in a few
 * tests, the pixels. The data is either a snapshot filled in by hand or from the sample, or it is
 * read from a temporary repository, where git then shows what a press really did. Targets and rows
 * belong to a drawn frame, so a test renders after a change before it looks them up again.
 * Deleting a branch and dropping a stash take two presses, and the tests look at the repository
 * between them. With GC_SHOT_DIR set, several tests also write their frames as PNG files.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "screens/branches_view.hpp"
#include "common/text.hpp"
#include "sample/sample.hpp"
#include "test_support.hpp"
#include "window_controls.hpp"
#include "toolkit/access_actions.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"
#include "toolkit/widgets.hpp"
#include "wakes.hpp"

#include <fmt/format.h>

namespace gc {
namespace {

using toolkit::Color;
using toolkit::Point;
using test::BranchHit;
using Kind = BranchHit::Kind;

// Fills the record by position, so this line depends on the order of BranchRecord's fields. Each
// record gets the same id, as no test here tells branches apart by it.
BranchRecord branch(std::string name, bool is_head, bool is_remote, std::optional<std::string> upstream = {},
                    uint32_t ahead = 0, uint32_t behind = 0) {
    return {std::move(name), "abc1234", std::move(upstream), ahead, behind, is_head, is_remote};
}

// These four build a search pattern for find_hit. They set only what identifies the entry; its
// rectangle is known only from the drawn frame.
BranchHit remote(RemoteKind which) { return {.kind = Kind::RemoteOperation, .remote = which}; }
BranchHit checkout(std::string name) { return {.kind = Kind::Checkout, .name = std::move(name)}; }
BranchHit deletion(std::string name) { return {.kind = Kind::Delete, .name = std::move(name)}; }
BranchHit stash(size_t index, Kind kind = Kind::ApplyStash) { return {.kind = kind, .stash_index = index}; }

// The entry that does what `want` does, wherever it was drawn.
std::optional<BranchHit> find_hit(const GitClientWindow& view, const BranchHit& want) {
    // Compares everything that identifies an entry, including fields its kind has no use for, so
    // those must be at their defaults on both sides. The result is a copy: it outlives the next
    // render, but its rectangle may then be out of date.
    for (const BranchHit& hit : test::branch_hits(view)) {
        if (hit.kind == want.kind && hit.remote == want.remote && hit.stash_index == want.stash_index &&
            hit.name == want.name) {
            return hit;
        }
    }
    return std::nullopt;
}

// Sends the press alone, without a release, because the screen's buttons act on the press. The
// result is what handle_event returns, which the tests read as whether the press was taken.
bool press(GitClientWindow& view, Point p, toolkit::UiState& state) {
    return view.handle_event(toolkit::PointerEvent{toolkit::PointerKind::Press, p, toolkit::PointerButton::Left}, state);
}

// The line describes the record marked as head, wherever it stands in the list. If no record is
// marked, the kind of HEAD tells a repository without commits from a detached HEAD.
TEST(BranchesHeader, TrackingLine) {
    struct Case {
        const char* name;
        std::vector<BranchRecord> branches;
        std::string expected;
        // Last and with a default, so that the rows can leave it out; only the unborn row needs
        // another value.
        HeadKind head = HeadKind::Branch;
    };
    const Case cases[] = {
        {"upstream", {branch("main", true, false, "origin/main", 2, 1)}, "origin/main  \u21912 \u21931"},
        {"no upstream", {branch("topic", true, false)}, "no upstream  \u21910 \u21930"},
        {"head second",
         {branch("origin/main", false, true), branch("dev", true, false, "origin/dev", 0, 5)},
         "origin/dev  \u21910 \u21935"},
        {"detached", {branch("main", false, false, "origin/main", 1, 1)}, "detached"},
        {"no branches", {}, "detached"},
        {"unborn", {}, "no commits yet", HeadKind::Unborn},
    };
    for (const auto& c : cases) {
        RepoSnapshot snapshot;
        snapshot.head_kind = c.head;
        snapshot.branches = c.branches;
        EXPECT_EQ(head_tracking_line(snapshot), c.expected) << c.name;
    }
}

// The window gets a snapshot and no repository, which is enough for whatever only draws or moves
// the focus. The screen is chosen before the first frame, so the first render already records its
// rows.
std::unique_ptr<GitClientWindow> dashboard_app(RepoSnapshot snapshot) {
    auto view = std::make_unique<GitClientWindow>(std::make_unique<GitClientApp>(std::move(snapshot), DiffMap{}));
    view->app.set_screen(Screen::Branches);
    return view;
}

// The screen on the repository at `path`, as read now; null when it cannot be read.
std::unique_ptr<GitClientWindow> dashboard_on(const std::filesystem::path& path) {
    auto loaded = load_snapshot(path);
    if (!loaded) return nullptr;
    auto view = dashboard_app(std::move(loaded->first));
    // Tells the app where the snapshot came from. Check out, delete and the stash buttons need a
    // repository to act on, which dashboard_app does not give.
    view->app.opened_at(path, false);
    return view;
}

// A row offers what can be done with it: the current branch neither check-out nor delete, another
// local branch both, a remote branch only check-out. Each offer has to appear twice, as a press
// target and as an accessibility node, and a withheld one in neither place.
TEST(BranchesDashboard, HitEntriesFollowTheKindOfEachRow) {
    RepoSnapshot snapshot = empty_snapshot();
    snapshot.head_label = "main";
    snapshot.branches = {branch("main", true, false, "origin/main"), branch("topic", false, false),
                         branch("origin/main", false, true)};
    snapshot.stashes = {{"WIP on main: one", "main", 0}, {"WIP on topic: two", "topic", 1}};
    auto view = dashboard_app(std::move(snapshot));
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();

    struct Expect {
        BranchHit entry;
        bool present;
        const char* access_id;
        const char* label;
    };
    const Expect expects[] = {
        {remote(RemoteKind::Fetch), true, "git.remote.fetch", "Fetch from remote"},
        {remote(RemoteKind::Pull), true, "git.remote.pull", "Pull from remote"},
        {remote(RemoteKind::Push), true, "git.remote.push", "Push to remote"},
        {checkout("main"), false, "git.branch.checkout:main", ""},
        {deletion("main"), false, "git.branch.delete:main", ""},
        {checkout("topic"), true, "git.branch.checkout:topic", "Check out topic"},
        {deletion("topic"), true, "git.branch.delete:topic", "Delete topic"},
        {checkout("origin/main"), true, "git.branch.checkout:origin/main", "Check out origin/main"},
        {deletion("origin/main"), false, "git.branch.delete:origin/main", ""},
        {stash(0), true, "git.stash.apply:0", "Apply stash 0"},
        {stash(1), true, "git.stash.apply:1", "Apply stash 1"},
        {stash(0, Kind::PopStash), true, "git.stash.pop:0", "Pop stash 0"},
        {stash(1, Kind::DropStash), true, "git.stash.drop:1", "Drop stash 1"},
    };
    const toolkit::AccessNode root = view->accessibility();
    for (const auto& e : expects) {
        const auto hit = find_hit(*view, e.entry);
        EXPECT_EQ(hit.has_value(), e.present) << e.access_id;
        const toolkit::AccessNode* node = toolkit::find_access_node(root, e.access_id);
        // Stops the test on a mismatch, since the node is read below. Where the entry should be
        // absent and is, the row ends at the next line.
        ASSERT_EQ(node != nullptr, e.present) << e.access_id;
        if (!node) continue;
        EXPECT_EQ(node->label, e.label) << e.access_id;
        EXPECT_EQ(node->role, toolkit::AccessRole::Button) << e.access_id;
        // Pointer and assistive tools have to agree on where the button is.
        EXPECT_EQ(node->rect, hit->rect) << e.access_id;
    }
    // Three remote buttons, two for topic, one for origin/main and three for each of the two
    // stashes make 12. The total catches an entry that the table does not name.
    EXPECT_EQ(test::branch_hits(*view).size(), 3u + 2u + 1u + 2u * 3u);

    // No two entries overlap, so a press always means one thing.
    const auto hits = test::branch_hits(*view);
    // Starting at a + 1 takes each pair once and never compares an entry with itself.
    for (size_t a = 0; a < hits.size(); ++a) {
        for (size_t b = a + 1; b < hits.size(); ++b) {
            EXPECT_TRUE(hits[a].rect.intersect(hits[b].rect).empty()) << a << " and " << b;
        }
    }

    // Hovering an entry marks it; leaving it clears the mark.
    const Point on_push = find_hit(*view, remote(RemoteKind::Push))->rect.center();
    view->handle_event(toolkit::PointerEvent{toolkit::PointerKind::Move, on_push}, state);
    ASSERT_TRUE(view->hovered_dashboard_item);
    EXPECT_EQ(*view->hovered_dashboard_item, "git.remote.push");
    // A point near the lower left corner of the 1280 by 800 window, away from the entries.
    view->handle_event(toolkit::PointerEvent{toolkit::PointerKind::Move, {5, 790}}, state);
    EXPECT_FALSE(view->hovered_dashboard_item);
}

TEST(BranchesDashboard, WithoutStashesThereIsNothingToApply) {
    RepoSnapshot snapshot = empty_snapshot();
    snapshot.branches = {branch("main", true, false)};
    auto view = dashboard_app(std::move(snapshot));
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Dark);
    harness.render();
    // getenv gives null when the variable is unset, and then no picture is written. The checks
    // that follow do not depend on it.
    if (const char* dir = std::getenv("GC_SHOT_DIR")) {
        EXPECT_TRUE(harness.render_png(std::string(dir) + "/branches-no-stash.png"));
    }
    for (const BranchHit& hit : test::branch_hits(*view)) {
        EXPECT_NE(hit.kind, Kind::ApplyStash);
        EXPECT_NE(hit.kind, Kind::Checkout) << "the only branch is the current one";
    }
    const toolkit::AccessNode root = view->accessibility();
    // Compares the start of the id, so a leftover button for any stash index would be found.
    for (const toolkit::AccessNode& node : root.children) {
        EXPECT_FALSE(node.id.starts_with("git.stash.apply")) << node.id;
    }
}

// The sample data has no repository behind it. Push and Pull answer by settling the counts in the
// snapshot, Push the one ahead and Pull the one behind, while the other buttons must change
// nothing and raise no notice.
TEST(BranchesDashboard, DemonstrationPushAndPullSettleTheCountsAndNothingElseChanges) {
    auto [snapshot, diffs] = build_sample_snapshot();
    auto view = std::make_unique<GitClientWindow>(std::make_unique<GitClientApp>(std::move(snapshot), std::move(diffs)));
    view->app.set_screen(Screen::Branches);
    // Two different counts other than 0, so that clearing the wrong one, or both at once, would
    // show in the checks after each press.
    view->app.change_demonstration([](RepoSnapshot& snapshot, DiffMap&) {
        for (BranchRecord& branch : snapshot.branches) {
            if (!branch.is_head) continue;
            branch.ahead = 2;
            branch.behind = 3;
        }
    });
    // Points into the app's own snapshot, so the counts read later are the current ones. That
    // relies on the demonstration changing the record in place: replacing the branch list would
    // leave the pointer dangling.
    const BranchRecord* head = nullptr;
    for (const auto& b : view->app.snapshot().branches) {
        if (b.is_head) head = &b;
    }
    ASSERT_NE(head, nullptr);
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();

    EXPECT_TRUE(press(*view, find_hit(*view, remote(RemoteKind::Push))->rect.center(), state));
    EXPECT_EQ(head->ahead, 0u);
    EXPECT_EQ(head->behind, 3u);
    EXPECT_TRUE(press(*view, find_hit(*view, remote(RemoteKind::Pull))->rect.center(), state));
    EXPECT_EQ(head->behind, 0u);

    // Check-out, delete and apply have no repository to act on: the data stays as it is.
    const size_t branches = view->app.snapshot().branches.size(), stashes = view->app.snapshot().stashes.size();
    // This name hides the helper function checkout for the rest of the test. The entries are found
    // by kind instead, and the first of each kind will do.
    std::optional<BranchHit> checkout;
    std::optional<BranchHit> remove;
    for (const BranchHit& hit : test::branch_hits(*view)) {
        if (hit.kind == Kind::Checkout && !checkout) checkout = hit;
        if (hit.kind == Kind::Delete && !remove) remove = hit;
    }
    ASSERT_TRUE(checkout && remove);
    // All three points come from the same frame, before the first of the presses.
    const Point checkout_at = checkout->rect.center(), remove_at = remove->rect.center();
    const Point apply_at = find_hit(*view, stash(0))->rect.center();
    // Each press still counts as taken, although nothing comes of it.
    for (Point p : {checkout_at, remove_at, apply_at}) EXPECT_TRUE(press(*view, p, state));
    EXPECT_EQ(view->app.snapshot().branches.size(), branches);
    EXPECT_EQ(view->app.snapshot().stashes.size(), stashes);
    EXPECT_TRUE(head->is_head);
    EXPECT_FALSE(view->app.notice());
}

// main with the branches merged (at main's commit) and topic (one commit ahead), and one stash
// holding a change of a.txt.
struct DashboardRepo {
    test::TempRepo repo;
    // merged is created at the base commit and never moves, so main contains it. topic gains a
    // commit that adds b.txt, a file main does not have.
    DashboardRepo() {
        repo.write("a.txt", "one\n");
        repo.commit_all("base");
        repo.git({"branch", "merged"});
        repo.git({"checkout", "-q", "-b", "topic"});
        repo.write("b.txt", "topic\n");
        repo.commit_all("topic work");
        repo.git({"checkout", "-q", "main"});
        // The stash records a.txt going from "one" to "stashed". Saving it puts the file back to
        // "one", so the work tree has no changes when the tests begin.
        repo.write("a.txt", "stashed\n");
        repo.git({"stash", "push", "-q", "-m", "keep"});
    }
};

// The armed ✕ says what the deletion loses, and a press anywhere else disarms it.
TEST(BranchesDashboard, DeleteTakesTwoPressesAndSaysWhenWorkWouldBeLost) {
    DashboardRepo fixture;
    const test::TempRepo& repo = fixture.repo;
    // Adds a second commit to topic, so the warning has to count 2 and use the plural. Going back
    // to main afterwards matters, because the current branch offers no delete mark.
    repo.git({"checkout", "-q", "topic"});
    repo.write("b.txt", "more\n");
    repo.commit_all("more topic work");
    repo.git({"checkout", "-q", "main"});
    auto view = dashboard_on(repo.path());
    ASSERT_TRUE(view);
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    const std::string before = repo.git({"for-each-ref"});
    // Renders first, because the tree describes the frame. The description is empty until the mark
    // is armed, and a missing node gives "(no node)", which cannot be taken for the unarmed state.
    const auto armed_text = [&](const std::string& name) -> std::string {
        harness.render();
        const toolkit::AccessNode root = view->accessibility();
        const toolkit::AccessNode* node = toolkit::find_access_node(root, "git.branch.delete:" + name);
        return node != nullptr ? node->description : "(no node)";
    };
    // Looks the mark up in a new frame each time and does not reuse an old position. ASSERT leaves
    // only this lambda, so after a failure here the test itself goes on.
    const auto press_cross = [&](const std::string& name) {
        harness.render();
        const auto cross = find_hit(*view, deletion(name));
        ASSERT_TRUE(cross) << name;
        press(*view, cross->rect.center(), state);
    };

    EXPECT_EQ(armed_text("topic"), "");
    press_cross("topic");
    EXPECT_EQ(armed_text("topic"), "Delete? 2 commits not merged \u2014 press again to delete");
    EXPECT_EQ(armed_text("merged"), "") << "only the pressed branch is armed";
    if (const char* dir = std::getenv("GC_SHOT_DIR")) {
        for (const auto theme : {toolkit::ThemeKind::Light, toolkit::ThemeKind::Dark}) {
            // A second harness around the same window and state, so the armed mark carries over
            // and can be drawn in both themes.
            toolkit::FrameHarness shot(state, *view, 1280, 800, theme);
            EXPECT_TRUE(shot.render_png(std::string(dir) + (theme == toolkit::ThemeKind::Light
                                                                ? "/branches-armed-light.png"
                                                                : "/branches-armed-dark.png")));
        }
    }
    // A press elsewhere disarms: the next press on the ✕ arms again instead of deleting.
    press(*view, {2, 790}, state);
    EXPECT_EQ(armed_text("topic"), "");
    press_cross("topic");
    // Two presses have been made by now, but one elsewhere lay between them, so the refs must be
    // unchanged.
    EXPECT_EQ(repo.git({"for-each-ref"}), before);
    EXPECT_EQ(view->app.notice(), std::nullopt);

    // The mark is still armed from the press before these checks, and the render inside
    // press_cross does not disarm it. This is the second press in a row, so it deletes.
    press_cross("topic");
    EXPECT_EQ(view->app.notice(), std::nullopt);
    EXPECT_EQ(repo.git({"branch", "--list", "topic"}), "") << "confirmed knowing what it loses";

    press_cross("merged");
    // merged has no commits to lose, so the text leaves the count out. The second press is still
    // required.
    EXPECT_EQ(armed_text("merged"), "Delete? \u2014 press again to delete");
    press_cross("merged");
    EXPECT_EQ(repo.git({"branch", "--list", "--format=%(refname:short)"}), "main\n");
    repo.expect_fsck_clean();
}

TEST(BranchesDashboard, RealRepositoryChecksOutDeletesAndApplies) {
    DashboardRepo fixture;
    const test::TempRepo& repo = fixture.repo;
    // Saving the stash put the file back. Its content is checked here because the apply at the end
    // of the test is recognised by the change.
    ASSERT_EQ(repo.read("a.txt"), "one\n");
    auto view = dashboard_on(repo.path());
    ASSERT_TRUE(view);
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    if (const char* dir = std::getenv("GC_SHOT_DIR")) {
        EXPECT_TRUE(harness.render_png(std::string(dir) + "/branches-real.png"));
    }

    // The remote buttons keep to the 300 px the new-branch controls leave them.
    ASSERT_TRUE(test::control_rect(*view, "git.create-branch"));
    // The right edge of the window, from which the space of the buttons is measured. With an edge
    // at 1280, each button must lie between 980 and 1264.
    const double x1 = view->records.window.x1;
    const RemoteKind remotes[] = {RemoteKind::Fetch, RemoteKind::Pull, RemoteKind::Push};
    for (size_t k = 0; k < std::size(remotes); ++k) {
        const auto button = find_hit(*view, remote(remotes[k]));
        ASSERT_TRUE(button) << k;
        EXPECT_GE(button->rect.x0, x1 - 300) << k;
        EXPECT_LE(button->rect.x1, x1 - 16) << k;
        EXPECT_TRUE(button->rect.intersect(*test::control_rect(*view, "git.create-branch")).empty()) << k;
        // The name field need not be in the frame, so the overlap is checked only when it was
        // drawn.
        if (test::control_rect(*view, "git.new-branch-name")) {
            EXPECT_TRUE(button->rect.intersect(*test::control_rect(*view, "git.new-branch-name")).empty()) << k;
        }
    }

    ASSERT_TRUE(find_hit(*view, checkout("topic")));
    EXPECT_TRUE(press(*view, find_hit(*view, checkout("topic"))->rect.center(), state));
    EXPECT_EQ(view->app.notice(), std::nullopt);
    EXPECT_EQ(trim(repo.git({"rev-parse", "--abbrev-ref", "HEAD"})), "topic");
    // The window has to read the repository again by itself after the checkout; the test never
    // asks for it.
    EXPECT_EQ(view->app.snapshot().head_label, "topic") << "the snapshot was reloaded";
    // The targets of the frame before the checkout still offer topic, so a new one is needed
    // before looking.
    harness.render();
    EXPECT_FALSE(find_hit(*view, checkout("topic"))) << "the current branch is not offered";
    EXPECT_FALSE(find_hit(*view, deletion("topic")));

    // The first press only arms the ✕; the second deletes.
    ASSERT_TRUE(find_hit(*view, deletion("merged")));
    EXPECT_TRUE(press(*view, find_hit(*view, deletion("merged"))->rect.center(), state));
    // The two leading spaces are the margin git prints in front of a branch that is not current.
    EXPECT_EQ(repo.git({"branch", "--list", "merged"}), "  merged\n");
    harness.render();
    ASSERT_TRUE(find_hit(*view, deletion("merged")));
    EXPECT_TRUE(press(*view, find_hit(*view, deletion("merged"))->rect.center(), state));
    EXPECT_EQ(view->app.notice(), std::nullopt);
    EXPECT_EQ(repo.git({"branch", "--list", "merged"}), "");
    harness.render();
    EXPECT_FALSE(find_hit(*view, checkout("merged")));

    ASSERT_TRUE(find_hit(*view, stash(0)));
    // topic is checked out by now, but its a.txt is the same as main's, so the stash fits there
    // without a conflict.
    EXPECT_TRUE(press(*view, find_hit(*view, stash(0))->rect.center(), state));
    EXPECT_EQ(view->app.notice(), std::nullopt);
    EXPECT_EQ(repo.read("a.txt"), "stashed\n");
    EXPECT_EQ(trim(repo.git({"stash", "list"})).empty(), false) << "applying keeps the entry";
    harness.render();
    EXPECT_TRUE(find_hit(*view, stash(0)));
    repo.expect_fsck_clean();
}

// Drop loses work and takes two presses on the same row, while Pop puts the change into the work
// tree and acts at once. The list read with git between the presses shows which of them had an
// effect.
TEST(BranchesDashboard, StashesPopAndDropWithASecondPress) {
    DashboardRepo fixture;
    const test::TempRepo& repo = fixture.repo;
    // The newest stash takes index 0, so "second" is stash@{0} and the fixture's "keep" moves to
    // stash@{1}.
    repo.write("a.txt", "second\n");
    repo.git({"stash", "push", "-q", "-m", "second"});
    auto view = dashboard_on(repo.path());
    ASSERT_TRUE(view);
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    // Id and message together, so an entry replaced by another with the same words would show.
    const std::string list = repo.git({"stash", "list", "--format=%H %gs"});

    // The first press on Drop only arms it; its label and accessible name say so.
    ASSERT_TRUE(find_hit(*view, stash(1, Kind::DropStash)));
    EXPECT_TRUE(press(*view, find_hit(*view, stash(1, Kind::DropStash))->rect.center(), state));
    EXPECT_EQ(repo.git({"stash", "list", "--format=%H %gs"}), list);
    harness.render();
    const toolkit::AccessNode root = view->accessibility();
    const toolkit::AccessNode* armed = toolkit::find_access_node(root, "git.stash.drop:1");
    ASSERT_NE(armed, nullptr);
    EXPECT_EQ(armed->label, "Drop stash 1? Press again to drop it");
    if (const char* dir = std::getenv("GC_SHOT_DIR")) {
        EXPECT_TRUE(harness.render_png(std::string(dir) + "/branches-drop-armed.png"));
    }
    // A press elsewhere disarms it: the next press on Drop arms it again.
    EXPECT_TRUE(press(*view, find_hit(*view, stash(0, Kind::DropStash))->rect.center(), state));
    // This press landed on the other row's Drop button. It counts as a press elsewhere for the
    // first row, and for its own row it is only the first press, so nothing is dropped.
    EXPECT_EQ(repo.git({"stash", "list", "--format=%H %gs"}), list);
    harness.render();
    // The presses on Drop thus go to rows 1, 0, 1 and 1. Only the last follows a press on the same
    // row, so it alone drops an entry.
    EXPECT_TRUE(press(*view, find_hit(*view, stash(1, Kind::DropStash))->rect.center(), state));
    harness.render();
    EXPECT_EQ(repo.git({"stash", "list", "--format=%H %gs"}), list);
    EXPECT_TRUE(press(*view, find_hit(*view, stash(1, Kind::DropStash))->rect.center(), state));
    EXPECT_EQ(view->app.notice(), std::nullopt);
    EXPECT_EQ(repo.git({"stash", "list", "--format=%gs"}), "On main: second\n");
    // With "keep" gone, "second" is the one entry left at index 0, and it is what Pop acts on
    // next.
    ASSERT_EQ(view->app.snapshot().stashes.size(), 1u) << "the snapshot was read again";

    // Pop applies and drops in one press.
    harness.render();
    EXPECT_TRUE(press(*view, find_hit(*view, stash(0, Kind::PopStash))->rect.center(), state));
    EXPECT_EQ(view->app.notice(), std::nullopt);
    // The text comes from the stash: the work tree had gone back to "one" when it was saved. The
    // empty list below shows the other half of a pop.
    EXPECT_EQ(repo.read("a.txt"), "second\n");
    EXPECT_EQ(repo.git({"stash", "list"}), "");
    repo.expect_fsck_clean();
}

// The list the window shows went stale: git saved a stash meanwhile, so stash@{0} is another
// entry. A press on the row's buttons refuses instead of acting on the wrong entry.
TEST(BranchesDashboard, StashButtonsRefuseWhenTheListMoved) {
    DashboardRepo fixture;
    const test::TempRepo& repo = fixture.repo;
    auto view = dashboard_on(repo.path());
    ASSERT_TRUE(view);
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    // The id behind the row as it was drawn, noted before the list moves. The notice quotes its
    // first seven characters.
    const std::string listed = view->app.snapshot().stashes.at(0).id;
    // main has no b.txt, so the file is untracked and goes into the stash only because of -u. The
    // new entry takes index 0 and pushes the listed one to stash@{1}.
    repo.write("b.txt", "behind the window's back\n");
    repo.git({"stash", "push", "-q", "-u", "-m", "meanwhile"});
    const std::string list = repo.git({"stash", "list", "--format=%H %gs"});
    const std::string status = repo.status();

    // Both act on a single press, so one press each is enough to reach the refusal. Going by the
    // index alone, they would put the "meanwhile" stash into the work tree.
    for (const Kind kind : {Kind::ApplyStash, Kind::PopStash}) {
        EXPECT_TRUE(press(*view, find_hit(*view, stash(0, kind))->rect.center(), state));
        ASSERT_TRUE(view->app.notice());
        EXPECT_EQ(*view->app.notice(),
                  "the stash list changed: stash@{0} is no longer " + listed.substr(0, 7) + "; refresh and try again");
        EXPECT_EQ(repo.git({"stash", "list", "--format=%H %gs"}), list);
        // An unchanged status shows that nothing was applied before the mismatch was found.
        EXPECT_EQ(repo.status(), status);
        harness.render();
    }
    repo.expect_fsck_clean();
}

// A failed operation reports through the app's notice, and the press that started it still counts
// as taken. The edit is made after the window has loaded, so the clash is found only when the
// stash is applied.
TEST(BranchesDashboard, FailuresEndInTheNotice) {
    DashboardRepo fixture;
    auto view = dashboard_on(fixture.repo.path());
    ASSERT_TRUE(view);
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    // A local change that the stash would overwrite makes the apply refuse.
    fixture.repo.write("a.txt", "conflicting\n");
    EXPECT_TRUE(press(*view, find_hit(*view, stash(0))->rect.center(), state));
    ASSERT_TRUE(view->app.notice());
    EXPECT_EQ(*view->app.notice(),
              "cannot apply stash@{0}: your local changes to these files would be overwritten (commit or stash them "
              "first): a.txt");
    // The refusal must come before any file is written, so the local edit is still there in full.
    EXPECT_EQ(fixture.repo.read("a.txt"), "conflicting\n");
}

// Renders the screen on the demonstration data; with GC_SHOT_DIR set the frames are kept as PNGs.
TEST(BranchesRender, DemonstrationInBothThemesAndWidths) {
    // The width is the real variable: at 600 the cards have less than half the room, and still
    // nothing may reach past the window's edges and no kind of button may be left out.
    struct Case {
        const char* name;
        double width;
        toolkit::ThemeKind theme;
    };
    const Case cases[] = {{"branches-light-wide", 1280, toolkit::ThemeKind::Light},
                          {"branches-dark-wide", 1280, toolkit::ThemeKind::Dark},
                          {"branches-light-narrow", 600, toolkit::ThemeKind::Light},
                          {"branches-dark-narrow", 600, toolkit::ThemeKind::Dark}};
    for (const auto& c : cases) {
        auto [snapshot, diffs] = build_sample_snapshot();
        GitClientWindow view(std::make_unique<GitClientApp>(std::move(snapshot), std::move(diffs)));
        view.app.set_screen(Screen::Branches);
        toolkit::UiState state;
        toolkit::FrameHarness harness(state, view, c.width, 800, c.theme);
        harness.render();
        // A set counts each kind once, however many rows offer it. Remote operation, check-out,
        // delete, apply, pop and drop make the 6 expected below.
        std::set<Kind> kinds;
        for (const BranchHit& hit : test::branch_hits(view)) {
            kinds.insert(hit.kind);
            EXPECT_GE(hit.rect.x0, 0) << c.name;
            EXPECT_LE(hit.rect.x1, c.width) << c.name;
        }
        // Works only because the sample has something for each kind: a remote, another branch and
        // a stash.
        EXPECT_EQ(kinds.size(), 6u) << c.name << ": every kind of entry fits";
        if (const char* dir = std::getenv("GC_SHOT_DIR")) {
            EXPECT_TRUE(harness.render_png(std::string(dir) + "/" + c.name + ".png")) << c.name;
        }
    }
}

// ---- lists that scroll ------------------------------------------------------------------------

const BranchListRow* find_row(const GitClientWindow& view, BranchCard card, std::string_view name) {
    // The card is part of the key, since two lists could hold the same name. The result points
    // into the window's records and is no copy, so look the row up again after a render.
    for (const BranchListRow& row : view.records.branch_rows) {
        if (row.card == card && row.name == name) return &row;
    }
    return nullptr;
}

// Whether the row of `name` was drawn whole inside its list's visible part.
bool shows_whole(const GitClientWindow& view, BranchCard card, std::string_view name) {
    // A row scrolled out of view may have no record or one that reaches past the visible part, and
    // both give false. With a visible part from 100 to 300, a row from 290 to 320 fails because
    // 320 is beyond 300. Only the upper and lower edges are compared.
    const BranchListRow* row = find_row(view, card, name);
    const auto& area = view.records.branch_lists[static_cast<size_t>(card)];
    return row != nullptr && area && row->rect.y0 >= area->rect.y0 && row->rect.y1 <= area->rect.y1;
}

const BranchListRow* focused_row(const GitClientWindow& view) {
    // Returns the first row marked as focused, or null when the focus is in none of the lists.
    for (const BranchListRow& row : view.records.branch_rows) {
        if (row.focused) return &row;
    }
    return nullptr;
}

// Sends one key press, with no modifier unless told otherwise, and passes on whether the window
// took it.
bool key(GitClientWindow& view, toolkit::Key which, toolkit::UiState& state, uint8_t modifiers = toolkit::NoModifier) {
    return view.handle_event(toolkit::KeyEvent{which, modifiers, {}}, state);
}

struct ListCase {
    const char* name;
    BranchCard card;
    // The tests move this out into the window, so a case can be used once; each test calls
    // long_lists for a new set.
    RepoSnapshot snapshot;
    std::string last;  // the name the list's last entry is recorded under
    size_t entries;    // focusable entries in that list
};

// Each case fills one list and leaves the others empty. The scroll test can then require the other
// lists to stay at 0, and the focus test knows in which list the first key must land.
std::vector<ListCase> long_lists() {
    std::vector<ListCase> cases;
    {
        RepoSnapshot snapshot;
        // Two digits with a leading zero keep the names in numeric order even if they are sorted
        // as text.
        for (int i = 0; i < 60; ++i) snapshot.tags.push_back({fmt::format("tag-{:02}", i), "abc1234", "notes"});
        cases.push_back({"60 tags", BranchCard::Tags, std::move(snapshot), "tag-59", 60});
    }
    {
        RepoSnapshot snapshot;
        snapshot.branches.push_back(branch("main", true, false));
        // main and 59 topics make 60 entries. Counting starts at 00, so the last one is topic-58
        // and not topic-59.
        for (int i = 0; i < 59; ++i) snapshot.branches.push_back(branch(fmt::format("topic-{:02}", i), false, false));
        cases.push_back({"60 branches", BranchCard::Branches, std::move(snapshot), "topic-58", 60});
    }
    {
        RepoSnapshot snapshot;
        // A stash row is recorded as stash@{n} and not under its message, so the last of 30 is
        // stash@{29}.
        for (size_t i = 0; i < 30; ++i) snapshot.stashes.push_back({fmt::format("WIP on main: {}", i), "main", i});
        cases.push_back({"30 stashes", BranchCard::Stashes, std::move(snapshot), "stash@{29}", 30});
    }
    {
        RepoSnapshot snapshot;
        for (int i = 0; i < 20; ++i) snapshot.remotes.push_back({fmt::format("remote-{:02}", i), "https://example.org/r.git"});
        cases.push_back({"20 remotes", BranchCard::Remotes, std::move(snapshot), "remote-19", 20});
    }
    return cases;
}

TEST(BranchesLists, TheWheelScrollsTheListUnderThePointerToItsLastEntry) {
    // Not a const reference, because the snapshot is moved out of the case. The returned vector
    // lives as long as the loop.
    for (ListCase& c : long_lists()) {
        auto view = dashboard_app(std::move(c.snapshot));
        toolkit::UiState state;
        toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
        harness.render();
        EXPECT_FALSE(shows_whole(*view, c.card, c.last)) << c.name << ": the case needs a list longer than its card";
        const auto& area = view->records.branch_lists[static_cast<size_t>(c.card)];
        ASSERT_TRUE(area) << c.name;
        // 200 steps of 40 add up to 8000, for lists of at most 60 rows. The last row must be fully
        // in view afterwards, so the offset has to stop at the end of the list and not run past
        // it.
        for (int i = 0; i < 200; ++i) {
            view->handle_event(toolkit::WheelEvent{area->rect.center(), 0, 40}, state);
        }
        harness.render();
        EXPECT_TRUE(shows_whole(*view, c.card, c.last)) << c.name;
        // Looks at the offsets of all the other cards, which must not have moved with this one.
        for (size_t other = 0; other < BRANCH_CARD_COUNT; ++other) {
            if (other == static_cast<size_t>(c.card)) continue;
            EXPECT_EQ(view->branch_list_scroll[other], 0) << c.name << ": only the list under the pointer scrolls";
        }
        // And back to the top.
        for (int i = 0; i < 200; ++i) view->handle_event(toolkit::WheelEvent{area->rect.center(), 0, -40}, state);
        // As many steps back must end at exactly 0, so the offset may not go below the top either.
        EXPECT_EQ(view->branch_list_scroll[static_cast<size_t>(c.card)], 0) << c.name;
    }
}

// Walks down one whole list by key and checks after each step that the focused row is fully
// visible, so the list has to scroll along with the focus. Home, End and Escape are then tried on
// the same long list.
TEST(BranchesLists, KeyboardFocusWalksEveryEntryAndKeepsItInView) {
    for (ListCase& c : long_lists()) {
        auto view = dashboard_app(std::move(c.snapshot));
        toolkit::UiState state;
        toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Dark);
        harness.render();
        // The first key puts the focus on the first entry of the first list that has one.
        ASSERT_TRUE(key(*view, toolkit::Key::Down, state)) << c.name;
        harness.render();
        const BranchListRow* focused = focused_row(*view);
        ASSERT_NE(focused, nullptr) << c.name;
        EXPECT_EQ(focused->card, c.card) << c.name << ": the other lists are empty";
        // Starts at 1 because the first key already put the focus on the first entry: 60 entries
        // take 59 more presses to reach the last.
        for (size_t i = 1; i < c.entries; ++i) {
            ASSERT_TRUE(key(*view, toolkit::Key::Down, state)) << c.name;
            // A frame is drawn after each key, since the new position shows only there. The
            // focused row is then looked up again, as the old pointer belongs to the frame before.
            harness.render();
            focused = focused_row(*view);
            ASSERT_NE(focused, nullptr) << c.name << " " << i;
            EXPECT_TRUE(shows_whole(*view, c.card, focused->name)) << c.name << ": " << focused->name;
        }
        EXPECT_EQ(focused->name, c.last) << c.name;
        if (const char* dir = std::getenv("GC_SHOT_DIR")) {
            EXPECT_TRUE(harness.render_png(fmt::format("{}/branches-focus-{}.png", dir, c.name)));
        }
        // The focused entry is the focused node of the accessibility tree.
        const toolkit::AccessNode root = view->accessibility();
        // Exactly one node may be focused: none would leave a screen reader lost, and two would
        // contradict each other.
        size_t focused_nodes = 0;
        for (const toolkit::AccessNode& node : root.children) focused_nodes += node.focused ? 1 : 0;
        EXPECT_EQ(focused_nodes, 1u) << c.name;

        // Home takes the list back to offset 0, so that End has the full length to cover again.
        ASSERT_TRUE(key(*view, toolkit::Key::Home, state));
        harness.render();
        EXPECT_EQ(view->branch_list_scroll[static_cast<size_t>(c.card)], 0) << c.name;
        ASSERT_TRUE(key(*view, toolkit::Key::End, state));
        harness.render();
        ASSERT_NE(focused_row(*view), nullptr);
        EXPECT_EQ(focused_row(*view)->name, c.last) << c.name;
        EXPECT_TRUE(shows_whole(*view, c.card, c.last)) << c.name;
        // Escape takes the focus out of the lists altogether, so no row is marked in the next
        // frame.
        ASSERT_TRUE(key(*view, toolkit::Key::Escape, state));
        harness.render();
        EXPECT_EQ(focused_row(*view), nullptr) << c.name;
    }
}

// Tab goes from list to list; Enter does what a press on the focused entry does.
TEST(BranchesLists, TabMovesBetweenListsAndEnterChecksOut) {
    DashboardRepo fixture;
    auto view = dashboard_on(fixture.repo.path());
    ASSERT_TRUE(view);
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    ASSERT_TRUE(key(*view, toolkit::Key::Tab, state));  // onto the first entry
    ASSERT_TRUE(key(*view, toolkit::Key::Tab, state));  // no tags: on to the stashes
    harness.render();
    ASSERT_NE(focused_row(*view), nullptr);
    EXPECT_EQ(focused_row(*view)->name, "stash@{0}");
    // Goes back to the branches with the focus on main again, so two steps down pass merged and
    // arrive at topic.
    ASSERT_TRUE(key(*view, toolkit::Key::Tab, state, toolkit::Shift));
    ASSERT_TRUE(key(*view, toolkit::Key::Down, state));  // main, merged, topic
    ASSERT_TRUE(key(*view, toolkit::Key::Down, state));
    harness.render();
    ASSERT_NE(focused_row(*view), nullptr);
    EXPECT_EQ(focused_row(*view)->name, "topic");
    // Enter stands for the row's main action, the check-out, and not for its delete mark.
    ASSERT_TRUE(key(*view, toolkit::Key::Enter, state));
    EXPECT_EQ(view->app.notice(), std::nullopt);
    // Read through git, so the key is shown to have changed the repository and not just the
    // window.
    EXPECT_EQ(trim(fixture.repo.git({"rev-parse", "--abbrev-ref", "HEAD"})), "topic");
}

// A press on an entry puts the keyboard focus there, whether or not the entry acts on a press.
TEST(BranchesLists, APressFocusesTheEntryItLandsOn) {
    RepoSnapshot snapshot;
    // Two tags, so that one Down after the press shows where the focus was.
    snapshot.tags = {{"v2", "abc1234", "two"}, {"v1", "abc1234", std::nullopt}};
    snapshot.stashes = {{"WIP on main: one", "main", 0}};
    auto view = dashboard_app(std::move(snapshot));
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    const BranchListRow* v2 = find_row(*view, BranchCard::Tags, "v2");
    ASSERT_NE(v2, nullptr);
    // Without the press, the first Down would land on v2, the first entry of the first list that
    // has any. Reaching v1 below proves that the press had already focused v2.
    EXPECT_TRUE(press(*view, v2->rect.center(), state));
    ASSERT_TRUE(key(*view, toolkit::Key::Down, state));
    harness.render();
    ASSERT_NE(focused_row(*view), nullptr);
    EXPECT_EQ(focused_row(*view)->name, "v1");
    // The stash's Apply takes the press and the focus goes with it.
    EXPECT_TRUE(press(*view, find_hit(*view, stash(0))->rect.center(), state));
    harness.render();
    ASSERT_NE(focused_row(*view), nullptr);
    EXPECT_EQ(focused_row(*view)->name, "stash@{0}");
}

// ---- rows ---------------------------------------------------------------------------------

// How many distinct colours `rect` of the last frame holds.
size_t colours_in(const toolkit::FrameHarness& harness, const toolkit::Rect& rect) {
    // Pixels lie row after row with four bytes each, so pixel (x, y) starts at (y * width + x) *
    // 4. At a width of 1280, x = 3 and y = 2 give 2563 * 4 = 10252. The rectangle has to lie
    // inside the frame, and its units are taken as pixels.
    const std::vector<uint8_t> pixels = harness.pixels();
    std::set<uint32_t> seen;
    for (int y = int(rect.y0); y < int(rect.y1); ++y) {
        for (int x = int(rect.x0); x < int(rect.x1); ++x) {
            const size_t at = (size_t(y) * size_t(harness.pixel_width()) + size_t(x)) * 4;
            // Packs the first three bytes into one number, so that 0x12, 0x34 and 0x56 become
            // 0x123456. The fourth byte is left out.
            seen.insert(uint32_t(pixels[at]) << 16 | uint32_t(pixels[at + 1]) << 8 | pixels[at + 2]);
        }
    }
    return seen.size();
}

// The mark is drawn only while its row is hovered or focused, but its press target and its node
// are there in each state. Someone using a screen reader would otherwise have no way to delete a
// branch that is not hovered.
TEST(BranchesLists, TheDeleteMarkShowsOnHoverAndFocusAndIsAlwaysInTheTree) {
    RepoSnapshot snapshot;
    snapshot.branches = {branch("main", true, false), branch("topic", false, false)};
    auto view = dashboard_app(std::move(snapshot));
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    ASSERT_TRUE(find_hit(*view, deletion("topic")));
    // Taken at rest, before anything is drawn there. The steps below compare the node's rectangle
    // with it, so the target may not move when the mark appears.
    const toolkit::Rect cross = find_hit(*view, deletion("topic"))->rect;
    const Point on_row = find_hit(*view, checkout("topic"))->rect.center();
    struct Step {
        const char* name;
        std::function<void()> act;
        bool shown;
    };
    // Each step builds on the one before. The pointer leaves before the focus is tried, so that in
    // the last step hovering cannot be what shows the mark.
    const Step steps[] = {
        {"at rest", [] {}, false},
        {"row hovered",
         [&] { view->handle_event(toolkit::PointerEvent{toolkit::PointerKind::Move, on_row}, state); }, true},
        {"pointer gone", [&] { view->handle_event(toolkit::PointerEvent{toolkit::PointerKind::Leave, {}}, state); },
         false},
        {"focused",
         [&] {
             // The first Down focuses main, the second topic.
             key(*view, toolkit::Key::Down, state);
             key(*view, toolkit::Key::Down, state);
         },
         true},
    };
    for (const Step& step : steps) {
        step.act();
        harness.render();
        // An empty background holds a single colour, so a second one inside the rectangle means
        // that something was drawn on it.
        EXPECT_EQ(colours_in(harness, cross) > 1, step.shown) << step.name;
        const toolkit::AccessNode root = view->accessibility();
        const toolkit::AccessNode* node = toolkit::find_access_node(root, "git.branch.delete:topic");
        ASSERT_NE(node, nullptr) << step.name;
        EXPECT_EQ(node->rect, cross) << step.name;
    }
}

// origin/HEAD names a branch, not a commit: it shows as a pointer to that branch, under its remote,
// and offers nothing to press.
TEST(BranchesLists, RemoteHeadShowsAsAPointer) {
    test::TempRepo origin;
    origin.write("a.txt", "1\n");
    origin.commit_all("one");
    test::TempDir parent;
    // Cloning also sets refs/remotes/origin/HEAD, a symbolic ref to the remote's current branch,
    // here origin/main.
    ASSERT_EQ(test::run_command({"git", "clone", "-q", origin.path().string(), "clone"}, parent.path()).status, 0);
    auto loaded = load_snapshot(parent.path() / "clone");
    ASSERT_TRUE(loaded);
    auto view = dashboard_app(std::move(loaded->first));
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    ASSERT_NE(find_row(*view, BranchCard::Branches, "origin/HEAD"), nullptr);
    EXPECT_FALSE(find_hit(*view, checkout("origin/HEAD")));
    const toolkit::AccessNode root = view->accessibility();
    const toolkit::AccessNode* node = toolkit::find_access_node(root, "git.branch:origin/HEAD");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->label, "origin/HEAD \u2192 origin/main");
    // A list item and not a button, since there is nothing to press on this row.
    EXPECT_EQ(node->role, toolkit::AccessRole::ListItem);
    // The branch that the pointer names still has a row of its own, and that one can be checked
    // out.
    EXPECT_TRUE(find_hit(*view, checkout("origin/main")));
}

// ---- remote actions -----------------------------------------------------------------------

TEST(BranchesRemoteActions, DisabledWhereTheyCannotRunWithTheReason) {
    // Fetch needs only a remote. Push also needs a branch with commits, and Pull needs an upstream
    // on top of that. Without a remote that reason comes first, even for Pull on a branch that
    // also lacks an upstream.
    struct Case {
        const char* name;
        HeadKind head;
        bool remote;
        bool upstream;
        const char* fetch;  // the reason, or "" when enabled
        const char* pull;
        const char* push;
    };
    const Case cases[] = {
        {"ready", HeadKind::Branch, true, true, "", "", ""},
        {"no upstream", HeadKind::Branch, true, false, "", "main has no upstream branch to pull from", ""},
        {"detached", HeadKind::Detached, true, true, "", "HEAD is detached: check out a branch to pull",
         "HEAD is detached: check out a branch to push"},
        {"unborn", HeadKind::Unborn, true, false, "", "The current branch has no commits to pull yet",
         "The current branch has no commits to push yet"},
        {"no remote", HeadKind::Branch, false, false, "No remote is configured", "No remote is configured",
         "No remote is configured"},
    };
    for (const Case& c : cases) {
        RepoSnapshot snapshot;
        snapshot.head_kind = c.head;
        // The detached and unborn rows get no branch record, so their upstream value has no
        // effect.
        if (c.head == HeadKind::Branch) {
            snapshot.branches = {branch("main", true, false, c.upstream ? std::optional<std::string>("origin/main")
                                                                         : std::nullopt)};
        }
        if (c.remote) snapshot.remotes = {{"origin", "https://example.org/r.git"}};
        auto view = dashboard_app(std::move(snapshot));
        toolkit::UiState state;
        toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
        harness.render();
        const toolkit::AccessNode root = view->accessibility();
        const std::pair<const char*, const char*> buttons[] = {
            {"git.remote.fetch", c.fetch}, {"git.remote.pull", c.pull}, {"git.remote.push", c.push}};
        for (const auto& [id, reason] : buttons) {
            const toolkit::AccessNode* node = toolkit::find_access_node(root, id);
            ASSERT_NE(node, nullptr) << c.name << " " << id;
            // The reason is empty for an enabled button, so looking at its first character tells
            // the two apart. A button has to be disabled exactly where there is a reason to give.
            EXPECT_EQ(node->disabled, *reason != '\0') << c.name << " " << id;
            EXPECT_EQ(node->description, reason) << c.name << " " << id;
        }
    }
}

// On a real detached HEAD, Pull and Push take neither a press nor the accessibility action, and
// the pointer resting on one shows why.
TEST(BranchesRemoteActions, ADisabledButtonStartsNothingAndShowsItsReasonOnHover) {
    test::TempRepo origin;
    origin.write("a.txt", "1\n");
    const std::string first = origin.commit_all("one");
    test::TempDir parent;
    ASSERT_EQ(test::run_command({"git", "clone", "-q", origin.path().string(), "clone"}, parent.path()).status, 0);
    test::TempRepo clone(parent.path() / "clone");
    // Without a commit named, --detach stays at the current one: files and id remain, and only
    // HEAD lets go of its branch.
    clone.git({"checkout", "-q", "--detach"});
    auto view = dashboard_on(clone.path());
    ASSERT_TRUE(view);
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    const toolkit::AccessNode root = view->accessibility();
    const toolkit::AccessNode* fetch = toolkit::find_access_node(root, "git.remote.fetch");
    ASSERT_NE(fetch, nullptr);
    EXPECT_FALSE(fetch->disabled);

    const toolkit::Rect pull = find_hit(*view, remote(RemoteKind::Pull))->rect;
    // A strip from 2 to 40 below the button, reaching 200 further to the left, where the reason is
    // expected to be drawn. Counting its colours before the pointer arrives gives the value to
    // compare with.
    const toolkit::Rect below{pull.x0 - 200, pull.y1 + 2, pull.x1, pull.y1 + 40};
    const size_t before = colours_in(harness, below);
    // The press is taken and not passed on to something below, but it starts nothing. The move
    // after it is what brings up the reason.
    EXPECT_TRUE(press(*view, pull.center(), state));
    view->handle_event(toolkit::PointerEvent{toolkit::PointerKind::Move, pull.center()}, state);
    harness.render();
    EXPECT_GT(colours_in(harness, below), before) << "the reason shows under the button";
    if (const char* dir = std::getenv("GC_SHOT_DIR")) {
        EXPECT_TRUE(harness.render_png(std::string(dir) + "/branches-disabled-reason.png"));
    }
    // Pull was tried with the pointer, and Push is tried through the accessibility action, so both
    // ways in are shown to respect the disabled state.
    toolkit::click_access_node(*view, root, "git.remote.push", state);
    // No worker means that no remote operation was even begun, and a disabled button raises no
    // notice either.
    EXPECT_FALSE(view->app.remote_worker().has_value());
    EXPECT_EQ(view->app.notice(), std::nullopt);
    EXPECT_EQ(trim(clone.git({"rev-parse", "HEAD"})), first);
    // Compares with exactly 1, the status for a HEAD that is not symbolic. A command that failed
    // for another reason would exit with a different number.
    EXPECT_EQ(clone.try_git({"symbolic-ref", "-q", "HEAD"}).status, 1) << "HEAD is still detached";
}

// ---- colours ------------------------------------------------------------------------------

// The pairs the screen draws text and marks with, in both themes: text at 4.5:1, marks at 3:1.
TEST(BranchesColours, EveryPairReadsInBothThemes) {
    using toolkit::Theme;
    struct Pair {
        const char* name;
        // Pointers to members of Theme and not colours, so that a row names a field once and is
        // read from the light and the dark theme in turn.
        Color Theme::*ink;
        Color Theme::*ground;
        // The lowest contrast allowed for the pair: 4.5 for text, 3 for marks such as the dot and
        // the focus ring.
        double least;
    };
    // The same ink appears on several grounds, because a hovered or focused row changes what lies
    // behind its text. A new state with another ground needs a row here.
    const Pair pairs[] = {
        {"names on the card", &Theme::text_primary, &Theme::surface_panel, 4.5},
        {"ids and subjects", &Theme::text_secondary, &Theme::surface_panel, 4.5},
        {"group headings", &Theme::text_muted, &Theme::surface_panel, 4.5},
        {"count on its badge", &Theme::text_secondary, &Theme::surface_control, 4.5},
        {"names on a hovered row", &Theme::text_primary, &Theme::surface_control, 4.5},
        {"ids on the focused row", &Theme::text_secondary, &Theme::accent_subtle, 4.5},
        {"Apply", &Theme::accent_text, &Theme::surface_panel, 4.5},
        {"Apply hovered", &Theme::accent_text, &Theme::accent_subtle, 4.5},
        {"delete mark", &Theme::danger, &Theme::surface_panel, 4.5},
        {"delete mark on the focused row", &Theme::danger, &Theme::accent_subtle, 4.5},
        {"delete mark hovered", &Theme::danger, &Theme::surface_control, 4.5},
        {"reason", &Theme::text_primary, &Theme::surface_panel, 4.5},
        {"current-branch dot", &Theme::accent_text, &Theme::surface_panel, 3},
        {"focus ring", &Theme::accent, &Theme::surface_panel, 3},
        {"scroll thumb", &Theme::text_faint, &Theme::surface_panel, 3},
    };
    for (toolkit::ThemeKind kind : {toolkit::ThemeKind::Light, toolkit::ThemeKind::Dark}) {
        const Theme theme = toolkit::theme_for(kind);
        for (const Pair& p : pairs) {
            // EXPECT and not ASSERT, so that one run lists all the pairs that fall short.
            EXPECT_GE(toolkit::Colors::contrast_ratio(theme.*p.ink, theme.*p.ground), p.least)
                << p.name << (kind == toolkit::ThemeKind::Dark ? " (dark)" : " (light)");
        }
    }
}

// A press on a stash's row selects it and the card lists what it changed, as `git stash show
// --numstat` counts it; arrow keys move the selection along.
TEST(BranchesDashboard, SelectingAStashShowsItsFiles) {
    DashboardRepo fixture;
    const test::TempRepo& repo = fixture.repo;
    repo.write("b.txt", "x\ny\n");
    // b.txt is new on main, and stash push leaves untracked files out unless told otherwise.
    // Adding it to the index gets it into the stash.
    repo.git({"add", "b.txt"});
    // One line is replaced by two, which counts as 2 added and 1 removed.
    repo.write("a.txt", "two\nlines\n");
    repo.git({"stash", "push", "-q", "-m", "two files"});
    auto view = dashboard_on(repo.path());
    ASSERT_TRUE(view);
    test::Wakes wakes;
    // Set before a stash is selected, so that the end of the background read wakes the loop that
    // waits for it below.
    view->app.work().set_waker(wakes.function());
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    EXPECT_TRUE(view->records.stash_file_rows.empty()) << "nothing selected yet";

    // Joins the recorded rows into lines such as a.txt, +2 and −1, so that the whole list can be
    // compared as one text.
    const auto shown = [&] {
        std::string lines;
        for (const auto& [path, counts, rect] : view->records.stash_file_rows) lines += path + " " + counts + "\n";
        return lines;
    };
    const auto git_numstat = [&](std::string_view entry) {
        std::string lines;
        std::istringstream in(repo.git({"stash", "show", "--numstat", entry}));
        for (std::string added, removed, path; in >> added >> removed >> path;) {
            lines += path + " +" + added + " \u2212" + removed + "\n";
        }
        return lines;
    };

    // Press on the row's message, away from its buttons.
    const BranchListRow* row = nullptr;
    for (const BranchListRow& r : view->records.branch_rows) {
        if (r.name == "stash@{0}") row = &r;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(press(*view, {row->rect.x0 + 120, row->rect.center().y}, state));
    // The selection is kept as the stash's id and not as its index, which would come to mean
    // another entry once the list moves.
    EXPECT_EQ(view->app.selected_stash(), view->app.snapshot().stashes[0].id);
    harness.render();
    EXPECT_TRUE(view->app.work().commit_files_requested()) << "read off the window's thread";
    // The files are read on another thread, so frames are drawn on each wake until the rows are
    // there.
    ASSERT_TRUE(wakes.step_until([&] { harness.render(); }, [&] { return !view->records.stash_file_rows.empty(); }));
    EXPECT_EQ(shown(), git_numstat("stash@{0}"));
    // Compared with fixed text as well as with git's output, since two empty or equally wrong
    // texts would pass the comparison above.
    EXPECT_EQ(shown(), "a.txt +2 \u22121\nb.txt +2 \u22120\n");
    const toolkit::AccessNode root = view->accessibility();
    const toolkit::AccessNode* node = toolkit::find_access_node(root, "git.stash.file:b.txt");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->label, "b.txt, +2 \u22120");
    if (const char* dir = std::getenv("GC_SHOT_DIR")) {
        EXPECT_TRUE(harness.render_png(std::string(dir) + "/branches-stash-files.png"));
    }

    // The press also focused the row, so Down goes to the next stash and takes the selection with
    // it.
    ASSERT_TRUE(key(*view, toolkit::Key::Down, state));
    EXPECT_EQ(view->app.selected_stash(), view->app.snapshot().stashes[1].id);
    // Waits for the right content and not just for some rows, because those of the first stash may
    // still be shown.
    ASSERT_TRUE(wakes.step_until([&] { harness.render(); }, [&] { return shown() == git_numstat("stash@{1}"); }))
        << shown();
    EXPECT_EQ(shown(), "a.txt +1 \u22121\n");
    // Selecting must only read: both entries are still in the list, in the same order.
    EXPECT_EQ(repo.git({"stash", "list", "--format=%gs"}), "On main: two files\nOn main: keep\n") << "only shown";
}

}  // namespace
}  // namespace gc
