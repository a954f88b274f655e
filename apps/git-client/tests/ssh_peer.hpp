#pragma once
// Real OpenSSH peers on loopback for the SSH transport tests: an sshd on 127.0.0.1 and a free
// port with host keys of its own, and ssh-agents holding fresh user keys. Everything lives in a
// temporary directory and the processes are stopped when their owner goes.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace gc::test {

// Why the peers cannot run on this machine (a missing program), or nothing when they can.
std::optional<std::string> ssh_peer_unavailable();
// The same for tests that only make keys.
std::optional<std::string> ssh_keygen_unavailable();

// A public key as written in a .pub file: "type base64 comment".
struct SshPublicKey {
    std::string type;
    std::string base64;
    std::string line() const { return type + " " + base64; }
};

// A key pair made by ssh-keygen without a passphrase.
struct SshKeyPair {
    std::filesystem::path private_key;
    SshPublicKey public_key;
};
SshKeyPair make_ssh_key(const std::filesystem::path& path, const std::string& type);
// Signs `key` with the CA's private key as a user certificate for `principal`, written as
// NAME-cert.pub beside the key, where ssh-add picks it up.
void certify_ssh_key(const SshKeyPair& key, const SshKeyPair& ca, const std::string& principal);
// The base64 public key of any .pub file.
SshPublicKey read_public_key(const std::filesystem::path& pub);

// `ssh-agent -D -a SOCKET` with the given keys added.
class SshAgent {
public:
    explicit SshAgent(const std::vector<SshKeyPair>& keys);
    ~SshAgent();
    SshAgent(const SshAgent&) = delete;
    SshAgent& operator=(const SshAgent&) = delete;
    const std::filesystem::path& socket() const { return socket_; }
    // Empty when the agent runs with its keys; otherwise what went wrong.
    const std::string& error() const { return error_; }

private:
    TempDir dir_;
    std::filesystem::path socket_;
    pid_t pid_ = -1;
    std::string error_;
};

// `sshd -D` as root on 127.0.0.1, accepting the authorised keys (and user certificates signed by
// `user_ca`) for any local user, with Ed25519 and RSA host keys.
class SshServer {
public:
    // On a free port, or on `port` (one attempt) when given.
    explicit SshServer(std::optional<std::uint16_t> port = std::nullopt);
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    const std::string& error() const { return error_; }
    std::uint16_t port() const { return port_; }
    const SshPublicKey& ed25519_host_key() const { return ed25519_host_; }
    const SshPublicKey& rsa_host_key() const { return rsa_host_; }
    const SshKeyPair& user_ca() const { return user_ca_; }
    // Adds a key to AuthorizedKeysFile (read by sshd on each login).
    void authorize(const SshPublicKey& key) const;
    // "[127.0.0.1]:PORT" ("127.0.0.1" on port 22), the token known_hosts records this server under.
    std::string known_hosts_token() const;
    // sshd's log so far, for failure messages.
    std::string log() const;

private:
    TempDir dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    SshPublicKey ed25519_host_;
    SshPublicKey rsa_host_;
    SshKeyPair user_ca_;
    std::string error_;
};

// Runs `ssh-keygen -H -f FILE` on a known_hosts text and returns the hashed text.
std::string hash_known_hosts(const std::string& text);

// A TCP socket on 127.0.0.1 that listens and never accepts or speaks.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace gc::test
