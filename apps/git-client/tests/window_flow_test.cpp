// A whole task in the real window under Xvfb, driven like a user with xdotool: stage a file with
// its row button, type a commit message, commit with Enter, and find the commit on History.
// Where to click comes from the same drawing code rendered offscreen at the window's size.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "screens/git_client_window.hpp"
#include "test_support.hpp"
#include "window_controls.hpp"
#include "toolkit/frame_harness.hpp"
#include "x_session.hpp"

namespace gc {
namespace {

constexpr int WIDTH = 1200, HEIGHT = 760;

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class Desktop {
public:
    explicit Desktop(const std::filesystem::path& cwd) : cwd_(cwd) {}
    std::string display() const { return x_.display; }

    test::CommandResult xdotool(std::vector<std::string> args) const {
        std::vector<std::string> argv = {"env", "DISPLAY=" + x_.display, "timeout", "20", "xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run_command(argv, cwd_);
    }

    WindowGeometry geometry(const std::string& window) const {
        WindowGeometry g;
        std::istringstream lines(xdotool({"getwindowgeometry", "--shell", window}).out);
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") g.x = value;
            if (key == "Y") g.y = value;
            if (key == "WIDTH") g.width = value;
            if (key == "HEIGHT") g.height = value;
        }
        return g;
    }

    test::Screenshot screenshot() const {
        return test::parse_xwd(test::run_command({"xwd", "-root", "-silent", "-display", x_.display}, cwd_).out);
    }

private:
    test::Xvfb x_;
    std::filesystem::path cwd_;
};

// Polls `check` for up to ten seconds.
template <typename Check>
bool eventually(Check check) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return check();
}

// The window's state as the drawing code sees it, for a repository on disk.
struct Model {
    toolkit::UiState state;
    std::unique_ptr<GitClientWindow> view;
    std::unique_ptr<toolkit::FrameHarness> harness;

    explicit Model(const std::filesystem::path& repository) {
        auto loaded = load_snapshot(repository);
        if (!loaded) return;
        view = std::make_unique<GitClientWindow>(std::make_unique<GitClientApp>(std::move(loaded->first), std::move(loaded->second)));
        view->app.opened_at(repository, false);
        harness = std::make_unique<toolkit::FrameHarness>(state, *view, WIDTH, HEIGHT, toolkit::ThemeKind::Light);
        harness->render();
    }

    std::optional<toolkit::Point> centre_of(test::ChangesHit::Kind kind, ChangeSection section, std::string_view path) {
        for (const auto& hit : test::changes_hits(*view)) {
            if (hit.kind != kind) continue;
            if (kind == test::ChangesHit::Kind::RowButton || kind == test::ChangesHit::Kind::Row) {
                const auto& list = section_entries(view->app.snapshot(), section);
                if (hit.section != section || hit.index >= list.size() || list[hit.index].path != path) continue;
            }
            return hit.rect.center();
        }
        return std::nullopt;
    }
};

// The program's window on an X server of its own, moved to the origin at the test's size.
struct LaunchedWindow {
    test::TempDir runtime;
    std::filesystem::path repository;
    Desktop desktop;
    std::unique_ptr<test::Child> child;
    std::string window;

    explicit LaunchedWindow(const std::filesystem::path& repo) : repository(repo), desktop(repo) {}

