/*
 * Builds libgit2 smart transports around C++ subtransports. A factory makes the SSH or HTTP
 * subtransport from the thread's network context, and create_smart_transport passes it to
 * git_transport_smart, whose callback moves it into a SubtransportAdapter. From then on libgit2
 * drives the function pointers of the two adapters, which cast back to the adapter, call the C++
 * object and turn its errors into libgit2 errors. HTTP opens a stream for each service, while SSH
 * keeps the listing's stream and returns it for the service that follows.
 */
#include "transport/smart_transport.hpp"

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/git_handles.hpp"
#include "transport/credential_helpers.hpp"
#include "transport/http_transport.hpp"
#include "transport/network_config.hpp"
#include "transport/smart_stream.hpp"
#include "transport/ssh_session.hpp"
#include "transport/ssh_url.hpp"

namespace gc {
namespace {

// libgit2 reads the text of the last error it was given; `code` is what the call returns.
int report(int klass, const std::string& text, int code = -1) {
    // libgit2 copies the text, so callers may pass a temporary string.
    git_error_set_str(klass, text.c_str());
    return code;
}

// A git_code of 0 means that the error carries no libgit2 code, and -1 is returned instead;
// GIT_EAUTH, for example, goes back unchanged.
int report_action_error(const Error& error) {
    return report(GIT_ERROR_NET, error_text(error), error.git_code != 0 ? error.git_code : -1);
}

// An exception must not unwind through libgit2's C frames.
template <class Body>
int guarded(Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return report(GIT_ERROR_NET, std::string("transport failure: ") + e.what());
    } catch (...) {
        return report(GIT_ERROR_NET, "transport failure");
    }
}

struct SubtransportAdapter;

// libgit2 sees only `base`; both adapters are standard-layout so that the pointer libgit2 hands
// back converts to the adapter. The C++ objects they own are deleted in the free callbacks.
struct StreamAdapter {
    git_smart_subtransport_stream base;
    SmartStream* stream;
    // Null once the subtransport has been freed, so that stream_free does not reach into a deleted
    // adapter.
    SubtransportAdapter* owner;
};

struct SubtransportAdapter {
    git_smart_subtransport base;
    SmartSubtransport* subtransport;
    bool stateful;
    // A stateful connection's stream, opened by the listing and continued by the next service.
    // Owned by libgit2, which frees it before the subtransport.
    StreamAdapter* current;
};

// A standard-layout object shares its address with its first member, which the casts below rely
// on. The check does not notice a reordering: `base` must stay the first field of both structs.
static_assert(std::is_standard_layout_v<StreamAdapter> && std::is_standard_layout_v<SubtransportAdapter>);

// The count is zeroed before anything can fail, so an error never leaves a stale count behind. An
// empty request is answered here because SmartStream::read must not get an empty buffer.
int stream_read(git_smart_subtransport_stream* base, char* buffer, size_t size, size_t* bytes_read) {
    *bytes_read = 0;
    if (size == 0) return 0;
    return guarded([&] {
        auto* adapter = reinterpret_cast<StreamAdapter*>(base);
        const Result<std::size_t> read = adapter->stream->read({buffer, size});
        if (!read) return report(GIT_ERROR_NET, error_text(read.error()));
        *bytes_read = *read;
        return 0;
    });
}

int stream_write(git_smart_subtransport_stream* base, const char* buffer, size_t length) {
    if (length == 0) return 0;
    return guarded([&] {
        auto* adapter = reinterpret_cast<StreamAdapter*>(base);
        const Status written = adapter->stream->write({buffer, length});
        if (!written) return report(GIT_ERROR_NET, error_text(written.error()));
        return 0;
    });
}

void stream_free(git_smart_subtransport_stream* base) {
    auto* adapter = reinterpret_cast<StreamAdapter*>(base);
    // Forgets the stream in its owner, so a later non-listing request finds no open connection
    // instead of freed memory.
    if (adapter->owner != nullptr && adapter->owner->current == adapter) adapter->owner->current = nullptr;
    delete adapter->stream;
    delete adapter;
}

std::optional<GitService> service_of(git_smart_service_t value) {
    // There is no default case, which lets the compiler warn about an enumerator left out; a value
    // outside the enumeration falls through to nullopt.
    switch (value) {
        case GIT_SERVICE_UPLOADPACK_LS: return GitService::UploadPackList;
        case GIT_SERVICE_UPLOADPACK: return GitService::UploadPack;
        case GIT_SERVICE_RECEIVEPACK_LS: return GitService::ReceivePackList;
        case GIT_SERVICE_RECEIVEPACK: return GitService::ReceivePack;
    }
    return std::nullopt;
}

int subtransport_action(git_smart_subtransport_stream** out, git_smart_subtransport* base, const char* url,
                        git_smart_service_t service_value) {
    *out = nullptr;
    return guarded([&] {
        auto* adapter = reinterpret_cast<SubtransportAdapter*>(base);
        const std::optional<GitService> known = service_of(service_value);
        if (!known) return report(GIT_ERROR_NET, "unknown Git service requested");
        const GitService service = *known;
        // On a stateful connection UploadPackList opens the stream and sets `current`; the
        // UploadPack after it gets that same stream back without a call to the subtransport.
        // ReceivePackList and ReceivePack pair up in the same way.
        if (adapter->stateful && !is_listing(service)) {
            if (adapter->current == nullptr) {
                // libgit2 also asks here to say goodbye on a connection that failed, and ignores
                // the answer: the failure it already holds must stay the one reported.
                if (git_error_last() != nullptr) return -1;
                return report(GIT_ERROR_NET, "no open connection for the Git request");
            }
            *out = &adapter->current->base;
            return 0;
        }
        Result<std::unique_ptr<SmartStream>> stream = adapter->subtransport->action(url, service);
        if (!stream) return report_action_error(stream.error());
        // The allocation happens before the initialisers run, so if it throws, `stream` has not
        // been released and still frees its object. Afterwards the adapter owns the stream until
        // stream_free.
        auto* made = new StreamAdapter{{base, stream_read, stream_write, stream_free}, stream->release(), adapter};
        if (adapter->stateful) adapter->current = made;
        *out = &made->base;
        return 0;
    });
}

// Ends the connection but deletes nothing: the adapter and its streams stay valid until their free
// callbacks.
int subtransport_close(git_smart_subtransport* base) {
    return guarded([&] {
        auto* adapter = reinterpret_cast<SubtransportAdapter*>(base);
        const Status closed = adapter->subtransport->close();
        if (!closed) return report(GIT_ERROR_NET, error_text(closed.error()));
        return 0;
    });
}

void subtransport_free(git_smart_subtransport* base) {
    auto* adapter = reinterpret_cast<SubtransportAdapter*>(base);
    // Covers a stream that outlives its subtransport: without this, its stream_free would read the
    // adapter deleted below.
    if (adapter->current != nullptr) adapter->current->owner = nullptr;
    delete adapter->subtransport;
    delete adapter;
}

// Handed to libgit2's subtransport callback, which git_transport_smart calls before it returns.
struct PendingSubtransport {
    std::unique_ptr<SmartSubtransport> subtransport;
    bool stateful;
};

int adopt_subtransport(git_smart_subtransport** out, git_transport* owner, void* param) {
    (void)owner;
    // `param` points to create_smart_transport's local variable, so everything needed is moved or
    // copied out here and no pointer to it is kept.
    auto* pending = static_cast<PendingSubtransport*>(param);
    *out = &(new SubtransportAdapter{{subtransport_action, subtransport_close, subtransport_free},
                                     pending->subtransport.release(), pending->stateful, nullptr})
                ->base;
    return 0;
}

int create_smart_transport(git_transport** out, git_remote* owner, std::unique_ptr<SmartSubtransport> subtransport,
                           bool stateful) {
    // Keeps ownership until the callback takes it: if git_transport_smart fails before calling
    // back, the subtransport is destroyed with this variable.
    PendingSubtransport pending{std::move(subtransport), stateful};
    // The middle field is libgit2's `rpc` flag: 1 tells it that each request is a separate
    // exchange (HTTP), 0 that one connection carries the whole conversation (SSH).
    git_smart_subtransport_definition definition{adopt_subtransport, stateful ? 0u : 1u, &pending};
    return git_transport_smart(out, owner, &definition);
}

// ---- SSH ----------------------------------------------------------------------------------

class SshStream final : public SmartStream {
public:
    // Shares the session with the subtransport, so the session object outlives close() for as long
    // as a stream refers to it. A write after the close then fails with an error, and a read
    // returns at most leftover data.
    explicit SshStream(std::shared_ptr<SshSession> session) : session_(std::move(session)) {}
    Result<std::size_t> read(std::span<char> buffer) override { return read_session(*session_, buffer); }
    Status write(std::span<const char> buffer) override { return write_session(*session_, buffer); }

private:
    std::shared_ptr<SshSession> session_;
};

class SshSubtransport final : public SmartSubtransport {
public:
    explicit SshSubtransport(std::optional<std::string> default_username)
        : default_username_(std::move(default_username)) {}

