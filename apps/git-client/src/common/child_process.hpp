#pragma once
// The POSIX steps every program this process runs goes through: pipes that stay out of the
// child's way, the spawn into a session of its own, waiting for the exit and the kill of the
// whole group. The callers own the exchange over the pipes (the bounded command runner, the
// filter drivers); this is what they share. Plain POSIX, no Qt, no libgit2: usable from any
// thread and any layer.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace gc::child_process {

// The text of an errno value.
std::string os_text(int error);

// Moves `fd` to a number above the standard descriptors, close-on-exec, so that a child's 0, 1
// and 2 come only from the dup2 of its spawn (dup2 onto a number the end already has would keep
// the close-on-exec flag, or clobber another end). False with errno set when it cannot; `fd` is
// then closed and -1.
bool lift_above_standard(int& fd);

// A close-on-exec pipe with both ends lifted above the standard descriptors. False with errno
// set when it cannot; nothing is left open then and both ends are -1.
bool make_pipe(int& read_end, int& write_end);

bool set_nonblocking(int fd);

// The inherited environment without the names in `unset` or `set`, then `set` in order (a
// later entry of the same name wins).
std::vector<std::string> environment_with(const std::vector<std::string>& unset,
                                          const std::vector<std::pair<std::string, std::string>>& set);

struct Spawn {
    // argv[0] is the program, searched in PATH when it has no slash. Not empty.
    std::vector<std::string> argv;
    // "NAME=value" entries; absent: this process's environment as it is.
    const std::vector<std::string>* environment = nullptr;
    // Become the child's 0, 1 and 2; stay open here, for the caller to close.
    int standard_input = -1;
    int standard_output = -1;
    int standard_error = -1;
    // Where the child starts; empty: this process's current directory.
    std::string working_directory;
};

// Starts the program in a session of its own (no controlling terminal to read a password from,
// and one process group that a kill reaches whole) with default signal handling, no blocked
// signals and no descriptors of ours but the three given. The error is the errno of the
// failure, that of the exec included (glibc waits for the exec), so ENOENT means the program
// or the working directory is missing.
std::expected<pid_t, int> spawn(const Spawn& request);

// waitpid, resumed after a signal.
pid_t wait_for(pid_t pid, int* status, int options);

// The exit status as a shell reports it: 128 + the signal number when a signal ended it.
int exit_status_of(int status);

// A descriptor that polls readable once the child has ended; -1 on kernels without pidfd_open.
int open_pidfd(pid_t pid);

// Waits for the child's exit for at most `limit` and reaps it. False when it is still running
// then; true also when it cannot be waited for (someone else reaped it).
bool wait_exit(pid_t pid, int* status, std::chrono::milliseconds limit);

// Kills the child's whole process group (its pid, since it leads a session of its own), which
// also reaches what it started.
void kill_group(pid_t pid);

// Kills the group and the child itself, and reaps it.
void kill_and_reap(pid_t pid, int* status);

}  // namespace gc::child_process