    ::testing::AssertionResult start(const std::vector<std::string>& variables) {
        if (desktop.display().empty()) return ::testing::AssertionFailure() << "Xvfb did not report a display";
        std::vector<std::string> environment = {"DISPLAY=" + desktop.display(),
                                                "XDG_RUNTIME_DIR=" + runtime.path().string(),
                                                "XDG_STATE_HOME=" + runtime.path().string()};
        environment.insert(environment.end(), variables.begin(), variables.end());
        child = std::make_unique<test::Child>(std::vector<std::string>{GIT_CLIENT_BINARY, repository.string()},
                                              repository, environment);
        const auto search = desktop.xdotool({"search", "--sync", "--name", "^Git Client$"});
        if (search.status != 0) return ::testing::AssertionFailure() << "no window appeared: " << search.err;
        window = search.out.substr(0, search.out.find('\n'));
        desktop.xdotool({"windowmove", window, "0", "0"});
        desktop.xdotool({"windowsize", window, std::to_string(WIDTH), std::to_string(HEIGHT)});
        const bool sized = eventually([&] {
            const WindowGeometry g = desktop.geometry(window);
            return g.width == WIDTH && g.height == HEIGHT;
        });
        if (!sized) return ::testing::AssertionFailure() << "the window did not take the requested size";
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult click(toolkit::Point p) const {
        const auto done = desktop.xdotool({"mousemove", "--window", window, std::to_string(int(p.x)),
                                           std::to_string(int(p.y)), "click", "1"});
        if (done.status != 0) return ::testing::AssertionFailure() << done.err;
        return ::testing::AssertionSuccess();
    }

    // Closes with the quit shortcut; the program must exit with status 0.
    ::testing::AssertionResult close() {
        desktop.xdotool({"key", "--window", window, "ctrl+q"});
        const auto status = child->wait_for(std::chrono::seconds(10));
        if (!status) return ::testing::AssertionFailure() << "the window did not close";
        if (*status != 0) return ::testing::AssertionFailure() << "exit status " << *status;
        return ::testing::AssertionSuccess();
    }
};

struct RegionMatch {
    bool matches = false;
    std::string detail;
};

// Whether the window shows `region` as the model draws it offscreen (97 % of the pixels within
// 24 levels per channel), waiting up to ten seconds for the window to get there.
RegionMatch match_region(const Desktop& desktop, const std::string& window, const Model& model,
                         const toolkit::Rect& region) {
    const std::vector<uint8_t> expected = model.harness->pixels();
    const int stride = model.harness->pixel_width() * 4;
    const int x0 = int(region.x0), x1 = int(region.x1), y0 = int(region.y0), y1 = int(region.y1);
    RegionMatch result;
    for (int attempt = 0; attempt < 50 && !result.matches; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const WindowGeometry g = desktop.geometry(window);
        const test::Screenshot shot = desktop.screenshot();
        size_t same = 0, total = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const uint8_t* e = &expected[size_t(y) * stride + size_t(x) * 4];
                const uint32_t seen = shot.pixel(uint32_t(g.x + x), uint32_t(g.y + y));
                const int dr = std::abs(int(seen >> 16 & 0xff) - e[0]), dg = std::abs(int(seen >> 8 & 0xff) - e[1]),
                          db = std::abs(int(seen & 0xff) - e[2]);
                same += (dr <= 24 && dg <= 24 && db <= 24) ? 1 : 0;
                ++total;
            }
        }
        result.matches = total > 0 && same >= total * 97 / 100;
        const uint8_t* e = &expected[size_t(y0 + 10) * stride + size_t(x0 + 10) * 4];
        result.detail = fmt::format("{} of {} pixels agree; at ({}, {}) the window shows {:06x}, the render {:02x}{:02x}{:02x}",
                                    same, total, x0 + 10, y0 + 10,
                                    shot.pixel(uint32_t(g.x + x0 + 10), uint32_t(g.y + y0 + 10)), e[0], e[1], e[2]);
    }
    return result;
}

TEST(WindowFlow, StageWithTheRowButtonCommitWithEnterAndFindTheCommitOnHistory) {
    if (!test::have("Xvfb") || !test::have("xdotool") || !test::have("xwd"))
        GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
    test::TempRepo repo;
    test::commit_notes_then_change_them(repo);
    LaunchedWindow w(repo.path());
    ASSERT_TRUE(w.start({}));
    auto click = [&](toolkit::Point p) { ASSERT_TRUE(w.click(p)); };

    // Stage notes.txt with the "+" button of its row.
    Model before(repo.path());
    ASSERT_TRUE(before.view);
    const auto stage_button = before.centre_of(test::ChangesHit::Kind::RowButton, ChangeSection::Unstaged, "notes.txt");
    ASSERT_TRUE(stage_button) << "no stage button for notes.txt at this size";
    click(*stage_button);
    ASSERT_TRUE(eventually([&] { return repo.git({"diff", "--cached", "--name-only"}) == "notes.txt\n"; }))
        << "notes.txt was not staged: " << repo.status();

    // Type the message into the commit box and commit with Enter.
    Model staged(repo.path());
    const auto message_box = staged.centre_of(test::ChangesHit::Kind::MessageInput, ChangeSection::Staged, "");
    ASSERT_TRUE(message_box);
    click(*message_box);
    ASSERT_EQ(w.desktop.xdotool({"type", "--delay", "15", "Record the second note"}).status, 0);
    ASSERT_EQ(w.desktop.xdotool({"key", "Return"}).status, 0);
    ASSERT_TRUE(eventually([&] { return repo.git({"log", "-1", "--format=%s"}) == "Record the second note\n"; }))
        << repo.git({"log", "--oneline"});
    EXPECT_EQ(repo.git({"diff", "--name-only"}), "other.txt\n") << "the unstaged file must stay as it was";
    EXPECT_EQ(repo.read("other.txt"), "x\ny\n");

    // The window went to History: its first row shows the new commit exactly as drawn offscreen.
    Model after(repo.path());
    after.view->app.set_screen(Screen::History);
    after.harness->render();
    ASSERT_FALSE(after.view->records.history_rows.empty());
    const auto [first_commit, row] = after.view->records.history_rows.front();
    EXPECT_EQ(first_commit, 0u);
    EXPECT_EQ(after.view->app.snapshot().commits.front().summary, "Record the second note");
    // Line 1 of the row (the branch pill, the summary and the id); line 2 holds a relative time
    // that may differ by the seconds between the two renders.
    // The window reads the repository after its commit off its UI thread: wait for it to show.
    RegionMatch first_row;
    eventually([&] {
        first_row = match_region(w.desktop, w.window, after, {row.x0, row.y0, row.x1 - 1, row.y0 + row.height() / 2});
        return first_row.matches;
    });
    EXPECT_TRUE(first_row.matches) << "History's first row differs from the offscreen render: " << first_row.detail;

    EXPECT_TRUE(w.close());
    repo.expect_fsck_clean();
}


