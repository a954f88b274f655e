#pragma once
// Code text measured in monospace cells: how wide each piece of a line is in the code face, where
// a tab stops, where a long line wraps and where a line is cut at the edge of the view.
//
// The unit of layout is the extended grapheme cluster, what a reader takes for one character: a
// letter with its accents, a flag, a family emoji joined by ZWJs. Wrapping and cutting never
// split one. Boundaries follow Unicode's extended grapheme cluster rules as ICU's character
// break iterator applies them, including ICU's rule that keeps an Indic conjunct (consonant,
// virama, consonant) together.
//
// Text is UTF-8 as libgit2 hands it out, well-formed or not. Every function here takes any bytes,
// never reads outside them and always moves forward: a byte that starts no well-formed sequence
// (a stray continuation byte, a truncated sequence, an overlong form, a surrogate) is a cluster
// of its own, one cell wide, since the code face shows it as one replacement mark.
//
// A cluster's width in cells, from ICU's character properties of its base (its first character
// that is not a Prepend) and of what rides with it:
//   - a tab: up to the next tab stop, counted from the start of the row it is laid in;
//   - 2 when the base is East Asian Wide or Fullwidth (CJK, Hangul syllables, fullwidth forms)
//     or has Emoji_Presentation;
//   - 2 for an emoji base followed by U+FE0F in its cluster (❤️, ©️, the keycap 1️⃣), while the
//     same base alone stays 1;
//   - 2 for an emoji ZWJ sequence as a whole, and for a pair of regional indicators (a flag);
//   - 1 for a lone regional indicator: ICU gives it East Asian Width Neutral, and without its
//     pair it is drawn as a single letter-like symbol, not as a flag;
//   - 0 for U+200B..U+200F (zero-width space, non-joiner, joiner, direction marks) standing on
//     their own; inside a cluster they ride with their base like any mark;
//   - 1 for everything else, among them controls other than tab (the diff shows them as they
//     are), CR LF (one cluster), ambiguous-width characters, and a cluster that starts with a
//     combining mark and so has no base to sit on (a lone emoji modifier is no mark: it is
//     drawn as a wide swatch and takes 2).
// Combining marks, variation selectors, emoji modifiers and the rest of a cluster add nothing.
//
// These run for every visible diff line and for the wrapped-row table of a whole file, so an
// ASCII byte followed by another ASCII byte (or the end) is taken as a cluster without asking
// ICU, CR LF excepted; pure ASCII text never reaches it. Other clusters are found by applying the segmentation
// rules to ICU's per-character properties rather than by ICU's break iterator: stepping starts
// from arbitrary boundaries (a wrapped row re-lays the word it carries over), and restarting the
// iterator there costs more than applying the rules to the whole cluster. text_cells_test holds
// the boundaries found here against ICU's break iterator.
//
// Nothing here keeps state between calls; every function may run on any thread.

#include <concepts>
#include <cstddef>
#include <string_view>

namespace gc {

struct Cluster {
    // Bytes of the cluster; 0 only at the end of the text.
    size_t length = 0;
    // Its width in cells; 0 for a tab, whose width depends on its column (see advance_cells).
    size_t cells = 0;
    // A single space or a tab: a row may wrap after it.
    bool blank = false;
    bool tab = false;
};

namespace detail {
// next_cluster for a cluster that is not a lone ASCII byte.
Cluster next_non_ascii_cluster(std::string_view text, size_t byte);
}  // namespace detail

// The cluster that starts at `byte`. `byte` should be a cluster boundary: 0 or the end of a
// cluster this returned; from any other byte the answer is that for the text starting there.
// At or past the end of the text the cluster is empty (length 0).
inline Cluster next_cluster(std::string_view text, size_t byte) {
    if (byte >= text.size()) return {};
    const auto lead = static_cast<unsigned char>(text[byte]);
    if (lead < 0x80) {
        const bool last = byte + 1 == text.size();
        const auto follower = last ? 0u : static_cast<unsigned char>(text[byte + 1]);
        if (last || (follower < 0x80 && !(lead == '\r' && follower == '\n'))) {
            const bool tab = lead == '\t';
            return {.length = 1, .cells = tab ? 0u : 1u, .blank = tab || lead == ' ', .tab = tab};
        }
    }
    return detail::next_non_ascii_cluster(text, byte);
}

// Cells that `cluster` takes when laid at `column` of a row: a tab runs to the next multiple of
// `tab_stop` (a `tab_stop` of 0 counts as 1), anything else takes its own width.
inline size_t advance_cells(const Cluster& cluster, size_t column, size_t tab_stop) {
    if (!cluster.tab) return cluster.cells;
    const size_t stop = tab_stop == 0 ? 1 : tab_stop;
    return stop - column % stop;
}

// Cells of the whole text laid in one row from column 0.
size_t text_cells(std::string_view text, size_t tab_stop);

// Lays `text` in rows of `columns` cells and calls `row_start(byte)` with the first byte of every
// row after the first, in order; stops early when it returns false. A cluster that would overflow
// the row moves to the next one: the row breaks after its last blank, so a word moves whole and
// is laid again from the new row's start (its tabs stop anew); a row without a blank breaks
// before the overflowing cluster; an overflowing blank starts the next row. A row holds at least
// one cluster, even one wider than `columns`, so the walk always ends.
template <typename RowStart>
    requires std::predicate<RowStart&, size_t>
void walk_wrapped_rows(std::string_view text, size_t columns, size_t tab_stop, RowStart row_start) {
    size_t row = 0;          // byte where the current row starts
    size_t column = 0;       // cells used in the current row
    size_t after_blank = 0;  // byte after the row's last blank, where a break may go; 0 for none
    for (size_t i = 0; i < text.size();) {
        const Cluster cluster = next_cluster(text, i);
        const size_t cells = advance_cells(cluster, column, tab_stop);
        if (column > 0 && column + cells > columns) {
            const size_t next = cluster.blank || after_blank <= row ? i : after_blank;
            if (!row_start(next)) return;
            row = next;
            after_blank = 0;
            column = 0;
            for (size_t k = next; k < i;) {
                const Cluster carried = next_cluster(text, k);
                column += advance_cells(carried, column, tab_stop);
                k += carried.length;
            }
            continue;
        }
        column += cells;
        i += cluster.length;
        if (cluster.blank) after_blank = i;
    }
}

// Rows that walk_wrapped_rows lays `text` in; at least 1, also for empty text.
size_t wrapped_row_count(std::string_view text, size_t columns, size_t tab_stop);

// The byte where `text` is cut to show in `columns` cells (its size when all of it fits): before
// the first cluster that starts at or past `columns`, or that would reach past it, so a wide
// character or a cluster is never shown in part. A tab that starts inside stays, since what it
// takes past the edge is blank room, and where it starts is still worth showing.
size_t cut_at_columns(std::string_view text, size_t columns, size_t tab_stop);

}  // namespace gc
