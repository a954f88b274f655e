// The real window under Xvfb: it opens, draws a frame that is not blank, idles, and closes
// cleanly on the desktop's quit shortcut and on SIGTERM.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "test_support.hpp"
#include "x_session.hpp"

namespace gc {
namespace {

using test::Child;
using test::have;
using test::parse_xwd;
using test::Screenshot;
using test::Xvfb;

TEST(Window, OpensDrawsAndClosesCleanlyUnderXvfb) {
    if (!have("Xvfb") || !have("xdotool") || !have("xwd")) GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not report a display";
    test::TempDir outside;  // not a repository: the demonstration repository opens

    for (const std::string ending : {"quit-shortcut", "sigterm"}) {
        Child app({GIT_CLIENT_BINARY}, outside.path(),
                  {"DISPLAY=" + x.display, "XDG_RUNTIME_DIR=" + outside.path().string()});
        const auto search = test::run_command(
            {"env", "DISPLAY=" + x.display, "timeout", "20", "xdotool", "search", "--sync", "--name", "^Git Client$"},
            outside.path());
        ASSERT_EQ(search.status, 0) << ending << ": no window appeared: " << search.err;
        const std::string window = search.out.substr(0, search.out.find('\n'));

        // Let the first frame land, then look at the screen.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto dump = test::run_command({"xwd", "-root", "-silent", "-display", x.display}, outside.path());
        ASSERT_EQ(dump.status, 0) << dump.err;
        const Screenshot shot = parse_xwd(dump.out);
        EXPECT_EQ(shot.width, 1280u);
        EXPECT_EQ(shot.height, 800u);
        EXPECT_GE(shot.colours.size(), 8u) << ending << ": the screen looks blank";

        if (ending == "quit-shortcut") {
            const auto keys = test::run_command({"env", "DISPLAY=" + x.display, "xdotool", "mousemove", "--window",
                                                 window, "200", "300", "key", "ctrl+q"},
                                                outside.path());
            ASSERT_EQ(keys.status, 0) << keys.err;
        } else {
            kill(app.pid(), SIGTERM);
        }
        const auto status = app.wait_for(std::chrono::seconds(10));
        ASSERT_TRUE(status.has_value()) << ending << ": the window did not close";
        EXPECT_EQ(*status, 0) << ending;
    }
}

}  // namespace
}  // namespace gc
