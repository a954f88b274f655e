#pragma once
// A one-line text editor: caret, selection by pointer and keyboard, word and line movement,
// clipboard, undo and input-method composition. Immediate-mode: the owner places it each frame
// with apply_layout_external, draws it, and routes events to it while it has focus.

#include <cstdint>
#include <string>
#include <string_view>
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
    // Kinds change nothing but the accessibility role description and which keys submit.
    static TextInput local();
    TextInput& with_id(std::string id);
    TextInput& with_label(std::string label);
    TextInput& with_kind(int kind);
    TextInput& with_placeholder(std::string placeholder);
    TextInput& with_size(double size);

    const std::string& id() const { return id_; }
    const std::string& text() const { return text_; }
    void set_text(std::string text);  // caret to the end, selection and undo history cleared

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
    // Escape are not used (the owner decides what they do).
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
    // The text as drawn: the composition inserted at the caret.
    std::string display_text() const;
    double text_left() const;
    // Byte offset of the caret stop nearest to window x, and of the grapheme under it.
    size_t caret_at(double x, TextRenderer& text) const;
    size_t grapheme_at(double x, TextRenderer& text) const;
    void keep_caret_visible(TextRenderer& text);

    std::string id_, label_, placeholder_;
    int kind_ = 0;
    double size_ = 13.0;
    std::string text_;
    size_t caret_ = 0;   // byte offset
    size_t anchor_ = 0;  // selection is [min(anchor, caret), max(anchor, caret))
    bool focused_ = false;
    bool dragging_ = false;
    std::string preedit_;
    size_t preedit_cursor_ = 0;  // byte offset into preedit_
    EditKind last_edit_ = EditKind::None;
    double scroll_ = 0;  // horizontal scroll so the caret stays visible
    Rect rect_;
    std::vector<Edit> undo_, redo_;
};

}  // namespace toolkit
