#include "common/text_cells.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace gc {
namespace {

constexpr UChar32 VS16 = 0xFE0F;

// A character's part in ICU's conjunct rule: a linking consonant, then marks with a non-zero
// combining class or ZWJs among which is a virama, then another linking consonant, stay one
// cluster. ICU limits the rule to the scripts of in_conjunct_script.
enum class ConjunctRole { None, Consonant, Virama, Mark };

struct CodePoint {
    UChar32 value = -1;  // negative when the bytes do not start a well-formed sequence
    size_t length = 1;
    UGraphemeClusterBreak kind = U_GCB_OTHER;
};

bool in_conjunct_script(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    switch (uscript_getScript(c, &status)) {
        case USCRIPT_BENGALI:
        case USCRIPT_DEVANAGARI:
        case USCRIPT_GUJARATI:
        case USCRIPT_MALAYALAM:
        case USCRIPT_ORIYA:
        case USCRIPT_TELUGU: return U_SUCCESS(status);
        default: return false;
    }
}

ConjunctRole conjunct_role(const CodePoint& c) {
    if (c.kind == U_GCB_ZWJ) return ConjunctRole::Mark;
    const auto category =
        static_cast<UIndicSyllabicCategory>(u_getIntPropertyValue(c.value, UCHAR_INDIC_SYLLABIC_CATEGORY));
    if (category == U_INSC_CONSONANT && in_conjunct_script(c.value)) return ConjunctRole::Consonant;
    if (category == U_INSC_VIRAMA && in_conjunct_script(c.value)) return ConjunctRole::Virama;
    if (c.kind == U_GCB_EXTEND && u_getCombiningClass(c.value) != 0) return ConjunctRole::Mark;
    return ConjunctRole::None;
}

bool is_pictographic(const CodePoint& c) { return u_hasBinaryProperty(c.value, UCHAR_EXTENDED_PICTOGRAPHIC); }

// ICU's decoder rejects overlong forms, surrogates and values past U+10FFFF, as the code face
// does. It is shown at most one sequence's worth of bytes, so it never reads past the text.
CodePoint decode(std::string_view text, size_t byte) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + byte);
    const auto available = static_cast<int32_t>(std::min<size_t>(text.size() - byte, U8_MAX_LENGTH));
    int32_t length = 0;
    UChar32 value = 0;
    U8_NEXT(bytes, length, available, value);
    if (value < 0) return {};
    return {.value = value,
            .length = static_cast<size_t>(length),
            .kind = static_cast<UGraphemeClusterBreak>(u_getIntPropertyValue(value, UCHAR_GRAPHEME_CLUSTER_BREAK))};
}

bool is_control(UGraphemeClusterBreak kind) {
    return kind == U_GCB_CONTROL || kind == U_GCB_CR || kind == U_GCB_LF;
}

bool extends(UGraphemeClusterBreak kind) {
    return kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK;
}

bool is_zero_width_format(UChar32 c) { return c >= 0x200B && c <= 0x200F; }

// What the segmentation rules remember of the cluster so far. The properties that only some rules
// ask for are looked up when those rules are reached, which for most characters is never.
struct Segment {
    UGraphemeClusterBreak previous = U_GCB_OTHER;
    size_t regional_run = 0;  // regional indicators in a row, ending with the previous character
    enum class Emoji { None, Pictographic, Joined } emoji = Emoji::None;  // pictograph Extend* ZWJ
    enum class Conjunct { None, Consonant, Linked } conjunct = Conjunct::None;

    // Whether `next` continues the cluster: the extended grapheme cluster rules in their order,
    // with ICU's conjunct rule among them.
    bool continues_with(const CodePoint& next) const {
        if (previous == U_GCB_CR) return next.kind == U_GCB_LF;
        if (is_control(previous) || is_control(next.kind)) return false;
        if (hangul_continues(next.kind)) return true;
        if (extends(next.kind) || previous == U_GCB_PREPEND) return true;
        if (conjunct == Conjunct::Linked && conjunct_role(next) == ConjunctRole::Consonant) return true;
        if (emoji == Emoji::Joined && is_pictographic(next)) return true;
        return previous == U_GCB_REGIONAL_INDICATOR && next.kind == U_GCB_REGIONAL_INDICATOR && regional_run % 2 == 1;
    }

    bool hangul_continues(UGraphemeClusterBreak next) const {
        switch (previous) {
            case U_GCB_L: return next == U_GCB_L || next == U_GCB_V || next == U_GCB_LV || next == U_GCB_LVT;
            case U_GCB_LV:
            case U_GCB_V: return next == U_GCB_V || next == U_GCB_T;
            case U_GCB_LVT:
            case U_GCB_T: return next == U_GCB_T;
            default: return false;
        }
    }

