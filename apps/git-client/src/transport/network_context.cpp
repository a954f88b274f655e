#include "transport/network_context.hpp"

#include <git2/sys/transport.h>

#include <mutex>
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
std::optional<std::string> register_transports() {
    ensure_libgit2();
    for (const SchemeRegistration& scheme : SCHEMES) {
        if (git_transport_register(scheme.prefix, scheme.factory, nullptr) >= 0) continue;
        const ::git_error* error = git_error_last();
        return std::string(error != nullptr && error->message != nullptr ? error->message
                                                                         : "cannot register a transport");
    }
    return std::nullopt;
}

}  // namespace

Status ensure_transports() {
    static std::once_flag once;
    static std::optional<std::string> failure;
    std::call_once(once, [] { failure = register_transports(); });
    if (!failure) return ok();
    // Handed over as libgit2 would report it, so callers render it like any libgit2 failure.
    git_error_set_str(GIT_ERROR_NET, failure->c_str());
    return std::unexpected(git_error(GIT_ERROR));
}

}  // namespace gc
