#include "operations/signing.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "common/git_handles.hpp"
#include "net/bounded_command.hpp"

namespace gc {
namespace {

namespace bounded = net::bounded_command;
using namespace std::chrono_literals;

// Long enough to type a passphrase into the agent's pinentry; a signer that waits longer is
// stuck, and the commit holds the index and branch locks meanwhile.
constexpr auto SIGNING_TIME_LIMIT = 2min;
constexpr std::string_view SIGNING_TIME_TEXT = "2 minutes";
// An armoured signature is a few hundred bytes; this only bounds a program gone wrong.
constexpr std::size_t MAX_SIGNER_OUTPUT = 1 << 20;

enum class Format { OpenPgp, Ssh };

struct SignerConfig {
    Format format = Format::OpenPgp;
    std::string program;
    std::optional<std::string> key;  // user.signingKey as written
};

Result<ConfigPtr> config_snapshot(git_repository* repository) {
    git_config* raw = nullptr;
    TRY(with_reasonf(git_check(git_repository_config_snapshot(&raw, repository)), "cannot read the configuration"));
    return ConfigPtr(raw);
}

// git's interpolate_path: "~/…" is under HOME and "~user/…" under that user's home.
Result<std::string> expand_home(std::string_view value) {
    if (!value.starts_with('~')) return std::string(value);
    const std::size_t slash = value.find('/');
    const std::string user(value.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
    const std::string rest(slash == std::string_view::npos ? std::string_view{} : value.substr(slash));
    if (user.empty()) {
        const char* home = std::getenv("HOME");
        if (home == nullptr) return fail(fmt::format("cannot expand '{}': HOME is not set", value));
        return std::string(home) + rest;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> storage(16384);
    if (getpwnam_r(user.c_str(), &entry, storage.data(), storage.size(), &found) != 0 || found == nullptr) {
        return fail(fmt::format("cannot expand '{}': no user '{}'", value, user));
    }
    return std::string(found->pw_dir) + rest;
}

// git runs the signer from the top of the work tree, so a relative path is taken from there.
std::string anchored(git_repository* repository, const std::string& path) {
    if (path.empty() || path.starts_with('/')) return path;
    const char* base = git_repository_workdir(repository);
    if (base == nullptr) base = git_repository_path(repository);
    return (std::filesystem::path(base) / path).string();
}

Result<std::string> program_path(git_repository* repository, std::string_view value) {
    const std::string expanded = TRY(expand_home(value));
    // A bare name is looked up in PATH, as git looks it up.
    if (expanded.find('/') == std::string::npos) return expanded;
    return anchored(repository, expanded);
}

// gpg.program and gpg.openpgp.program name the same setting; whichever git reads last wins,
// and libgit2 walks the files in git's order (system, global, then the repository's own).
Result<std::optional<std::string>> openpgp_program(git_config* config) {
    struct Found {
        std::optional<std::string> value;
        bool valueless = false;
    } found;
    const int code = git_config_foreach_match(
        config, "^gpg\\.(openpgp\\.)?program$",
        [](const git_config_entry* entry, void* payload) {
            auto* found = static_cast<Found*>(payload);
            found->valueless = entry->value == nullptr;
            found->value = entry->value == nullptr ? std::nullopt : std::optional<std::string>(entry->value);
            return 0;
        },
        &found);
    TRY(with_reasonf(git_check(code), "cannot read gpg.program"));
    if (found.valueless) return fail("gpg.program has no value");
    return found.value;
}

Result<SignerConfig> read_signer_config(git_repository* repository) {
    const ConfigPtr config = TRY(config_snapshot(repository));
    SignerConfig signer;
    const std::string format = config_string(config.get(), "gpg.format").value_or("openpgp");
    if (format == "ssh") {
        signer.format = Format::Ssh;
        signer.program = TRY(program_path(repository, config_string(config.get(), "gpg.ssh.program").value_or("ssh-keygen")));
    } else if (format == "openpgp") {
        const std::optional<std::string> program = TRY(openpgp_program(config.get()));
        signer.program = TRY(program_path(repository, program.value_or("gpg")));
    } else if (format == "x509") {
        return fail("gpg.format x509 is not supported");
    } else {
        return fail(fmt::format("invalid value for 'gpg.format': '{}'", format));
    }
    signer.key = config_string(config.get(), "user.signingkey");
    return signer;
}

std::string_view base_name(std::string_view program) {
    const std::size_t slash = program.rfind('/');
    return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

// The line that says why a signer failed: its last line of text, without gpg's machine-readable
// status lines and without the "gpg: " the program puts in front of its own messages.
std::string last_message_line(std::string_view error, std::string_view program) {
    std::istringstream lines{std::string(error)};
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.empty() || line.starts_with("[GNUPG:] ")) continue;
        last = std::move(line);
    }
    const std::string prefix = std::string(base_name(program)) + ": ";
    if (last.starts_with(prefix)) last.erase(0, prefix.size());
    return last;
}

std::string failure_text(const bounded::Failure& failure, const std::string& program) {
    switch (failure.kind) {
    case bounded::Failure::Kind::NotFound:
        return fmt::format("{} not found", program);
    case bounded::Failure::Kind::TimedOut:
        return fmt::format("{} did not finish within {}", program, SIGNING_TIME_TEXT);
    case bounded::Failure::Kind::Cancelled:
        return fmt::format("{} was cancelled", program);
    case bounded::Failure::Kind::CannotStart:
        break;
    }
    return failure.message;
}

std::string exit_text(const bounded::Completed& completed, const std::string& program) {
    const std::string why = last_message_line(completed.standard_error, program);
    if (!why.empty()) return fmt::format("{} failed: {}", program, why);
    return fmt::format("{} failed with exit status {}", program, completed.exit_status);
}

// As git: a CR before an LF is dropped, whatever platform the signer thought it was on.
std::string without_cr_before_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

// A signature goes into an object as text lines: it must end with a line feed and hold no NUL.
Result<std::string> checked_signature(std::string_view raw, const std::string& program) {
    std::string signature = without_cr_before_lf(raw);
    if (signature.empty() || signature.back() != '\n' || signature.find('\0') != std::string::npos) {
        return fail(fmt::format("{} gave no usable signature", program));
    }
    return signature;
}

Result<std::string> sign_with_gpg(std::string_view payload, const SignerConfig& signer, const std::string& key) {
    const auto completed =
        bounded::run(signer.program, {"--status-fd=2", "-bsau", key}, payload, MAX_SIGNER_OUTPUT, SIGNING_TIME_LIMIT);
    if (!completed) return fail(failure_text(completed.error(), signer.program));
    // The status line, at the start of a line, is gpg's word that it signed; the exit status alone
    // is not enough (git asks for both).
    const std::string_view status = completed->standard_error;
    const bool created = status.starts_with("[GNUPG:] SIG_CREATED ") ||
                         status.find("\n[GNUPG:] SIG_CREATED ") != std::string_view::npos;
    if (completed->exit_status != 0 || !created) return fail(exit_text(*completed, signer.program));
    if (completed->output_truncated) return fail(fmt::format("{} wrote more than a signature", signer.program));
    return checked_signature(completed->standard_output, signer.program);
}

// A directory only this user can enter, removed with what is in it.
class ScratchDirectory {
public:
    ScratchDirectory() = default;
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    Status create() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/.git_signing_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            return fail(fmt::format("could not create a temporary directory: {}",
                                    std::error_code(errno, std::generic_category()).message()));
        }
        path_ = pattern;
        return ok();
    }

