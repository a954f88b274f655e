// Closing the window while a background job runs: the process ends at once with status 0, the
// job's hook or network wait is stopped rather than waited out, and no thread of the program's
// is left when it exits (the program's own report, asked for with GIT_CLIENT_THREAD_REPORT).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "x_session.hpp"

namespace gc {
namespace {

using namespace std::chrono_literals;

// A TCP server on 127.0.0.1 that takes a connection and never says a word.
class SilentServer {
public:
    SilentServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() {
        for (int fd : accepted_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return port_; }
    // Takes the connection a client made; false when none came at all.
    bool connected() {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 0) <= 0) return !accepted_.empty();
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) accepted_.push_back(fd);
        return !accepted_.empty();
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> accepted_;
};

// Whether the process `pid` is gone (a zombie no one has reaped yet counts as gone).
bool process_gone(const std::string& pid) {
    const std::string stat = test::read_all("/proc/" + pid + "/stat");
    if (stat.empty()) return true;
    const auto state_at = stat.rfind(')');
    return state_at != std::string::npos && stat.size() > state_at + 2 && stat[state_at + 2] == 'Z';
}

// Checks `ready` every 20 ms until it holds; false once 20 s went by without it.
bool eventually(const std::function<bool()>& ready) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
        if (ready()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(WindowClose, EndsPromptlyWithoutWaitingForItsJobsAndLeavesNoThread) {
    enum class Job { Commit, Fetch, Read };
    struct Case {
        const char* name;
        Job job;
    };
    const Case cases[] = {
        {"a commit whose pre-commit hook sleeps", Job::Commit},
        {"a fetch from a server that never answers", Job::Fetch},
        {"a background read", Job::Read},
    };
    for (const Case& c : cases) {
        test::TempRepo repo;
        repo.write("notes.txt", "one\n");
        repo.commit_all("first");
        const std::string head = repo.head_id();
        test::TempDir scratch;
        const std::filesystem::path hook_pid = scratch.path() / "hook.pid";
        const std::filesystem::path marker = scratch.path() / "reading";
        const std::filesystem::path report = scratch.path() / "threads";
        SilentServer server;
        std::vector<std::string> argv{JOBS_AT_CLOSE_WINDOW};
        std::function<bool()> under_way;
        switch (c.job) {
            case Job::Commit:
                test::write_all(repo.path() / ".git" / "hooks" / "pre-commit",
                                "#!/bin/sh\necho $$ > '" + hook_pid.string() + "'\nexec sleep 30\n");
                std::filesystem::permissions(repo.path() / ".git" / "hooks" / "pre-commit",
                                             std::filesystem::perms::owner_all);
                repo.write("notes.txt", "two\n");
                repo.git({"add", "notes.txt"});
                argv.push_back("commit");
                under_way = [&] { return !test::read_all(hook_pid).empty(); };
                break;
            case Job::Fetch:
                ASSERT_NE(server.port(), 0) << c.name << ": no port to listen on";
                repo.git({"remote", "add", "origin", "http://127.0.0.1:" + std::to_string(server.port()) + "/repo.git"});
                argv.push_back("fetch");
                under_way = [&] { return server.connected(); };
                break;
            case Job::Read:
                argv.push_back("read");
                argv.push_back(marker.string());
                under_way = [&] { return std::filesystem::exists(marker); };
                break;
        }
        test::Child app(argv, repo.path(),
                        {"GIT_CLIENT_REPO=" + repo.path().string(), "GIT_CLIENT_THREAD_REPORT=" + report.string(),
                         "XDG_STATE_HOME=" + (scratch.path() / "state").string(),
                         "XDG_RUNTIME_DIR=" + scratch.path().string()});
        ASSERT_TRUE(eventually(under_way)) << c.name << ": the job never got under way";

        ::kill(app.pid(), SIGTERM);
        // A bound that only a job left to run its course (30 s of hook, a network time limit)
        // would pass.
        const std::optional<int> status = app.wait_for(20s);
        ASSERT_TRUE(status.has_value()) << c.name << ": the program did not end after its window closed";
        EXPECT_EQ(*status, 0) << c.name;

        const std::string threads = test::read_all(report);
        EXPECT_NE(threads.find("running 0\n"), std::string::npos) << c.name << ": " << threads;
        EXPECT_EQ(threads.find("thread git-"), std::string::npos) << c.name << ": a job's thread is left\n" << threads;
        if (c.job == Job::Commit) {
            const std::string pid = test::chomp(test::read_all(hook_pid));
            EXPECT_TRUE(process_gone(pid)) << c.name << ": the hook (" << pid << ") still runs";
            EXPECT_EQ(repo.head_id(), head) << c.name << ": a commit stopped in its hook is not made";
        }
    }
}

}  // namespace
}  // namespace gc
