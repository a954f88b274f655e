#pragma once
// The rows a diff is laid in, apart from how they are painted: the split layout's pairing of
// removed and added lines, and the unified layout's wrapped rows, counted in cells of the code
// face (common/text_cells.hpp).
//
// Both cost a pass over every line, too much to redo each frame for a huge file, so
// DiffRowTable keeps them for the diff last asked about until its lines or the wrap width
// change. The window owns one; it is not shared between threads.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "repository/diff_model.hpp"

namespace gc {

// Tabs of code stop every this many cells.
inline constexpr size_t DIFF_TAB_STOP = 4;

// Context, addition and deletion lines: the ones that hold code (and wrap).
bool is_code(DiffLineKind kind);

// Rows of the split layout: indices into the diff's lines for each half.
struct SplitRow {
    std::optional<size_t> left, right;
    bool operator==(const SplitRow&) const = default;
};
// A run of deletions pairs row by row with the additions that follow it; every other line shows
// on both halves.
std::vector<SplitRow> split_rows(const std::vector<DiffLine>& lines);

// For each line, the first wrapped row it starts at when code wraps at `columns` cells; one entry
// past the last line holds the total. Lines that are not code take one row.
std::vector<size_t> wrapped_row_starts(const std::vector<DiffLine>& lines, size_t columns);

// Bytes [begin, end) of a line.
struct ByteSpan {
    size_t begin = 0, end = 0;
    bool operator==(const ByteSpan&) const = default;
};

// What changed between a removed line and the added line that replaced it, word by word: the
// spans of each that the other lacks. Words are runs of letters, digits, "_" and non-ASCII
// bytes; each other byte stands alone. Both lists are empty when the lines are the same, when
// either is longer than WORD_DIFF_MOST_BYTES, or when less than WORD_DIFF_LEAST_SHARED of their
// bytes are shared: a line rewritten whole reads better without marks.
struct WordChanges {
    std::vector<ByteSpan> removed, added;
    bool operator==(const WordChanges&) const = default;
};
inline constexpr size_t WORD_DIFF_MOST_BYTES = 1000;
inline constexpr double WORD_DIFF_LEAST_SHARED = 0.4;
WordChanges word_changes(std::string_view removed, std::string_view added);

// The line each changed line is compared with: the k-th deletion of a run with the k-th
// addition right after the run, and back; absent for every other line.
std::vector<std::optional<size_t>> line_counterparts(const std::vector<DiffLine>& lines);

class DiffRowTable {
public:
    // The split rows of `diff`. Valid until the next call with another diff or changed lines.
    const std::vector<SplitRow>& split(const FileDiff& diff);
    // wrapped_row_starts of `diff`'s lines at `columns`. Valid as split's answer is.
    const std::vector<size_t>& wrap_starts(const FileDiff& diff, size_t columns);
    // Forgets what was kept unless it belongs to `diff` as it is now: once a frame, before
    // word_spans, which checks only that it is asked about the same diff object.
    void follow(const FileDiff& diff) { keep_only(diff); }
    // The changed words of line `line` of `diff` against its counterpart; empty for a line
    // without one. Each pair is compared once, when one of its lines is first asked about, so a
    // frame pays only for the pairs that come into view. Valid as split's answer is.
    const std::vector<ByteSpan>& word_spans(const FileDiff& diff, size_t line);

private:
    // Forgets what was kept unless it belongs to `diff` as it is now. A new diff may reuse an old
    // one's address, so the lines' shape is compared too.
    void keep_only(const FileDiff& diff);

    const FileDiff* diff_ = nullptr;
    const DiffLine* data_ = nullptr;
    size_t count_ = 0;
    size_t fingerprint_ = 0;
    std::optional<std::vector<SplitRow>> split_;
    size_t wrap_columns_ = 0;
    std::vector<size_t> wrap_starts_;
    std::optional<std::vector<std::optional<size_t>>> counterparts_;
    std::vector<std::vector<ByteSpan>> word_spans_;
    std::vector<bool> compared_;
    std::vector<ByteSpan> no_spans_;
};

}  // namespace gc
