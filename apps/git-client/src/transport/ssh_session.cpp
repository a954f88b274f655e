#include "transport/ssh_session.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "common/background_job.hpp"
#include "common/deleter.hpp"
#include "common/text.hpp"
#include "transport/ssh_host_trust.hpp"

namespace gc {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view TIMED_OUT = "SSH connection or authentication timed out";
constexpr std::string_view REJECTED = "remote rejected or terminated the Git command";

std::mutex limits_mutex;
SshLimits current_limits;

SshLimits limits() {
    std::lock_guard lock(limits_mutex);
    return current_limits;
}

using SessionPtr = std::unique_ptr<ssh_session_struct, Deleter<ssh_free>>;
using KeyPtr = std::unique_ptr<ssh_key_struct, Deleter<ssh_key_free>>;
using EventPtr = std::unique_ptr<ssh_event_struct, Deleter<ssh_event_free>>;

// A file descriptor that is closed unless someone took it over.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~OwnedFd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Every wait is cut into slices of this length, so that a stop request of the job (the program
// closing) is seen within one: a stopped job's waits end as if their time were up, rather than
// holding the program for a silent server's whole time limit.
constexpr long long STOP_CHECK_MS = 200;

int milliseconds_left(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

int milliseconds_until(Clock::time_point deadline) {
    if (job_stop_requested()) return 0;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, STOP_CHECK_MS));
}

Error errno_error(int code) { return os_error(std::error_code(code, std::generic_category())); }

// ---------------------------------------------------------------------------------------------
// Connection

// Resolves and connects within the deadline, trying the addresses in the resolver's order.
Result<OwnedFd> connect_tcp(const SshTarget& target, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string port = std::to_string(target.port);
    if (int rc = getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        if (rc == EAI_NONAME || rc == EAI_NODATA) return fail("could not resolve to any address");
        return fail(rc == EAI_SYSTEM ? error_text(errno_error(errno)) : gai_strerror(rc));
    }
    std::unique_ptr<addrinfo, Deleter<freeaddrinfo>> addresses(found);
    if (found == nullptr) return fail("could not resolve to any address");

    Error last = make_error("could not resolve to any address");
    for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
        OwnedFd fd(::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address->ai_protocol));
        if (fd.get() < 0) {
            last = errno_error(errno);
            continue;
        }
        if (::connect(fd.get(), address->ai_addr, address->ai_addrlen) == 0) return fd;
        if (errno != EINPROGRESS) {
            last = errno_error(errno);
            continue;
        }
        pollfd waiting{fd.get(), POLLOUT, 0};
        int ready = 0;
        while (true) {
            const int wait = milliseconds_until(deadline);
            if (wait == 0) {
                ready = 0;
                break;
            }
            ready = ::poll(&waiting, 1, wait);
            if (ready > 0 || (ready < 0 && errno != EINTR)) break;
        }
        if (ready == 0) return fail(std::string(TIMED_OUT));
        if (ready < 0) {
            last = errno_error(errno);
            continue;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error == 0) return fd;
        last = errno_error(error);
    }
    return std::unexpected(last);
}

// Waits until the SSH socket can make progress for the step libssh is in, or the deadline.
Status wait_for_socket(ssh_session session, Clock::time_point deadline, std::string_view expiry) {
    pollfd waiting{ssh_get_fd(session), POLLIN, 0};
    if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) waiting.events |= POLLOUT;
    while (true) {
        int wait = milliseconds_until(deadline);
        if (wait == 0) return fail(std::string(expiry));
        int ready = ::poll(&waiting, 1, wait);
        if (ready > 0) return ok();
        if (ready < 0 && errno != EINTR) return std::unexpected(errno_error(errno));
    }
}

Error library_error(ssh_session session) {
    const char* text = ssh_get_error(session);
    return make_error(text != nullptr && *text != '\0' ? text : "SSH error");
}

Result<ServerKey> server_key(ssh_session session) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK || raw == nullptr) return std::unexpected(library_error(session));
    KeyPtr key(raw);
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK || base64 == nullptr) {
        return std::unexpected(library_error(session));
    }
    std::unique_ptr<char, Deleter<ssh_string_free_char>> owned(base64);
    auto blob = decode_base64(base64);
    if (!blob) return fail("cannot read the SSH server's host key");
    const char* type = ssh_key_type_to_char(ssh_key_type(key.get()));
    return ServerKey{type != nullptr ? type : "", std::move(*blob)};
}

