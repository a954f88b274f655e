#pragma once
// The owner of any C handle: `std::unique_ptr<T, Deleter<T_free>>` frees the handle on every path
// out of a function. No library header is included here, so code on libcurl, libssh or OpenSSL
// alone uses the same owner as the code on libgit2 without pulling libgit2 in.

#include <memory>

namespace gc {

template <auto Free>
struct Deleter {
    void operator()(auto* pointer) const noexcept { Free(pointer); }
};

}  // namespace gc
