#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "screens/branches_view.hpp"
#include "common/text.hpp"
#include "sample/sample.hpp"
#include "test_support.hpp"
#include "toolkit/access_actions.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/text.hpp"

namespace gc {
namespace {

using toolkit::Point;
using Kind = BranchHit::Kind;

BranchRecord branch(std::string name, bool is_head, bool is_remote, std::optional<std::string> upstream = {},
                    uint32_t ahead = 0, uint32_t behind = 0) {
    return {std::move(name), "abc1234", std::move(upstream), ahead, behind, is_head, is_remote};
}

BranchHit remote(RemoteKind which) { return {.kind = Kind::RemoteOperation, .remote = which}; }
BranchHit checkout(std::string name) { return {.kind = Kind::Checkout, .name = std::move(name)}; }
BranchHit deletion(std::string name) { return {.kind = Kind::Delete, .name = std::move(name)}; }
BranchHit stash(size_t index) { return {.kind = Kind::ApplyStash, .stash_index = index}; }

// The entry that does what `want` does, wherever it was drawn.
const BranchHit* find_hit(const GitClientWindow& view, const BranchHit& want) {
    for (const BranchHit& hit : view.records.branch_hits) {
        if (hit.kind == want.kind && hit.remote == want.remote && hit.stash_index == want.stash_index &&
            hit.name == want.name) {
            return &hit;
        }
    }
    return nullptr;
}

bool press(GitClientWindow& view, Point p, toolkit::UiState& state) {
    return view.handle_event(toolkit::PointerEvent{toolkit::PointerKind::Press, p, toolkit::PointerButton::Left}, state);
}

TEST(BranchesHeader, TrackingLine) {
    struct Case {
        const char* name;
        std::vector<BranchRecord> branches;
        std::string expected;
    };
    const Case cases[] = {
        {"upstream", {branch("main", true, false, "origin/main", 2, 1)}, "origin/main  \u21912 \u21931"},
        {"no upstream", {branch("topic", true, false)}, "no upstream  \u21910 \u21930"},
        {"head second",
         {branch("origin/main", false, true), branch("dev", true, false, "origin/dev", 0, 5)},
         "origin/dev  \u21910 \u21935"},
        {"detached", {branch("main", false, false, "origin/main", 1, 1)}, "detached"},
        {"no branches", {}, "detached"},
    };
    for (const auto& c : cases) {
        RepoSnapshot snapshot;
        snapshot.branches = c.branches;
        EXPECT_EQ(head_tracking_line(snapshot), c.expected) << c.name;
    }
}

std::unique_ptr<GitClientWindow> dashboard_app(RepoSnapshot snapshot) {
    auto view = std::make_unique<GitClientWindow>(std::make_unique<GitClientApp>(std::move(snapshot), DiffMap{}));
    view->app.screen = Screen::Branches;
    return view;
}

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
    };
    const toolkit::AccessNode root = view->accessibility();
    for (const auto& e : expects) {
        const BranchHit* hit = find_hit(*view, e.entry);
        EXPECT_EQ(hit != nullptr, e.present) << e.access_id;
        const toolkit::AccessNode* node = toolkit::find_access_node(root, e.access_id);
        ASSERT_EQ(node != nullptr, e.present) << e.access_id;
        if (!node) continue;
        EXPECT_EQ(node->label, e.label) << e.access_id;
        EXPECT_EQ(node->role, toolkit::AccessRole::Button) << e.access_id;
        EXPECT_EQ(node->rect, hit->rect) << e.access_id;
    }
    EXPECT_EQ(view->records.branch_hits.size(), 3u + 2u + 1u + 2u);

    // No two entries overlap, so a press always means one thing.
    const auto& hits = view->records.branch_hits;
    for (size_t a = 0; a < hits.size(); ++a) {
        for (size_t b = a + 1; b < hits.size(); ++b) {
            EXPECT_TRUE(hits[a].rect.intersect(hits[b].rect).empty()) << a << " and " << b;
        }
    }

