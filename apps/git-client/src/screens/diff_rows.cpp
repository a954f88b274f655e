/*
 * Turns a diff's lines into the tables its layouts are drawn from: paired rows for the split
 * layout, running row counts for wrapped code, and the byte spans that differ between a removed
 * line and its replacement. The free functions compute each table from the lines alone.
 * DiffRowTable keeps the results and computes them on first request, after checking that they
 * still belong to the diff at hand. Word spans need two steps: lines are first paired by position
 * in their runs, then each pair is split into tokens and compared. Call follow once a frame before
 * asking for word spans, since word_spans itself makes only a cheap check.
 */
#include "screens/diff_rows.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "common/text_cells.hpp"

namespace gc {

bool is_code(DiffLineKind kind) {
    return kind == DiffLineKind::Context || kind == DiffLineKind::Addition || kind == DiffLineKind::Deletion;
}

std::vector<SplitRow> split_rows(const std::vector<DiffLine>& lines) {
    std::vector<SplitRow> rows;
    rows.reserve(lines.size());
    for (size_t i = 0; i < lines.size();) {
        const DiffLineKind kind = lines[i].kind;
        if (kind == DiffLineKind::Addition) {
            // An addition met here has no deletions right before it, because those would have
            // consumed it below. Its left half stays empty.
            rows.push_back({std::nullopt, i++});
        } else if (kind == DiffLineKind::Deletion) {
            size_t additions = i;
            while (additions < lines.size() && lines[additions].kind == DiffLineKind::Deletion) ++additions;
            size_t end = additions;
            while (end < lines.size() && lines[end].kind == DiffLineKind::Addition) ++end;
            const size_t removed = additions - i, added = end - additions;
            // The longer run sets the number of rows. Deletions at 1 and 2 followed by an addition
            // at 3 give the rows (1, 3) and (2, none).
            for (size_t k = 0; k < std::max(removed, added); ++k) {
                rows.push_back({k < removed ? std::optional(i + k) : std::nullopt,
                                k < added ? std::optional(additions + k) : std::nullopt});
            }
            i = end;
        } else {
            rows.push_back({i, i});
            ++i;
        }
    }
    return rows;
}

std::vector<size_t> wrapped_row_starts(const std::vector<DiffLine>& lines, size_t columns) {
    std::vector<size_t> starts;
    starts.reserve(lines.size() + 1);
    starts.push_back(0);
    for (const DiffLine& line : lines) {
        const size_t rows = is_code(line.kind) ? wrapped_row_count(line.text, columns, DIFF_TAB_STOP) : 1;
        // Each entry adds a line's rows to the sum so far: lines of 1, 3 and 1 rows give 0, 1, 4,
        // 5. The entries rise, so a row's line can be found by binary search.
        starts.push_back(starts.back() + rows);
    }
    return starts;
}

namespace {

// Bytes from 0x80 up count as word bytes, so a UTF-8 character is never split between tokens.
// std::isalnum needs a value in the unsigned char range, hence the parameter's type and the casts
// at the calls.
bool word_byte(unsigned char c) { return c >= 0x80 || c == '_' || std::isalnum(c) != 0; }

// Where each token of `text` starts, and one more entry at its end.
std::vector<size_t> token_starts(std::string_view text) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size();) {
        starts.push_back(i);
        if (word_byte(static_cast<unsigned char>(text[i]))) {
            while (i < text.size() && word_byte(static_cast<unsigned char>(text[i]))) ++i;
        } else {
            ++i;
        }
    }
    // The closing entry lets the end of every token be read as the next start. "a_b+=1" gives 0,
    // 3, 4, 5, 6, and an empty text gives just 0, which means no tokens.
    starts.push_back(text.size());
    return starts;
}

// Holds only a view of the text, which must outlive it. `starts` must keep its closing entry:
// count and at rely on it.
struct Tokens {
    std::string_view text;
    std::vector<size_t> starts;
    size_t count() const { return starts.size() - 1; }
    std::string_view at(size_t k) const { return text.substr(starts[k], starts[k + 1] - starts[k]); }
};

