/*
 * Turns conflict kinds into git's wording and moves path bytes in and out of text. Path bytes take
 * one of two routes: path_token and path_from_token are a reversible pair for identifiers, while
 * the entry setters fill display text and keep the raw bytes beside it when the text would lose
 * them.
 */
#include "repository/file_entry.hpp"

#include <charconv>
#include <system_error>

#include "common/text.hpp"

namespace gc {

std::string_view conflict_letters(ConflictKind kind) {
    // Indexed by the enum's number, as is TEXTS below, so both must keep ConflictKind's order:
    // DeletedByUs = 4 gives "DU" here and "deleted by us" there.
    static constexpr std::string_view LETTERS[] = {"DD", "AU", "UD", "UA", "DU", "AA", "UU"};
    return LETTERS[static_cast<size_t>(kind)];
}

std::string_view conflict_text(ConflictKind kind) {
    static constexpr std::string_view TEXTS[] = {"both deleted", "added by us",   "deleted by them", "added by them",
                                                 "deleted by us", "both added", "both modified"};
    return TEXTS[static_cast<size_t>(kind)];
}

std::string path_token(std::string_view bytes) {
    // Valid text that starts with "/" is encoded too, so a leading slash in a token marks the
    // encoded form without exception: "/a" becomes "//a".
    if (!bytes.starts_with('/') && is_valid_utf8(bytes)) return std::string(bytes);
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string token = "/";
    token.reserve(bytes.size() + 8);
    auto escape = [&](unsigned char byte) {
        token += '%';
        token += DIGITS[byte >> 4];
        token += DIGITS[byte & 0x0f];
    };
    size_t i = 0;
    while (i < bytes.size()) {
        // One character at a time: the length its first byte announces, kept as text when the
        // whole sequence is valid; otherwise this one byte is escaped.
        const auto lead = static_cast<unsigned char>(bytes[i]);
        size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xF0 && lead <= 0xF4                   ? 4
                                                                       : 0;
        if (length > bytes.size() - i || !is_valid_utf8(bytes.substr(i, length))) length = 0;
        if (length == 0) {
            // Escaping a single byte lets the next pass start afresh at the following one: E2 82
            // 41 gives "%E2%82A", with the "A" kept.
            escape(static_cast<unsigned char>(bytes[i]));
            ++i;
        } else if (length == 1 && bytes[i] == '%') {
            escape('%');
            ++i;
        } else {
            token.append(bytes.substr(i, length));
            i += length;
        }
    }
    return token;
}

std::optional<std::string> path_from_token(std::string_view token) {
    if (!token.starts_with('/')) return std::string(token);
    std::string bytes;
    bytes.reserve(token.size());
    for (size_t i = 1; i < token.size(); ++i) {
        if (token[i] != '%') {
            bytes += token[i];
            continue;
        }
        unsigned value = 0;
        // The "%" and two digits must remain, or the range parsed below would run past the token.
        if (token.size() - i < 3) return std::nullopt;
        const char* first = token.data() + i + 1;
        const auto [end, error] = std::from_chars(first, first + 2, value, 16);
        // The end check catches a parse that stopped after one digit, as in "%4G".
        if (error != std::errc() || end != first + 2) return std::nullopt;
        bytes += static_cast<char>(value);
        i += 2;
    }
    return bytes;
}

namespace {

// The text shown for a path's bytes, and the bytes themselves beside it only when that text is
// not them.
template <class Shown>
void set_path_fields(Shown& shown, std::optional<std::string>& raw, std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        shown = std::string(bytes);
        // Clears bytes left from an earlier path, which path_bytes would otherwise prefer.
        raw.reset();
    } else {
        shown = utf8_lossy(bytes);
        raw = std::string(bytes);
    }
}

}  // namespace

void set_entry_path(FileEntry& entry, std::string_view bytes) { set_path_fields(entry.path, entry.raw_path, bytes); }

void set_entry_old_path(FileEntry& entry, std::string_view bytes) {
    set_path_fields(entry.old_path, entry.raw_old_path, bytes);
}

}  // namespace gc
