#pragma once
// git's long-running filter process protocol, version 2, over pkt-lines: the welcome and
// capability handshake, then one request per file ("command=clean" or "command=smudge", the
// path, the content) and its reply (a status, the filtered content, a final status). We offer
// the clean and smudge capabilities and never "delay".
//
// Threading: one LongRunningFilter serves one request at a time; its owner serialises use.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "repository/filter_child.hpp"

namespace gc {

enum class FilterCommand { Clean, Smudge };

struct FilterReply {
    // What the filter said of this file. Error: it could not filter this one file. Abort: it
    // will filter no more files of this kind for as long as it runs.
    enum class Outcome { Success, Error, Abort };
    Outcome outcome = Outcome::Success;
    std::string content;  // the filtered content, for Success only
};

class LongRunningFilter {
public:
    // Starts the program and completes the handshake; fails when the program cannot run or
    // does not speak version 2.
    static Result<std::unique_ptr<LongRunningFilter>> start(const FilterLaunch& launch,
                                                            std::chrono::milliseconds silence_limit);

    bool supports(FilterCommand command) const;
    // Forgets a capability, as git does after "status=abort".
    void drop(FilterCommand command);

    // Filters one file. `blob` is the hex id of the blob being smudged, or empty. A failure
    // means the process broke the protocol, died or hung: it must not be used again.
    Result<FilterReply> filter(FilterCommand command, std::string_view path, std::string_view blob,
                               std::string_view content);

    std::string diagnostics() const { return child_->diagnostics(); }

private:
    explicit LongRunningFilter(std::unique_ptr<FilterChild> child) : child_(std::move(child)) {}
    Status handshake();

    std::unique_ptr<FilterChild> child_;
    bool clean_ = false;
    bool smudge_ = false;
};

// pkt-line framing, exposed for the tests of the framing itself.
namespace pkt_line {

// The largest payload of one packet: 65520 bytes in all, less the four of the length.
inline constexpr std::size_t MAX_DATA = 65516;

// Appends one data packet; `data` must not be longer than MAX_DATA.
void append_data(std::string& out, std::string_view data);
void append_flush(std::string& out);

}  // namespace pkt_line

}  // namespace gc
