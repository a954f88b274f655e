#pragma once
// A virtual X server and child processes for tests that drive the real window.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace gc::test {

// Whether `program` is on PATH.
bool have(const char* program);

// A child process started with fork and exec, killed if the test leaves it running.
class Child {
public:
    // `stdout_read_end`, when given, receives the read end of a pipe on the child's stdout.
    Child(std::vector<std::string> argv, const std::filesystem::path& cwd, std::vector<std::string> environment,
          int* stdout_read_end = nullptr);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    // The exit status, or nullopt when the child is still running after `limit`.
    std::optional<int> wait_for(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// Xvfb on a free display number, 1280x800x24.
struct Xvfb {
    std::unique_ptr<Child> server;
    std::string display;  // ":N", empty when the server did not start
    Xvfb();
};

struct Screenshot {
    uint32_t width = 0, height = 0;
    uint32_t bytes_per_line = 0, bytes_per_pixel = 4;
    uint32_t red_mask = 0xff0000, green_mask = 0xff00, blue_mask = 0xff;  // where each channel sits
    bool most_significant_first = false;
    std::string data;  // the whole dump
    size_t pixels_at = 0;
    std::set<uint32_t> colours;  // sampled every 4 pixels
    // 0xRRGGBB at (x, y); 0 outside.
    uint32_t pixel(uint32_t x, uint32_t y) const;
};

// Reads an XWD dump of a 24-bit true-colour ZPixmap screen (pixels of 3 or 4 bytes, channels where the header's masks put them):
// a big-endian header, a colour map, pixels.
Screenshot parse_xwd(std::string data);

}  // namespace gc::test