// The Push button of the Branches & Remotes screen: the push runs on the worker, the remote gets
// the commit, and the header's tracking line in the real window catches up with the reload.
TEST(WindowFlow, PushFromTheBranchesScreenAndTheHeaderCatchesUp) {
    if (!test::have("Xvfb") || !test::have("xdotool") || !test::have("xwd"))
        GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
    test::TempDir remote_dir;
    const std::filesystem::path bare = remote_dir.path() / "remote.git";
    test::run_command({"git", "init", "-q", "--bare", "-b", "main", bare.string()}, remote_dir.path());
    test::TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commit_all("first");
    repo.git({"remote", "add", "origin", bare.string()});
    repo.git({"push", "-q", "-u", "origin", "main"});
    repo.write("b.txt", "b\n");
    const std::string head = repo.commit_all("second") + "\n";
    auto remote_main = [&] {
        return test::run_command({"git", "--git-dir", bare.string(), "rev-parse", "main"}, remote_dir.path()).out;
    };
    ASSERT_NE(remote_main(), head);

    LaunchedWindow w(repo.path());
    ASSERT_TRUE(w.start({"GIT_CLIENT_SCREEN=panels"}));
    auto branches_model = [&] {
        auto model = std::make_unique<Model>(repo.path());
        model->view->app.set_screen(Screen::Branches);
        model->harness->render();
        return model;
    };
    const auto before = branches_model();
    std::optional<test::BranchHit> push;
    for (const test::BranchHit& hit : test::branch_hits(*before->view)) {
        if (hit.kind == test::BranchHit::Kind::RemoteOperation && hit.remote == RemoteKind::Push) push = hit;
    }
    ASSERT_TRUE(push) << "no Push button at this size";
    const toolkit::Rect band{0, push->rect.y0 - 12, double(WIDTH) - 1, push->rect.y1 + 12};
    ASSERT_TRUE(w.click(push->rect.center()));
    // Off every control, so that nothing is drawn hovered.
    w.desktop.xdotool({"mousemove", "--window", w.window, "600", std::to_string(HEIGHT - 4)});
    ASSERT_TRUE(eventually([&] { return remote_main() == head; })) << "the remote did not get the commit";

    const auto after = branches_model();
    EXPECT_EQ(after->view->app.snapshot().branches.front().ahead, 0u);
    // Where the two renders of the header differ (the tracking line's counts), with a margin:
    // the real window must look like the second there.
    const std::vector<uint8_t> was = before->harness->pixels(), is = after->harness->pixels();
    const int stride = before->harness->pixel_width() * 4;
    toolkit::Rect changed{1e9, 1e9, -1, -1};
    for (int y = int(band.y0); y < int(band.y1); ++y) {
        for (int x = int(band.x0); x < int(band.x1); ++x) {
            const size_t at = size_t(y) * stride + size_t(x) * 4;
            if (std::equal(&was[at], &was[at] + 3, &is[at])) continue;
            changed = {std::min(changed.x0, double(x)), std::min(changed.y0, double(y)),
                       std::max(changed.x1, double(x + 1)), std::max(changed.y1, double(y + 1))};
        }
    }
    ASSERT_LT(changed.x0, changed.x1) << "the header must change, or the comparison shows nothing";
    const toolkit::Rect counts{changed.x0 - 3, changed.y0 - 3, changed.x1 + 3, changed.y1 + 3};
    const RegionMatch header = match_region(w.desktop, w.window, *after, counts);
    EXPECT_TRUE(header.matches) << "the header differs from the offscreen render after the push: " << header.detail;

    EXPECT_TRUE(w.close());
    repo.expect_fsck_clean();
}

}  // namespace
}  // namespace gc
