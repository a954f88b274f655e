/*
 * Validates, repairs and trims byte strings. valid_sequence judges one UTF-8 sequence at a time;
 * is_valid_utf8 stops at the first bad one, while utf8_lossy replaces it and goes on.
 */
#include "common/text.hpp"

#include <cstdint>

namespace gc {
namespace {

// Length of the valid UTF-8 sequence starting at i, or 0 when the bytes there do not start one.
// For an invalid start, `bad` receives how many bytes form the maximal invalid prefix.
size_t valid_sequence(std::string_view s, size_t i, size_t& bad) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    // Read without a bounds check, so `i` must be inside `s`.
    const uint8_t b0 = byte(i);
    bad = 1;
    if (b0 < 0x80) return 1;
    size_t need = 0;
    // These bounds narrow the second byte only: after E0 and F0 they exclude overlong forms, after
    // ED surrogates, after F4 values past U+10FFFF.
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const uint8_t b = byte(i + k);
        const uint8_t min = k == 1 ? lo : 0x80;
        const uint8_t max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            // Counts the lead and the continuation bytes accepted so far: E2 82 41 fails at k = 2,
            // so two bytes are bad and 41 is read afresh.
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        // Plain ASCII runs dominate diffs; skip them eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            uint64_t word;
            __builtin_memcpy(&word, bytes.data() + i, 8);
            // Tests the top bit of all eight bytes at once, so byte order does not matter.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        // The word loop can land exactly on the end, as with 16 ASCII bytes.
        if (i >= bytes.size()) break;
        size_t bad = 0;
        const size_t n = valid_sequence(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // A mark takes three bytes and may replace a single one, so the output can outgrow the input.
    out.reserve(bytes.size() + 8);
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad = 0;
        const size_t n = valid_sequence(bytes, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // `bad` is at least 1, so the loop always advances.
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::optional<std::string> utf8_or_none(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
}

std::optional<std::string> utf8_or_none(const char* bytes) {
    if (bytes == nullptr) return std::nullopt;
    return utf8_or_none(std::string_view(bytes));
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

Result<std::string> c_string(std::string_view text, std::string_view what) {
    if (text.find('\0') != std::string_view::npos) return fail(fmt::format("the {} contains a NUL byte", what));
    return std::string(text);
}

}  // namespace gc
