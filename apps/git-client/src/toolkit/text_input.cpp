#include "toolkit/text_input.hpp"

#include <QChar>
#include <QString>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

#include "toolkit/application.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"

namespace toolkit {

namespace {

constexpr double PADDING_X = 8;
constexpr double RADIUS = 6;
constexpr double CARET_WIDTH = 1.5;
constexpr double FOCUS_RING_WIDTH = 2;
// Each step keeps a whole copy of a one-line text; this bounds the memory of a long session.
constexpr size_t UNDO_LIMIT = 200;

// Qt's plain fromUtf8 drops a leading byte order mark, which would shift every byte offset
// after it; this decoder keeps it as U+FEFF. Stateless, so one decoder serves every call.
QString to_qstring(std::string_view text) {
    static thread_local QStringDecoder decoder(
        QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

bool valid_utf8(std::string_view text) {
    size_t i = 0;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        unsigned char c = byte(i);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        uint32_t cp = length == 1 ? c : c & (0x7f >> length);
        for (size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (byte(i + k) & 0x3f);
        }
        static constexpr uint32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < MIN[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

// The text as a one-line input holds it: valid UTF-8 (each bad sequence becomes U+FFFD) and
// no control characters. A line break (CR LF, CR or LF) and every other C0 control or DEL
// becomes one space, so a pasted paragraph stays readable and a NUL never reaches the owner.
std::string one_line(std::string_view text) {
    std::string valid = valid_utf8(text) ? std::string(text) : to_qstring(text).toStdString();
    std::string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(valid[i]);
        if (c == '\r' && i + 1 < valid.size() && valid[i + 1] == '\n') continue;  // the LF makes the space
        out.push_back(c < 0x20 || c == 0x7f ? ' ' : valid[i]);
    }
    return out;
}

bool has_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

enum class CharClass : uint8_t { Word, Space, Other };

CharClass class_of(char32_t cp) {
    if (cp == U'_' || QChar::isLetterOrNumber(cp) || QChar::isMark(cp)) return CharClass::Word;
    if (QChar::isSpace(cp)) return CharClass::Space;
    return CharClass::Other;
}

// Grapheme clusters of a valid UTF-8 text as byte offsets, with the class of each cluster's
// first code point for word movement.
struct Graphemes {
    std::vector<size_t> bounds;  // first 0, last text.size()
    std::vector<CharClass> kinds;  // one per cluster

    explicit Graphemes(std::string_view text) {
        QString s = to_qstring(text);
        std::vector<size_t> byte_at(static_cast<size_t>(s.size()) + 1, 0);
        size_t b = 0;
        for (qsizetype i = 0; i < s.size(); ++i) {
            byte_at[i] = b;
            char16_t u = s[i].unicode();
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
        auto it = std::upper_bound(bounds.begin(), bounds.end(), pos);
        return static_cast<size_t>(it - bounds.begin()) - 1;
    }
    size_t snap(size_t pos) const { return bounds[index_of(pos)]; }
    size_t previous(size_t pos) const {
        size_t i = index_of(pos);
        if (bounds[i] == pos && i > 0) --i;
        return bounds[i];
    }
    size_t next(size_t pos) const {
        size_t i = index_of(pos);
        return i + 1 < bounds.size() ? bounds[i + 1] : bounds.back();
    }
    // Start of the word before `pos`: skip what is not a word, then the word.
    size_t word_start_before(size_t pos) const {
        size_t i = index_of(pos);
        while (i > 0 && kinds[i - 1] != CharClass::Word) --i;
        while (i > 0 && kinds[i - 1] == CharClass::Word) --i;
        return bounds[i];
    }
    // End of the word after `pos`, the same way forwards.
    size_t word_end_after(size_t pos) const {
        size_t i = index_of(pos);
        while (i < count() && kinds[i] != CharClass::Word) ++i;
        while (i < count() && kinds[i] == CharClass::Word) ++i;
        return bounds[i];
    }
    // The run of clusters of one class around the cluster starting at `pos`.
    std::pair<size_t, size_t> run_at(size_t pos) const {
        if (count() == 0) return {0, 0};
        size_t i = std::min(index_of(pos), count() - 1);
        size_t start = i, end = i + 1;
        while (start > 0 && kinds[start - 1] == kinds[i]) --start;
        while (end < count() && kinds[end] == kinds[i]) ++end;
        return {bounds[start], bounds[end]};
    }
};

double x_at(const std::vector<TextRenderer::Caret>& stops, size_t byte) {
    double x = 0;
    for (const auto& stop : stops) {
        if (stop.byte > byte) break;
        x = stop.x;
    }
    return x;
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

TextInput& TextInput::with_kind(int kind) {
    kind_ = kind;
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

void TextInput::set_text(std::string text) {
    text_ = one_line(text);
    caret_ = anchor_ = text_.size();
    preedit_.clear();
    preedit_cursor_ = 0;
    undo_.clear();
    redo_.clear();
    last_edit_ = EditKind::None;
    scroll_ = 0;  // the next draw scrolls the caret into view
}

std::string TextInput::selected_text() const {
    const size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    return text_.substr(from, to - from);
}

void TextInput::set_focused(bool focused) {
    if (focused_ == focused) return;
    focused_ = focused;
    dragging_ = false;
    last_edit_ = EditKind::None;
    // A composition belongs to the focused input; the input method starts afresh on refocus.
    preedit_.clear();
    preedit_cursor_ = 0;
}

void TextInput::apply_layout_external(const Rect& rect) { rect_ = rect; }

void TextInput::remember() {
    undo_.push_back({text_, caret_, anchor_});
    if (undo_.size() > UNDO_LIMIT) undo_.erase(undo_.begin());
    redo_.clear();
}

void TextInput::replace_range(size_t from, size_t to, std::string_view with, EditKind kind, UiState& state) {
    if (from == to && with.empty()) return;
    if (kind == EditKind::None || kind != last_edit_) remember();
    text_.replace(from, to - from, with);
    caret_ = anchor_ = from + with.size();
    last_edit_ = kind;
    keep_caret_visible(state.text());
}

void TextInput::replace_selection(std::string_view with, UiState& state) {
    replace_range(std::min(anchor_, caret_), std::max(anchor_, caret_), with, EditKind::None, state);
}

void TextInput::move_caret(size_t to, bool extend) {
    caret_ = to;
    if (!extend) anchor_ = to;
    last_edit_ = EditKind::None;
}

bool TextInput::undo(UiState& state) {
    if (undo_.empty()) return false;
    redo_.push_back({text_, caret_, anchor_});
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

bool TextInput::perform_action(Action action, UiState& state) {
    const size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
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
        state.set_clipboard_text(selected_text());
        replace_selection({}, state);
        return true;
    case Action::Paste: {
        std::string pasted = one_line(state.clipboard_text());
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
    const Graphemes g(text_);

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
        move_caret(selection && !extend ? from : g.previous(caret_), extend);
        break;
    case Key::Right:
        move_caret(selection && !extend ? to : g.next(caret_), extend);
        break;
    case Key::Home:
        move_caret(0, extend);
        break;
    case Key::End:
        move_caret(text_.size(), extend);
        break;
    case Key::Backspace:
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
            replace_selection(one_line(key.text), state);
            last_edit_ = EditKind::Typing;
        } else {
            replace_range(caret_, caret_, one_line(key.text), EditKind::Typing, state);
        }
        return true;
    }
    keep_caret_visible(state.text());
    return true;
}

bool TextInput::handle_pointer(const PointerEvent& pointer, UiState& state) {
    switch (pointer.kind) {
    case PointerKind::Press: {
        if (pointer.button != PointerButton::Left || !rect_.contains(pointer.position)) return false;
        set_focused(true);
        preedit_.clear();
        preedit_cursor_ = 0;
        TextRenderer& text = state.text();
        if (pointer.click_count >= 3) {
            anchor_ = 0;
            caret_ = text_.size();
            dragging_ = false;
        } else if (pointer.click_count == 2) {
            auto [start, end] = Graphemes(text_).run_at(grapheme_at(pointer.position.x, text));
            anchor_ = start;
            caret_ = end;
            dragging_ = false;
        } else {
            move_caret(caret_at(pointer.position.x, text), pointer.modifiers & Shift);
            dragging_ = true;
        }
        last_edit_ = EditKind::None;
        keep_caret_visible(text);
        return true;
    }
    case PointerKind::Move:
        if (!dragging_) return false;
        caret_ = caret_at(pointer.position.x, state.text());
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

bool TextInput::handle_composition(const CompositionEvent& composition, UiState& state) {
    if (!focused_) return false;
    if (!composition.commit.empty()) {
        replace_selection(one_line(composition.commit), state);
        last_edit_ = EditKind::Typing;
    }
    preedit_ = one_line(composition.preedit);
    size_t cursor = static_cast<size_t>(std::max(composition.preedit_cursor, 0));
    preedit_cursor_ = Graphemes(preedit_).snap(std::min(cursor, preedit_.size()));
    keep_caret_visible(state.text());
    return true;
}

std::string TextInput::display_text() const {
    if (preedit_.empty()) return text_;
    std::string shown = text_;
    shown.insert(caret_, preedit_);
    return shown;
}

double TextInput::text_left() const { return rect_.x0 + PADDING_X - scroll_; }

size_t TextInput::caret_at(double x, TextRenderer& text) const {
    const double local = x - text_left();
    auto stops = text.caret_stops(text_, size_, {});
    size_t best = text_.size();
    double best_distance = INFINITY;
    for (const auto& stop : stops) {
        double distance = std::abs(stop.x - local);
        if (distance < best_distance) {
            best_distance = distance;
            best = stop.byte;
        }
    }
    return Graphemes(text_).snap(std::min(best, text_.size()));
}

size_t TextInput::grapheme_at(double x, TextRenderer& text) const {
    const double local = x - text_left();
    auto stops = text.caret_stops(text_, size_, {});
    size_t byte = 0;
    // The last stop is the end of the text, not the start of a cluster.
    for (size_t i = 0; i + 1 < stops.size() && stops[i].x <= local; ++i) byte = stops[i].byte;
    return Graphemes(text_).snap(std::min(byte, text_.size()));
}

void TextInput::keep_caret_visible(TextRenderer& text) {
    if (rect_.empty()) return;  // not laid out yet; the first draw does it
    const std::string shown = display_text();
    auto stops = text.caret_stops(shown, size_, {});
    if (stops.empty()) return;
    const double caret_x = x_at(stops, caret_ + preedit_cursor_);
    const double visible = std::max(0.0, rect_.width() - 2 * PADDING_X - CARET_WIDTH);
    if (caret_x - scroll_ > visible) scroll_ = caret_x - visible;
    if (caret_x < scroll_) scroll_ = caret_x;
    // Never leave empty room on the right once the text has shrunk.
    scroll_ = std::clamp(scroll_, 0.0, std::max(0.0, stops.back().x - visible));
}

void TextInput::draw(Painter& painter, TextRenderer& text, const Theme& theme, UiState& state) {
    if (rect_.empty()) return;
    painter.fill_rounded_rect(rect_, RADIUS, theme.surface_control);
    // Strokes lie inside the rectangle, so the ring replaces the border without growing the input.
    if (focused_)
        painter.stroke_rounded_rect(rect_, RADIUS, FOCUS_RING_WIDTH, theme.accent);
    else
        painter.stroke_rounded_rect(rect_, RADIUS, 1, theme.border);

    keep_caret_visible(text);
    const std::string shown = display_text();
    const auto stops = text.caret_stops(shown, size_, {});
    const TextMetrics metrics = text.measure(shown.empty() ? std::string_view("Ag") : std::string_view(shown), size_);
    const double top = std::round(rect_.center().y - metrics.line_height / 2);
    const double bottom = top + metrics.line_height;
    const double left = text_left();

    const Rect clip{rect_.x0 + PADDING_X, rect_.y0, rect_.x1 - PADDING_X + CARET_WIDTH, rect_.y1};
    painter.push_clip(clip);

    if (shown.empty() && !placeholder_.empty()) {
        std::string placeholder = text.elide_to_width(placeholder_, size_, clip.width());
        text.draw_text(painter, placeholder, {left, top}, size_, theme.text_muted);
    }

    const size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    if (focused_ && from != to && preedit_.empty())
        painter.fill_rect({left + x_at(stops, from), top, left + x_at(stops, to), bottom}, theme.accent_subtle);

    if (!shown.empty()) text.draw_text(painter, shown, {left, top}, size_, theme.text_primary);

    if (!preedit_.empty()) {
        const double underline_y = top + metrics.ascent + 2;
        const double start = left + x_at(stops, caret_), end = left + x_at(stops, caret_ + preedit_.size());
        painter.line({start, underline_y}, {end, underline_y}, 1, theme.text_primary);
    }

    if (focused_) {
        const double caret_x = std::round(left + x_at(stops, caret_ + preedit_cursor_));
        const Rect caret{caret_x, top, caret_x + CARET_WIDTH, bottom};
        painter.fill_rect(caret, theme.text_primary);
        state.set_text_input_area(caret);
    }
    painter.pop_clip();
}

AccessNode TextInput::accessibility() const {
    AccessNode node;
    node.id = id_;
    node.label = label_.empty() ? placeholder_ : label_;
    node.role = AccessRole::TextInput;
    node.rect = rect_;
    node.focused = focused_;
    node.value = text_;
    return node;
}

}  // namespace toolkit
