// Code text in monospace cells: grapheme clusters as ICU segments them and their widths, tab
// stops, wrapping and cutting, on well-formed and broken UTF-8.

#include "common/text_cells.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>
#include <string>
#include <vector>

namespace gc {
namespace {

// A cluster as the tables state it: its bytes and its cells.
struct Piece {
    // Counted in UTF-8 bytes, not characters: "中" is 3 and a flag of two regional indicators is 8.
    size_t length;
    // May be 0, as for a zero width space, so a cluster can take bytes without moving the column.
    size_t cells;
    // EXPECT_EQ compares whole vectors of pieces, which needs this member-by-member equality.
    bool operator==(const Piece&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Piece.
// Without it a failed comparison would dump the raw bytes of the struct instead of "3 bytes, 2
// cells".
void PrintTo(const Piece& piece, std::ostream* os) { *os << piece.length << " bytes, " << piece.cells << " cells"; }

// Each step starts where the last one ended, so the lengths add up to the size of the text unless
// a step returns length 0. Such a step leaves the list short, and the caller's comparison fails
// instead of hanging. "a\r\nb" gives {1, 1}, {2, 1}, {1, 1}.
std::vector<Piece> pieces_of(std::string_view text) {
    std::vector<Piece> pieces;
    for (size_t i = 0; i < text.size();) {
        const Cluster c = next_cluster(text, i);
        if (c.length == 0) break;  // a step that does not move would loop forever
        pieces.push_back({c.length, c.cells});
        i += c.length;
    }
    return pieces;
}

// The walk reports a byte offset for each row after the first; the row at byte 0 is implied. Text
// that fits in one row therefore gives an empty list, and "中文" in 1 column gives {3}, which stands
// for two rows.
std::vector<size_t> row_starts(std::string_view text, size_t columns, size_t tab_stop) {
    std::vector<size_t> starts;
    walk_wrapped_rows(text, columns, tab_stop, [&](size_t byte) {
        starts.push_back(byte);
        // True asks for the next row; returning false ends the walk, as WrappingStopsWhenAsked
        // checks.
        return true;
    });
    return starts;
}

// The text is built from a plain literal, so a NUL byte inside it would end the string early. A
// case that needs one has to be built with an explicit length.
struct ClusterCase {
    const char* name;
    std::string text;
    std::vector<Piece> pieces;
};

// Checks each text twice: cluster by cluster through next_cluster, and as a whole through
// text_cells, so the two cannot drift apart.
TEST(TextCells, ClustersAndTheirWidths) {
    // Three 4-byte emoji and two 3-byte joiners: 12 + 6 = 18 bytes, the length the "ZWJ family"
    // case expects for one cluster of 2 cells.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // A broken sequence counts byte by byte, one cell per byte, so "\xe4\xb8" is two pieces and
    // not one. Literals such as "a\x80" "b" are split because a hex escape swallows every hex
    // digit after it, and the b would become part of the escape.
    const ClusterCase cases[] = {
        {"ascii", "int x;", {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}},
        {"ascii controls and DEL", "\x01\x1b\x7f", {{1, 1}, {1, 1}, {1, 1}}},
        {"CR LF is one cluster", "a\r\nb", {{1, 1}, {2, 1}, {1, 1}}},
        {"lone CR at the end", "a\r", {{1, 1}, {1, 1}}},
        {"C1 control", "\u0085a", {{2, 1}, {1, 1}}},
        {"precomposed Latin", "h\u00e9", {{1, 1}, {2, 1}}},
        {"Chinese", "中文", {{3, 2}, {3, 2}}},
        {"Japanese", "日本語かな", {{3, 2}, {3, 2}, {3, 2}, {3, 2}, {3, 2}}},
        {"Korean syllables", "한국어", {{3, 2}, {3, 2}, {3, 2}}},
        {"Korean jamo L V T", "\u1100\u1161\u11A8x", {{9, 2}, {1, 1}}},
        {"CJK extension B", "\U00020000", {{4, 2}}},
        {"fullwidth forms", "\uFF21\uFF22\uFF01", {{3, 2}, {3, 2}, {3, 2}}},
        {"halfwidth katakana", "\uFF71\uFF72", {{3, 1}, {3, 1}}},
        {"e with combining acute", "e\u0301x", {{3, 1}, {1, 1}}},
        {"base with several marks", "a\u0301\u0323\u0308b", {{7, 1}, {1, 1}}},
        {"mark on a wide base", "中\u0301", {{5, 2}}},
        {"mark without a base", "\u0301a", {{2, 1}, {1, 1}}},
        {"wide mark without a base", "\u302A", {{3, 1}}},
        {"skin tone modifier without a base", "\U0001F3FD", {{4, 2}}},
        {"heart with VS16", "\u2764\uFE0F", {{6, 2}}},
        {"heart alone", "\u2764", {{3, 1}}},
        {"heart with VS15", "\u2764\uFE0E", {{6, 1}}},
        {"copyright with VS16", "\u00A9\uFE0F", {{5, 2}}},
        {"copyright alone", "\u00A9", {{2, 1}}},
        {"VS16 after a letter", "a\uFE0F", {{4, 1}}},
        {"keycap", "1\uFE0F\u20E3", {{7, 2}}},
        {"emoji presentation", "\U0001F600\u231A", {{4, 2}, {3, 2}}},
        {"skin tone modifier", "\U0001F44D\U0001F3FD", {{8, 2}}},
        {"ZWJ family", family, {{18, 2}}},
        {"ZWJ sequence from a text-style pictograph", "\u2764\u200D\U0001F525", {{10, 2}}},
        {"rainbow flag", "\U0001F3F3\uFE0F\u200D\U0001F308", {{14, 2}}},
        {"flag", "\U0001F1E9\U0001F1EA", {{8, 2}}},
        {"two flags", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {{8, 2}, {8, 2}}},
        {"flag and a lone regional indicator", "\U0001F1E9\U0001F1EA\U0001F1EB", {{8, 2}, {4, 1}}},
        {"lone regional indicator", "\U0001F1E9x", {{4, 1}, {1, 1}}},
        {"zero width space", "a\u200Bb", {{1, 1}, {3, 0}, {1, 1}}},
        {"direction marks", "\u200E\u200F", {{3, 0}, {3, 0}}},
        {"joiner alone", "\u200D", {{3, 0}}},
        {"joiners inside a cluster", "a\u200D\u200Cb", {{7, 1}, {1, 1}}},
        {"Devanagari conjunct", "\u0915\u094D\u0937", {{9, 1}}},
        {"Devanagari spacing vowel sign", "\u0915\u093F", {{6, 1}}},
        {"Tamil virama makes no conjunct", "\u0B95\u0BCD\u0B95", {{6, 1}, {3, 1}}},
        {"prepend joins what follows", "\u0600" "1", {{3, 1}}},
        {"prepend before a wide character", "\u0600中", {{5, 2}}},
        {"lone continuation byte", "a\x80" "b", {{1, 1}, {1, 1}, {1, 1}}},
        {"truncated 3-byte sequence at the end", "a\xe4\xb8", {{1, 1}, {1, 1}, {1, 1}}},
        {"truncated 3-byte sequence before ASCII", "\xe4\xb8x", {{1, 1}, {1, 1}, {1, 1}}},
        {"truncated 4-byte sequence at the end", "\xf0\x9f\x98", {{1, 1}, {1, 1}, {1, 1}}},
        {"overlong slash", "\xc0\xaf", {{1, 1}, {1, 1}}},
        {"overlong 3-byte form", "\xe0\x80\xaf", {{1, 1}, {1, 1}, {1, 1}}},
        {"surrogate", "\xed\xa0\x80", {{1, 1}, {1, 1}, {1, 1}}},
        {"past U+10FFFF", "\xf4\x90\x80\x80", {{1, 1}, {1, 1}, {1, 1}, {1, 1}}},
        {"invalid byte before a mark", "\xff\u0301", {{1, 1}, {2, 1}}},
        {"invalid byte after a mark", "e\u0301\xff", {{3, 1}, {1, 1}}},
        {"invalid byte inside a ZWJ sequence", "\U0001F468\u200D\xff\U0001F469", {{7, 2}, {1, 1}, {4, 2}}},
    };
    for (const ClusterCase& c : cases) {
        EXPECT_EQ(pieces_of(c.text), c.pieces) << c.name;
        size_t cells = 0;
        for (const Piece& p : c.pieces) cells += p.cells;
        // The tab stop of 4 has no influence here, since none of these texts holds a tab; the
        // total is the plain sum of the cells.
        EXPECT_EQ(text_cells(c.text, 4), cells) << c.name;
    }
}

// Cuts views out of the middle of one buffer and checks that clusters are formed from the bytes of
// the view alone.
TEST(TextCells, StepsStayInsideTheirView) {
    // Each view ends where the bytes after it would complete or extend a cluster.
    const std::string buffer = "中\U0001F468\u200D\U0001F469e\u0301\r\n";
    // Offsets are bytes into the buffer and form a half-open range: from is included, to is not.
    struct Case {
        const char* name;
        size_t from, to;
        std::vector<Piece> pieces;
    };
    // The buffer holds 中 at 0, the first person at 3, the joiner at 7, the second person at 10, e
    // at 14, its accent at 15, CR at 17 and LF at 18. So 3 to 10 is a person with a dangling
    // joiner: 4 + 3 = 7 bytes in one cluster of 2 cells.
    const Case cases[] = {
        {"inside a CJK character", 0, 2, {{1, 1}, {1, 1}}},
        {"inside a ZWJ sequence", 3, 10, {{7, 2}}},
        {"before a combining mark", 14, 15, {{1, 1}}},
        {"between CR and LF", 17, 18, {{1, 1}}},
        {"from inside a character", 1, 3, {{1, 1}, {1, 1}}},
        {"empty", 5, 5, {}},
    };
    for (const Case& c : cases) {
        // Taking substr of a string_view copies nothing, so the bytes that would complete the
        // cluster really do follow the view in memory. A step that read too far would find them
        // and return a longer piece. With a copied substring that mistake could go unnoticed.
        EXPECT_EQ(pieces_of(std::string_view(buffer).substr(c.from, c.to - c.from)), c.pieces) << c.name;
    }
    // Starting at the end or beyond it gives a cluster of length 0, the value that pieces_of takes
    // as its signal to stop.
    EXPECT_EQ(next_cluster("ab", 2).length, 0u);
    EXPECT_EQ(next_cluster("ab", 7).length, 0u);
}

// The flags describe the whole cluster, not its first byte: a space that carries an accent is 3
// bytes long and no longer a blank.
TEST(TextCells, BlanksAndTabsAreMarked) {
    struct Case {
        const char* name;
        std::string text;
        // A tab sets both flags, while a plain space sets blank alone.
        bool blank, tab;
        size_t length;
    };
    const Case cases[] = {
        {"space before ASCII", " a", true, false, 1},
        {"space before CJK", " 中", true, false, 1},
        {"space at the end", " ", true, false, 1},
        {"tab before ASCII", "\ta", true, true, 1},
        {"tab before a combining mark", "\t\u0301", true, true, 1},
        {"space carrying a mark", " \u0301", false, false, 3},
        {"ideographic space", "\u3000", false, false, 3},
        {"no-break space", "\u00A0", false, false, 2},
        {"letter", "a", false, false, 1},
    };
    for (const Case& c : cases) {
        const Cluster cluster = next_cluster(c.text, 0);
        EXPECT_EQ(cluster.blank, c.blank) << c.name;
        EXPECT_EQ(cluster.tab, c.tab) << c.name;
        EXPECT_EQ(cluster.length, c.length) << c.name;
    }
}

// A tab fills up to the next multiple of the tab stop, so its width depends on the column where it
// starts. On a stop it takes a full step, not zero cells.
TEST(TextCells, TabsStopEveryTabStopCells) {
    struct Case {
        const char* name;
        std::string text;
        size_t tab_stop;
        size_t cells;
    };
    // Traced for "a\tbb\tccc\tdddd\te" at 4: a ends at 1, tab 4, bb 6, tab 8, ccc 11, tab 12, dddd
    // 16, tab 20, e 21.
    const Case cases[] = {
        {"at column 0", "\t", 4, 4},
        {"after one cell", "a\t", 4, 4},
        {"after three cells", "abc\t", 4, 4},
        {"on a stop", "abcd\t", 4, 8},
        {"two in a row", "\t\t", 4, 8},
        {"between words", "a\tbb\tccc\tdddd\te", 4, 21},
        {"after a wide character", "中\t", 4, 4},
        {"after three wide characters", "中文中\t", 4, 8},
        {"after a flag", "\U0001F1E9\U0001F1EA\t", 2, 4},
        {"after a combining mark", "e\u0301\t", 4, 4},
        {"after invalid bytes", "\xff\xfe\t", 4, 4},
        {"stop of 8", "ab\t", 8, 8},
        {"stop of 1", "a\tb", 1, 3},
        {"stop of 0 counts as 1", "a\t", 0, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(text_cells(c.text, c.tab_stop), c.cells) << c.name;
    const Cluster tab = next_cluster("\t", 0);
    // The result is the number of cells to add, not the new column: from column 5 the next stop is
    // 8, so 3; from 8 it is 12, so 4.
    EXPECT_EQ(advance_cells(tab, 5, 4), 3u);
    EXPECT_EQ(advance_cells(tab, 8, 4), 4u);
    // For anything but a tab the column and the tab stop do not matter.
    EXPECT_EQ(advance_cells(next_cluster("中", 0), 5, 4), 2u);
}

struct WrapCase {
    const char* name;
    std::string text;
    size_t columns;
    size_t tab_stop;
    // Byte offsets of the rows after the first, in the form row_starts returns them.
    std::vector<size_t> starts;
};

TEST(TextCells, WrappingKeepsClustersWhole) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // "中文 日本語" in 5 columns: two wide characters and the blank fill the row, so the next starts at
    // byte 7. There 日本 takes 4 cells and 語 would need 6, which starts a row at 13. A cluster wider
    // than the row, such as 中 in 1 column, still gets a row of its own, so the walk moves on.
    const WrapCase cases[] = {
        {"CJK without blanks", "中文日本語", 5, 4, {6, 12}},
        {"CJK after a blank", "中文 日本語", 5, 4, {7, 13}},
        {"wide character wider than the row", "中文", 1, 4, {3}},
        {"flag not split", "a\U0001F1E9\U0001F1EA", 2, 4, {1}},
        {"ZWJ family not split", "ab" + family, 3, 4, {2}},
        {"ZWJ family fits", "ab" + family, 4, 4, {}},
        {"ZWJ families one per row", family + family, 2, 4, {18}},
        {"marks stay with their base", "abe\u0301\u0301c", 3, 4, {7}},
        {"conjunct not split", "\u0915\u0915\u094D\u0937", 1, 4, {3}},
        {"word with a wide character moves whole", "ab 中c", 4, 4, {3}},
        {"invalid bytes take a cell each", "ab\xff\xfe", 3, 4, {3}},
        {"skin tone stays with its hand", "a\U0001F44D\U0001F3FD", 2, 4, {1}},
    };
    for (const WrapCase& c : cases) {
        EXPECT_EQ(row_starts(c.text, c.columns, c.tab_stop), c.starts) << c.name;
        // One more than the starts, because the first row is not among them.
        EXPECT_EQ(wrapped_row_count(c.text, c.columns, c.tab_stop), c.starts.size() + 1) << c.name;
    }
}

// Ten letters in 2 columns have four later rows, at 2, 4, 6 and 8. Refusing the first must prevent
// the other three calls.
TEST(TextCells, WrappingStopsWhenAsked) {
    size_t calls = 0;
    walk_wrapped_rows("abcdefghij", 2, 4, [&](size_t) {
        ++calls;
        return false;
    });
    EXPECT_EQ(calls, 1u);
}

struct CutCase {
    const char* name;
    std::string text;
    size_t columns;
    size_t tab_stop;
    // How many bytes of the text stay in front of the cut.
    size_t byte;
};

TEST(TextCells, CutsFallBetweenClusters) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // A wide cluster that would cross the edge is left out whole, but a tab that starts before the
    // edge stays: in "中\t中" with 3 columns the tab runs from column 2 to 4 and the cut falls
    // behind it, at byte 4. A zero-width cluster that starts exactly on the edge is left out,
    // although it would take no cells.
    const CutCase cases[] = {
        {"before a wide character across the edge", "a中b", 2, 4, 1},
        {"after a wide character that fits", "a中b", 3, 4, 4},
        {"between CJK characters", "中文", 3, 4, 3},
        {"after the marks of the last cell", "ae\u0301\u0308b", 2, 4, 6},
        {"before a family across the edge", "a" + family, 2, 4, 1},
        {"after a family that fits", "a" + family + "b", 3, 4, 19},
        {"before a flag across the edge", "a\U0001F1E9\U0001F1EA", 2, 4, 1},
        {"after a whole conjunct", "a\u0915\u094D\u0937b", 2, 4, 10},
        {"before a zero-width space on the edge", "ab\u200B", 2, 4, 2},
        {"invalid bytes take a cell each", "a\xff\xfe" "b", 2, 4, 2},
        {"tab across the edge stays", "中\t中", 3, 4, 4},
        {"zero columns", "中", 0, 4, 0},
    };
    for (const CutCase& c : cases) EXPECT_EQ(cut_at_columns(c.text, c.columns, c.tab_stop), c.byte) << c.name;
}

// ASCII and tabs lay out exactly as the diff view always laid them out, with tab stops of 4.
TEST(TextCells, AsciiAndTabsKeepTheirLayout) {
    struct Case {
        std::string text;
        size_t columns;
        size_t cells;
        // Wrapping and cutting may disagree for the same width, so each has its own expected
        // value.
        std::vector<size_t> starts;
        size_t cut;
    };
    // "aaa bbbb" in 6 columns wraps after the blank, at byte 4, but is cut inside the word, at 6.
    // "ab\tc" in 3 columns moves the tab to a row of its own at 2 and c to 3, while the cut keeps
    // the tab and falls at 3. With 0 columns wrapping still puts one letter on a row, while
    // cutting keeps nothing.
    const Case cases[] = {
        {"", 4, 0, {}, 0},
        {"hello", 10, 5, {}, 5},
        {"aaa bbbb", 6, 8, {4}, 6},
        {"abcd efg", 4, 8, {4}, 4},
        {"abcdefghij", 4, 10, {4, 8}, 4},
        {"one two three four", 8, 18, {8, 14}, 8},
        {"  indented", 4, 10, {2, 6}, 4},
        {"ab", 0, 2, {1}, 0},
        {"a\tb", 4, 5, {2}, 2},
        {"ab\tc", 3, 5, {2, 3}, 3},
        {"abc\td", 4, 5, {4}, 4},
        {"x\t\ty", 5, 9, {2}, 3},
        {"if (a) {\treturn b; }", 10, 23, {8, 15}, 9},
        {"word\tword word\tword", 8, 24, {5, 10, 15}, 5},
        {"a\tbb\tccc\tdddd\te", 6, 21, {4, 5, 9, 13}, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_cells(c.text, 4), c.cells) << c.text;
        EXPECT_EQ(row_starts(c.text, c.columns, 4), c.starts) << c.text;
        EXPECT_EQ(wrapped_row_count(c.text, c.columns, 4), c.starts.size() + 1) << c.text;
        EXPECT_EQ(cut_at_columns(c.text, c.columns, 4), c.cut) << c.text;
    }
}

// ---- boundaries against ICU's own break iterator ------------------------------------------

struct BreakIteratorClose {
    // Releases what ubrk_open returned when the unique_ptr goes out of scope, also when an ASSERT
    // leaves the test early.
    void operator()(UBreakIterator* iterator) const noexcept { ubrk_close(iterator); }
};

// The offsets are bytes, since a UText opened on UTF-8 counts in bytes, and include both 0 and the
// end of the text. The iterator belongs to the caller and is given a new text on each call; it
// must not be stepped after the string is gone.
std::vector<size_t> icu_boundaries(UBreakIterator* iterator, const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    // Passing nullptr makes ICU allocate the UText, which is why utext_close has to follow below.
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    ubrk_setUText(iterator, ut, &status);
    std::vector<size_t> boundaries;
    for (int32_t b = ubrk_first(iterator); b != UBRK_DONE; b = ubrk_next(iterator)) {
        boundaries.push_back(static_cast<size_t>(b));
    }
    utext_close(ut);
    // ICU functions return at once when the status already holds an error, so this one check
    // covers both the opening and the setting of the text.
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return boundaries;
}

// Turns lengths into running sums that begin with 0, the shape icu_boundaries returns: pieces of 3
// and 1 bytes become 0, 3, 4.
std::vector<size_t> our_boundaries(std::string_view text) {
    std::vector<size_t> boundaries{0};
    for (const Piece& p : pieces_of(text)) boundaries.push_back(boundaries.back() + p.length);
    return boundaries;
}

std::string utf8(const std::vector<UChar32>& code_points) {
    std::string text;
    for (UChar32 c : code_points) {
        char bytes[U8_MAX_LENGTH];
        int32_t length = 0;
        // Writes the bytes and advances length, without checking range or space. That holds here
        // because the callers pass valid code points and the buffer has room for the longest form.
        U8_APPEND_UNSAFE(bytes, length, c);
        text.append(bytes, static_cast<size_t>(length));
    }
    return text;
}

// Names a failing sequence readably even when it is invisible on screen: a with an acute accent
// becomes "0061 0301 ".
std::string hex(const std::vector<UChar32>& code_points) {
    std::string out;
    for (UChar32 c : code_points) out += fmt::format("{:04X} ", c);
    return out;
}

// Every sequence of two and three characters from one of each kind that segmentation tells
// apart, and of four from the kinds whose rules look further back.
TEST(TextCells, BoundariesMatchIcuBreakIterator) {
    UErrorCode status = U_ZERO_ERROR;
    // Opened once without a text and reused for all sequences, as icu_boundaries sets the text for
    // each check.
    std::unique_ptr<UBreakIterator, BreakIteratorClose> iterator(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    // Has to be an ASSERT: everything below uses the iterator.
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    // These 32 kinds give 1,024 pairs and 32,768 triples. Another entry makes the triples grow
    // with the cube, so add one only for a kind that segmentation treats differently.
    const std::vector<UChar32> kinds = {
        'a', ' ', '\t', '\r', '\n', 0x01, 0xA9,    // other, blanks, CR, LF, control, text pictograph
        0x0301, 0x200C, 0xFE0F, 0x1F3FD,           // extend: mark, non-joiner, VS16, skin tone
        0x0903, 0x0600, 0x200D, 0x200B,            // spacing mark, prepend, ZWJ, control format
        0x1100, 0x1161, 0x11A8, 0xAC00, 0xAC01,    // Hangul L, V, T, LV, LVT
        0x1F1E9, 0x1F1EA, 0x1F468, 0x2764,         // regional indicators, pictographs
        0x0915, 0x094D, 0x093C, 0x0D15, 0x0D4D,    // Devanagari and Malayalam consonant, virama, nukta
        0x0B95, 0x0BCD, 0x4E2D,                    // Tamil consonant and virama, CJK
    };
    // Kept to 12 entries because they are combined four deep: 12 * 12 * 12 * 12 = 20,736
    // sequences.
    const std::vector<UChar32> looking_back = {'a', 0x0301, 0x0600, 0x200D, 0x1F1E9, 0x1F468,
                                               0x1F3FD, 0x0915, 0x094D, 0x093C, 0x1100, 0x1161};
    size_t differences = 0;
    const auto check = [&](const std::vector<UChar32>& code_points) {
        const std::string text = utf8(code_points);
        const auto expected = icu_boundaries(iterator.get(), text);
        const auto found = our_boundaries(text);
        // The counter goes up only for a sequence that differs, and the first 20 of these are
        // printed. Later ones are still counted, so a broad mismatch does not flood the log and
        // the check at the end still shows its full size.
        if (found != expected && ++differences <= 20) ADD_FAILURE() << hex(code_points);
    };
    for (UChar32 a : kinds) {
        for (UChar32 b : kinds) {
            check({a, b});
            for (UChar32 c : kinds) check({a, b, c});
        }
    }
    for (UChar32 a : looking_back) {
        for (UChar32 b : looking_back) {
            for (UChar32 c : looking_back) {
                for (UChar32 d : looking_back) check({a, b, c, d});
            }
        }
    }
    EXPECT_EQ(differences, 0u);
}

}  // namespace
}  // namespace gc
