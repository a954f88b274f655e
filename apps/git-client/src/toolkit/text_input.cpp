/*
 * Keeps an editable UTF-8 text with its caret, selection, undo history and scroll position, turns
 * key, pointer and composition events into edits, and paints the result. Positions are byte
 * offsets into text_; the selection runs between anchor_ and caret_, in either order. Incoming
 * text is cleaned first, then goes through replace_range, which records undo steps. Measuring and
 * drawing work on layout_text or display_text rather than text_ itself, and keep_caret_visible
 * adjusts the scroll after a change. It needs a rectangle from apply_layout_external before it can
 * scroll or draw.
 */
#include "toolkit/text_input.hpp"

#include <QChar>
#include <QString>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <utility>

#include "toolkit/application.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"

namespace toolkit {

namespace {

constexpr double PADDING_X = 8;
constexpr double PADDING_Y = 6;  // above the first and below the last line of a multi-line input
constexpr double RADIUS = 6;
// Taken off the visible width in keep_caret_visible and added to the clip in draw, so a caret
// after the last character still shows.
constexpr double CARET_WIDTH = 1.5;
constexpr double FOCUS_RING_WIDTH = 2;
// Each step keeps a whole copy of the text; this bounds the memory of a long session.
constexpr size_t UNDO_LIMIT = 200;

// Qt's plain fromUtf8 drops a leading byte order mark, which would shift every byte offset
// after it; this decoder keeps it as U+FEFF. Stateless, so one decoder serves every call.
QString to_qstring(std::string_view text) {
    static thread_local QStringDecoder decoder(
        QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

// Decides whether repaired can keep the bytes as they are. Stricter than a check of lead and
// continuation bytes, because the grapheme offsets are computed from UTF-16 and match the bytes
// only for well-formed text.
bool valid_utf8(std::string_view text) {
    size_t i = 0;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        unsigned char c = byte(i);
        // The high bits of the lead byte give the sequence length; 0 marks a byte that cannot
        // start one, such as a stray continuation byte.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        // Masks off the length bits. For E2 82 AC the length is 3 and the mask 0x0f, so cp goes
        // 0x2, 0x82, 0x20AC.
        uint32_t cp = length == 1 ? c : c & (0x7f >> length);
        for (size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (byte(i + k) & 0x3f);
        }
        // Smallest code point each length may encode, indexed by length. C0 80 decodes to 0, which
        // is below 0x80, so this overlong form is refused, as are surrogates and values past
        // 0x10FFFF.
        static constexpr uint32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < MIN[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

// The text as an input holds it: valid UTF-8 (each bad sequence becomes U+FFFD) and no control
// characters but "\n". A line break (CR LF, CR or LF) becomes "\n" where lines are kept and one
// space where they are not, so a pasted paragraph stays readable; every other C0 control or DEL
// becomes a space, so a NUL never reaches the owner.
std::string repaired(std::string_view text) {
    return valid_utf8(text) ? std::string(text) : to_qstring(text).toStdString();
}

// Apart from CR LF, which shrinks to one byte, each byte of the repaired text yields exactly one
// byte. Bytes of multi-byte characters are 0x80 or above, so they pass through untouched.
std::string cleaned(std::string_view text, bool keep_lines) {
    std::string valid = repaired(text);
    std::string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(valid[i]);
        if (c == '\r' && i + 1 < valid.size() && valid[i + 1] == '\n') continue;  // the LF stands for both
        if (keep_lines && (c == '\n' || c == '\r'))
            out.push_back('\n');
        else
            out.push_back(c < 0x20 || c == 0x7f ? ' ' : valid[i]);
    }
    return out;
}

// Where the line holding `pos` starts and ends (before its "\n").
size_t line_start(std::string_view text, size_t pos) {
    // Searches from pos - 1 because a "\n" at pos ends this line rather than starting it. In
    // "ab\ncd", 2 gives 0 and 3 gives 3. At 0 the subtraction would wrap round and search the
    // whole text.
    const size_t newline = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    return newline == std::string_view::npos ? 0 : newline + 1;
}

size_t line_end(std::string_view text, size_t pos) {
    const size_t newline = text.find('\n', pos);
    return newline == std::string_view::npos ? text.size() : newline;
}

struct Line {
    size_t start, end;  // [start, end), without the "\n"
    std::string_view of(std::string_view text) const { return text.substr(start, end - start); }
};

// The result is never empty: an empty text gives one empty line, and "a\n" gives [0, 1) and [2,
// 2). Callers index it without checking for that reason.
std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = line_end(text, start);
        lines.push_back({start, end});
        if (end == text.size()) return lines;
        start = end + 1;
    }
}

// The line holding byte `pos`; a position on a "\n" belongs to the line the "\n" ends.
size_t line_index(const std::vector<Line>& lines, size_t pos) {
    auto it = std::upper_bound(lines.begin(), lines.end(), pos, [](size_t p, const Line& l) { return p < l.start; });
    return static_cast<size_t>(it - lines.begin()) - 1;
}

bool has_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, a platform with signed char would see the bytes of non-ASCII
        // characters as negative and count them as controls.
        unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

enum class CharClass : uint8_t { Word, Space, Other };

CharClass class_of(char32_t cp) {
    // The underscore counts as a word character, so word movement and double click treat an
    // identifier such as line_end as one word.
    if (cp == U'_' || QChar::isLetterOrNumber(cp) || QChar::isMark(cp)) return CharClass::Word;
    if (QChar::isSpace(cp)) return CharClass::Space;
    return CharClass::Other;
}

// Grapheme clusters of a valid UTF-8 text as byte offsets, with the class of each cluster's
// first code point for word movement.
struct Graphemes {
    std::vector<size_t> bounds;  // first 0, last text.size()
    std::vector<CharClass> kinds;  // one per cluster

    // Qt finds boundaries as UTF-16 indexes, so this first builds a table from UTF-16 index to
    // byte offset, then translates each boundary through it. An empty text leaves bounds as {0}
    // and kinds empty.
    explicit Graphemes(std::string_view text) {
        QString s = to_qstring(text);
        // One entry more than there are units, since the final boundary is the end of the text.
        std::vector<size_t> byte_at(static_cast<size_t>(s.size()) + 1, 0);
        size_t b = 0;
        for (qsizetype i = 0; i < s.size(); ++i) {
            byte_at[i] = b;
            char16_t u = s[i].unicode();
            // A surrogate pair is one four-byte character in UTF-8. For a two-byte character
            // followed by a pair, the table becomes 0, 2, 2, 6.
            if (QChar::isHighSurrogate(u) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
                byte_at[++i] = b;  // never a boundary
                b += 4;
            } else {
                b += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
            }
        }
        byte_at[s.size()] = b;

        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
        bounds.push_back(0);
        qsizetype start = 0;
        // The finder returns -1 once it has passed the end, which stops the loop. Each pass closes
        // the cluster that began at start and classes it by its first code point.
        for (qsizetype p = finder.toNextBoundary(); p > 0; p = finder.toNextBoundary()) {
            char32_t cp = s[start].unicode();
            if (QChar::isHighSurrogate(cp) && start + 1 < s.size())
                cp = QChar::surrogateToUcs4(s[start].unicode(), s[start + 1].unicode());
            kinds.push_back(class_of(cp));
            bounds.push_back(byte_at[p]);
            start = p;
        }
    }

    size_t count() const { return kinds.size(); }
    // Index of the cluster that starts at or before `pos`.
    size_t index_of(size_t pos) const {
        // bounds begins with 0, so the step back cannot underflow. A pos at the end of the text
        // gives count(), which is a valid index into bounds but not into kinds.
        auto it = std::upper_bound(bounds.begin(), bounds.end(), pos);
        return static_cast<size_t>(it - bounds.begin()) - 1;
    }
    size_t snap(size_t pos) const { return bounds[index_of(pos)]; }
    size_t previous(size_t pos) const {
        size_t i = index_of(pos);
        // From inside a cluster the step goes to that cluster's own start; from a boundary it goes
        // one cluster back, and at 0 it stays.
        if (bounds[i] == pos && i > 0) --i;
        return bounds[i];
    }
    size_t next(size_t pos) const {
        size_t i = index_of(pos);
        return i + 1 < bounds.size() ? bounds[i + 1] : bounds.back();
    }
    // Start of the word before `pos`: skip what is not a word, then the word.
    size_t word_start_before(size_t pos) const {
        // kinds[i - 1] is the cluster just before boundary i. In "git push" from 4, the first loop
        // skips the space to 3 and the second walks the word to 0.
        size_t i = index_of(pos);
        while (i > 0 && kinds[i - 1] != CharClass::Word) --i;
        while (i > 0 && kinds[i - 1] == CharClass::Word) --i;
        return bounds[i];
    }
    // End of the word after `pos`, the same way forwards.
    size_t word_end_after(size_t pos) const {
        // In "git push" from 3, the space is skipped to 4 and the word carries on to 8. With no
        // word ahead, the result is the end of the text.
        size_t i = index_of(pos);
        while (i < count() && kinds[i] != CharClass::Word) ++i;
        while (i < count() && kinds[i] == CharClass::Word) ++i;
        return bounds[i];
    }
    // The run of clusters of one class around the cluster starting at `pos`.
    std::pair<size_t, size_t> run_at(size_t pos) const {
        if (count() == 0) return {0, 0};
        // A position at the end of the text has no cluster of its own, so the last one is used.
        size_t i = std::min(index_of(pos), count() - 1);
        size_t start = i, end = i + 1;
        while (start > 0 && kinds[start - 1] == kinds[i]) --start;
        while (end < count() && kinds[end] == kinds[i]) ++end;
        return {bounds[start], bounds[end]};
    }
};

// Expects the stops in ascending byte order. A byte inside a cluster gets the x of that cluster's
// start, and one past the last stop gets the last x.
double x_at(const std::vector<TextRenderer::Caret>& stops, size_t byte) {
    double x = 0;
    for (const auto& stop : stops) {
        if (stop.byte > byte) break;
        x = stop.x;
    }
    return x;
}

// Byte offset of the stop nearest to `x`; `fallback` when there are no stops.
size_t nearest_stop(const std::vector<TextRenderer::Caret>& stops, double x, size_t fallback) {
    size_t best = fallback;
    double best_distance = INFINITY;
    for (const auto& stop : stops) {
        double distance = std::abs(stop.x - x);
        // The strict comparison lets the earlier stop win a tie: with stops at 0, 10 and 20, x =
        // 15 picks the one at 10.
        if (distance < best_distance) {
            best_distance = distance;
            best = stop.byte;
        }
    }
    return best;
}

}  // namespace

TextInput TextInput::local() { return TextInput(); }

TextInput& TextInput::with_id(std::string id) {
    id_ = std::move(id);
    return *this;
}

TextInput& TextInput::with_label(std::string label) {
    label_ = std::move(label);
    return *this;
}

TextInput& TextInput::with_placeholder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    return *this;
}

TextInput& TextInput::with_size(double size) {
    size_ = size;
    return *this;
}

TextInput& TextInput::with_multiline(bool multiline) {
    multiline_ = multiline;
    if (!multiline && !verbatim_) {
        // Each "\n" becomes one space: every byte offset, kept ones included, stays valid.
        text_ = cleaned(text_, false);
        // The history is converted too, since undo and redo put a step's text back without
        // cleaning it and would otherwise bring line breaks into a one-line input.
        for (auto* steps : {&undo_, &redo_})
            for (Edit& step : *steps) step.text = cleaned(step.text, false);
        scroll_y_ = 0;
    }
    return *this;
}

// Changes how later text is cleaned and laid out; the text already held is not converted.
TextInput& TextInput::with_verbatim(bool verbatim) {
    verbatim_ = verbatim;
    return *this;
}

// Verbatim text has only its UTF-8 repaired. Control characters stay in the value, and layout_text
// replaces them just for measuring and drawing.
std::string TextInput::clean(std::string_view text) const {
    return verbatim_ ? repaired(text) : cleaned(text, multiline_);
}

std::string TextInput::layout_text() const {
    if (!verbatim_) return text_;
    // Byte for byte, so every offset into the value is the same offset into what is drawn.
    std::string shown = text_;
    for (char& c : shown) {
        const auto u = static_cast<unsigned char>(c);
        // With multiline_ off, a "\n" kept by verbatim mode also becomes a space, so lines_of sees
        // a single line.
        if ((u < 0x20 || u == 0x7f) && !(c == '\n' && multiline_)) c = ' ';
    }
    return shown;
}

void TextInput::set_text(std::string text) {
    // Assigned directly rather than through replace_range: a new value is not an undoable edit,
    // and the old steps, which belong to the previous value, are dropped below.
    text_ = clean(text);
    goal_x_ = -1;
    caret_ = anchor_ = text_.size();
    preedit_.clear();
    preedit_cursor_ = 0;
    undo_.clear();
    redo_.clear();
    last_edit_ = EditKind::None;
    scroll_ = scroll_y_ = 0;  // the next draw scrolls the caret into view
}

std::string TextInput::selected_text() const {
    const size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    return text_.substr(from, to - from);
}

void TextInput::set_focused(bool focused) {
    // Focusing an input that already has focus changes nothing, so a running composition survives
    // it. handle_pointer therefore clears the composition itself.
    if (focused_ == focused) return;
    focused_ = focused;
    dragging_ = false;
    last_edit_ = EditKind::None;
    // A composition belongs to the focused input; the input method starts afresh on refocus.
    preedit_.clear();
    preedit_cursor_ = 0;
}

void TextInput::apply_layout_external(const Rect& rect) { rect_ = rect; }

// Must run before the text changes, as it stores the state that undo will return to. A new edit
// also makes the undone steps unreachable, so redo_ is emptied.
void TextInput::remember() {
    undo_.push_back({text_, caret_, anchor_});
    if (undo_.size() > UNDO_LIMIT) undo_.erase(undo_.begin());
    redo_.clear();
}

// Expects from <= to and text that clean has already handled. Afterwards the caret sits behind the
// inserted text with nothing selected.
void TextInput::replace_range(size_t from, size_t to, std::string_view with, EditKind kind, UiState& state) {
    // An empty edit, such as deleting a word backwards at offset 0, adds no undo step and leaves
    // redo_ alone.
    if (from == to && with.empty()) return;
    // Consecutive edits of one kind share a step: typing "abc" stores only the text before "a", so
    // one undo removes all three letters. Kind None always gets its own step. Moving the caret
    // resets last_edit_, which starts a new step at the next edit.
    if (kind == EditKind::None || kind != last_edit_) remember();
    text_.replace(from, to - from, with);
    caret_ = anchor_ = from + with.size();
    last_edit_ = kind;
    keep_caret_visible(state.text());
}

void TextInput::replace_selection(std::string_view with, UiState& state) {
    // With nothing selected both ends are equal, and this becomes a plain insertion at the caret.
    replace_range(std::min(anchor_, caret_), std::max(anchor_, caret_), with, EditKind::None, state);
}

// Leaving anchor_ behind is what creates or extends a selection. This does not scroll, so callers
// follow it with keep_caret_visible.
void TextInput::move_caret(size_t to, bool extend) {
    caret_ = to;
    if (!extend) anchor_ = to;
    last_edit_ = EditKind::None;
}

bool TextInput::undo(UiState& state) {
    if (undo_.empty()) return false;
    redo_.push_back({text_, caret_, anchor_});
    // A reference into the stack, so its fields are taken before pop_back destroys the entry.
    Edit& previous = undo_.back();
    text_ = std::move(previous.text);
    caret_ = previous.caret;
    anchor_ = previous.anchor;
    undo_.pop_back();
    last_edit_ = EditKind::None;
    keep_caret_visible(state.text());
    return true;
}

bool TextInput::redo(UiState& state) {
    if (redo_.empty()) return false;
    // Needs no check against UNDO_LIMIT: undo and redo only move a step from one stack to the
    // other, and remember, which adds steps, empties redo_.
    undo_.push_back({text_, caret_, anchor_});
    Edit& next = redo_.back();
    text_ = std::move(next.text);
    caret_ = next.caret;
    anchor_ = next.anchor;
    redo_.pop_back();
    last_edit_ = EditKind::None;
    keep_caret_visible(state.text());
    return true;
}

// The result tells whether the action did anything, for example false for Copy without a
// selection. Focus is not required here, unlike in handle_key.
bool TextInput::perform_action(Action action, UiState& state) {
    const size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    goal_x_ = -1;
    switch (action) {
    case Action::Focus:
        set_focused(true);
        return true;
    case Action::SelectAll:
        anchor_ = 0;
        caret_ = text_.size();
        last_edit_ = EditKind::None;
        keep_caret_visible(state.text());
        return true;
    case Action::Copy:
        if (from == to) return false;
        state.set_clipboard_text(selected_text());
        return true;
    case Action::Cut:
        if (from == to) return false;
        // The copy must come first, because the replacement removes the selected text.
        state.set_clipboard_text(selected_text());
        replace_selection({}, state);
        return true;
    case Action::Paste: {
        std::string pasted = clean(state.clipboard_text());
        // Leaves the selection in place when the clipboard has nothing to insert, instead of
        // deleting it.
        if (pasted.empty()) return false;
        replace_selection(pasted, state);
        return true;
    }
    case Action::Undo:
        return undo(state);
    case Action::Redo:
        return redo(state);
    }
    return false;
}

bool TextInput::handle_event(const Event& event, UiState& state) {
    if (const auto* key = std::get_if<KeyEvent>(&event)) return handle_key(*key, state);
    if (const auto* pointer = std::get_if<PointerEvent>(&event)) return handle_pointer(*pointer, state);
    if (const auto* composition = std::get_if<CompositionEvent>(&event))
        return handle_composition(*composition, state);
    return false;
}

bool TextInput::handle_key(const KeyEvent& key, UiState& state) {
    if (!focused_) return false;
    // Takes the remembered column and forgets it in one go. Only move_vertically stores it again,
    // so any other key ends a run of Up and Down.
    const double goal = std::exchange(goal_x_, -1.0);
    // Has to come before the switch below, which hands Up, Down and Enter to the owner. A one-line
    // input, or one of these keys with Control, Alt or Meta, falls through to it.
    if (multiline_ && !(key.modifiers & (Control | Alt | Meta))) {
        // Plain Enter stays the owner's (it commits); Shift+Enter breaks the line.
        if (key.key == Key::Enter && (key.modifiers & Shift)) {
            replace_selection("\n", state);
            return true;
        }
        if (key.key == Key::Up || key.key == Key::Down)
            return move_vertically(key.key == Key::Down, key.modifiers & Shift, goal, state.text());
    }
    switch (key.key) {
    // The owner decides what these do: submit, unfocus, move focus, move a list selection.
    case Key::Enter:
    case Key::Escape:
    case Key::Tab:
    case Key::Up:
    case Key::Down:
    case Key::PageUp:
    case Key::PageDown:
        return false;
    default:
        break;
    }
    // Alt and Meta combinations are the window's shortcuts.
    if (key.modifiers & (Alt | Meta)) return false;

    const bool extend = key.modifiers & Shift;
    const size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    const bool selection = from != to;
    const std::string laid_out = layout_text();
    // Built from the layout text, whose byte offsets equal those of text_, so the results can be
    // used on text_ directly.
    const Graphemes g(laid_out);

    // The editing shortcuts return true even when the action did nothing, so Ctrl+C without a
    // selection still counts as handled.
    if (key.modifiers & Control) {
        switch (key.key) {
        case Key::A:
            perform_action(Action::SelectAll, state);
            return true;
        case Key::C:
            perform_action(Action::Copy, state);
            return true;
        case Key::X:
            perform_action(Action::Cut, state);
            return true;
        case Key::V:
            perform_action(Action::Paste, state);
            return true;
        case Key::Z:
            perform_action(extend ? Action::Redo : Action::Undo, state);
            return true;
        case Key::Y:
            perform_action(Action::Redo, state);
            return true;
        case Key::Left:
            move_caret(g.word_start_before(caret_), extend);
            break;
        case Key::Right:
            move_caret(g.word_end_after(caret_), extend);
            break;
        case Key::Backspace:
            // A selection takes precedence over the word. Kind None makes each word deletion a
            // separate undo step, unlike plain Backspace.
            if (selection)
                replace_selection({}, state);
            else
                replace_range(g.word_start_before(caret_), caret_, {}, EditKind::None, state);
            return true;
        case Key::Delete:
            if (selection)
                replace_selection({}, state);
            else
                replace_range(caret_, g.word_end_after(caret_), {}, EditKind::None, state);
            return true;
        case Key::Home:
            move_caret(0, extend);
            break;
        case Key::End:
            move_caret(text_.size(), extend);
            break;
        default:
            return false;  // the window's shortcuts
        }
        keep_caret_visible(state.text());
        return true;
    }

    switch (key.key) {
    case Key::Left:
        // Without Shift, an existing selection collapses to its left end, and the caret does not
        // move a further cluster.
        move_caret(selection && !extend ? from : g.previous(caret_), extend);
        break;
    case Key::Right:
        move_caret(selection && !extend ? to : g.next(caret_), extend);
        break;
    case Key::Home:
        // Works on the caret's line, while Ctrl+Home goes to the start of the whole text.
        move_caret(line_start(laid_out, caret_), extend);
        break;
    case Key::End:
        move_caret(line_end(laid_out, caret_), extend);
        break;
    case Key::Backspace:
        // Repeated presses share the kind DeleteBackward and so undo together. At offset 0 nothing
        // changes, but the key still counts as handled.
        if (selection)
            replace_selection({}, state);
        else if (caret_ > 0)
            replace_range(g.previous(caret_), caret_, {}, EditKind::DeleteBackward, state);
        return true;
    case Key::Delete:
        if (selection)
            replace_selection({}, state);
        else if (caret_ < text_.size())
            replace_range(caret_, g.next(caret_), {}, EditKind::DeleteForward, state);
        return true;
    default:
        // Keys that type nothing, or type a control character, are not ours.
        if (key.text.empty() || has_control(key.text)) return false;
        if (selection) {
            // Typing over a selection is its own undo step; the characters after it join it.
            replace_selection(clean(key.text), state);
            last_edit_ = EditKind::Typing;
        } else {
            replace_range(caret_, caret_, clean(key.text), EditKind::Typing, state);
        }
        return true;
    }
    keep_caret_visible(state.text());
    return true;
}

bool TextInput::move_vertically(bool down, bool extend, double goal, TextRenderer& text) {
    const std::string laid_out = layout_text();
    const auto lines = lines_of(laid_out);
    const size_t index = line_index(lines, caret_);
    const Line& line = lines[index];
    // A negative goal means no run is in progress, so the caret's own x becomes the column.
    // Passing from x = 100 through a line only 40 wide then returns to about 100 on the next long
    // line.
    const double x = goal >= 0 ? goal : x_at(text.caret_stops(line.of(laid_out), size_, {}), caret_ - line.start);
    // Up on the first line goes to the start of the text and Down on the last line to its end. The
    // column is kept even then, so the opposite key returns to it.
    if (!down && index == 0) {
        move_caret(0, extend);
    } else if (down && index + 1 == lines.size()) {
        move_caret(text_.size(), extend);
    } else {
        const Line& target = lines[down ? index + 1 : index - 1];
        const auto stops = text.caret_stops(target.of(laid_out), size_, {});
        // The line length serves as fallback when there are no stops, and the bound keeps the
        // caret from passing the line's "\n".
        const size_t offset = std::min(nearest_stop(stops, x, target.end - target.start), target.end - target.start);
        // The stops were measured on the line alone, so the offset is aligned once more to the
        // clusters of the whole text.
        move_caret(Graphemes(laid_out).snap(target.start + offset), extend);
    }
    goal_x_ = x;  // after move_caret, which ends any run
    keep_caret_visible(text);
    return true;
}

bool TextInput::handle_pointer(const PointerEvent& pointer, UiState& state) {
    goal_x_ = -1;
    switch (pointer.kind) {
    case PointerKind::Press: {
        // A press outside the rectangle is left unhandled and does not take the focus away.
        if (pointer.button != PointerButton::Left || !rect_.contains(pointer.position)) return false;
        set_focused(true);
        preedit_.clear();
        preedit_cursor_ = 0;
        TextRenderer& text = state.text();
        if (pointer.click_count >= 3) {
            // The line under the pointer: the whole text of a one-line input.
            auto [start, end] = line_at(pointer.position.y, text);
            anchor_ = start;
            caret_ = end;
            dragging_ = false;
        } else if (pointer.click_count == 2) {
            // Uses grapheme_at rather than caret_at, because the nearest caret position may lie on
            // the far side of the clicked character and select the neighbouring run.
            auto [start, end] = Graphemes(layout_text()).run_at(grapheme_at(pointer.position, text));
            anchor_ = start;
            caret_ = end;
            dragging_ = false;
        } else {
            // With Shift held, the old anchor stays and the selection reaches to the click. The
            // anchor then also holds for the drag that follows.
            move_caret(caret_at(pointer.position, text), pointer.modifiers & Shift);
            dragging_ = true;
        }
        last_edit_ = EditKind::None;
        keep_caret_visible(text);
        return true;
    }
    case PointerKind::Move:
        if (!dragging_) return false;
        // Only the caret end moves. The pointer may leave the rectangle during a drag, as line_at
        // and nearest_stop settle on the closest line and stop.
        caret_ = caret_at(pointer.position, state.text());
        keep_caret_visible(state.text());
        return true;
    case PointerKind::Release:
        if (!dragging_) return false;
        dragging_ = false;
        return true;
    case PointerKind::Leave:
        return false;
    }
    return false;
}

// Text being composed lives in preedit_, outside text_ and the undo history, until it is
// committed. An event with an empty preedit ends the display of the composition.
bool TextInput::handle_composition(const CompositionEvent& composition, UiState& state) {
    if (!focused_) return false;
    goal_x_ = -1;
    if (!composition.commit.empty()) {
        // Replaces the selection as a new undo step; marking it as Typing afterwards lets the
        // characters typed next join that step.
        replace_selection(clean(composition.commit), state);
        last_edit_ = EditKind::Typing;
    }
    // The composition is drawn inside the caret's line, so it never breaks one.
    preedit_ = cleaned(composition.preedit, false);
    size_t cursor = static_cast<size_t>(std::max(composition.preedit_cursor, 0));
    // The reported cursor is limited to the cleaned text and moved back to a cluster start, so it
    // cannot point into the middle of a character.
    preedit_cursor_ = Graphemes(preedit_).snap(std::min(cursor, preedit_.size()));
    keep_caret_visible(state.text());
    return true;
}

// Offsets up to caret_ mean the same here as in text_; later ones are shifted by the length of the
// composition. The visible caret is therefore at caret_ + preedit_cursor_.
std::string TextInput::display_text() const {
    std::string shown = layout_text();
    if (preedit_.empty()) return shown;
    shown.insert(caret_, preedit_);
    return shown;
}

double TextInput::text_left() const { return rect_.x0 + PADDING_X - scroll_; }

// Measures a fixed sample, so the height does not depend on the content and also works for an
// empty text.
double TextInput::line_height(TextRenderer& text) const { return text.measure("Ag", size_).line_height; }

double TextInput::text_top() const { return rect_.y0 + PADDING_Y - scroll_y_; }

std::pair<size_t, size_t> TextInput::line_at(double y, TextRenderer& text) const {
    if (!multiline_) return {0, text_.size()};
    const auto lines = lines_of(layout_text());
    const double row = std::floor((y - text_top()) / std::max(1.0, line_height(text)));
    const size_t index = row < 0 ? 0 : std::min(static_cast<size_t>(row), lines.size() - 1);
    return {lines[index].start, lines[index].end};
}

size_t TextInput::caret_at(const Point& point, TextRenderer& text) const {
    const auto [start, end] = line_at(point.y, text);
    const std::string laid_out = layout_text();
    const auto stops = text.caret_stops(std::string_view(laid_out).substr(start, end - start), size_, {});
    // Subtracting text_left turns the pointer's x into a distance from the line's start, with
    // horizontal scrolling already counted in.
    const size_t offset = std::min(nearest_stop(stops, point.x - text_left(), end - start), end - start);
    return Graphemes(laid_out).snap(start + offset);
}

size_t TextInput::grapheme_at(const Point& point, TextRenderer& text) const {
    const auto [start, end] = line_at(point.y, text);
    const double local = point.x - text_left();
    const std::string laid_out = layout_text();
    auto stops = text.caret_stops(std::string_view(laid_out).substr(start, end - start), size_, {});
    size_t byte = 0;
    // The last stop is the end of the line, not the start of a cluster.
    for (size_t i = 0; i + 1 < stops.size() && stops[i].x <= local; ++i) byte = stops[i].byte;
    return Graphemes(laid_out).snap(start + std::min(byte, end - start));
}

void TextInput::keep_caret_visible(TextRenderer& text) {
    if (rect_.empty()) return;  // not laid out yet; the first draw does it
    // Includes the composition, so its own cursor stays in view while the user is composing.
    const std::string shown = display_text();
    const auto lines = lines_of(shown);
    const size_t caret = caret_ + preedit_cursor_;
    const size_t index = line_index(lines, caret);
    const Line& line = lines[index];

    // Horizontally the caret's line decides, as if it were the only one.
    auto stops = text.caret_stops(line.of(shown), size_, {});
    if (!stops.empty()) {
        const double caret_x = x_at(stops, caret - line.start);
        // A width of 200 leaves 200 - 16 - 1.5 = 182.5. A caret at x = 300 then sets scroll_ to
        // 117.5, which places it at the right edge.
        const double visible = std::max(0.0, rect_.width() - 2 * PADDING_X - CARET_WIDTH);
        if (caret_x - scroll_ > visible) scroll_ = caret_x - visible;
        if (caret_x < scroll_) scroll_ = caret_x;
        // Never leave empty room on the right once the text has shrunk.
        scroll_ = std::clamp(scroll_, 0.0, std::max(0.0, stops.back().x - visible));
    }

    if (!multiline_) return;
    const double height = line_height(text);
    const double visible = std::max(0.0, rect_.height() - 2 * PADDING_Y);
    const double caret_top = static_cast<double>(index) * height;
    // For a height of 100, 88 remain visible. The sixth line of height 20 ends at 120, so
    // scroll_y_ becomes 32.
    if (caret_top + height - scroll_y_ > visible) scroll_y_ = caret_top + height - visible;
    // Tested after the lower edge, so the top of the caret's line wins when the input is too low
    // to show a whole line.
    if (caret_top < scroll_y_) scroll_y_ = caret_top;
    scroll_y_ = std::clamp(scroll_y_, 0.0, std::max(0.0, static_cast<double>(lines.size()) * height - visible));
}

void TextInput::draw(Painter& painter, TextRenderer& text, const Theme& theme, UiState& state) {
    if (rect_.empty()) return;
    painter.fill_rounded_rect(rect_, RADIUS, theme.surface_control);
    // Strokes lie inside the rectangle, so the ring replaces the border without growing the input.
    if (focused_)
        painter.stroke_rounded_rect(rect_, RADIUS, FOCUS_RING_WIDTH, theme.accent);
    else
        painter.stroke_rounded_rect(rect_, RADIUS, 1, theme.border);

    // Repeated at each draw because set_text and apply_layout_external change the text or the
    // rectangle without scrolling.
    keep_caret_visible(text);
    const std::string shown = display_text();
    const auto lines = lines_of(shown);
    // One line sits in the middle of the input; several stack from the top, scrolled.
    const TextMetrics metrics =
        text.measure(multiline_ || shown.empty() ? std::string_view("Ag") : std::string_view(shown), size_);
    // Rounded to a whole pixel so that the text does not sit between pixel rows.
    const double first_top = multiline_ ? text_top() : std::round(rect_.center().y - metrics.line_height / 2);
    const double left = text_left();

    // The multi-line clip also stops short of the top and bottom edges, so scrolled lines cannot
    // paint over the focus ring. The extra caret width on the right leaves room for the rounding
    // of the caret's x.
    const Rect clip = multiline_ ? Rect{rect_.x0 + PADDING_X, rect_.y0 + FOCUS_RING_WIDTH,
                                       rect_.x1 - PADDING_X + CARET_WIDTH, rect_.y1 - FOCUS_RING_WIDTH}
                                 : Rect{rect_.x0 + PADDING_X, rect_.y0, rect_.x1 - PADDING_X + CARET_WIDTH, rect_.y1};
    painter.push_clip(clip);

    // Tests the displayed text, so a composition hides the placeholder even while the value is
    // still empty.
    if (shown.empty() && !placeholder_.empty()) {
        std::string placeholder = text.elide_to_width(placeholder_, size_, clip.width());
        text.draw_text(painter, placeholder, {left, first_top}, size_, theme.text_muted);
    }

    const size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    // from and to are offsets into text_, which match the displayed text only while no composition
    // is inserted.
    const bool show_selection = focused_ && from != to && preedit_.empty();
    // A selected line break shows as a sliver past the end of its line.
    const double break_width = show_selection && multiline_ ? text.measure(" ", size_).width : 0;
    const size_t caret = caret_ + preedit_cursor_;
    const size_t caret_line = line_index(lines, caret);

    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        // Each top is computed from first_top and then rounded, so rounding errors do not add up
        // over many lines.
        const double top =
            multiline_ ? std::round(first_top + static_cast<double>(i) * metrics.line_height) : first_top;
        const double bottom = top + metrics.line_height;
        // Lines outside the clip are skipped before they are measured, which keeps the cost of a
        // long text down.
        if (bottom < clip.y0 || top > clip.y1) continue;
        const std::string_view content = line.of(shown);
        const auto stops = text.caret_stops(content, size_, {});

        // For "ab\ncd" with 1 to 4 selected, the first line is filled from "b" through the break
        // sliver and the second from its left edge to after "c". A selection ending at 3 leaves
        // the second line unmarked.
        if (show_selection && from <= line.end && to > line.start) {
            const double start = from >= line.start ? x_at(stops, from - line.start) : 0;
            const double end =
                to <= line.end ? x_at(stops, to - line.start) : x_at(stops, content.size()) + break_width;
            if (end > start) painter.fill_rect({left + start, top, left + end, bottom}, theme.accent_subtle);
        }

        if (!content.empty()) text.draw_text(painter, content, {left, top}, size_, theme.text_primary);

        // What follows, the composition underline and the caret, belongs to the caret's line
        // alone.
        if (i != caret_line) continue;
        if (!preedit_.empty()) {
            const double underline_y = top + metrics.ascent + 2;
            const double start = left + x_at(stops, caret_ - line.start);
            // The composition starts at caret_ in the displayed text and contains no line break,
            // so both ends lie on this line.
            const double end = left + x_at(stops, caret_ + preedit_.size() - line.start);
            painter.line({start, underline_y}, {end, underline_y}, 1, theme.text_primary);
        }
        if (focused_) {
            const double caret_x = std::round(left + x_at(stops, caret - line.start));
            const Rect caret_rect{caret_x, top, caret_x + CARET_WIDTH, bottom};
            painter.fill_rect(caret_rect, theme.text_primary);
            // Passes on the rectangle just painted, so the reported area follows scrolling and the
            // composition cursor.
            state.set_text_input_area(caret_rect);
        }
    }
    // Matches the push above on every path: the early return comes before it, and the loop only
    // skips lines.
    painter.pop_clip();
}

AccessNode TextInput::accessibility() const {
    AccessNode node;
    node.id = id_;
    node.label = label_.empty() ? placeholder_ : label_;
    node.role = AccessRole::TextInput;
    node.rect = rect_;
    node.focused = focused_;
    // Reports the committed text, without a running composition and with the control characters
    // that verbatim mode keeps.
    node.value = text_;
    return node;
}

}  // namespace toolkit
