#pragma once
// A text editor of one line, or of several when its owner asks: caret, selection by pointer and
// keyboard, word and line movement, clipboard, undo and input-method composition. Immediate-mode:
// the owner places it each frame with apply_layout_external, draws it, and routes events to it
// while it has focus.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/access.hpp"
#include "toolkit/events.hpp"
#include "toolkit/geometry.hpp"

namespace toolkit {

class Painter;
class TextRenderer;
class UiState;
struct Theme;

class TextInput {
public:
    static TextInput local();
    TextInput& with_id(std::string id);
    TextInput& with_label(std::string label);
    TextInput& with_placeholder(std::string placeholder);
    TextInput& with_size(double size);
    // A multi-line input keeps line breaks (stored as "\n"), types one with Shift+Enter and uses
    // Up, Down, Home and End within its lines. Turning it off makes every line break a space.
    TextInput& with_multiline(bool multiline);
    bool multiline() const { return multiline_; }
    // A verbatim input holds what was typed or pasted exactly: tabs, carriage returns and (even
    // in one line) line breaks stay in the value, for texts such as commit messages that are
    // stored byte for byte. Only bad UTF-8 is still repaired. Those characters are drawn as
    // spaces. Turn it on before giving the input any text.
    TextInput& with_verbatim(bool verbatim);

    const std::string& id() const { return id_; }
    const std::string& text() const { return text_; }
    // Caret to the end, selection and undo history cleared. Bad UTF-8 becomes U+FFFD and, unless
    // the input is verbatim, each control character a space, except that a multi-line input keeps
    // a line break (CR LF, CR or LF) as "\n".
    void set_text(std::string text);

    // Byte offsets at grapheme boundaries; the selection is [min(anchor, caret), max(anchor, caret)).
    size_t caret() const { return caret_; }
    size_t anchor() const { return anchor_; }
    std::string selected_text() const;

    bool focused() const { return focused_; }
    void set_focused(bool focused);

    // Where the input is drawn this frame (logical pixels).
    void apply_layout_external(const Rect& rect);
    const Rect& rect() const { return rect_; }

    void draw(Painter& painter, TextRenderer& text, const Theme& theme, UiState& state);

    // True when the event was used. A pointer press inside the input focuses it; Enter and
    // Escape are not used (the owner decides what they do), nor are Up and Down in one line.
    bool handle_event(const Event& event, UiState& state);

    enum class Action { Focus, SelectAll, Copy, Cut, Paste, Undo, Redo };
    bool perform_action(Action action, UiState& state);

    AccessNode accessibility() const;

private:
    struct Edit {
        std::string text;
        size_t caret;
        size_t anchor;
    };
    // What the last change was, so that a run of typed characters (or of single deletions)
    // becomes one undo step. Any caret movement ends the run.
    enum class EditKind : uint8_t { None, Typing, DeleteBackward, DeleteForward };

    void replace_selection(std::string_view with, UiState& state);
    void remember();
    void replace_range(size_t from, size_t to, std::string_view with, EditKind kind, UiState& state);
    void move_caret(size_t to, bool extend);
    bool undo(UiState& state);
    bool redo(UiState& state);
    bool handle_key(const KeyEvent& key, UiState& state);
    bool handle_pointer(const PointerEvent& pointer, UiState& state);
    bool handle_composition(const CompositionEvent& composition, UiState& state);
    bool move_vertically(bool down, bool extend, double goal, TextRenderer& text);
    // The text as this input holds it: valid UTF-8 and, unless verbatim, without control
    // characters but line breaks.
    std::string clean(std::string_view text) const;
    // The value with each character drawn as a space replaced by one: what lines, caret stops
    // and graphemes are computed on. The value itself when the input is not verbatim.
    std::string layout_text() const;
    // The text as drawn: the composition inserted at the caret.
    std::string display_text() const;
    double text_left() const;
    double line_height(TextRenderer& text) const;
    // Window y of the top of the first line (multi-line inputs only).
    double text_top() const;
    // Byte offset of the caret stop nearest to a window point, and of the grapheme under it.
    size_t caret_at(const Point& point, TextRenderer& text) const;
    size_t grapheme_at(const Point& point, TextRenderer& text) const;
    // [start, end) of the line of the text under window y, without its line break.
    std::pair<size_t, size_t> line_at(double y, TextRenderer& text) const;
    void keep_caret_visible(TextRenderer& text);

    std::string id_, label_, placeholder_;
    double size_ = 13.0;
    bool multiline_ = false;
    bool verbatim_ = false;
    std::string text_;
    size_t caret_ = 0;   // byte offset
    size_t anchor_ = 0;  // selection is [min(anchor, caret), max(anchor, caret))
    bool focused_ = false;
    bool dragging_ = false;
    std::string preedit_;
    size_t preedit_cursor_ = 0;  // byte offset into preedit_
    EditKind last_edit_ = EditKind::None;
    double scroll_ = 0;    // horizontal scroll so the caret stays visible
    double scroll_y_ = 0;  // vertical scroll of a multi-line input, the same way
    // The x a run of Up and Down presses aims for, so that passing a short line does not lose
    // the column; negative when no such run is going on.
    double goal_x_ = -1;
    Rect rect_;
    std::vector<Edit> undo_, redo_;
};

}  // namespace toolkit
