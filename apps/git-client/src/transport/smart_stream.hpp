#pragma once
// What the program's transports implement for libgit2's smart protocol, in C++ terms; the
// adapter in smart_transport.cpp turns these into libgit2's subtransport and stream callbacks.
//
// Errors: an error of `action` reaches libgit2 as a libgit2 error with the error's outermost
// message (and, when `git_code` is set, that libgit2 code); an error of a stream's read or write
// reaches libgit2 as a network-class error with the outermost message, and the call fails.

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "transport/git_service.hpp"

namespace gc {

class SmartStream {
public:
    virtual ~SmartStream() = default;
    // Copies at most buffer.size() bytes; 0 means the end of the stream. Never called with an
    // empty buffer.
    virtual Result<std::size_t> read(std::span<char> buffer) = 0;
    // Takes the whole buffer or fails. Never called with an empty buffer.
    virtual Status write(std::span<const char> buffer) = 0;
};

class SmartSubtransport {
public:
    virtual ~SmartSubtransport() = default;
    // A stream for one service of `url`. Stateful subtransports (SSH) are asked only for the
    // listing services; the adapter hands the listing's stream back for the service after it.
    virtual Result<std::unique_ptr<SmartStream>> action(std::string_view url, GitService service) = 0;
    // libgit2 is done with the connection; streams may still be freed afterwards.
    virtual Status close() = 0;
};

}  // namespace gc
