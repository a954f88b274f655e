#include "transport/network_context.hpp"

#include <git2/sys/transport.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/git_handles.hpp"
#include "transport/smart_transport.hpp"

namespace gc {
namespace {

// A URL prefix served by one of the program's transports.
struct SchemeRegistration {
    const char* prefix;
    git_transport_cb factory;
};

// The schemes the program's transports take over from libgit2, in registration order. Local
// paths and file:// URLs stay with libgit2's local transport.
constexpr SchemeRegistration SCHEMES[] = {
    {"http", http_transport_factory},   {"https", http_transport_factory}, {"ssh", ssh_transport_factory},
    {"git+ssh", ssh_transport_factory}, {"ssh+git", ssh_transport_factory},
};

// Registers every scheme, stopping at the first failure; its libgit2 message is the answer.
std::optional<std::string> register_schemes() {
    ensure_libgit2();
    for (const SchemeRegistration& scheme : SCHEMES) {
        if (git_transport_register(scheme.prefix, scheme.factory, nullptr) >= 0) continue;
        const ::git_error* error = git_error_last();
        return std::string(error != nullptr && error->message != nullptr ? error->message
                                                                         : "cannot register a transport");
    }
    return std::nullopt;
}

// Written once on the main thread before any other thread exists; only read afterwards.
enum class Registration : std::uint8_t { NotYet = 0, Done = 1, Failed = 2 };
constinit Registration registration = Registration::NotYet;

// Made on first use, so that a registration from another file's static initialiser finds it.
std::string& registration_failure() {
    static std::string text;
    return text;
}

Status stored_result() {
    if (registration == Registration::Done) return ok();
    const char* text = registration == Registration::Failed ? registration_failure().c_str()
                                                            : "the program's network transports were not registered";
    // Handed over as libgit2 would report it, so callers render it like any libgit2 failure.
    git_error_set_str(GIT_ERROR_NET, text);
    return std::unexpected(git_error(GIT_ERROR));
}

}  // namespace

Status register_transports() {
    if (registration == Registration::NotYet) {
        const std::optional<std::string> failure = register_schemes();
        if (failure) registration_failure() = *failure;
        registration = failure ? Registration::Failed : Registration::Done;
    }
    return stored_result();
}

Status ensure_transports() { return stored_result(); }

}  // namespace gc
