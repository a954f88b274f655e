#pragma once
// A filter driver's program as a child process with its standard input and output connected to
// us, for both ways git runs drivers: one file per run (clean, smudge) and the long-running
// process that filters many files over one pair of pipes.
//
// Threading: a FilterChild belongs to one thread at a time; nothing in it is shared. Writing to a
// child that has gone never raises SIGPIPE in this process, whatever thread writes.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace gc {

// A filter that neither reads nor writes anything for this long is taken for hung and killed.
// Deliberately generous: a smudge may download a large object before it answers, and only
// silence counts, so a slow but busy filter is never cut off.
inline constexpr std::chrono::seconds FILTER_SILENCE_LIMIT{600};

struct FilterLaunch {
    // The configured command line. Run through /bin/sh when it holds a character the shell would
    // interpret, else executed directly with a PATH search, as git runs it.
    std::string command;
    // The working directory: the top of the work tree (the git directory of a bare repository).
    std::filesystem::path directory;
    // Exported as GIT_DIR, as git exports its own, so that git commands the filter runs find the
    // same repository, linked work trees included.
    std::string git_dir;
};

class FilterChild {
public:
    enum class Sent { All, ReaderGone };

    // Starts the program in a session of its own (no controlling terminal; one process group
    // that a kill reaches whole) with default signal handling and no descriptors of ours but
    // the three pipes.
    static Result<std::unique_ptr<FilterChild>> start(const FilterLaunch& launch,
                                                      std::chrono::milliseconds silence_limit);

    FilterChild(const FilterChild&) = delete;
    FilterChild& operator=(const FilterChild&) = delete;
    // Ends the child as git ends its filter processes: closes both pipes so it sees the end of
    // its input, and waits for it, here for a few seconds at most before killing its group.
    ~FilterChild();

    // Writes all of `bytes`, reading what the child writes meanwhile into the output buffer, so
    // a child that answers before it has read everything cannot block us. ReaderGone when the
    // child closed its input.
    Result<Sent> send(std::string_view bytes);
    // Closes the child's standard input: the end of the content for a one-file filter.
    void end_input();
    // Reads until at least `count` bytes are buffered. False when the child's output ended first.
    Result<bool> fill(std::size_t count);
    // Bytes read from the child's standard output and not yet taken.
    std::string_view buffered() const { return std::string_view(output_).substr(taken_); }
    void take(std::size_t count);
    // Reads the child's output to its end, then waits for it to exit; returns the exit status
    // (128 + signal number when a signal ended it).
    Result<int> finish();
    // The start of what the child wrote to its standard error, trimmed; for error messages.
    std::string diagnostics() const;

private:
    FilterChild(pid_t pid, int input, int output, int errors, std::chrono::milliseconds silence_limit);
    Status wait_readable();
    void read_errors();
    bool read_output();
    Status timed_out();
    void kill_and_reap();

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    int input_ = -1;
    int output_fd_ = -1;
    int errors_ = -1;
    std::chrono::milliseconds silence_limit_;
    std::string output_;
    std::size_t taken_ = 0;
    std::string error_text_;
};

}  // namespace gc
