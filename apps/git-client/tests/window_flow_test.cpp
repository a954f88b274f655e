// A whole task in the real window under Xvfb, driven like a user with xdotool: stage a file with
// its row button, type a commit message, commit with Enter, and find the commit on History.
// Where to click comes from the same drawing code rendered offscreen at the window's size.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "app/git_client_app.hpp"
#include "test_support.hpp"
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
    std::unique_ptr<GitClientApp> app;
    std::unique_ptr<toolkit::FrameHarness> harness;

    explicit Model(const std::filesystem::path& repository) {
        auto loaded = load_snapshot(repository);
        if (!loaded) return;
        app = std::make_unique<GitClientApp>(std::move(loaded->first), std::move(loaded->second));
        app->repository_path = repository;
        harness = std::make_unique<toolkit::FrameHarness>(state, *app, WIDTH, HEIGHT, toolkit::ThemeKind::Light);
        harness->render();
    }

    std::optional<toolkit::Point> centre_of(ChangesHit::Kind kind, ChangeSection section, std::string_view path) {
        for (const auto& hit : app->records.changes_hits) {
            if (hit.kind != kind) continue;
            if (kind == ChangesHit::Kind::RowButton || kind == ChangesHit::Kind::Row) {
                const auto& list = section_entries(app->snapshot, section);
                if (hit.section != section || hit.index >= list.size() || list[hit.index].path != path) continue;
            }
            return hit.rect.center();
        }
        return std::nullopt;
    }
};

TEST(WindowFlow, StageWithTheRowButtonCommitWithEnterAndFindTheCommitOnHistory) {
    if (!test::have("Xvfb") || !test::have("xdotool") || !test::have("xwd"))
        GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
    test::TempRepo repo;
    test::commit_notes_then_change_them(repo);
    test::TempDir runtime;

    Desktop desktop(repo.path());
    ASSERT_FALSE(desktop.display().empty()) << "Xvfb did not report a display";
    test::Child app({GIT_CLIENT_BINARY, repo.path().string()}, repo.path(),
                    {"DISPLAY=" + desktop.display(), "XDG_RUNTIME_DIR=" + runtime.path().string(),
                     "XDG_STATE_HOME=" + runtime.path().string()});
    const auto search = desktop.xdotool({"search", "--sync", "--name", "^Git Client$"});
    ASSERT_EQ(search.status, 0) << "no window appeared: " << search.err;
    const std::string window = search.out.substr(0, search.out.find('\n'));
    desktop.xdotool({"windowmove", window, "0", "0"});
    desktop.xdotool({"windowsize", window, std::to_string(WIDTH), std::to_string(HEIGHT)});
    ASSERT_TRUE(eventually([&] {
        const WindowGeometry g = desktop.geometry(window);
        return g.width == WIDTH && g.height == HEIGHT;
    })) << "the window did not take the requested size";
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    auto click = [&](toolkit::Point p) {
        const auto done = desktop.xdotool({"mousemove", "--window", window, std::to_string(int(p.x)),
                                           std::to_string(int(p.y)), "click", "1"});
        ASSERT_EQ(done.status, 0) << done.err;
    };

    // Stage notes.txt with the "+" button of its row.
    Model before(repo.path());
    ASSERT_TRUE(before.app);
    const auto stage_button = before.centre_of(ChangesHit::Kind::RowButton, ChangeSection::Unstaged, "notes.txt");
    ASSERT_TRUE(stage_button) << "no stage button for notes.txt at this size";
    click(*stage_button);
    ASSERT_TRUE(eventually([&] { return repo.git({"diff", "--cached", "--name-only"}) == "notes.txt\n"; }))
        << "notes.txt was not staged: " << repo.status();

    // Type the message into the commit box and commit with Enter.
    Model staged(repo.path());
    const auto message_box = staged.centre_of(ChangesHit::Kind::MessageInput, ChangeSection::Staged, "");
    ASSERT_TRUE(message_box);
    click(*message_box);
    ASSERT_EQ(desktop.xdotool({"type", "--delay", "15", "Record the second note"}).status, 0);
    ASSERT_EQ(desktop.xdotool({"key", "Return"}).status, 0);
    ASSERT_TRUE(eventually([&] { return repo.git({"log", "-1", "--format=%s"}) == "Record the second note\n"; }))
        << repo.git({"log", "--oneline"});
    EXPECT_EQ(repo.git({"diff", "--name-only"}), "other.txt\n") << "the unstaged file must stay as it was";
    EXPECT_EQ(repo.read("other.txt"), "x\ny\n");

    // The window went to History: its first row shows the new commit exactly as drawn offscreen.
    Model after(repo.path());
    after.app->set_screen(Screen::History);
    after.harness->render();
    ASSERT_FALSE(after.app->records.history_rows.empty());
    const auto [first_commit, row] = after.app->records.history_rows.front();
    EXPECT_EQ(first_commit, 0u);
    EXPECT_EQ(after.app->snapshot.commits.front().summary, "Record the second note");
    const std::vector<uint8_t> expected = after.harness->pixels();
    const int stride = after.harness->pixel_width() * 4;
    // Line 1 of the row (the branch pill, the summary and the id); line 2 holds a relative time
    // that may differ by the seconds between the two renders.
    const int x0 = int(row.x0), x1 = int(row.x1) - 1, y0 = int(row.y0), y1 = int(row.y0 + row.height() / 2);
    bool matches = false;
    size_t same = 0, total = 0;
    std::string sample;
    for (int attempt = 0; attempt < 50 && !matches; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const WindowGeometry g = desktop.geometry(window);
        const test::Screenshot shot = desktop.screenshot();
        same = total = 0;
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
        matches = total > 0 && same >= total * 97 / 100;
        const uint8_t* e = &expected[size_t(y0 + 10) * stride + size_t(x0 + 10) * 4];
        sample = fmt::format("at ({}, {}) the window shows {:06x}, the render {:02x}{:02x}{:02x}", x0 + 10, y0 + 10,
                             shot.pixel(uint32_t(g.x + x0 + 10), uint32_t(g.y + y0 + 10)), e[0], e[1], e[2]);
    }
    EXPECT_TRUE(matches) << "History's first row differs from the offscreen render: " << same << " of " << total
                         << " pixels agree; " << sample;

    desktop.xdotool({"key", "--window", window, "ctrl+q"});
    const auto status = app.wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value()) << "the window did not close";
    EXPECT_EQ(*status, 0);
    repo.expect_fsck_clean();
}

}  // namespace
}  // namespace gc
