// The rows a diff is laid in: the split layout's pairing, the wrapped rows of the unified
// layout, and the table that keeps them between frames.

#include "screens/diff_rows.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gc {
namespace {

// Lines from a compact picture: one character per line, "F" file header, "H" hunk header,
// "-" deletion, "+" addition, " " context.
std::vector<DiffLine> lines_from(std::string_view picture) {
    std::vector<DiffLine> lines;
    for (char ch : picture) {
        DiffLine line;
        line.kind = ch == 'F'   ? DiffLineKind::FileHeader
                    : ch == 'H' ? DiffLineKind::HunkHeader
                    : ch == '-' ? DiffLineKind::Deletion
                    : ch == '+' ? DiffLineKind::Addition
                                : DiffLineKind::Context;
        lines.push_back(line);
    }
    return lines;
}

// Rows written back as "left/right" pairs of indices, "." for an empty half.
std::string rows_text(const std::vector<SplitRow>& rows) {
    std::string out;
    for (const SplitRow& row : rows) {
        const auto side = [](std::optional<size_t> i) { return i ? std::to_string(*i) : std::string("."); };
        if (!out.empty()) out += " ";
        out += side(row.left) + "/" + side(row.right);
    }
    return out;
}

TEST(SplitRows, PairsDeletionRunsWithTheAdditionsThatFollow) {
    struct Case {
        std::string_view picture;
        std::string expected;
    };
    const Case cases[] = {
        {"H---+", "0/0 1/4 2/. 3/."},      // three removed, one added: only the first pairs
        {"H +", "0/0 1/1 ./2"},            // an addition after context is right only
        {"FH-+ ", "0/0 1/1 2/3 4/4"},      // header rows fill both halves
        {"H+-", "0/0 ./1 2/."},            // a deletion after an addition does not pair back
        {"H-+-+", "0/0 1/2 3/4"},          // each run pairs with its own additions
        {"H-++", "0/0 1/2 ./3"},           // the longer addition run leaves the left empty
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rows_text(split_rows(lines_from(c.picture))), c.expected) << '"' << c.picture << '"';
    }
}

DiffLine code(std::string text, DiffLineKind kind = DiffLineKind::Context) {
    DiffLine line;
    line.kind = kind;
    line.text = std::move(text);
    return line;
}