    void take(const CodePoint& c) {
        previous = c.kind;
        regional_run = c.kind == U_GCB_REGIONAL_INDICATOR ? regional_run + 1 : 0;
        if (is_pictographic(c)) {
            emoji = Emoji::Pictographic;
        } else if (emoji == Emoji::Pictographic && c.kind == U_GCB_ZWJ) {
            emoji = Emoji::Joined;
        } else if (!(emoji == Emoji::Pictographic && c.kind == U_GCB_EXTEND)) {
            emoji = Emoji::None;
        }
        const ConjunctRole role = conjunct_role(c);
        if (role == ConjunctRole::Consonant) {
            conjunct = Conjunct::Consonant;
        } else if (conjunct != Conjunct::None && role == ConjunctRole::Virama) {
            conjunct = Conjunct::Linked;
        } else if (!(conjunct != Conjunct::None && role == ConjunctRole::Mark)) {
            conjunct = Conjunct::None;
        }
    }
};

// What the width of a cluster depends on, gathered while it is segmented.
struct Shape {
    CodePoint first;
    UChar32 base = -1;  // first character that is not a Prepend
    size_t regional_indicators = 0;
    bool presentation_selector = false;  // U+FE0F in the cluster
    bool zwj_sequence = false;           // a pictograph joined on by ZWJ

    size_t cells() const {
        if (is_zero_width_format(first.value)) return 0;
        // A mark with nothing to sit on is drawn alone in one cell, also the few (ideographic
        // tone marks, kana voicing marks) that East Asian Width counts as wide.
        if (extends(first.kind) && (U_GET_GC_MASK(first.value) & U_GC_M_MASK) != 0) return 1;
        if (regional_indicators >= 2) return 2;
        if (regional_indicators == 1) return 1;
        if (zwj_sequence) return 2;
        const UChar32 shown = base < 0 ? first.value : base;
        const auto width = static_cast<UEastAsianWidth>(u_getIntPropertyValue(shown, UCHAR_EAST_ASIAN_WIDTH));
        if (width == U_EA_WIDE || width == U_EA_FULLWIDTH) return 2;
        // ICU's data makes every Emoji_Presentation character but the regional indicators East
        // Asian Wide; this keeps an emoji wide where a later data set has not caught up.
        if (u_hasBinaryProperty(shown, UCHAR_EMOJI_PRESENTATION)) return 2;
        if (presentation_selector && u_hasBinaryProperty(shown, UCHAR_EMOJI)) return 2;
        return 1;
    }
};

}  // namespace

namespace detail {

Cluster next_non_ascii_cluster(std::string_view text, size_t byte) {
    const CodePoint first = decode(text, byte);
    if (first.value < 0) return {.length = 1, .cells = 1};
    Shape shape{.first = first};
    Segment segment;
    size_t end = byte;
    for (CodePoint c = first;;) {
        segment.take(c);
        if (shape.base < 0 && c.kind != U_GCB_PREPEND) shape.base = c.value;
        if (c.kind == U_GCB_REGIONAL_INDICATOR) ++shape.regional_indicators;
        if (c.value == VS16) shape.presentation_selector = true;
        end += c.length;
        if (end >= text.size()) break;
        const CodePoint next = decode(text, end);
        if (next.value < 0 || !segment.continues_with(next)) break;
        if (segment.emoji == Segment::Emoji::Joined && is_pictographic(next)) shape.zwj_sequence = true;
        c = next;
    }
    const size_t length = end - byte;
    const bool tab = length == 1 && text[byte] == '\t';
    return {.length = length,
            .cells = tab ? 0 : shape.cells(),
            .blank = tab || (length == 1 && text[byte] == ' '),
            .tab = tab};
}

}  // namespace detail

size_t text_cells(std::string_view text, size_t tab_stop) {
    size_t column = 0;
    for (size_t i = 0; i < text.size();) {
        const Cluster cluster = next_cluster(text, i);
        column += advance_cells(cluster, column, tab_stop);
        i += cluster.length;
    }
    return column;
}

size_t wrapped_row_count(std::string_view text, size_t columns, size_t tab_stop) {
    size_t rows = 1;
    walk_wrapped_rows(text, columns, tab_stop, [&](size_t) {
        ++rows;
        return true;
    });
    return rows;
}

size_t cut_at_columns(std::string_view text, size_t columns, size_t tab_stop) {
    size_t column = 0;
    for (size_t i = 0; i < text.size();) {
        if (column >= columns) return i;
        const Cluster cluster = next_cluster(text, i);
        const size_t cells = advance_cells(cluster, column, tab_stop);
        if (!cluster.tab && column + cells > columns) return i;
        column += cells;
        i += cluster.length;
    }
    return text.size();
}

}  // namespace gc
