/*
 * Decides whether a server's host key is accepted, from known_hosts text that the caller supplies.
 * check_host_key requires valid UTF-8, looks for the key among the revoked lines, then collects
 * the keys recorded for the host and compares type and blob. The order matters: a revocation wins
 * over a matching entry, and so does a different recorded key of the same type. The helpers pass
 * views into the text, which must outlive them.
 */
#include "transport/ssh_host_trust.hpp"

#include <pwd.h>
#include <unistd.h>

#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "common/deleter.hpp"
#include "common/text.hpp"

namespace gc {
namespace {

constexpr std::string_view UNREADABLE_TRUST = "cannot read ~/.ssh/known_hosts; trust the server explicitly first";
// libssh decodes keys without saying why a blob is refused.
constexpr std::string_view UNDECODABLE_KEY = "cannot decode an SSH public key in ~/.ssh/known_hosts";

using KeyPtr = std::unique_ptr<ssh_key_struct, Deleter<ssh_key_free>>;

// A public key from its base64 blob. libssh only imports a blob for a key type named in advance,
// so the type is taken from the name the blob itself starts with; libssh then decides whether
// the rest is a key of that type.
Result<ServerKey> decode_public_key(std::string_view base64) {
    auto blob = decode_base64(base64);
    if (!blob || blob->size() < 4) return fail(std::string(UNDECODABLE_KEY));
    // Goes through unsigned char because a plain char may be signed, and a byte such as 0x80 would
    // then spread its sign over the upper bits.
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>((*blob)[i])); };
    // The blob starts with a big-endian length and the type name: for "ssh-ed25519" the bytes 0,
    // 0, 0, 11 and then the 11 characters.
    std::uint32_t name_length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    // Subtracting from the size, which is at least 4 here, cannot wrap; adding 4 to a huge
    // name_length could.
    if (name_length > blob->size() - 4) return fail(std::string(UNDECODABLE_KEY));
    std::string name = blob->substr(4, name_length);
    ssh_keytypes_e type = ssh_key_type_from_name(name.c_str());
    if (type == SSH_KEYTYPE_UNKNOWN) return fail(std::string(UNDECODABLE_KEY));
    // libssh expects a terminated C string, which a view into the file is not.
    std::string text(base64);
    ssh_key raw = nullptr;
    if (ssh_pki_import_pubkey_base64(text.c_str(), type, &raw) != SSH_OK || raw == nullptr) {
        return fail(std::string(UNDECODABLE_KEY));
    }
    KeyPtr key(raw);
    // The server's own key gets its type name from the same libssh call, so the names on both
    // sides can be compared as text.
    const char* type_name = ssh_key_type_to_char(ssh_key_type(key.get()));
    return ServerKey{type_name != nullptr ? type_name : "", std::move(*blob)};
}

// Lines as the trust file is read: split at "\n", a "\r" before it dropped, and no empty line
// after a final newline.
std::vector<std::string_view> file_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == text.npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The code point starting at text[i] and its length; text is valid UTF-8.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) return {byte, 1};
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    // The mask keeps the lead byte's payload bits. For C2 A0 the length is 2 and the mask 0x1F, so
    // C2 gives 2, and (2 << 6) | 0x20 is U+00A0, the no-break space.
    char32_t value = byte & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return {value, length};
}

// The code points with Unicode's White_Space property. The zero-width space U+200B is not one of
// them and stays part of a field.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A run of white space counts as one separator and leading space is skipped, so no field is empty;
// `start` is npos while between fields.
std::vector<std::string_view> split_unicode_whitespace(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < line.size();) {
        auto [c, length] = code_point_at(line, i);
        if (is_unicode_space(c)) {
            if (start != line.npos) fields.push_back(line.substr(start, i - start));
            start = line.npos;
        } else if (start == line.npos) {
            start = i;
        }
        i += length;
    }
    if (start != line.npos) fields.push_back(line.substr(start));
    return fields;
}

// Unlike the white-space split, each separator counts: "a,,b" gives "a", "" and "b", and an empty
// text gives one empty part.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        std::size_t end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == text.npos) return parts;
        text.remove_prefix(end + 1);
    }
}

// After the "|1|" prefix an entry holds a salt and a hash, both in base64. The host name cannot be
// read back, so the token is hashed with HMAC-SHA1 under that salt and the result compared.
bool hashed_entry_matches(std::string_view entry, std::string_view token) {
    auto parts = split_at(entry.substr(3), '|');
    if (parts.size() != 2) return false;
    auto salt = decode_base64(parts[0]);
    auto hash = decode_base64(parts[1]);
    if (!salt || !hash) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
             reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest, &digest_length) == nullptr) {
        return false;
    }
    return std::string_view(reinterpret_cast<const char*>(digest), digest_length) == *hash;
}