// The agent socket named by SSH_AUTH_SOCK, connected here so that libssh never looks for an
// agent, or anything else, on its own.
Result<OwnedFd> connect_agent() {
    const char* path = std::getenv("SSH_AUTH_SOCK");
    if (path == nullptr || *path == '\0') return fail("cannot connect to SSH agent");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t length = std::strlen(path);
    if (length >= sizeof address.sun_path) return fail("cannot connect to SSH agent");
    std::memcpy(address.sun_path, path, length);
    OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail("cannot connect to SSH agent");
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail("cannot connect to SSH agent");
    }
    return fd;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

// One channel message, in the order libssh's callbacks report them.
struct SshChannelEvent {
    enum class Kind { Data, ExitStatus, Terminated, Close };
    Kind kind;
    std::string data;
    int status = 0;
};

class SshSession {
public:
    SshSession() = default;
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;
    ~SshSession() {
        // The event borrows the session's socket, and the session owns the channel.
        event.reset();
        connection.reset();
    }

    std::mutex mutex;
    SessionPtr connection;
    ssh_channel channel = nullptr;  // owned by `connection`, freed with it or by its disconnect
    EventPtr event;
    ssh_channel_callbacks_struct callbacks{};
    std::deque<SshChannelEvent> events;
    std::string pending;
    std::size_t pending_position = 0;
    bool ended = false;
    bool closed = false;
};

namespace {

int on_data(ssh_session, ssh_channel, void* data, uint32_t length, int is_stderr, void* user) {
    // The server's standard error is consumed and dropped: the user sees only the exit status.
    if (!is_stderr) {
        static_cast<SshSession*>(user)->events.push_back(
            {SshChannelEvent::Kind::Data, std::string(static_cast<const char*>(data), length), 0});
    }
    return static_cast<int>(length);
}

void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
    static_cast<SshSession*>(user)->events.push_back({SshChannelEvent::Kind::ExitStatus, {}, status});
}

void on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*, void* user) {
    static_cast<SshSession*>(user)->events.push_back({SshChannelEvent::Kind::Terminated, {}, 0});
}

void on_close(ssh_session, ssh_channel, void* user) {
    static_cast<SshSession*>(user)->events.push_back({SshChannelEvent::Kind::Close, {}, 0});
}

std::size_t take_pending(SshSession& session, std::span<char> buffer) {
    std::size_t count = std::min(buffer.size(), session.pending.size() - session.pending_position);
    std::memcpy(buffer.data(), session.pending.data() + session.pending_position, count);
    session.pending_position += count;
    return count;
}

// Runs a libssh step that answers SSH_AGAIN until it finishes or the connect deadline passes.
// `again` is the step's "call me again" answer (SSH_AGAIN, or SSH_AUTH_AGAIN for authentication).
template <class Step>
int drive(ssh_session session, Clock::time_point deadline, int again, Step step, Status& waited) {
    while (true) {
        int rc = step();
        if (rc != again) return rc;
        waited = wait_for_socket(session, deadline, TIMED_OUT);
        if (!waited) return SSH_ERROR;
    }
}

Status set_option(ssh_session session, ssh_options_e option, const void* value) {
    if (ssh_options_set(session, option, value) != SSH_OK) return std::unexpected(library_error(session));
    return ok();
}