    Result<std::string> write(std::string_view name, std::string_view bytes) const {
        const std::string path = (path_ / name).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        bool written = fd >= 0;
        for (std::string_view rest = bytes; written && !rest.empty();) {
            const ssize_t count = ::write(fd, rest.data(), rest.size());
            if (count < 0 && errno == EINTR) continue;
            written = count > 0;
            if (written) rest.remove_prefix(static_cast<std::size_t>(count));
        }
        const int saved = errno;
        if (fd >= 0 && ::close(fd) != 0) written = false;
        if (!written) {
            return fail(fmt::format("could not write the temporary file {}: {}", path,
                                    std::error_code(saved, std::generic_category()).message()));
        }
        return path;
    }

private:
    std::filesystem::path path_;
};

// "key::ssh-…" or a bare "ssh-…" is the public key itself, which the agent holds the private
// half of; anything else names a key file.
std::optional<std::string_view> literal_ssh_key(std::string_view key) {
    if (key.starts_with("key::")) return key.substr(5);
    if (key.starts_with("ssh-")) return key;
    return std::nullopt;
}

Result<std::string> sign_with_ssh(git_repository* repository, std::string_view payload, const SignerConfig& signer) {
    if (!signer.key || signer.key->empty()) return fail("user.signingKey needs to be set for ssh signing");
    ScratchDirectory scratch;
    TRY(scratch.create());
    std::vector<std::string> arguments{"-Y", "sign", "-n", "git", "-f"};
    const auto literal = literal_ssh_key(*signer.key);
    if (literal) {
        arguments.push_back(TRY(scratch.write("signing_key", *literal)));
    } else {
        arguments.push_back(anchored(repository, TRY(expand_home(*signer.key))));
    }
    if (literal) arguments.push_back("-U");
    const std::string buffer = TRY(scratch.write("buffer", payload));
    arguments.push_back(buffer);

    const auto completed = bounded::run(signer.program, arguments, {}, MAX_SIGNER_OUTPUT, SIGNING_TIME_LIMIT);
    if (!completed) return fail(failure_text(completed.error(), signer.program));
    if (completed->exit_status != 0) {
        if (completed->standard_error.find("usage:") != std::string::npos) {
            return fail(fmt::format("{} -Y sign is needed for ssh signing (available in OpenSSH 8.2p1 and later)",
                                    signer.program));
        }
        return fail(exit_text(*completed, signer.program));
    }
    std::ifstream file(buffer + ".sig", std::ios::binary);
    if (!file) return fail(fmt::format("{} wrote no signature file", signer.program));
    const std::string raw{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return checked_signature(raw, signer.program);
}

Result<std::string> sign(git_repository* repository, std::string_view payload, const git_signature* signer) {
    const SignerConfig config = TRY(read_signer_config(repository));
    if (config.format == Format::Ssh) return sign_with_ssh(repository, payload, config);
    // Without user.signingKey gpg picks the key by the signer's identity, as git asks it to.
    const std::string key = config.key && !config.key->empty()
                                ? *config.key
                                : fmt::format("{} <{}>", signer->name, signer->email);
    return sign_with_gpg(payload, config, key);
}

}  // namespace

Result<bool> signing_requested(git_repository* repository, const char* key) {
    const ConfigPtr config = TRY(config_snapshot(repository));
    int value = 0;
    const int code = git_config_get_bool(&value, config.get(), key);
    if (code == GIT_ENOTFOUND) {
        git_error_clear();
        return false;
    }
    if (code < 0) {
        git_error_clear();
        const std::string text = config_string(config.get(), key).value_or("");
        return fail(fmt::format("bad boolean config value '{}' for '{}'", text, key));
    }
    return value != 0;
}

Result<std::string> sign_payload(git_repository* repository, std::string_view payload, const git_signature* signer,
                                 std::string_view what) {
    auto signature = sign(repository, payload, signer);
    if (!signature) return fail(fmt::format("cannot sign the {}: {}", what, error_text(signature.error())));
    return signature;
}

Result<git_oid> create_commit_object(git_repository* repository, const git_signature* author,
                                     const git_signature* committer, const char* message, const git_tree* tree,
                                     std::span<const git_commit* const> parents) {
    const auto requested = signing_requested(repository, "commit.gpgsign");
    if (!requested) return fail(fmt::format("cannot sign the commit: {}", error_text(requested.error())));
    git_oid id;
    // libgit2 takes a mutable array though it only reads it.
    const auto parent_array = const_cast<const git_commit**>(parents.data());
    if (!*requested) {
        TRY(with_reasonf(git_check(git_commit_create(&id, repository, nullptr, author, committer, nullptr, message,
                                                     tree, parents.size(), parent_array)),
                         "cannot create the commit"));
        return id;
    }
    Buf content;
    TRY(with_reasonf(git_check(git_commit_create_buffer(&content.value, repository, author, committer, nullptr,
                                                        message, tree, parents.size(), parent_array)),
                     "cannot create the commit"));
    std::string signature =
        TRY(sign_payload(repository, std::string_view(content.value.ptr, content.value.size), committer, "commit"));
    // libgit2 continues every line feed of the header value onto a new " " line, so the last one
    // would leave an empty continuation line that git does not write.
    signature.pop_back();
    TRY(with_reasonf(git_check(git_commit_create_with_signature(&id, repository, content.value.ptr, signature.c_str(),
                                                                "gpgsig")),
                     "cannot create the commit"));
    return id;
}

}  // namespace gc
