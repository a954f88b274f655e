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

namespace gc {
namespace {

bool have(const char* program) {
    return test::run_command({"sh", "-c", std::string("command -v ") + program}, "/").status == 0;
}

// A child process started with fork and exec, killed if the test leaves it running.
class Child {
public:
    Child(std::vector<std::string> argv, const std::filesystem::path& cwd, std::vector<std::string> environment,
          int* stdout_read_end = nullptr) {
        int out[2] = {-1, -1};
        if (stdout_read_end != nullptr && pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (stdout_read_end != nullptr) {
                dup2(out[1], 1);
                close(out[0]);
            }
            if (chdir(cwd.c_str()) != 0) _exit(127);
            for (const auto& assignment : environment) putenv(const_cast<char*>(assignment.c_str()));
            unsetenv("QT_QPA_PLATFORM");
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (stdout_read_end != nullptr) {
            close(out[1]);
            *stdout_read_end = out[0];
        }
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // The exit status, or nullopt when the child is still running after `limit`.
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

struct Xvfb {
    std::unique_ptr<Child> server;
    std::string display;
    Xvfb() {
        int fd = -1;
        server = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            "/", std::vector<std::string>{}, &fd);
        std::string number;
        char c;
        while (fd >= 0 && read(fd, &c, 1) == 1 && c != '\n') number += c;
        if (fd >= 0) close(fd);
        if (!number.empty()) display = ":" + number;
    }
};

struct Screenshot {
    uint32_t width = 0, height = 0;
    std::set<uint32_t> colours;
};

// Reads an XWD dump of a 24/32-bit ZPixmap screen: a big-endian header, a colour map, pixels.
Screenshot parse_xwd(const std::string& data) {
    Screenshot shot;
    if (data.size() < 100) return shot;
    auto field = [&](size_t index) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + index * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    };
    const uint32_t header_size = field(0), bits_per_pixel = field(11), bytes_per_line = field(12),
                   colour_count = field(19);
    shot.width = field(4);
    shot.height = field(5);
    if (bits_per_pixel != 32) return shot;
    const size_t start = header_size + size_t(colour_count) * 12;
    for (uint32_t y = 0; y < shot.height; y += 4) {
        for (uint32_t x = 0; x < shot.width; x += 4) {
            const size_t at = start + size_t(y) * bytes_per_line + size_t(x) * 4;
            if (at + 4 > data.size()) return shot;
            uint32_t pixel;
            std::memcpy(&pixel, data.data() + at, 4);
            shot.colours.insert(pixel & 0xffffff);
        }
    }
    return shot;
}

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