    // Connects before taking the lock, so that close() is not held up by a slow server. A second
    // action without a close in between fails, and its new session is dropped with `opened`.
    Result<std::unique_ptr<SmartStream>> action(std::string_view url, GitService service) override {
        Result<std::shared_ptr<SshSession>> opened = open_target(url, service);
        if (!opened) return fail("SSH: " + error_text(opened.error()));
        std::lock_guard lock(mutex_);
        if (session_) return fail("SSH session is already open");
        // Copied here and moved below, which leaves the subtransport and the stream with one
        // reference each.
        session_ = *opened;
        return std::make_unique<SshStream>(std::move(*opened));
    }

    Status close() override {
        std::shared_ptr<SshSession> session;
        {
            std::lock_guard lock(mutex_);
            // Taking the session out under the lock lets only one caller close it, keeps the lock
            // free during the close's waits, and leaves the member empty for a later action.
            session = std::move(session_);
        }
        if (session) close_session(*session);
        return ok();
    }

private:
    // Kept apart from action so that a URL error and a connection error both return through one
    // place and get the same "SSH: " prefix.
    Result<std::shared_ptr<SshSession>> open_target(std::string_view url, GitService service) const {
        const SshTarget target = TRY(parse_ssh_target(url, service, default_username_));
        return open_session(target);
    }