    // Hovering an entry marks it; leaving it clears the mark.
    const Point on_push = find_hit(*view, remote(RemoteKind::Push))->rect.center();
    view->handle_event(toolkit::PointerEvent{toolkit::PointerKind::Move, on_push}, state);
    ASSERT_TRUE(view->hovered_dashboard_item);
    EXPECT_EQ(hits[*view->hovered_dashboard_item].remote, RemoteKind::Push);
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
    if (const char* dir = std::getenv("GC_SHOT_DIR")) {
        EXPECT_TRUE(harness.render_png(std::string(dir) + "/branches-no-stash.png"));
    }
    for (const BranchHit& hit : view->records.branch_hits) {
        EXPECT_NE(hit.kind, Kind::ApplyStash);
        EXPECT_NE(hit.kind, Kind::Checkout) << "the only branch is the current one";
    }
    const toolkit::AccessNode root = view->accessibility();
    for (const toolkit::AccessNode& node : root.children) {
        EXPECT_FALSE(node.id.starts_with("git.stash.apply")) << node.id;
    }
}

TEST(BranchesDashboard, DemonstrationPushAndPullSettleTheCountsAndNothingElseChanges) {
    auto [snapshot, diffs] = build_sample_snapshot();
    auto view = std::make_unique<GitClientWindow>(std::make_unique<GitClientApp>(std::move(snapshot), std::move(diffs)));
    view->app.screen = Screen::Branches;
    BranchRecord* head = nullptr;
    for (auto& b : view->app.snapshot.branches) {
        if (b.is_head) head = &b;
    }
    ASSERT_NE(head, nullptr);
    head->ahead = 2;
    head->behind = 3;
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();

    EXPECT_TRUE(press(*view, find_hit(*view, remote(RemoteKind::Push))->rect.center(), state));
    EXPECT_EQ(head->ahead, 0u);
    EXPECT_EQ(head->behind, 3u);
    EXPECT_TRUE(press(*view, find_hit(*view, remote(RemoteKind::Pull))->rect.center(), state));
    EXPECT_EQ(head->behind, 0u);

    // Check-out, delete and apply have no repository to act on: the data stays as it is.
    const size_t branches = view->app.snapshot.branches.size(), stashes = view->app.snapshot.stashes.size();
    const BranchHit* checkout = nullptr;
    const BranchHit* remove = nullptr;
    for (const BranchHit& hit : view->records.branch_hits) {
        if (hit.kind == Kind::Checkout && !checkout) checkout = &hit;
        if (hit.kind == Kind::Delete && !remove) remove = &hit;
    }
    ASSERT_TRUE(checkout && remove);
    const Point checkout_at = checkout->rect.center(), remove_at = remove->rect.center();
    const Point apply_at = find_hit(*view, stash(0))->rect.center();
    for (Point p : {checkout_at, remove_at, apply_at}) EXPECT_TRUE(press(*view, p, state));
    EXPECT_EQ(view->app.snapshot.branches.size(), branches);
    EXPECT_EQ(view->app.snapshot.stashes.size(), stashes);
    EXPECT_TRUE(head->is_head);
    EXPECT_FALSE(view->app.notice);
}

// main with the branches merged (at main's commit) and topic (one commit ahead), and one stash
// holding a change of a.txt.
struct DashboardRepo {
    test::TempRepo repo;
    DashboardRepo() {
        repo.write("a.txt", "one\n");
        repo.commit_all("base");
        repo.git({"branch", "merged"});
        repo.git({"checkout", "-q", "-b", "topic"});
        repo.write("b.txt", "topic\n");
        repo.commit_all("topic work");
        repo.git({"checkout", "-q", "main"});
        repo.write("a.txt", "stashed\n");
        repo.git({"stash", "push", "-q", "-m", "keep"});
    }
};

