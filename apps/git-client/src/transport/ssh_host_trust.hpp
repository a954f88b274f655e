#pragma once
// Whether to trust an SSH server's host key: only what the user recorded in ~/.ssh/known_hosts
// decides, read the way this program reads that file (exact or hashed host entries, the
// bracketed "[host]:port" token for other ports, "@revoked" lines for every host). There is no
// prompt and no "trust on first use".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace gc {

// A public key as its type name ("ssh-ed25519") and its blob (the SSH wire encoding).
struct ServerKey {
    std::string type;
    std::string blob;
    bool operator==(const ServerKey&) const = default;
};

// The trust decision for `key` of the server at host and port, against the text of a
// known_hosts file: accepted, or the reason it is not ("unknown SSH host key; …", "The server
// key changed at line {}", "SSH host key is explicitly revoked", …).
Status check_host_key(std::string_view known_hosts_text, std::string_view host, std::uint16_t port,
                      const ServerKey& key);

// $HOME, or the password database's home when HOME is unset or empty.
std::optional<std::filesystem::path> home_directory();

// The whole trust file; "cannot read ~/.ssh/known_hosts; trust the server explicitly first"
// when it cannot be read.
Result<std::string> read_trust_file(const std::filesystem::path& path);

// Strict standard base64 with padding, as OpenSSH writes it.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace gc