// The middle of two token lists past their shared ends is compared token by token only up to
// this many cells of the table; a larger middle counts as changed whole.
constexpr size_t MOST_TABLE_CELLS = 128 * 128;

// Marks, for each token of `a` and `b`, whether it is shared (part of a longest common
// subsequence of tokens).
void mark_shared(const Tokens& a, const Tokens& b, std::vector<bool>& a_shared, std::vector<bool>& b_shared) {
    size_t head = 0;
    while (head < a.count() && head < b.count() && a.at(head) == b.at(head)) {
        a_shared[head] = b_shared[head] = true;
        ++head;
    }
    size_t tail = 0;
    // The tokens already matched at the head are taken off both counts, so none is matched twice.
    // For "((" against "(((" the head takes two, the tail none, and one token of the longer text
    // is left over.
    while (tail < a.count() - head && tail < b.count() - head &&
           a.at(a.count() - 1 - tail) == b.at(b.count() - 1 - tail)) {
        a_shared[a.count() - 1 - tail] = b_shared[b.count() - 1 - tail] = true;
        ++tail;
    }
    const size_t n = a.count() - head - tail, m = b.count() - head - tail;
    // Returning leaves the middle marked as unshared. The limit also keeps the table's 16-bit
    // lengths from overflowing, as a common run is no longer than the shorter middle, at most 128
    // tokens here.
    if (n == 0 || m == 0 || n * m > MOST_TABLE_CELLS) return;
    // lengths[i][j]: the longest common run of a's middle from i and b's middle from j.
    std::vector<uint16_t> lengths((n + 1) * (m + 1), 0);
    const auto cell = [&](size_t i, size_t j) -> uint16_t& { return lengths[i * (m + 1) + j]; };
    // Filled from the ends backwards, because each cell reads those one further on in i and j. The
    // extra row and column stay 0 and stand for an exhausted list.
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            cell(i, j) = a.at(head + i) == b.at(head + j) ? uint16_t(cell(i + 1, j + 1) + 1)
                                                          : std::max(cell(i + 1, j), cell(i, j + 1));
        }
    }
    for (size_t i = 0, j = 0; i < n && j < m;) {
        if (a.at(head + i) == b.at(head + j)) {
            a_shared[head + i++] = true;
            b_shared[head + j++] = true;
        } else if (cell(i + 1, j) >= cell(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
}

// Adjacent unshared tokens as spans; returns the bytes shared.
size_t collect_spans(const Tokens& tokens, const std::vector<bool>& shared, std::vector<ByteSpan>& spans) {
    size_t shared_bytes = 0;
    for (size_t k = 0; k < tokens.count(); ++k) {
        const ByteSpan token{tokens.starts[k], tokens.starts[k + 1]};
        if (shared[k]) {
            shared_bytes += token.end - token.begin;
        } else if (!spans.empty() && spans.back().end == token.begin) {
            spans.back().end = token.end;
        } else {
            spans.push_back(token);
        }
    }
    return shared_bytes;
}

}  // namespace

WordChanges word_changes(std::string_view removed, std::string_view added) {
    if (removed == added || removed.size() > WORD_DIFF_MOST_BYTES || added.size() > WORD_DIFF_MOST_BYTES) return {};
    const Tokens a{removed, token_starts(removed)}, b{added, token_starts(added)};
    std::vector<bool> a_shared(a.count(), false), b_shared(b.count(), false);
    mark_shared(a, b, a_shared, b_shared);
    WordChanges changes;
    const size_t shared = collect_spans(a, a_shared, changes.removed) + collect_spans(b, b_shared, changes.added);
    // Shared bytes are counted on both sides, so they are held against both lengths. "foo bar" and
    // "foo baz" share 4 bytes each, 8 of 14 or about 0.57, and keep their marks on [4, 7).
    if (double(shared) < WORD_DIFF_LEAST_SHARED * double(removed.size() + added.size())) return {};
    return changes;
}

std::vector<std::optional<size_t>> line_counterparts(const std::vector<DiffLine>& lines) {
    std::vector<std::optional<size_t>> counterparts(lines.size());
    for (size_t i = 0; i < lines.size();) {
        if (lines[i].kind != DiffLineKind::Deletion) {
            ++i;
            continue;
        }
        size_t additions = i;
        while (additions < lines.size() && lines[additions].kind == DiffLineKind::Deletion) ++additions;
        size_t end = additions;
        while (end < lines.size() && lines[end].kind == DiffLineKind::Addition) ++end;
        // Only the shorter run's length is paired, in the same order as split_rows, so compared
        // lines are those shown side by side. Of three deletions before one addition, only the
        // first gets a counterpart.
        for (size_t k = 0; k < std::min(additions - i, end - additions); ++k) {
            counterparts[i + k] = additions + k;
            counterparts[additions + k] = i + k;
        }
        i = end;
    }
    return counterparts;
}

void DiffRowTable::keep_only(const FileDiff& diff) {
    size_t fingerprint = diff.lines.size();
    // Mixes each line's length and kind in order, without reading the text itself. Overflow merely
    // wraps, as size_t is unsigned.
    for (const DiffLine& line : diff.lines) fingerprint = fingerprint * 31 + line.text.size() * 8 + size_t(line.kind);
    if (diff_ == &diff && data_ == diff.lines.data() && count_ == diff.lines.size() && fingerprint_ == fingerprint) {
        return;
    }
    *this = DiffRowTable{};
    // Set after the reset above, which would clear them.
    diff_ = &diff;
    data_ = diff.lines.data();
    count_ = diff.lines.size();
    fingerprint_ = fingerprint;
}

const std::vector<SplitRow>& DiffRowTable::split(const FileDiff& diff) {
    keep_only(diff);
    // keep_only has just dropped rows of another diff, so whatever is still here fits this one.
    if (!split_) split_ = split_rows(diff.lines);
    return *split_;
}

const std::vector<ByteSpan>& DiffRowTable::word_spans(const FileDiff& diff, size_t line) {
    // The whole check walks every line, too much for each line drawn; follow does it once.
    if (diff_ != &diff || data_ != diff.lines.data() || count_ != diff.lines.size()) keep_only(diff);
    if (!counterparts_) {
        counterparts_ = line_counterparts(diff.lines);
        // Both lists are sized along with the counterparts, so one bounds check on `line` covers
        // all three.
        word_spans_.assign(diff.lines.size(), {});
        compared_.assign(diff.lines.size(), false);
    }
    // The bound is tested before the index is used. The empty list is a member so that the
    // returned reference stays valid after the call.
    if (line >= diff.lines.size() || !(*counterparts_)[line]) return no_spans_;
    if (!compared_[line]) {
        const size_t other = *(*counterparts_)[line];
        const bool removed = diff.lines[line].kind == DiffLineKind::Deletion;
        const size_t deletion = removed ? line : other, addition = removed ? other : line;
        WordChanges changes = word_changes(diff.lines[deletion].text, diff.lines[addition].text);
        word_spans_[deletion] = std::move(changes.removed);
        word_spans_[addition] = std::move(changes.added);
        // One comparison fills both sides, so asking about the counterpart later costs nothing
        // more. A pair with no marks is remembered too and not compared again.
        compared_[deletion] = compared_[addition] = true;
    }
    return word_spans_[line];
}

const std::vector<size_t>& DiffRowTable::wrap_starts(const FileDiff& diff, size_t columns) {
    keep_only(diff);
    // The size test also catches a table not yet built: an empty list never has one entry more
    // than the lines, even if `columns` equals the initial 0.
    if (wrap_columns_ != columns || wrap_starts_.size() != diff.lines.size() + 1) {
        wrap_columns_ = columns;
        wrap_starts_ = wrapped_row_starts(diff.lines, columns);
    }
    return wrap_starts_;
}

}  // namespace gc