TEST(BranchesDashboard, RealRepositoryChecksOutDeletesAndApplies) {
    DashboardRepo fixture;
    const test::TempRepo& repo = fixture.repo;
    ASSERT_EQ(repo.read("a.txt"), "one\n");
    auto loaded = load_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    auto view = dashboard_app(std::move(loaded->first));
    view->app.repository_path = repo.path();
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    if (const char* dir = std::getenv("GC_SHOT_DIR")) {
        EXPECT_TRUE(harness.render_png(std::string(dir) + "/branches-real.png"));
    }

    // The remote buttons keep to the 300 px the new-branch controls leave them.
    ASSERT_TRUE(view->records.branch_button);
    const double x1 = view->records.window.x1;
    const RemoteKind remotes[] = {RemoteKind::Fetch, RemoteKind::Pull, RemoteKind::Push};
    for (size_t k = 0; k < std::size(remotes); ++k) {
        const BranchHit* button = find_hit(*view, remote(remotes[k]));
        ASSERT_NE(button, nullptr) << k;
        EXPECT_GE(button->rect.x0, x1 - 300) << k;
        EXPECT_LE(button->rect.x1, x1 - 16) << k;
        EXPECT_TRUE(button->rect.intersect(*view->records.branch_button).empty()) << k;
        if (view->records.new_branch_input) {
            EXPECT_TRUE(button->rect.intersect(*view->records.new_branch_input).empty()) << k;
        }
    }

    ASSERT_NE(find_hit(*view, checkout("topic")), nullptr);
    EXPECT_TRUE(press(*view, find_hit(*view, checkout("topic"))->rect.center(), state));
    EXPECT_EQ(view->app.notice, std::nullopt);
    EXPECT_EQ(trim(repo.git({"rev-parse", "--abbrev-ref", "HEAD"})), "topic");
    EXPECT_EQ(view->app.snapshot.head_label, "topic") << "the snapshot was reloaded";
    harness.render();
    EXPECT_EQ(find_hit(*view, checkout("topic")), nullptr) << "the current branch is not offered";
    EXPECT_EQ(find_hit(*view, deletion("topic")), nullptr);

    ASSERT_NE(find_hit(*view, deletion("merged")), nullptr);
    EXPECT_TRUE(press(*view, find_hit(*view, deletion("merged"))->rect.center(), state));
    EXPECT_EQ(view->app.notice, std::nullopt);
    EXPECT_EQ(repo.git({"branch", "--list", "merged"}), "");
    harness.render();
    EXPECT_EQ(find_hit(*view, checkout("merged")), nullptr);

    ASSERT_NE(find_hit(*view, stash(0)), nullptr);
    EXPECT_TRUE(press(*view, find_hit(*view, stash(0))->rect.center(), state));
    EXPECT_EQ(view->app.notice, std::nullopt);
    EXPECT_EQ(repo.read("a.txt"), "stashed\n");
    EXPECT_EQ(trim(repo.git({"stash", "list"})).empty(), false) << "applying keeps the entry";
    harness.render();
    EXPECT_NE(find_hit(*view, stash(0)), nullptr);
    repo.expect_fsck_clean();
}

TEST(BranchesDashboard, FailuresEndInTheNotice) {
    DashboardRepo fixture;
    auto loaded = load_snapshot(fixture.repo.path());
    ASSERT_TRUE(loaded);
    auto view = dashboard_app(std::move(loaded->first));
    view->app.repository_path = fixture.repo.path();
    toolkit::UiState state;
    toolkit::FrameHarness harness(state, *view, 1280, 800, toolkit::ThemeKind::Light);
    harness.render();
    // A local change that the stash would overwrite makes the apply refuse.
    fixture.repo.write("a.txt", "conflicting\n");
    EXPECT_TRUE(press(*view, find_hit(*view, stash(0))->rect.center(), state));
    ASSERT_TRUE(view->app.notice);
    EXPECT_EQ(*view->app.notice,
              "cannot apply stash@{0}: your local changes to these files would be overwritten (commit or stash them "
              "first): a.txt");
    EXPECT_EQ(fixture.repo.read("a.txt"), "conflicting\n");
}

// Renders the screen on the demonstration data; with GC_SHOT_DIR set the frames are kept as PNGs.
TEST(BranchesRender, DemonstrationInBothThemesAndWidths) {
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
        view.app.screen = Screen::Branches;
        toolkit::UiState state;
        toolkit::FrameHarness harness(state, view, c.width, 800, c.theme);
        harness.render();
        std::set<Kind> kinds;
        for (const BranchHit& hit : view.records.branch_hits) {
            kinds.insert(hit.kind);
            EXPECT_GE(hit.rect.x0, 0) << c.name;
            EXPECT_LE(hit.rect.x1, c.width) << c.name;
        }
        EXPECT_EQ(kinds.size(), 4u) << c.name << ": every kind of entry fits";
        if (const char* dir = std::getenv("GC_SHOT_DIR")) {
            EXPECT_TRUE(harness.render_png(std::string(dir) + "/" + c.name + ".png")) << c.name;
        }
    }
}

}  // namespace
}  // namespace gc