// One matching entry is enough. Plain entries are compared exactly, so a wildcard pattern matches
// only its own literal text.
bool host_list_matches(std::string_view hosts, std::string_view token) {
    for (std::string_view entry : split_at(hosts, ',')) {
        if (entry.starts_with("|1|") ? hashed_entry_matches(entry, token) : entry == token) return true;
    }
    return false;
}

struct RecordedKey {
    std::size_t line;
    ServerKey key;
};

Result<std::vector<RecordedKey>> match_known_hosts(std::string_view text, std::string_view host,
                                                   std::uint16_t port) {
    // Host "git" on port 22 is looked up as "git", on port 2222 as "[git]:2222".
    std::string token = port == 22 ? std::string(host) : fmt::format("[{}]:{}", host, port);
    std::vector<RecordedKey> recorded;
    std::size_t number = 0;
    for (std::string_view line : file_lines(text)) {
        if (line.starts_with('#')) continue;
        ++number;
        auto fields = split_at(line, ' ');
        // The key is decoded only after the host matched, so an undecodable key of another host
        // does not block this one. A line led by "@revoked" has the marker in the host position
        // and is left to scan_revocations.
        if (fields.size() < 3 || !host_list_matches(fields[0], token)) continue;
        recorded.push_back({number, TRY(decode_public_key(fields[2]))});
    }
    return recorded;
}

Status scan_revocations(std::string_view text, const ServerKey& server) {
    for (std::string_view line : file_lines(text)) {
        auto fields = split_unicode_whitespace(line);
        if (fields.empty() || fields[0] != "@revoked") continue;
        // Refuses the connection rather than skipping the line, since a revocation that cannot be
        // read might be the one for this key; an undecodable key below ends the check likewise.
        if (fields.size() < 4) return fail("malformed revoked SSH host key");
        if (TRY(decode_public_key(fields[3])) == server) return fail("SSH host key is explicitly revoked");
    }
    return ok();
}

}  // namespace

// Strict standard base64 with padding, as OpenSSH writes it: anything else is no key at all.
std::optional<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/';
        if (c == '=') {
            // Padding may stand only in the last two places: with 4 characters, index 1 is refused
            // (3 < 4) and index 2 accepted. The next branch refuses anything else after a padding
            // character.
            if (i + 2 < text.size()) return std::nullopt;
            ++padding;
        } else if (!alphabet || padding > 0) {
            return std::nullopt;
        }
    }
    std::string out(text.size() / 4 * 3, '\0');
    if (text.empty()) return out;
    // EVP_DecodeBlock ignores white space at the ends, so the strictness comes from the loop
    // above. It also counts padding as output: "QUI=" yields 3 bytes, and taking off 1 leaves
    // "AB".
    int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

std::optional<std::filesystem::path> home_directory() {
    // An empty HOME is treated like a missing one: it would make the trust file relative to
    // whatever the working directory happens to be.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
    // Holds the strings that `entry` points to, so the path is copied out before it goes. A record
    // too large for it makes getpwuid_r fail, which gives nullopt.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

Result<std::string> read_trust_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // A missing file ends here, while an empty one is returned as empty text and leads to the
    // unknown-key answer.
    if (!file) return fail(std::string(UNREADABLE_TRUST));
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return fail(std::string(UNREADABLE_TRUST));
    return text;
}

Status check_host_key(std::string_view known_hosts_text, std::string_view host, std::uint16_t port,
                      const ServerKey& key) {
    // Must come first: code_point_at reads continuation bytes without checking the end of the
    // text.
    if (!is_valid_utf8(known_hosts_text)) return fail(std::string(UNREADABLE_TRUST));
    const ServerKey& server = key;
    TRY(scan_revocations(known_hosts_text, server));
    auto recorded = TRY(match_known_hosts(known_hosts_text, host, port));
    // Runs over all entries before any is accepted, so a differing key of the server's type
    // refuses the connection even if another line matches. Keys of other types do not conflict: a
    // recorded RSA key says nothing against an Ed25519 one.
    for (const RecordedKey& entry : recorded) {
        if (entry.key.type == server.type && entry.key.blob != server.blob) {
            return fail(fmt::format("The server key changed at line {}", entry.line));
        }
    }
    for (const RecordedKey& entry : recorded) {
        if (entry.key == server) return ok();
    }
    return fail("unknown SSH host key; verify and add it to ~/.ssh/known_hosts first");
}

}  // namespace gc