    std::optional<std::string> default_username_;
    std::mutex mutex_;
    std::shared_ptr<SshSession> session_;
};

// For the two environment variables being set is enough; their value is not looked at.
bool custom_ssh_command_configured(git_config* config) {
    return config_string(config, "core.sshCommand").has_value() || std::getenv("GIT_SSH_COMMAND") != nullptr ||
           std::getenv("GIT_SSH") != nullptr;
}

Result<std::unique_ptr<SmartSubtransport>> make_ssh_subtransport() {
    const ConfigPtr config = TRY(network_config());
    if (custom_ssh_command_configured(config.get())) {
        return fail("custom SSH commands are unsupported by the built-in SSH transport");
    }
    return std::make_unique<SshSubtransport>(config_string(config.get(), "credential.username"));
}

// ---- HTTP ---------------------------------------------------------------------------------

std::optional<std::string> optional_text(const char* text) {
    // A remote without a separate push URL gives null here, from which a std::string must not be
    // built.
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

Result<std::unique_ptr<SmartSubtransport>> make_http_subtransport_for(git_remote* owner) {
    const ConfigPtr config = TRY(network_config());
    HttpClientSettings settings = TRY(build_http_client(config.get()));
    // Both the remote and its URL may be null, so each is tested before the conversion to
    // std::string.
    const std::string url = owner != nullptr && git_remote_url(owner) != nullptr ? git_remote_url(owner) : "";
    std::vector<CredentialScope> scopes =
        TRY(build_credential_scopes(config.get(), url, owner != nullptr ? optional_text(git_remote_pushurl(owner))
                                                                       : std::nullopt));
    return make_http_subtransport(std::move(settings), std::move(scopes), run_credential_helpers);
}

}  // namespace

int ssh_transport_factory(git_transport** out, git_remote* owner, void* param) {
    (void)param;
    // A set-up error, such as a missing network context, becomes the factory's return code, and no
    // transport is created.
    return guarded([&] {
        Result<std::unique_ptr<SmartSubtransport>> subtransport = make_ssh_subtransport();
        if (!subtransport) return report_action_error(subtransport.error());
        return create_smart_transport(out, owner, std::move(*subtransport), true);
    });
}

int http_transport_factory(git_transport** out, git_remote* owner, void* param) {
    (void)param;
    return guarded([&] {
        Result<std::unique_ptr<SmartSubtransport>> subtransport = make_http_subtransport_for(owner);
        if (!subtransport) return report_action_error(subtransport.error());
        // Not stateful: a fetch's UploadPackList and UploadPack each reach the subtransport's
        // action and get their own stream.
        return create_smart_transport(out, owner, std::move(*subtransport), false);
    });
}

}  // namespace gc
