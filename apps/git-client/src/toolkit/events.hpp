#pragma once
// Input events as the toolkit hands them to the application, in logical pixels.

#include <cstdint>
#include <string>
#include <variant>

#include "toolkit/geometry.hpp"

namespace toolkit {

enum Modifier : uint8_t { NoModifier = 0, Shift = 1, Control = 2, Alt = 4, Meta = 8 };

enum class Key {
    Unknown,
    Enter,
    Escape,
    Tab,
    Backspace,
    Delete,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Space,
    // Letter and digit keys, for shortcuts; typed text arrives in KeyEvent::text.
    A, C, K, P, V, X, Y, Z,
    Digit1, Digit2, Digit3,
    Other,
};

struct KeyEvent {
    Key key = Key::Unknown;
    uint8_t modifiers = NoModifier;
    // The text the key types, UTF-8; empty for keys that type nothing.
    std::string text;
};

enum class PointerKind { Move, Press, Release, Leave };
enum class PointerButton { None, Left, Right, Middle };

struct PointerEvent {
    PointerKind kind = PointerKind::Move;
    Point position;
    PointerButton button = PointerButton::None;
    // 1 for a single press, 2 for a double press, 3 for a triple press.
    int click_count = 1;
    uint8_t modifiers = NoModifier;
};

// Scroll distance in logical pixels; positive dy scrolls the content up (towards its end).
struct WheelEvent {
    Point position;
    double dx = 0;
    double dy = 0;
};

// Input-method composition: `preedit` is the text being composed (shown, not yet committed),
// `commit` the text to insert now. Either may be empty.
struct CompositionEvent {
    std::string preedit;
    int preedit_cursor = 0;  // byte offset into preedit
    std::string commit;
};

// The window came to the front (or took the keyboard focus back from another window of ours):
// a moment when what it shows may have changed behind its back.
struct FocusEvent {};

using Event = std::variant<KeyEvent, PointerEvent, WheelEvent, CompositionEvent, FocusEvent>;

}  // namespace toolkit
