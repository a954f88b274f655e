#include "net/bounded_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using gc::net::bounded_command::Failure;
using gc::net::bounded_command::run;
using gc::test::TempDir;

constexpr std::size_t LIMIT = 65'536;

// The runner reaps what it starts: the test process must have no child left, not even a zombie.
void expect_no_children() {
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Fields of /proc/PID/stat after the command name: state, ppid, pgrp, session, tty_nr, ...
std::vector<std::string> stat_fields(const std::string& stat) {
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// Gone, or dead and waiting for its new parent to reap it.
bool process_is_dead(pid_t pid) {
    std::string stat = gc::test::read_all("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat_fields(stat).at(0) == "Z";
}

TEST(BoundedCommand, PassesInputAndCapturesExitStatusAndBothStreams) {
    auto done = run("sh", {"-c", "cat; echo out-line; echo err-line >&2; exit 3"}, "input bytes\n", LIMIT, 10s);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    EXPECT_EQ(done->exit_status, 3);
    EXPECT_EQ(done->standard_output, "input bytes\nout-line\n");
    EXPECT_EQ(done->standard_error, "err-line\n");
    EXPECT_FALSE(done->output_truncated);
    expect_no_children();
}

TEST(BoundedCommand, LargeBinaryInputAndOutputFlowAtTheSameTime) {
    // Larger than a pipe's buffer in both directions: writing all input before reading would
    // deadlock against cat.
    std::string input;
    for (int i = 0; i < 300'000; ++i) input += static_cast<char>(i % 251);
    auto done = run("cat", {}, input, input.size(), 10s);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    EXPECT_EQ(done->exit_status, 0);
    EXPECT_TRUE(done->standard_output == input);
    EXPECT_FALSE(done->output_truncated);
}

TEST(BoundedCommand, ProgramThatDoesNotReadItsInputDoesNotKillUs) {
    // The program closes its input and stays a while, so the rest of the megabyte meets a
    // broken pipe. The test environment ignores SIGPIPE; the program may not, so its default
    // action (ending the process) is back for this test.
    struct DefaultSigpipe {
        struct sigaction old {};
        DefaultSigpipe() {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigaction(SIGPIPE, &dfl, &old);
        }
        ~DefaultSigpipe() { sigaction(SIGPIPE, &old, nullptr); }
    } default_sigpipe;
    auto done = run("sh", {"-c", "exec 0<&-; sleep 1; echo alive"}, std::string(1 << 20, 'x'), LIMIT, 10s);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    EXPECT_EQ(done->exit_status, 0);
    EXPECT_EQ(done->standard_output, "alive\n");
    expect_no_children();
}

TEST(BoundedCommand, OutputBeyondTheLimitIsDroppedWhileTheProgramRunsToItsEnd) {
    auto done = run("sh", {"-c", "head -c 1048576 /dev/zero; echo finished >&2"}, "", LIMIT, 20s);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    EXPECT_EQ(done->exit_status, 0);
    EXPECT_EQ(done->standard_output, std::string(LIMIT, '\0'));
    EXPECT_EQ(done->standard_error, "finished\n");
    EXPECT_TRUE(done->output_truncated);
}

TEST(BoundedCommand, TimeLimitKillsTheProgramAndWhatItStarted) {
    TempDir dir;
    auto pid_file = dir.path() / "background.pid";
    auto done = run("sh", {"-c", "sleep 30 & echo $! > '" + pid_file.string() + "'; sleep 30"}, "", LIMIT, 1500ms);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, Failure::Kind::TimedOut);
    expect_no_children();

    std::string pid_text = gc::test::read_all(pid_file);
    ASSERT_FALSE(pid_text.empty()) << "the shell did not start its background sleep";
    pid_t background = std::stoi(pid_text);
    // SIGKILL is delivered asynchronously: wait for the kill to land rather than for a time.
    for (int i = 0; i < 500 && !process_is_dead(background); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_is_dead(background)) << "background sleep " << background << " survived";
}

TEST(BoundedCommand, AProgramThatFinishesDoesNotWaitForWhatItLeftRunning) {
    // A helper may start a daemon that keeps the output pipes open; the helper's own end is
    // what counts.
    auto done = run("sh", {"-c", "sleep 30 & echo answer"}, "", LIMIT, 20s);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    EXPECT_EQ(done->standard_output, "answer\n");
}

TEST(BoundedCommand, SignalsEndInStatus128PlusTheirNumber) {
    struct Case {
        std::string script;
        int status;
    };
    for (const Case& c : {Case{"kill -TERM $$", 128 + SIGTERM}, Case{"kill -KILL $$", 128 + SIGKILL},
                          Case{"kill -PIPE $$", 128 + SIGPIPE}}) {
        auto done = run("sh", {"-c", c.script}, "", LIMIT, 10s);
        ASSERT_TRUE(done.has_value()) << c.script << ": " << done.error().message;
        EXPECT_EQ(done->exit_status, c.status) << c.script;
    }
    expect_no_children();
}

TEST(BoundedCommand, StartFailuresTellAMissingProgramApart) {
    TempDir dir;
    auto not_executable = dir.path() / "plain-file";
    gc::test::write_all(not_executable, "#!/bin/sh\necho hi\n");
    struct Case {
        std::string program;
        Failure::Kind kind;
    };
    for (const Case& c : {Case{"gc-no-such-program-anywhere", Failure::Kind::NotFound},
                          Case{(dir.path() / "missing").string(), Failure::Kind::NotFound},
                          Case{(dir.path() / "missing-dir" / "program").string(), Failure::Kind::NotFound},
                          Case{not_executable.string(), Failure::Kind::CannotStart},
                          Case{dir.path().string(), Failure::Kind::CannotStart}}) {
        auto done = run(c.program, {"get"}, "input", LIMIT, 10s);
        ASSERT_FALSE(done.has_value()) << c.program;
        EXPECT_EQ(done.error().kind, c.kind) << c.program << ": " << done.error().message;
        EXPECT_FALSE(done.error().message.empty()) << c.program;
    }
    expect_no_children();
}

TEST(BoundedCommand, ProgramRunsInItsOwnSessionWithoutTerminalOrInheritedDescriptors) {
    // A descriptor opened without close-on-exec, as a library might leave one.
    // High, so that it cannot be confused with a descriptor ls opens for itself.
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int leaked = fcntl(null_fd, F_DUPFD, 100);
    close(null_fd);
    ASSERT_GE(leaked, 100);
    auto stat = run("cat", {"/proc/self/stat"}, "", LIMIT, 10s);
    auto fds = run("ls", {"/proc/self/fd"}, "", LIMIT, 10s);
    close(leaked);
    ASSERT_TRUE(stat.has_value()) << stat.error().message;
    ASSERT_TRUE(fds.has_value()) << fds.error().message;

    std::string pid = stat->standard_output.substr(0, stat->standard_output.find(' '));
    auto fields = stat_fields(stat->standard_output);
    ASSERT_GE(fields.size(), 5u);
    EXPECT_EQ(fields[2], pid) << "process group";
    EXPECT_EQ(fields[3], pid) << "session";
    EXPECT_EQ(fields[4], "0") << "controlling terminal";

    // ls itself holds one more descriptor for the directory it lists.
    std::istringstream listed(fds->standard_output);
    for (std::string fd; listed >> fd;) EXPECT_NE(fd, std::to_string(leaked));
}

TEST(BoundedCommand, OptionsSetDirectoryEnvironmentAndOneStreamForBoth) {
    TempDir dir;
    gc::test::ScopedEnv inherited("GC_BOUNDED_INHERITED", "kept");
    gc::test::ScopedEnv removed("GC_BOUNDED_REMOVED", "present");
    gc::net::bounded_command::Options options;
    options.working_directory = dir.path().string();
    options.unset_environment = {"GC_BOUNDED_REMOVED"};
    options.set_environment = {{"GC_BOUNDED_SET", "one"}, {"GC_BOUNDED_INHERITED", "replaced"}};
    options.error_into_output = true;

    auto done = run("sh",
                    {"-c", "pwd; echo \"$GC_BOUNDED_SET ${GC_BOUNDED_REMOVED-unset} $GC_BOUNDED_INHERITED\" >&2; "
                           "echo last"},
                    "", LIMIT, 10s, options);

    ASSERT_TRUE(done.has_value()) << done.error().message;
    EXPECT_EQ(done->standard_output,
              std::filesystem::canonical(dir.path()).string() + "\none unset replaced\nlast\n");
    EXPECT_EQ(done->standard_error, "");
    expect_no_children();
}

TEST(BoundedCommand, CancelKillsTheWholeGroupAndTailKeepsTheEnd) {
    std::atomic<bool> cancel = false;
    gc::net::bounded_command::Options options;
    options.cancel = &cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancel = true;
    });
    // The time limit is far away: only the flag can end this run soon.
    auto hung = run("sh", {"-c", "sleep 600 & sleep 600"}, "", LIMIT, 600s, options);
    canceller.join();
    ASSERT_FALSE(hung.has_value());
    EXPECT_EQ(hung.error().kind, Failure::Kind::Cancelled);
    expect_no_children();

    options.cancel = nullptr;
    options.tail = 10;
    auto long_output = run("sh", {"-c", "yes x | head -c 300000; echo the-end"}, "", 1000, 10s, options);
    ASSERT_TRUE(long_output.has_value()) << long_output.error().message;
    EXPECT_TRUE(long_output->output_truncated);
    EXPECT_EQ(long_output->standard_output.size(), 1000u);
    EXPECT_EQ(long_output->output_tail, "x\nthe-end\n");
    EXPECT_EQ(long_output->error_tail, "");
}

}  // namespace
