#pragma once
// The four services libgit2's smart protocol asks a transport for (libgit2 numbers them from 1;
// the adapter converts).

#include <cstdint>
#include <string_view>

namespace gc {

enum class GitService : std::uint8_t {
    UploadPackList = 0,   // reference advertisement for fetch
    UploadPack = 1,       // fetch negotiation and the pack
    ReceivePackList = 2,  // reference advertisement for push
    ReceivePack = 3,      // push commands, the pack and the report
};

// "git-upload-pack" for the fetch services, "git-receive-pack" for the push services.
constexpr std::string_view service_program(GitService service) {
    return static_cast<std::uint8_t>(service) < 2 ? "git-upload-pack" : "git-receive-pack";
}

// The services that open a connection; the others continue the one the listing opened.
constexpr bool is_listing(GitService service) {
    return service == GitService::UploadPackList || service == GitService::ReceivePackList;
}

}  // namespace gc