TEST(WrappedRowStarts, CodeWrapsInCellsAndHeadersTakeOneRow) {
    struct Case {
        std::string name;
        std::vector<DiffLine> lines;
        size_t columns;
        std::vector<size_t> expected;
    };
    const std::string long_header(40, 'h');
    const Case cases[] = {
        {"nothing", {}, 10, {0}},
        {"short lines", {code("ab"), code("cd", DiffLineKind::Addition)}, 10, {0, 1, 2}},
        {"a line at the limit", {code("0123456789")}, 10, {0, 1}},
        {"words move whole", {code("aaaa bbbb cccc")}, 10, {0, 2}},
        {"a word longer than a row breaks inside", {code(std::string(25, 'x'))}, 10, {0, 3}},
        {"a tab runs to its stop", {code("abcdefgh\tx")}, 10, {0, 2}},
        {"wide characters take two cells", {code("\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587")}, 10, {0, 2}},
        {"headers never wrap", {code(long_header, DiffLineKind::HunkHeader), code(long_header, DiffLineKind::FileHeader)}, 10, {0, 1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(wrapped_row_starts(c.lines, c.columns), c.expected) << c.name;
}

TEST(DiffRowTable, KeepsRowsForTheSameDiffAndForgetsThemForAnother) {
    FileDiff diff;
    diff.lines = {code("one two three four", DiffLineKind::Deletion), code("five", DiffLineKind::Addition)};
    DiffRowTable table;
    EXPECT_EQ(rows_text(table.split(diff)), "0/1");
    EXPECT_EQ(table.wrap_starts(diff, 8), (std::vector<size_t>{0, 3, 4}));
    EXPECT_EQ(table.wrap_starts(diff, 100), (std::vector<size_t>{0, 1, 2})) << "a new width lays the rows again";

    // The same object with other lines (a reload reuses the map entry): nothing old is shown.
    diff.lines = {code("context"), code("gone", DiffLineKind::Deletion), code("new", DiffLineKind::Deletion)};
    EXPECT_EQ(rows_text(table.split(diff)), "0/0 1/. 2/.");
    EXPECT_EQ(table.wrap_starts(diff, 100), (std::vector<size_t>{0, 1, 2, 3}));

    FileDiff other;
    other.lines = {code("x", DiffLineKind::Addition)};
    EXPECT_EQ(rows_text(table.split(other)), "./0");
    EXPECT_EQ(rows_text(table.split(diff)), "0/0 1/. 2/.") << "back to the first diff";
}

// Spans written back as the text they cover, "|" between spans.
std::string spans_text(std::string_view line, const std::vector<ByteSpan>& spans) {
    std::string out;
    for (const ByteSpan& span : spans) {
        if (!out.empty()) out += "|";
        out += line.substr(span.begin, span.end - span.begin);
    }
    return out;
}

TEST(WordChanges, MarksTheWordsThatDifferAndNothingForRewrites) {
    struct Case {
        std::string removed, added;
        std::string removed_spans, added_spans;  // as spans_text writes them
    };
    const std::string long_line(WORD_DIFF_MOST_BYTES + 1, 'x');
    const Case cases[] = {
        {"int count = 1;", "int total = 1;", "count", "total"},
        {"call(a)", "call(a, b)", "", ", b"},
        {"call(a, b)", "call(a)", ", b", ""},
        {"return first + second;", "return second + first;", "first|second", "second|first"},
        {"x = caf\xc3\xa9(1);", "x = caf\xc3\xa8(1);", "caf\xc3\xa9", "caf\xc3\xa8"},
        {"same line", "same line", "", ""},
        {"completely different words", "nothing alike at all here", "", ""},
        {long_line, long_line + "y", "", ""},
        {"", "added to an empty line", "", ""},
    };
    for (const Case& c : cases) {
        const WordChanges changes = word_changes(c.removed, c.added);
        EXPECT_EQ(spans_text(c.removed, changes.removed), c.removed_spans) << c.removed << " -> " << c.added;
        EXPECT_EQ(spans_text(c.added, changes.added), c.added_spans) << c.removed << " -> " << c.added;
    }
}

TEST(WordChanges, TheTablePairsEachDeletionOfARunWithItsAddition) {
    FileDiff diff;
    diff.lines = {code("keep"),
                  code("int a = 1;", DiffLineKind::Deletion),
                  code("int b = 2;", DiffLineKind::Deletion),
                  code("int a = 10;", DiffLineKind::Addition),
                  code("keep"),
                  code("lonely", DiffLineKind::Addition)};
    EXPECT_EQ(line_counterparts(diff.lines),
              (std::vector<std::optional<size_t>>{std::nullopt, 3, std::nullopt, 1, std::nullopt, std::nullopt}));
    DiffRowTable table;
    EXPECT_EQ(spans_text(diff.lines[3].text, table.word_spans(diff, 3)), "10");
    EXPECT_EQ(spans_text(diff.lines[1].text, table.word_spans(diff, 1)), "1");
    EXPECT_TRUE(table.word_spans(diff, 2).empty()) << "a deletion past the additions has no counterpart";
    EXPECT_TRUE(table.word_spans(diff, 5).empty());
    EXPECT_TRUE(table.word_spans(diff, 99).empty());

    // Other lines in the same object: once the frame's follow has seen them, the spans are
    // those of the new lines.
    diff.lines[3].text = "int a = 2;";
    table.follow(diff);
    EXPECT_EQ(spans_text(diff.lines[3].text, table.word_spans(diff, 3)), "2");
}

}  // namespace
}  // namespace gc
