/*
 * Isolates the process from the user's git setup, and runs child commands while capturing what
 * they print. The two halves meet in the process environment: children are spawned with the
 * current environ, so variables set or removed by make_hermetic reach commands started afterwards.
 * Its ignored SIGPIPE also matters to run_process, whose writes to an exited child then return an
 * error. Call make_hermetic first, before other threads exist, because setenv and unsetenv are not
 * thread-safe.
 */
#include "hermetic.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <git2.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/git_handles.hpp"

namespace gc::test {

void make_hermetic(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / "no-config");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // Discards copy into the desktop trash: the test's own, never the user's.
    setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_CONFIG_GLOBAL", (home / ".gitconfig").c_str(), 1);
    setenv("GIT_TERMINAL_PROMPT", "0", 1);
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    // Left set, these would point git at another repository or index, whatever working directory
    // run_process chose.
    unsetenv("GIT_DIR");
    unsetenv("GIT_WORK_TREE");
    unsetenv("GIT_INDEX_FILE");
    // Identity variables override user.name and user.email from the configuration, so inherited
    // ones would change the commits a test makes.
    for (const char* name : {"GIT_OPTIONAL_LOCKS", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_AUTHOR_DATE",
                             "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "GIT_COMMITTER_DATE", "EMAIL",
                             "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CEILING_DIRECTORIES"}) {
        unsetenv(name);
    }
    // Writes to a child that exited must fail with EPIPE rather than end the benchmark.
    signal(SIGPIPE, SIG_IGN);
    gc::ensure_libgit2();
    const std::string empty = (home / "no-config").string();
    // libgit2 keeps its search paths as process-wide state, apart from the GIT_CONFIG variables
    // above. The global level gets the empty directory too, so settings in home's .gitconfig reach
    // git commands but not libgit2.
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL,
                      GIT_CONFIG_LEVEL_PROGRAMDATA}) {
        git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, empty.c_str());
    }
}

// Blocks until the child has ended. argv must hold at least the program name. Status 127 with a
// message in err also reports a pipe or spawn failure.
CommandResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                        std::string_view input) {
    std::array<int, 2> in_pipe{}, out_pipe{}, err_pipe{};
    // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 copies on 0, 1 and 2
    // do not carry the flag.
    if (pipe2(in_pipe.data(), O_CLOEXEC) != 0 || pipe2(out_pipe.data(), O_CLOEXEC) != 0 ||
        pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
        CommandResult failed;
        failed.status = 127;
        failed.err = std::string("pipe: ") + std::strerror(errno);
        return failed;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // posix_spawn rather than fork: it does not copy this process's page tables, so the
    // command-line baseline is not charged for the benchmark's own size.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
    // child.
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawnp returns the error number instead of setting errno, hence strerror(spawned)
    // below.
    const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child has its own copies. While the parent held a write end of the output pipes, reading
    // them would never reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        CommandResult failed;
        failed.status = 127;
        failed.err = std::string("cannot run ") + argv[0] + ": " + std::strerror(spawned);
        return failed;
    }

    // The input side is non-blocking so one poll loop can interleave writing a large stream
    // (fast-import) with draining whatever the child prints meanwhile.
    int in_fd = in_pipe[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    }
    CommandResult result;
    // poll skips negative descriptors and zeroes their revents, so setting fd to -1 retires an
    // entry.
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    size_t written = 0;
    static thread_local std::vector<char> buffer(1 << 16);
    while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            result.err += std::string("poll: ") + std::strerror(errno);
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // Any event leads to a read, not just POLLIN: a hang-up may arrive alone, and the read
            // returning 0 is what closes the entry.
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            const ssize_t n = read(fds[k].fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fds[k].fd);
                fds[k].fd = -1;
            } else {
                (k == 0 ? result.out : result.err).append(buffer.data(), static_cast<size_t>(n));
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            bool done = (fds[2].revents & POLLOUT) == 0;  // POLLERR/POLLHUP: the reader is gone
            if (!done) {
                const ssize_t n = write(fds[2].fd, input.data() + written, input.size() - written);
                // A write may be partial: if 65536 of 100000 bytes fit, the next pass resumes at
                // that offset with 34464 left.
                if (n > 0) written += static_cast<size_t>(n);
                // A child that stops reading (EPIPE) ends our writing; its status tells why.
                done = written == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR);
            }
            if (done) {
                // Closing gives the child end of file, which a command reading its whole input
                // waits for.
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    int status = 0;
    // Reaped only after the draining loop, since a child blocked on a full output pipe would never
    // exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Shell convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace gc::test
