/*
 * Tests a line tokenizer, its colour mapping, and a hash that picks palette colours for email
 * texts. The tokenizer is checked in two ways: a table compares exact token texts and kinds, while
 * generated and very long lines are checked for gap-free coverage, which needs no hand-written
 * token list. The hash is first compared with published outputs, and the identity tests then build
 * on it, checking the chosen index against the hash formula and its spread over the palette. The
 * tests share only constants and helper functions, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "highlight/highlight.hpp"

namespace gc {
namespace {

using Piece = std::pair<std::string, int>;  // token text and kind code

// Flattens the tokens into owned text plus a numeric kind, so a result can be written as a plain
// literal in the table and printed when a comparison fails. Token order is kept, which makes the
// comparison sensitive to order as well as content.
std::vector<Piece> pieces(std::string_view line, std::string_view language) {
    std::vector<Piece> out;
    for (const auto& token : tokenize(line, language)) {
        out.emplace_back(std::string(token_text(line, token)), static_cast<int>(token.kind));
    }
    return out;
}

// Gives one string per token list, for example "[x|0][+|6]" for a plain x followed by an operator.
// Comparing these strings makes a failure show both token lists in full. An empty list gives an
// empty string.
std::string show(const std::vector<Piece>& list) {
    std::string out;
    for (const auto& [text, kind] : list) out += "[" + text + "|" + std::to_string(kind) + "]";
    return out;
}

// Tokens must be non-empty, contiguous and cover the line; a token boundary never falls inside
// a well-formed character.
void expect_cover(std::string_view line, std::string_view language) {
    // The ASSERT macros below return from this helper only, not from the test that called it. The
    // helper must therefore stay void, and a caller that wants to stop early has to ask for the
    // failure state itself.
    const auto tokens = tokenize(line, language);
    // Holds the end of the previous token. Requiring the next begin to equal it rejects gaps and
    // overlaps alike: after a token covering 0 to 3, a begin of 4 leaves a byte out and a begin of
    // 2 repeats one.
    std::size_t at = 0;
    for (const auto& token : tokens) {
        ASSERT_EQ(token.begin, at) << language;
        ASSERT_GT(token.end, token.begin) << language;
        at = token.end;
        // The boundary check applies only when the whole line is valid UTF-8. A split inside a
        // two-byte character would then leave half of it in a token, which is not valid by itself.
        // In a line with broken bytes a token may rightly hold invalid text, so only coverage is
        // checked there.
        if (is_valid_utf8(line)) {
            ASSERT_TRUE(is_valid_utf8(token_text(line, token))) << language << " at " << token.begin;
        }
    }
    // Catches tokens that stop before the end of the line. For an empty line the loop does not run
    // and 0 equals 0, so having no tokens is the accepted result.
    ASSERT_EQ(at, line.size()) << language;
}

// These must equal the numeric values of the TokenKind enumerators, because pieces() casts the
// kind to int. Reordering or inserting an enumerator shifts the numbers and breaks the table even
// if the tokenizer behaves the same.
constexpr int P = 0, K = 1, S = 2, C = 3, N = 4, U = 5, O = 6;

struct Case {
    std::string language;
    std::string line;
    // Joined in order, these texts must give back the line byte for byte, spaces included, since
    // tokens leave nothing out.
    std::vector<Piece> expected;
};

// Two rows are easy to misread. In "x=-1" the minus joins the operator run "=-", so the number is
// just 1. In "'''" the first two quotes form a closed empty string and the third opens a string
// that runs to the end, giving two tokens of the same kind side by side.
TEST(Tokenize, Table) {
    // Some literals are split, as in "\xc3\x9c" "ber", because a hex escape takes in every hex
    // digit that follows. Without the split, b and e would become part of the escape.
    const std::vector<Case> cases = {
        // "#" starts a comment in every language: directives and attributes are comments.
        {"c", "#include <stdio.h>", {{"#include <stdio.h>", C}}},
        {"rust", "#[derive(Debug)]", {{"#[derive(Debug)]", C}}},
        {"c", "x+//c", {{"x", P}, {"+", O}, {"//c", C}}},
        {"js", "a = 1; // note", {{"a", P}, {" ", P}, {"=", O}, {" ", P}, {"1", N}, {";", O}, {" ", P}, {"// note", C}}},
        // The operator run stops where a comment marker begins.
        {"markdown", "See http://x", {{"See", U}, {" ", P}, {"http", P}, {":", O}, {"//x", C}}},
        {"rust",
         "let x = Foo::new(1);",
         {{"let", K}, {" ", P}, {"x", P}, {" ", P}, {"=", O}, {" ", P}, {"Foo", U}, {"::", O}, {"new", P},
          {"(", O}, {"1", N}, {");", O}}},
        {"rust", "impl Self for self", {{"impl", K}, {" ", P}, {"Self", K}, {" ", P}, {"for", K}, {" ", P}, {"self", K}}},
        // Rust has its own keyword set: the common words are plain there, and the other way round.
        {"rust", "function default", {{"function", P}, {" ", P}, {"default", K}}},
        {"js", "function default", {{"function", K}, {" ", P}, {"default", P}}},
        {"rust",
         "fn f() -> Option<i32> { // done",
         {{"fn", K}, {" ", P}, {"f", P}, {"()", O}, {" ", P}, {"->", O}, {" ", P}, {"Option", U}, {"<", O},
          {"i32", P}, {">", O}, {" ", P}, {"{", O}, {" ", P}, {"// done", C}}},
        // In Python only "#" comments; two slashes are an operator.
        {"python",
         "a = b // c  # half",
         {{"a", P}, {" ", P}, {"=", O}, {" ", P}, {"b", P}, {" ", P}, {"//", O}, {" ", P}, {"c", P}, {"  ", P},
          {"# half", C}}},
        {"python",
         "if x is None: return True",
         {{"if", K}, {" ", P}, {"x", P}, {" ", P}, {"is", P}, {" ", P}, {"None", K}, {":", O}, {" ", P},
          {"return", K}, {" ", P}, {"True", K}}},
        {"python", "x=-1", {{"x", P}, {"=-", O}, {"1", N}}},
        {"python", "'''", {{"''", S}, {"'", S}}},
        {"shell", "echo \"$HOME\" // no", {{"echo", P}, {" ", P}, {"\"$HOME\"", S}, {" ", P}, {"//", O}, {" ", P}, {"no", P}}},
        {"yaml", "key: value # note", {{"key", P}, {":", O}, {" ", P}, {"value", P}, {" ", P}, {"# note", C}}},
        {"toml", "name = \"x\" # c", {{"name", P}, {" ", P}, {"=", O}, {" ", P}, {"\"x\"", S}, {" ", P}, {"# c", C}}},
        {"json",
         "{\"a\": null, \"b\": 1e5}",
         {{"{", O}, {"\"a\"", S}, {":", O}, {" ", P}, {"null", K}, {",", O}, {" ", P}, {"\"b\"", S}, {":", O},
          {" ", P}, {"1e5", N}, {"}", O}}},
        // Strings: an escaped quote does not close, an unterminated string runs to the end, and a
        // comment marker inside a string is part of it.
        {"js",
         "const s = \"a\\\"b\";",
         {{"const", K}, {" ", P}, {"s", P}, {" ", P}, {"=", O}, {" ", P}, {"\"a\\\"b\"", S}, {";", O}}},
        {"js", "let t = 'open \" # x", {{"let", K}, {" ", P}, {"t", P}, {" ", P}, {"=", O}, {" ", P}, {"'open \" # x", S}}},
        {"c", "'a\\'", {{"'a\\'", S}}},
        {"c", "\"//\"+x", {{"\"//\"", S}, {"+", O}, {"x", P}}},
        // Numbers run over letters, digits, "_" and dots; a letter does not start one.
        {"c",
         "int v = 0x1F + 1.2.3_a;",
         {{"int", K}, {" ", P}, {"v", P}, {" ", P}, {"=", O}, {" ", P}, {"0x1F", N}, {" ", P}, {"+", O}, {" ", P},
          {"1.2.3_a", N}, {";", O}}},
        {"text", "e5 _9 __init__", {{"e5", P}, {" ", P}, {"_9", P}, {" ", P}, {"__init__", P}}},
        // Anything else forms plain runs that stop at words, quotes, "_" and operators.
        {"c", "a\t$ `b", {{"a", P}, {"\t$ `", P}, {"b", P}}},
        // Unicode words: capitals at or above U+00C0 are kind 5; a numeric character that starts
        // no number or word stands alone.
        {"text",
         "\xc3\x9c" "ber stra\xc3\x9f" "e \xc2\xb2 ok",
         {{"\xc3\x9c" "ber", U}, {" ", P}, {"stra\xc3\x9f" "e", P}, {" ", P}, {"\xc2\xb2", P}, {" ", P}, {"ok", P}}},
        {"text", "\xce\xa9mega \xc2\xaa" "b", {{"\xce\xa9mega", U}, {" ", P}, {"\xc2\xaa" "b", P}}},
        {"text", "x\xd9\xa3y", {{"x\xd9\xa3y", P}}},
        // A language name outside the list is highlighted as text.
        {"cobol", "// x", {{"// x", C}}},
        {"text", "", {}},
        // Bytes that are not UTF-8 are plain and never split a neighbouring word.
        {"text", "a\xff\xfe" "b", {{"a", P}, {"\xff\xfe", P}, {"b", P}}},
        {"text", "ab\xe2\x82" "cd", {{"ab", P}, {"\xe2\x82", P}, {"cd", P}}},
        {"c", "\"a\xff\" \xc0", {{"\"a\xff\"", S}, {" \xc0", P}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(pieces(c.line, c.language)), show(c.expected)) << c.language << ": " << c.line;
    }
}

// The alphabet mixes whole characters with a stray byte, a sequence cut short and an encoded
// surrogate, so broken input lands next to words, quotes and comment markers in many combinations.
TEST(Tokenize, CoversEveryLineExactly) {
    // A fixed pseudo-random walk over an alphabet with every character class, multi-byte
    // characters and broken sequences.
    const std::array<std::string_view, 22> alphabet = {
        "a",  "Z",  "_",  "7",  ".",  "/",  "#",  "\"", "'",  "\\", " ",
        "\t", "$",  "+",  "\xc3\xa9", "\xc3\x89", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc2\xb2",
        "\xff", "\xe2\x82", "\xed\xa0\x80",
    };
    const std::array<std::string_view, 11> languages = {"rust", "toml", "markdown", "json", "js",  "python",
                                                         "c",    "shell", "yaml",   "text", "other"};
    // The fixed start value makes each run build the same lines, so a reported line number can be
    // reproduced. The unsigned arithmetic wraps modulo 2^32, which is well defined.
    std::uint32_t seed = 12345;
    for (int n = 0; n < 400; ++n) {
        std::string line;
        // Gives lengths 0 to 39, ten times each, so empty lines are included. The length counts
        // alphabet entries, not bytes, as an entry may be up to four bytes long.
        const int length = n % 40;
        for (int k = 0; k < length; ++k) {
            seed = seed * 1664525u + 1013904223u;
            line += alphabet[(seed >> 16) % alphabet.size()];
        }
        for (const auto language : languages) {
            expect_cover(line, language);
            // A fatal failure inside expect_cover() ends only that call. Stopping here avoids a
            // flood of follow-up failures and adds the line number, which the helper does not
            // know.
            if (testing::Test::HasFatalFailure()) {
                ADD_FAILURE() << "line " << n;
                return;
            }
        }
    }
}

TEST(Tokenize, LongLinesStayWhole) {
    struct Long {
        std::string line;
        std::string language;
        std::size_t tokens;
    };
    // One opening quote followed by 50000 escaped quotes. None of them closes the string, so all
    // 100001 bytes must form a single token.
    std::string escaped_quotes = "\"";
    for (int k = 0; k < 50000; ++k) escaped_quotes += "\\\"";
    std::string accented;
    for (int k = 0; k < 100000; ++k) accented += "\xc3\xa9";
    // The opposite extreme: each character changes the kind, so 100000 bytes must give 100000
    // tokens.
    std::string alternating;
    for (int k = 0; k < 50000; ++k) alternating += "a+";
    // The slashes are paired with python because two slashes are an operator there, which tests a
    // long operator run rather than a comment.
    const std::vector<Long> cases = {
        {std::string(100000, 'a'), "rust", 1},
        {std::string(100000, '+'), "c", 1},
        {std::string(100000, '/'), "python", 1},
        {std::string(100000, ' '), "text", 1},
        {std::string(100000, '\xff'), "text", 1},
        {std::string(100000, '7'), "js", 1},
        {escaped_quotes, "js", 1},
        {accented, "text", 1},
        {alternating, "c", 100000},
    };
    for (const auto& c : cases) {
        const auto tokens = tokenize(c.line, c.language);
        // Shows just the first 8 bytes, since printing the whole line would bury the message. In
        // the accented line that is four complete characters.
        EXPECT_EQ(tokens.size(), c.tokens) << c.language << " " << c.line.substr(0, 8);
        expect_cover(c.line, c.language);
    }
}

TEST(TokenColor, EachKindHasItsThemeColour) {
    // The pairs are listed by hand, so a newly added kind goes unchecked until it gets an entry
    // here.
    const std::vector<std::pair<TokenKind, ColorToken>> cases = {
        {TokenKind::Plain, ColorToken::TextPrimary},     {TokenKind::Keyword, ColorToken::CodeKeyword},
        {TokenKind::String, ColorToken::Success},        {TokenKind::Comment, ColorToken::TextSecondary},
        {TokenKind::Number, ColorToken::Warning},        {TokenKind::CapitalName, ColorToken::Info},
        {TokenKind::Operator, ColorToken::TextMuted},
    };
    for (const auto& [kind, color] : cases) EXPECT_EQ(token_color(kind), color) << static_cast<int>(kind);
}

// Published SipHash-1-3 outputs for the key 00 01 .. 0f and the messages 00 01 .. (n-1), for
// n = 0 to 63, as little-endian bytes. They cover every tail length and several whole blocks.
constexpr std::uint8_t SIPHASH_1_3_VECTORS[64][8] = {
    {0xdc, 0xc4, 0x0f, 0x05, 0x58, 0x01, 0xac, 0xab}, {0x93, 0xca, 0x57, 0x7d, 0xf3, 0x9b, 0xf4, 0xc9},
    {0x4d, 0xd4, 0xc7, 0x4d, 0x02, 0x9b, 0xcb, 0x82}, {0xfb, 0xf7, 0xdd, 0xe7, 0xb8, 0x0a, 0xf8, 0x8b},
    {0x28, 0x83, 0xd3, 0x88, 0x60, 0x57, 0x75, 0xcf}, {0x67, 0x3b, 0x53, 0x49, 0x2f, 0xd5, 0xf9, 0xde},
    {0xa7, 0x22, 0x9f, 0xc5, 0x50, 0x2b, 0x0d, 0xc5}, {0x40, 0x11, 0xb1, 0x9b, 0x98, 0x7d, 0x92, 0xd3},
    {0x8e, 0x9a, 0x29, 0x8d, 0x11, 0x95, 0x90, 0x36}, {0xe4, 0x3d, 0x06, 0x6c, 0xb3, 0x8e, 0xa4, 0x25},
    {0x7f, 0x09, 0xff, 0x92, 0xee, 0x85, 0xde, 0x79}, {0x52, 0xc3, 0x4d, 0xf9, 0xc1, 0x18, 0xc1, 0x70},
    {0xa2, 0xd9, 0xb4, 0x57, 0xb1, 0x84, 0xa3, 0x78}, {0xa7, 0xff, 0x29, 0x12, 0x0c, 0x76, 0x6f, 0x30},
    {0x34, 0x5d, 0xf9, 0xc0, 0x11, 0xa1, 0x5a, 0x60}, {0x56, 0x99, 0x51, 0x2a, 0x6d, 0xd8, 0x20, 0xd3},
    {0x66, 0x8b, 0x90, 0x7d, 0x1a, 0xdd, 0x4f, 0xcc}, {0x0c, 0xd8, 0xdb, 0x63, 0x90, 0x68, 0xf2, 0x9c},
    {0x3e, 0xe6, 0x73, 0xb4, 0x9c, 0x38, 0xfc, 0x8f}, {0x1c, 0x7d, 0x29, 0x8d, 0xe5, 0x9d, 0x1f, 0xf2},
    {0x40, 0xe0, 0xcc, 0xa6, 0x46, 0x2f, 0xdc, 0xc0}, {0x44, 0xf8, 0x45, 0x2b, 0xfe, 0xab, 0x92, 0xb9},
    {0x2e, 0x87, 0x20, 0xa3, 0x9b, 0x7b, 0xfe, 0x7f}, {0x23, 0xc1, 0xe6, 0xda, 0x7f, 0x0e, 0x5a, 0x52},
    {0x8c, 0x9c, 0x34, 0x67, 0xb2, 0xae, 0x64, 0xf4}, {0x79, 0x09, 0x5b, 0x70, 0x28, 0x59, 0xcd, 0x45},
    {0xa5, 0x13, 0x99, 0xca, 0xe3, 0x35, 0x3e, 0x3a}, {0x35, 0x3b, 0xde, 0x4a, 0x4e, 0xc7, 0x1d, 0xa9},
    {0x0d, 0xd0, 0x6c, 0xef, 0x02, 0xed, 0x0b, 0xfb}, {0xf4, 0xe1, 0xb1, 0x4a, 0xb4, 0x3c, 0xd9, 0x88},
    {0x63, 0xe6, 0xc5, 0x43, 0xd6, 0x11, 0x0f, 0x54}, {0xbc, 0xd1, 0x21, 0x8c, 0x1f, 0xdd, 0x70, 0x23},
    {0x0d, 0xb6, 0xa7, 0x16, 0x6c, 0x7b, 0x15, 0x81}, {0xbf, 0xf9, 0x8f, 0x7a, 0xe5, 0xb9, 0x54, 0x4d},
    {0x3e, 0x75, 0x2a, 0x1f, 0x78, 0x12, 0x9f, 0x75}, {0x91, 0x6b, 0x18, 0xbf, 0xbe, 0xa3, 0xa1, 0xce},
    {0x06, 0x62, 0xa2, 0xad, 0xd3, 0x08, 0xf5, 0x2c}, {0x57, 0x30, 0xc3, 0xa3, 0x2d, 0x1c, 0x10, 0xb6},
    {0xa1, 0x36, 0x3a, 0xae, 0x96, 0x74, 0xf4, 0xb3}, {0x92, 0x83, 0x10, 0x7b, 0x54, 0x57, 0x6b, 0x62},
    {0x31, 0x15, 0xe4, 0x99, 0x32, 0x36, 0xd2, 0xc1}, {0x44, 0xd9, 0x1a, 0x3f, 0x92, 0xc1, 0x7c, 0x66},
    {0x25, 0x88, 0x13, 0xc8, 0xfe, 0x4f, 0x70, 0x65}, {0xa6, 0x49, 0x89, 0xc2, 0xd1, 0x80, 0xf2, 0x24},
    {0x6b, 0x87, 0xf8, 0xfa, 0xed, 0x1c, 0xca, 0xc2}, {0x96, 0x21, 0x04, 0x9f, 0xfc, 0x4b, 0x16, 0xc2},
    {0x23, 0xd6, 0xb1, 0x68, 0x93, 0x9c, 0x6e, 0xa1}, {0xfd, 0x14, 0x51, 0x8b, 0x9c, 0x16, 0xfb, 0x49},
    {0x46, 0x4c, 0x07, 0xdf, 0xf8, 0x43, 0x31, 0x9f}, {0xb3, 0x86, 0xcc, 0x12, 0x24, 0xaf, 0xfd, 0xc6},
    {0x8f, 0x09, 0x52, 0x0a, 0xd1, 0x49, 0xaf, 0x7e}, {0x9a, 0x2f, 0x29, 0x9d, 0x55, 0x13, 0xf3, 0x1c},
    {0x12, 0x1f, 0xf4, 0xa2, 0xdd, 0x30, 0x4a, 0xc4}, {0xd0, 0x1e, 0xa7, 0x43, 0x89, 0xe9, 0xfa, 0x36},
    {0xe6, 0xbc, 0xf0, 0x73, 0x4c, 0xb3, 0x8f, 0x31}, {0x80, 0xe9, 0xa7, 0x70, 0x36, 0xbf, 0x7a, 0xa2},
    {0x75, 0x6d, 0x3c, 0x24, 0xdb, 0xc0, 0xbc, 0xb4}, {0x13, 0x15, 0xb7, 0xfd, 0x52, 0xd8, 0xf8, 0x23},
    {0x08, 0x8a, 0x7d, 0xa6, 0x4d, 0x5f, 0x03, 0x8f}, {0x48, 0xf1, 0xe8, 0xb7, 0xe5, 0xd0, 0x9c, 0xd8},
    {0xee, 0x44, 0xa6, 0xf7, 0xbc, 0xe6, 0xf4, 0xf6}, {0xf2, 0x37, 0x18, 0x0f, 0xd8, 0x9a, 0xc5, 0xae},
    {0xe0, 0x94, 0x66, 0x4b, 0x15, 0xf6, 0xb2, 0xc3}, {0xa8, 0xb3, 0xbb, 0xb7, 0x62, 0x90, 0x19, 0x9d},
};

TEST(SipHash13, PublishedVectors) {
    // The key bytes 00 to 0f are read as two little-endian words, so byte 00 ends up lowest in k0
    // and byte 08 lowest in k1.
    const std::uint64_t k0 = 0x0706050403020100ULL;
    const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
    std::string message;
    for (int n = 0; n < 64; ++n) {
        std::uint64_t expected = 0;
        // Puts the first byte lowest, so bytes 01 02 would contribute 0x0201. The widening to 64
        // bits must come before the shift: a byte would otherwise be promoted to int, which is too
        // narrow for shifts of up to 56.
        for (int k = 0; k < 8; ++k) expected |= std::uint64_t{SIPHASH_1_3_VECTORS[n][k]} << (8 * k);
        EXPECT_EQ(siphash_1_3(message, k0, k1), expected) << "length " << n;
        // Appending after the check keeps the message at exactly n bytes when row n is compared.
        // Moving this up would pair each row with a message one byte too long.
        message.push_back(static_cast<char>(n));
    }
}

TEST(SipHash13, ZeroKeyValues) {
    // The all-zero key is the one identities are hashed under; these outputs are published too.
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"", 0xd1fba762150c532cULL},
        {"siphash", 0x8264ceeccb16bcbeULL},
        {"digest-sip_hash", 0xce31007e34130c0aULL},
    };
    for (const auto& [message, expected] : cases) EXPECT_EQ(siphash_1_3(message, 0, 0), expected) << message;
}

TEST(IdentityColor, IsTheZeroKeyHashOfTheTextAndAnFfByte) {
    struct Pinned {
        std::string email;
        std::size_t index;
    };
    // Computed once; the key is fixed, so these never change between runs or machines.
    const Pinned cases[] = {
        {"", 1},
        {"ada@example.com", 2},
        {"grace@example.org", 2},
        {"linus@example.net", 5},
    };
    for (const auto& c : cases) {
        // The pinned index guards against a change that alters the hash and the colour choice
        // together, which the formula check below would not notice.
        EXPECT_EQ(identity_color_index(c.email), c.index) << c.email;
        // The 6 is written out, so a different palette size makes this check fail and requires new
        // pinned indexes too.
        EXPECT_EQ(identity_color_index(c.email), siphash_1_3(c.email + "\xff", 0, 0) % 6) << c.email;
    }
}

TEST(IdentityColor, SpreadsOverThePalette) {
    std::array<int, IDENTITY_PALETTE_SIZE> counts{};
    for (int n = 0; n < 600; ++n) {
        const std::size_t index = identity_color_index("user" + std::to_string(n) + "@example.com");
        // Must be fatal and come before the increment, because an index outside the palette would
        // write past the array.
        ASSERT_LT(index, IDENTITY_PALETTE_SIZE);
        ++counts[index];
    }
    // About 100 each; a hash that ignored most of its input would pile up on a few colours.
    for (std::size_t k = 0; k < counts.size(); ++k) EXPECT_GT(counts[k], 60) << "colour " << k;
}

}  // namespace
}  // namespace gc
