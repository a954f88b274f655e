/*
 * Runs real OpenSSH programs as the other side of SSH client tests: key generation, an agent, a
 * server, and a socket that accepts connections but never speaks. Helpers start child processes,
 * poll until they are ready and reap them on stop. The agent and server each keep their files in
 * their own directory, start in the constructor and stop in the destructor. Start-up problems
 * there are stored as error text, while failed key commands are reported as test failures and
 * execution continues. Tests are expected to ask the availability functions first, since these
 * return a reason instead of failing.
 */
#include "ssh_peer.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

extern char** environ;

namespace gc::test {
namespace {

// An absolute path, because sshd re-executes itself and refuses to start from a relative name.
constexpr const char* SSHD = "/usr/sbin/sshd";

// Starts argv with its output going to `log` (or nowhere); the caller stops it.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string out = log.empty() ? "/dev/null" : log.string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Must follow the open of descriptor 1, since file actions run in order and stderr copies
    // whatever stdout is then.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn call; the cast only satisfies the C
    // signature.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t& pid) {
    // The guard matters because kill treats 0 and negative values as process groups, and -1 as
    // every process it may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Marks the child as reaped, so a second stop does nothing and cannot hit a reused pid.
    pid = -1;
}

bool exited(pid_t pid) {
    int status = 0;
    // WNOHANG gives 0 while the child runs. A match also reaps the child, so its exit status can
    // be collected only once.
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Waits for a condition that a starting process brings about, for at most ten seconds.
template <class Condition>
bool wait_until(Condition condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Binds with port 0 so the kernel picks an unused port, then reads the choice back. The port is
// released before returning, so another process could take it before the caller does.
std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts_connections(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Records a non-fatal failure and still returns the output, so callers carry on after a failed
// command.
std::string checked(const CommandResult& result, const std::string& what) {
    if (result.status != 0) ADD_FAILURE() << what << " failed (" << result.status << "): " << result.err;
    return result.out;
}

}  // namespace

std::optional<std::string> ssh_keygen_unavailable() {
    // "command -v" is built into the shell, hence the sh wrapper; a nonzero status means the tool
    // is not on PATH.
    if (run_command({"sh", "-c", "command -v ssh-keygen"}, "/").status != 0) {
        return "ssh-keygen is not installed (openssh-client)";
    }
    return std::nullopt;
}

std::optional<std::string> ssh_peer_unavailable() {
    if (::access(SSHD, X_OK) != 0) return std::string(SSHD) + " is not installed (openssh-server)";
    for (const char* tool : {"ssh-agent", "ssh-add", "ssh-keygen"}) {
        if (run_command({"sh", "-c", std::string("command -v ") + tool}, "/").status != 0) {
            return std::string(tool) + " is not installed (openssh-client)";
        }
    }
    if (::geteuid() != 0) return "sshd must run as root for these tests";
    return std::nullopt;
}

// Takes the first two whitespace-separated fields, so "ssh-ed25519 AAAA test" yields the type and
// the base64 text and drops the trailing comment.
SshPublicKey read_public_key(const std::filesystem::path& pub) {
    std::istringstream line(read_all(pub));
    SshPublicKey key;
    line >> key.type >> key.base64;
    return key;
}

// Writes the private key to path and the public one to path plus ".pub". Use a new path, as
// ssh-keygen asks before overwriting.
SshKeyPair make_ssh_key(const std::filesystem::path& path, const std::string& type) {
    std::vector<std::string> argv{"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "test", "-f", path.string()};
    if (type == "rsa") argv.insert(argv.end(), {"-b", "2048"});
    checked(run_command(argv, path.parent_path()), "ssh-keygen " + type);
    return {path, read_public_key(path.string() + ".pub")};
}

// Signs the public half of key with the CA's private key. ssh-keygen puts the certificate beside
// it: for key "id" the result is "id-cert.pub".
void certify_ssh_key(const SshKeyPair& key, const SshKeyPair& ca, const std::string& principal) {
    checked(run_command({"ssh-keygen", "-q", "-s", ca.private_key.string(), "-I", "test-user", "-n", principal,
                         key.private_key.string() + ".pub"},
                        key.private_key.parent_path()),
            "ssh-keygen -s");
}

SshAgent::SshAgent(const std::vector<SshKeyPair>& keys) : socket_(dir_.path() / "agent.sock") {
    // -D keeps the agent in the foreground, so pid_ is the agent itself and not a parent that
    // exits after forking.
    pid_ = spawn({"ssh-agent", "-D", "-a", socket_.string()}, dir_.path() / "agent.log");
    if (pid_ < 0 || !wait_until([&] { return std::filesystem::exists(socket_) || exited(pid_); }) ||
        !std::filesystem::exists(socket_)) {
        error_ = "ssh-agent did not start: " + read_all(dir_.path() / "agent.log");
        return;
    }
    for (const SshKeyPair& key : keys) {
        // env sets the socket for this ssh-add alone, leaving the test process's own environment
        // untouched.
        auto added = run_command({"env", "SSH_AUTH_SOCK=" + socket_.string(), "ssh-add", "-q", key.private_key.string()},
                                 dir_.path());
        // Appends, so one rejected key does not hide later errors or stop the remaining keys from
        // loading.
        if (added.status != 0) error_ += "ssh-add failed: " + added.err;
    }
}

SshAgent::~SshAgent() { stop(pid_); }

SshServer::SshServer(std::optional<std::uint16_t> port) {
    const auto& dir = dir_.path();
    std::error_code ignored;
    std::filesystem::create_directories("/run/sshd", ignored);  // sshd's privilege-separation directory
    ed25519_host_ = make_ssh_key(dir / "host_ed25519", "ed25519").public_key;
    rsa_host_ = make_ssh_key(dir / "host_rsa", "rsa").public_key;
    user_ca_ = make_ssh_key(dir / "user_ca", "ed25519");
    // Starts with no authorized keys; authorize() adds them later. User certificates signed by
    // user_ca_ are covered separately by TrustedUserCAKeys.
    write_all(dir / "authorized_keys", "");
    // A port given by the caller gets one attempt; otherwise up to three, each with a newly picked
    // port and a rewritten config.
    for (int attempt = 0; attempt < (port ? 1 : 3) && pid_ < 0; ++attempt) {
        port_ = port ? *port : free_port();
        std::string config = "Port " + std::to_string(port_) +
                             "\n"
                             "ListenAddress 127.0.0.1\n"
                             "HostKey " + (dir / "host_ed25519").string() + "\n"
                             "HostKey " + (dir / "host_rsa").string() + "\n"
                             "AuthorizedKeysFile " + (dir / "authorized_keys").string() + "\n"
                             "TrustedUserCAKeys " + (dir / "user_ca.pub").string() + "\n"
                             "PidFile " + (dir / "sshd.pid").string() + "\n"
                             "StrictModes no\n"
                             "UsePAM no\n"
                             "PermitRootLogin prohibit-password\n"
                             "PasswordAuthentication no\n"
                             "KbdInteractiveAuthentication no\n"
                             "LogLevel VERBOSE\n";
        write_all(dir / "sshd_config", config);
        // -D keeps sshd as our direct child, and -E sends its messages to the file log() reads, so
        // spawn needs no log path.
        pid_t pid = spawn({SSHD, "-D", "-f", (dir / "sshd_config").string(), "-E", (dir / "sshd.log").string()}, {});
        if (pid < 0) break;
        if (wait_until([&] { return accepts_connections(port_) || exited(pid); }) && !exited(pid)) {
            pid_ = pid;
        } else {
            stop(pid);
        }
    }
    if (pid_ < 0) error_ = "sshd did not start: " + log();
}

SshServer::~SshServer() { stop(pid_); }

// Rewrites the file with the new line at the end. sshd reads it at each authentication, so a
// running server needs no restart.
void SshServer::authorize(const SshPublicKey& key) const {
    write_all(dir_.path() / "authorized_keys", read_all(dir_.path() / "authorized_keys") + key.line() + "\n");
}

std::string SshServer::known_hosts_token() const {
    return port_ == 22 ? "127.0.0.1" : "[127.0.0.1]:" + std::to_string(port_);
}

std::string SshServer::log() const { return read_all(dir_.path() / "sshd.log"); }

// ssh-keygen -H edits the file in place, so the text goes through a temporary copy. Each hash has
// a random salt, so results differ between calls.
std::string hash_known_hosts(const std::string& text) {
    TempDir dir;
    write_all(dir.path() / "known_hosts", text);
    checked(run_command({"ssh-keygen", "-q", "-H", "-f", (dir.path() / "known_hosts").string()}, dir.path()),
            "ssh-keygen -H");
    return read_all(dir.path() / "known_hosts");
}

// Listens without ever calling accept. The kernel completes handshakes from the backlog, so a
// client connects but then receives no bytes, as with a stalled server.
SilentListener::SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    // The port was bound as 0, so the real number is known only after getsockname has filled in
    // the address.
    port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace gc::test
