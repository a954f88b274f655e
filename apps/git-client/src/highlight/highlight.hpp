#pragma once
// Line-local syntax highlighting for the diff view, and the avatar colour of an identity.
//
// Every line is tokenized on its own: nothing carries from one line to the next, so a string
// left open at the end of a line ends there and block comments do not exist. That keeps a diff
// hunk, which starts at an arbitrary line of the file, highlighted the same wherever it starts.
// The tokenizer hands back byte ranges and kinds, not colours; drawing code maps a kind to a
// theme colour with `token_color`, so this library needs no toolkit.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace gc {

// The numeric values are fixed: they are the kinds' codes.
enum class TokenKind : std::uint8_t {
    Plain = 0,        // identifiers, blanks, anything unclassified
    Keyword = 1,
    String = 2,
    Comment = 3,
    Number = 4,
    CapitalName = 5,  // a non-keyword word starting with an upper-case letter
    Operator = 6,     // a run of operator or punctuation characters
};

// One token: the bytes [begin, end) of the line it was cut from. Tokens of a line are non-empty,
// in order and contiguous, and together cover the line exactly.
struct Token {
    std::size_t begin = 0;
    std::size_t end = 0;
    TokenKind kind = TokenKind::Plain;

    bool operator==(const Token&) const = default;
};

// Splits one line (without its line break) into tokens for a language name as chosen from the
// file's path ("rust", "toml", "markdown", "json", "js", "python", "c", "shell", "yaml", "text");
// a name outside that list is highlighted as "text". Bytes that are not valid UTF-8 never fail:
// each maximal invalid sequence counts as one character that belongs to no class, so it lands in
// a plain token. Linear in the length of the line.
std::vector<Token> tokenize(std::string_view line, std::string_view language);

// The text of a token; a view into `line`, valid as long as the line is.
std::string_view token_text(std::string_view line, const Token& token);

// Theme colour tokens a code token is drawn in, named after the theme's fields.
enum class ColorToken : std::uint8_t {
    TextPrimary,
    TextSecondary,
    TextMuted,
    Success,
    Warning,
    Info,
    CodeKeyword,
};

ColorToken token_color(TokenKind kind);

// SipHash-1-3 (one compression round per block, three finalization rounds) of the bytes under
// the 128-bit key (k0, k1), each half read little-endian as SipHash defines it. Written here
// because no Debian package offers a small C++ SipHash, and the function is a few dozen lines.
std::uint64_t siphash_1_3(std::string_view bytes, std::uint64_t k0, std::uint64_t k1);

// Number of colours in the toolkit's categorical palette that avatars draw from.
inline constexpr std::size_t IDENTITY_PALETTE_SIZE = 6;

// Index into the categorical palette for an identity (callers pass an e-mail address): the
// SipHash-1-3 under the all-zero key of the text's bytes followed by one 0xFF byte, modulo the
// palette size. The key is fixed, so an address gets the same colour on every run and machine.
std::size_t identity_color_index(std::string_view text);

}  // namespace gc
