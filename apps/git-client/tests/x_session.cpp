/*
 * Starts programs as child processes, runs a virtual X server as one of them, and decodes screen
 * dumps into colours. The server reports its display number through a pipe on its standard output,
 * and the constructor blocks until that line or the end of the stream arrives. A child is reaped
 * either by a successful wait or by the destructor, which kills it first. Decoding fills in the
 * header values before any pixel is looked up, as the lookup depends on them.
 */
#include "x_session.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <thread>

#include "test_support.hpp"

namespace gc::test {

bool have(const char* program) {
    return run_command({"sh", "-c", std::string("command -v ") + program}, "/").status == 0;
}

Child::Child(std::vector<std::string> argv, const std::filesystem::path& cwd, std::vector<std::string> environment,
             int* stdout_read_end) {
    int out[2] = {-1, -1};
    // On a pipe failure `pid_` stays -1, so the destructor has nothing to kill.
    if (stdout_read_end != nullptr && pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        if (stdout_read_end != nullptr) {
            dup2(out[1], 1);
            close(out[0]);
        }
        if (chdir(cwd.c_str()) != 0) _exit(127);
        for (const auto& assignment : environment) putenv(const_cast<char*>(assignment.c_str()));
        // Done after the caller's assignments, so a Qt platform passed in `environment` is dropped
        // as well as an inherited one.
        unsetenv("QT_QPA_PLATFORM");
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (stdout_read_end != nullptr) {
        // While the parent held the write end, reading would not reach the end of the stream after
        // the child exits.
        close(out[1]);
        *stdout_read_end = out[0];
    }
}

Child::~Child() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            // Death by signal follows the shell's convention: SIGTERM, 15, gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

Xvfb::Xvfb() {
    int fd = -1;
    server = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, "/",
        std::vector<std::string>{}, &fd);
    std::string number;
    char c;
    while (fd >= 0 && read(fd, &c, 1) == 1 && c != '\n') number += c;
    if (fd >= 0) close(fd);
    if (!number.empty()) display = ":" + number;
}

uint32_t Screenshot::pixel(uint32_t x, uint32_t y) const {
    if (x >= width || y >= height) return 0;
    const size_t at = pixels_at + size_t(y) * bytes_per_line + size_t(x) * bytes_per_pixel;
    if (at + 3 > data.size()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
    uint32_t value = 0;
    for (uint32_t k = 0; k < std::min<uint32_t>(bytes_per_pixel, 4); ++k) {
        value |= most_significant_first ? uint32_t(p[k]) << (8 * (bytes_per_pixel - 1 - k)) : uint32_t(p[k]) << (8 * k);
    }
    auto channel = [&](uint32_t mask) {
        // Shifts the channel down to bit 0: a mask of 0xff00 has 8 trailing zeros, so 0x123456
        // gives 0x34.
        return mask == 0 ? 0u : ((value & mask) >> std::countr_zero(mask)) & 0xffu;
    };
    return channel(red_mask) << 16 | channel(green_mask) << 8 | channel(blue_mask);
}

Screenshot parse_xwd(std::string data) {
    Screenshot shot;
    // The highest header field read is number 19, which ends at byte 80.
    if (data.size() < 100) return shot;
    auto field = [&](size_t index) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + index * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    };
    const uint32_t header_size = field(0), bits_per_pixel = field(11), colour_count = field(19);
    shot.width = field(4);
    shot.height = field(5);
    shot.bytes_per_line = field(12);
    shot.most_significant_first = field(7) == 1;
    shot.red_mask = field(14);
    shot.green_mask = field(15);
    shot.blue_mask = field(16);
    // Packed 3-byte pixels when the root window has a 24-bit pixmap format, 4 bytes otherwise.
    if (bits_per_pixel != 24 && bits_per_pixel != 32) return shot;
    shot.bytes_per_pixel = bits_per_pixel / 8;
    shot.pixels_at = header_size + size_t(colour_count) * 12;
    // Moved before the sampling, because `pixel` reads from `shot.data`; `field` must not be used
    // after this.
    shot.data = std::move(data);
    for (uint32_t y = 0; y < shot.height; y += 4) {
        for (uint32_t x = 0; x < shot.width; x += 4) shot.colours.insert(shot.pixel(x, y));
    }
    return shot;
}

}  // namespace gc::test
