#include "highlight/highlight.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <string>

namespace gc {
namespace {

// Unicode's character properties come from ICU: the tokenizer needs the Alphabetic and
// Uppercase properties and the numeric general categories for every script, which only a
// maintained table gets right. ASCII, by far the most common case, never reaches ICU.

constexpr char32_t INVALID = 0xFFFFFFFF;

struct Decoded {
    char32_t code_point;  // INVALID for an ill-formed sequence
    std::size_t length;   // bytes consumed, at least 1
};

// Decodes the character at `at`. An ill-formed sequence is consumed as its maximal valid prefix
// (at least one byte), the unit that U+FFFD replacement uses, so scanning always advances.
Decoded decode(std::string_view line, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(line[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t needed = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {INVALID, 1};
    }
    std::size_t length = 1;
    for (std::size_t k = 0; k < needed; ++k) {
        if (at + length >= line.size()) return {INVALID, length};
        const unsigned char next = byte(at + length);
        if (next < low || next > high) return {INVALID, length};
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (next & 0x3F);
        ++length;
    }
    return {value, length};
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool is_alphabetic(char32_t c) {
    if (c < 0x80) return is_ascii_letter(c);
    if (c == INVALID) return false;
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c);
    if (c == INVALID) return false;
    if (is_alphabetic(c)) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Below U+00C0 only ASCII capitals count: the Latin-1 symbols in between are never capitals.
bool starts_capitalised(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    if (c < 0xC0 || c == INVALID) return false;
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

constexpr std::string_view OPERATORS = "+-*/%=<>!&|^~?:;,.(){}[]@#";

bool is_operator(char32_t c) { return c < 0x80 && OPERATORS.find(static_cast<char>(c)) != std::string_view::npos; }

constexpr std::array<std::string_view, 39> RUST_KEYWORDS = {
    "fn",    "let",   "mut",   "pub",   "use",    "mod",      "struct", "enum",    "impl",    "trait",
    "for",   "while", "loop",  "if",    "else",   "match",    "return", "self",    "Self",    "crate",
    "super", "as",    "in",    "ref",   "where",  "const",    "static", "move",    "async",   "await",
    "dyn",   "type",  "unsafe", "extern", "true", "false",    "continue", "break", "default",
};

constexpr std::array<std::string_view, 33> COMMON_KEYWORDS = {
    "function", "var",    "const",  "let",     "return", "if",    "else",   "for",   "while",
    "class",    "import", "from",   "export",  "def",    "elif",  "try",    "except", "True",
    "False",    "None",   "null",   "true",    "false",  "new",   "this",   "public", "private",
    "static",   "void",   "int",    "string",  "bool",   "double",
};

struct Profile {
    bool slash_comments;  // "//" starts a comment as well as "#"
    bool rust_keywords;
};

Profile profile_for(std::string_view language) {
    const bool hash_only = language == "python" || language == "shell" || language == "yaml" || language == "toml";
    return {.slash_comments = !hash_only, .rust_keywords = language == "rust"};
}

bool is_keyword(const Profile& profile, std::string_view word) {
    if (profile.rust_keywords) return std::ranges::find(RUST_KEYWORDS, word) != RUST_KEYWORDS.end();
    return std::ranges::find(COMMON_KEYWORDS, word) != COMMON_KEYWORDS.end();
}

bool comment_starts(const Profile& profile, std::string_view line, std::size_t at) {
    const std::string_view rest = line.substr(at);
    return (profile.slash_comments && rest.starts_with("//")) || rest.starts_with('#');
}

// End of a string opened by the quote at `at`: just past the next same quote that is not
// directly preceded by a backslash, or the end of the line. Quotes and backslashes are ASCII and
// never occur inside a multi-byte sequence, so a byte search is a character search here.
std::size_t string_end(std::string_view line, std::size_t at) {
    const char quote = line[at];
    std::size_t from = at + 1;
    while (true) {
        const std::size_t found = line.find(quote, from);
        if (found == std::string_view::npos) return line.size();
        if (line[found - 1] != '\\') return found + 1;
        from = found + 1;
    }
}

std::size_t number_end(std::string_view line, std::size_t at) {
    std::size_t end = at;
    while (end < line.size()) {
        const auto c = static_cast<unsigned char>(line[end]);
        if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '.')) break;
        ++end;
    }
    return end;
}

std::size_t word_end(std::string_view line, std::size_t at) {
    std::size_t end = at;
    while (end < line.size()) {
        const Decoded next = decode(line, end);
        if (!(next.code_point == '_' || is_alphanumeric(next.code_point))) break;
        end += next.length;
    }
    return end;
}

std::size_t operator_run_end(const Profile& profile, std::string_view line, std::size_t at) {
    std::size_t end = at + 1;  // the opening character is known to be an operator
    while (end < line.size() && is_operator(static_cast<unsigned char>(line[end])) &&
           !comment_starts(profile, line, end)) {
        ++end;
    }
    return end;
}

bool stops_other_run(char32_t c) { return c == '"' || c == '\'' || c == '_' || is_operator(c) || is_alphanumeric(c); }

std::size_t other_run_end(std::string_view line, std::size_t at) {
    std::size_t end = at;
    while (end < line.size()) {
        const Decoded next = decode(line, end);
        if (stops_other_run(next.code_point)) break;
        end += next.length;
    }
    // A character that stops the run at once (a numeric character that starts no number or
    // word, such as a superscript digit) still forms a token, so scanning always advances.
    return end == at ? at + decode(line, at).length : end;
}

}  // namespace

std::vector<Token> tokenize(std::string_view line, std::string_view language) {
    const Profile profile = profile_for(language);
    std::vector<Token> tokens;
    std::size_t at = 0;
    while (at < line.size()) {
        const Decoded first = decode(line, at);
        const char32_t c = first.code_point;
        std::size_t end = 0;
        TokenKind kind = TokenKind::Plain;
        if (comment_starts(profile, line, at)) {
            end = line.size();
            kind = TokenKind::Comment;
        } else if (c == '"' || c == '\'') {
            end = string_end(line, at);
            kind = TokenKind::String;
        } else if (is_ascii_digit(c)) {
            end = number_end(line, at);
            kind = TokenKind::Number;
        } else if (c == '_' || is_alphabetic(c)) {
            end = word_end(line, at);
            const std::string_view word = line.substr(at, end - at);
            if (is_keyword(profile, word)) {
                kind = TokenKind::Keyword;
            } else if (starts_capitalised(c)) {
                kind = TokenKind::CapitalName;
            }
        } else if (is_operator(c)) {
            end = operator_run_end(profile, line, at);
            kind = TokenKind::Operator;
        } else {
            end = other_run_end(line, at);
        }
        tokens.push_back({at, end, kind});
        at = end;
    }
    return tokens;
}

std::string_view token_text(std::string_view line, const Token& token) {
    return line.substr(token.begin, token.end - token.begin);
}

ColorToken token_color(TokenKind kind) {
    switch (kind) {
        case TokenKind::Plain: return ColorToken::TextPrimary;
        case TokenKind::Keyword: return ColorToken::CodeKeyword;
        case TokenKind::String: return ColorToken::Success;
        case TokenKind::Comment: return ColorToken::TextSecondary;
        case TokenKind::Number: return ColorToken::Warning;
        case TokenKind::CapitalName: return ColorToken::Info;
        case TokenKind::Operator: return ColorToken::TextMuted;
    }
    return ColorToken::TextPrimary;
}

namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

std::uint64_t load_le(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < count; ++k) {
        value |= std::uint64_t{static_cast<unsigned char>(bytes[at + k])} << (8 * k);
    }
    return value;
}

}  // namespace

std::uint64_t siphash_1_3(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
    SipState state{
        k0 ^ 0x736f6d6570736575ULL,
        k1 ^ 0x646f72616e646f6dULL,
        k0 ^ 0x6c7967656e657261ULL,
        k1 ^ 0x7465646279746573ULL,
    };
    const std::size_t whole = bytes.size() - bytes.size() % 8;
    for (std::size_t at = 0; at < whole; at += 8) state.compress(load_le(bytes, at, 8));
    // The last block carries the low byte of the length in its top byte.
    const std::uint64_t last = load_le(bytes, whole, bytes.size() - whole) | (std::uint64_t{bytes.size()} << 56);
    state.compress(last);
    state.v2 ^= 0xff;
    for (int k = 0; k < 3; ++k) state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::size_t identity_color_index(std::string_view text) {
    std::string bytes(text);
    bytes.push_back('\xff');
    return static_cast<std::size_t>(siphash_1_3(bytes, 0, 0) % IDENTITY_PALETTE_SIZE);
}

}  // namespace gc