Status start_connection(SshSession& result, const SshTarget& target, Clock::time_point deadline) {
    auto home = home_directory();
    if (!home) return fail("no home directory for SSH host trust");
    std::filesystem::path trust_file = *home / ".ssh" / "known_hosts";

    OwnedFd socket = TRY(connect_tcp(target, deadline));

    result.connection.reset(ssh_new());
    ssh_session session = result.connection.get();
    if (session == nullptr) return fail("cannot create an SSH session");
    // Nothing of libssh's own configuration, key files or trust files takes part: the trust
    // decision is made below, and libssh's host-key preference must not follow some other file.
    bool no = false;
    std::string ssh_dir = (*home / ".ssh").string();
    TRY(set_option(session, SSH_OPTIONS_PROCESS_CONFIG, &no));
    TRY(set_option(session, SSH_OPTIONS_SSH_DIR, ssh_dir.c_str()));
    TRY(set_option(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null"));
    TRY(set_option(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null"));
    // The host name only labels libssh's messages, since the socket is ours; a name libssh's
    // syntax check refuses must not stop a connection the resolver could make.
    (void)ssh_options_set(session, SSH_OPTIONS_HOST, target.host.c_str());
    TRY(set_option(session, SSH_OPTIONS_USER, target.username.c_str()));
    int fd = socket.get();
    TRY(set_option(session, SSH_OPTIONS_FD, &fd));
    ssh_set_blocking(session, 0);

    Status waited = ok();
    int rc = ssh_connect(session);
    // From its first ssh_connect the session owns the socket and closes it when freed.
    if (ssh_get_fd(session) == fd) socket.release();
    if (rc == SSH_AGAIN) rc = drive(session, deadline, SSH_AGAIN, [&] { return ssh_connect(session); }, waited);
    if (!waited) return std::unexpected(waited.error());
    if (rc != SSH_OK) return std::unexpected(library_error(session));

    ServerKey key = TRY(server_key(session));
    std::string trust = TRY(read_trust_file(trust_file));
    TRY(check_host_key(trust, target.host, target.port, key));

    OwnedFd agent = TRY(connect_agent());
    if (ssh_set_agent_socket(session, agent.get()) != SSH_OK) return fail("cannot connect to SSH agent");
    agent.release();
    // libssh asks the agent for its identities (certificates included) in the agent's order,
    // offers each, and has RSA keys signed with the SHA-2 hash the server's server-sig-algs names.
    rc = drive(session, deadline, SSH_AUTH_AGAIN, [&] { return ssh_userauth_agent(session, nullptr); }, waited);
    if (!waited) return std::unexpected(waited.error());
    if (rc == SSH_AUTH_ERROR) return std::unexpected(library_error(session));
    if (rc != SSH_AUTH_SUCCESS) return fail("SSH agent has no accepted public-key identity");

    result.channel = ssh_channel_new(session);
    if (result.channel == nullptr) return std::unexpected(library_error(session));
    ssh_callbacks_init(&result.callbacks);
    result.callbacks.userdata = &result;
    result.callbacks.channel_data_function = on_data;
    result.callbacks.channel_exit_status_function = on_exit_status;
    result.callbacks.channel_exit_signal_function = on_exit_signal;
    result.callbacks.channel_close_function = on_close;
    if (ssh_set_channel_callbacks(result.channel, &result.callbacks) != SSH_OK) {
        return std::unexpected(library_error(session));
    }
    rc = drive(session, deadline, SSH_AGAIN, [&] { return ssh_channel_open_session(result.channel); }, waited);
    if (!waited) return std::unexpected(waited.error());
    if (rc != SSH_OK) return std::unexpected(library_error(session));
    rc = drive(session, deadline, SSH_AGAIN, [&] { return ssh_channel_request_exec(result.channel, target.command.c_str()); },
               waited);
    if (!waited) return std::unexpected(waited.error());
    if (rc != SSH_OK) {
        if (ssh_is_connected(session)) return fail(std::string(REJECTED));
        return std::unexpected(library_error(session));
    }

    result.event.reset(ssh_event_new());
    if (!result.event || ssh_event_add_session(result.event.get(), session) != SSH_OK) {
        return fail("cannot watch the SSH connection");
    }
    return ok();
}

// The connection can deliver nothing more: closed, failed or disconnected.
bool connection_finished(SshSession& session) {
    ssh_session connection = session.connection.get();
    return !ssh_is_connected(connection) || (ssh_get_status(connection) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
           ssh_channel_is_closed(session.channel);
}

// Lets libssh process what arrived (channel messages land in `events`); false when nothing more
// can come.
bool pump(SshSession& session, int wait_ms) {
    errno = 0;
    int rc = ssh_event_dopoll(session.event.get(), wait_ms);
    if (rc == SSH_ERROR && errno != EINTR) return false;
    return !connection_finished(session) || !session.events.empty();
}

}  // namespace

Result<std::shared_ptr<SshSession>> open_session(const SshTarget& target) {
    auto deadline = Clock::now() + limits().connect;
    auto session = std::make_shared<SshSession>();
    TRY(start_connection(*session, target, deadline));
    return session;
}

Result<std::size_t> read_session(SshSession& session, std::span<char> buffer) {
    std::lock_guard lock(session.mutex);
    if (buffer.empty()) return 0;
    if (session.pending_position < session.pending.size()) return take_pending(session, buffer);
    if (session.ended || session.closed || session.channel == nullptr) return 0;

    auto deadline = Clock::now() + limits().read;
    while (true) {
        while (!session.events.empty()) {
            SshChannelEvent event = std::move(session.events.front());
            session.events.pop_front();
            switch (event.kind) {
            case SshChannelEvent::Kind::Data:
                if (event.data.empty()) continue;
                session.pending = std::move(event.data);
                session.pending_position = 0;
                return take_pending(session, buffer);
            case SshChannelEvent::Kind::ExitStatus:
                if (event.status == 0) continue;
                return fail(fmt::format("remote Git command exited with status {}", event.status));
            case SshChannelEvent::Kind::Terminated:
                return fail(std::string(REJECTED));
            case SshChannelEvent::Kind::Close:
                session.ended = true;
                return 0;
            }
        }
        int wait = milliseconds_until(deadline);
        if (wait == 0) return fail("SSH read timed out");
        if (!pump(session, wait) && session.events.empty()) {
            session.ended = true;
            return 0;
        }
    }
}

Status write_session(SshSession& session, std::span<const char> buffer) {
    std::lock_guard lock(session.mutex);
    if (buffer.empty()) return ok();
    if (session.ended || session.closed || session.channel == nullptr) return fail("SSH session is closed");

    auto deadline = Clock::now() + limits().write;
    ssh_session connection = session.connection.get();
    while (!buffer.empty()) {
        auto chunk = static_cast<uint32_t>(std::min<std::size_t>(buffer.size(), 1U << 20));
        int written = ssh_channel_write(session.channel, buffer.data(), chunk);
        if (written < 0) return std::unexpected(library_error(connection));
        buffer = buffer.subspan(static_cast<std::size_t>(written));
        if (buffer.empty()) break;
        // The server's window is full: let libssh take in its adjustments (and any data).
        int wait = milliseconds_until(deadline);
        if (wait == 0) return fail("SSH write timed out");
        pump(session, wait);
    }
    while (true) {
        int wait = milliseconds_until(deadline);
        if (wait == 0) return fail("SSH write timed out");
        int rc = ssh_blocking_flush(connection, wait);
        if (rc == SSH_OK) return ok();
        if (rc == SSH_ERROR) return std::unexpected(library_error(connection));
    }
}

void close_session(SshSession& session) {
    std::lock_guard lock(session.mutex);
    if (session.closed) return;
    session.closed = true;
    ssh_session connection = session.connection.get();
    if (connection == nullptr) return;
    auto deadline = Clock::now() + limits().close;
    // Every failure here is ignored: libgit2 is done with the connection either way.
    (void)ssh_session_set_disconnect_message(connection, "Git operation finished");
    if (session.channel != nullptr && ssh_is_connected(connection)) {
        (void)ssh_channel_send_eof(session.channel);
        int wait = milliseconds_left(deadline);
        if (wait > 0) (void)ssh_blocking_flush(connection, wait);
        // libssh writes a packet straight to the socket only once a poll has reported the socket
        // writable since its last write; without that the disconnect message would be dropped
        // with the socket.
        pollfd writable{ssh_get_fd(connection), POLLOUT, 0};
        wait = milliseconds_left(deadline);
        if (wait > 0 && session.event && ::poll(&writable, 1, wait) > 0) {
            (void)ssh_event_dopoll(session.event.get(), 0);
        }
    }
    // Sends SSH_DISCONNECT_BY_APPLICATION with the message, closes the socket and frees the
    // channel.
    ssh_disconnect(connection);
    session.channel = nullptr;
}

void set_ssh_limits_for_testing(const SshLimits& new_limits) {
    std::lock_guard lock(limits_mutex);
    current_limits = new_limits;
}

}  // namespace gc
