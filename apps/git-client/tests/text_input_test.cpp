/*
 * Sends key, pointer and composition events to a text input and checks its text, caret, selection,
 * clipboard, scrolling and drawing. The editing tables run through check_edits, which gives each
 * row a new input and a new UiState, replays the steps and compares what is left. Carets and
 * anchors are byte offsets into the UTF-8 text. Pointer tests have to set text and rect before
 * they press, and they compute their x positions from caret stops measured by the text renderer of
 * the same state. Drawing tests render through a harness and then read back pixels, drawn strings
 * and the area reported to the input method.
 */
#include "toolkit/text_input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "toolkit/application.hpp"
#include "toolkit/frame_harness.hpp"
#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"

namespace {

using namespace toolkit;

// Carries no text, so such an event can act only through its key and modifiers; typed() is the
// reverse, where the text is what counts.
KeyEvent key(Key k, uint8_t modifiers = NoModifier) { return KeyEvent{k, modifiers, {}}; }
KeyEvent typed(std::string text) { return KeyEvent{Key::Other, NoModifier, std::move(text)}; }
KeyEvent ctrl(Key k) { return key(k, Control); }
KeyEvent shift(Key k) { return key(k, Shift); }
// The modifiers are bits, so both can be set in one event.
KeyEvent ctrl_shift(Key k) { return key(k, Control | Shift); }

// set_text leaves the caret at the end, which is where the steps of a table row begin. Focus is
// needed because an input without it refuses key events.
TextInput focused_input(std::string text) {
    TextInput input = TextInput::local().with_id("test.input").with_label("Test input");
    input.set_text(std::move(text));
    input.set_focused(true);
    return input;
}

// One row of an editing table: keys on an input that starts with `initial`, then what it holds.
struct EditCase {
    // Printed with each failed check, as the loop gives no other hint of which row it is on.
    const char* name;
    std::string initial;
    // Replayed in order on the same input, so each step starts from the state the one before it
    // left.
    std::vector<Event> steps;
    std::string text;
    // A byte offset: in "a😀b" the position after the emoji is 1 + 4 = 5.
    size_t caret;
    // The end of the selection that stays put while the caret moves: two shift+left in "abc" leave
    // caret 1 and anchor 3. Rows that set the clipboard but expect no selection pass std::nullopt
    // here to reach the later fields.
    std::optional<size_t> anchor = std::nullopt;  // defaults to the caret
    std::string clipboard_before = "";
    // Left empty, the clipboard is not compared at all; an empty string would demand an empty
    // clipboard.
    std::optional<std::string> clipboard_after = std::nullopt;
};

// The array size is deduced, so a table can grow without a count to maintain. make is a plain
// function pointer, which takes focused_input as well as a lambda, provided the lambda captures
// nothing.
template <size_t N>
void check_edits(const EditCase (&cases)[N], TextInput (*make)(std::string)) {
    for (const auto& c : cases) {
        // New for each row, so a clipboard filled by one row cannot reach the next.
        UiState state;
        state.set_clipboard_text(c.clipboard_before);
        TextInput input = make(c.initial);
        // The return value is ignored on purpose, since some rows replay keys that have nothing to
        // do, such as backspace at the start.
        for (const auto& step : c.steps) input.handle_event(step, state);
        EXPECT_EQ(input.text(), c.text) << c.name;
        // Screen readers get their value through this node, so it has to follow each edit just as
        // text() does.
        EXPECT_EQ(input.accessibility().value, c.text) << c.name;
        EXPECT_EQ(input.caret(), c.caret) << c.name;
        // Without an expected anchor the caret stands in for it, which also checks that no
        // selection is left over.
        EXPECT_EQ(input.anchor(), c.anchor.value_or(c.caret)) << c.name;
        if (c.clipboard_after) {
            EXPECT_EQ(state.clipboard_text(), *c.clipboard_after) << c.name << ": clipboard";
        }
    }
}

// Editing does not depend on where the input is drawn: these inputs are never laid out.
TEST(TextInputEditing, KeyTable) {
    using Case = EditCase;
    // Ctrl+left goes to word starts and ctrl+right to word ends: in "foo bar, baz" the caret goes
    // from 12 to 9 and then to 4, while in "foo bar" ctrl+right goes from 0 to 3 and then 7.
    // Typing or deleting in a run is one undo step; a caret move, or a change from deleting to
    // typing, starts another. Undo restores caret and anchor along with the text, so undoing a cut
    // of "world" gives back caret 6 and anchor 11.
    const Case cases[] = {
        {"insert in the middle", "helo", {key(Key::Left), typed("l")}, "hello", 4},
        {"backspace over a precomposed é", "café", {key(Key::Backspace)}, "caf", 3},
        {"backspace over e and a combining accent", "cafe\u0301", {key(Key::Backspace)}, "caf", 3},
        {"backspace over an emoji with skin tone", "ok👍🏽", {key(Key::Backspace)}, "ok", 2},
        {"delete over a flag", "🇩🇪x", {key(Key::Home), key(Key::Delete)}, "x", 0},
        {"left steps over a whole emoji", "a😀b", {key(Key::Left), key(Key::Left), typed("X")}, "aX😀b", 2},
        {"right steps over a whole emoji", "a😀b", {key(Key::Home), key(Key::Right), key(Key::Right)}, "a😀b", 5},
        {"backspace at the start does nothing", "ab", {key(Key::Home), key(Key::Backspace)}, "ab", 0},
        {"delete at the end does nothing", "ab", {key(Key::Delete)}, "ab", 2},
        {"ctrl+left to the start of the last word", "foo bar, baz", {ctrl(Key::Left)}, "foo bar, baz", 9},
        {"ctrl+left skips punctuation and a word", "foo bar, baz", {ctrl(Key::Left), ctrl(Key::Left)}, "foo bar, baz",
         4},
        {"ctrl+right to the end of the next word", "foo bar", {key(Key::Home), ctrl(Key::Right)}, "foo bar", 3},
        {"ctrl+right over the space to the next end", "foo bar", {key(Key::Home), ctrl(Key::Right), ctrl(Key::Right)},
         "foo bar", 7},
        {"ctrl+backspace deletes a word", "foo bar, baz", {ctrl(Key::Backspace)}, "foo bar, ", 9},
        {"ctrl+backspace deletes the separator with the word", "foo bar, baz",
         {ctrl(Key::Backspace), ctrl(Key::Backspace)}, "foo ", 4},
        {"ctrl+delete deletes a word", "foo bar", {key(Key::Home), ctrl(Key::Delete)}, " bar", 0},
        {"words of other scripts", "grüße welt", {ctrl(Key::Left), ctrl(Key::Left)}, "grüße welt", 0},
        {"shift+arrows select", "abc", {shift(Key::Left), shift(Key::Left)}, "abc", 1, 3},
        {"shift+home selects to the start", "abc", {key(Key::Left), shift(Key::Home)}, "abc", 0, 2},
        {"ctrl+shift+left selects a word", "foo bar", {ctrl_shift(Key::Left)}, "foo bar", 4, 7},
        {"left collapses a selection to its start", "abc", {shift(Key::Home), key(Key::Left)}, "abc", 0},
        {"right collapses a selection to its end", "abc", {key(Key::Home), shift(Key::Right), key(Key::Right)}, "abc",
         1},
        {"typing replaces the selection", "hello world", {key(Key::Home), ctrl_shift(Key::Right), typed("bye")},
         "bye world", 3},
        {"backspace deletes the selection", "abcd", {shift(Key::Left), shift(Key::Left), key(Key::Backspace)}, "ab", 2},
        {"ctrl+a selects everything", "abc", {ctrl(Key::A)}, "abc", 3, 0},
        {"ctrl+a then typing replaces everything", "abc", {ctrl(Key::A), typed("x")}, "x", 1},
        {"space key types a space", "ab", {KeyEvent{Key::Space, NoModifier, " "}}, "ab ", 3},
        {"typing coalesces into one undo step", "", {typed("a"), typed("b"), typed("c"), ctrl(Key::Z)}, "", 0},
        {"redo with ctrl+shift+z", "", {typed("a"), typed("b"), ctrl(Key::Z), ctrl_shift(Key::Z)}, "ab", 2},
        {"redo with ctrl+y", "x", {key(Key::Backspace), ctrl(Key::Z), ctrl(Key::Y)}, "", 0},
        {"a caret move ends the undo step", "",
         {typed("a"), typed("b"), key(Key::Left), typed("c"), ctrl(Key::Z)}, "ab", 1},
        {"two undo steps around a caret move", "",
         {typed("a"), typed("b"), key(Key::Left), typed("c"), ctrl(Key::Z), ctrl(Key::Z)}, "", 0},
        {"a run of backspaces is one undo step", "abcd",
         {key(Key::Backspace), key(Key::Backspace), key(Key::Backspace), ctrl(Key::Z)}, "abcd", 4},
        {"typing after backspace is a new step", "abc", {key(Key::Backspace), typed("x"), ctrl(Key::Z)}, "ab", 2},
        {"undo restores the selection", "hello", {ctrl(Key::A), typed("x"), ctrl(Key::Z)}, "hello", 5, 0},
        {"a new edit drops the redo steps", "", {typed("a"), ctrl(Key::Z), typed("b"), ctrl(Key::Y)}, "b", 1},
        {"undo with nothing to undo", "abc", {ctrl(Key::Z)}, "abc", 3},
        {"paste turns line breaks into spaces", "", {ctrl(Key::V)}, "one two three four", 18, std::nullopt,
         "one\r\ntwo\nthree\rfour"},
        {"paste replaces the selection", "abc", {ctrl(Key::A), ctrl(Key::V)}, "x", 1, std::nullopt, "x"},
        {"paste is one undo step", "ab", {ctrl(Key::V), ctrl(Key::Z)}, "ab", 2, std::nullopt, "xyz"},
        {"copy keeps the text", "hello world", {ctrl_shift(Key::Left), ctrl(Key::C)}, "hello world", 6, 11, "",
         "world"},
        {"copy without a selection leaves the clipboard", "hello", {ctrl(Key::C)}, "hello", 5, std::nullopt, "old",
         "old"},
        {"cut", "hello world", {ctrl_shift(Key::Left), ctrl(Key::X)}, "hello ", 6, std::nullopt, "", "world"},
        {"cut then undo", "hello world", {ctrl_shift(Key::Left), ctrl(Key::X), ctrl(Key::Z)}, "hello world", 6, 11},
    };
    check_edits(cases, focused_input);
}

// A false return tells the owner of the input that the key is still free, for example to submit or
// close a dialog. Taking such a key, or changing the text while refusing it, would break that.
TEST(TextInputEditing, OwnerKeysAndShortcutsAreNotUsed) {
    UiState state;
    TextInput input = focused_input("abc");
    // Some of these carry text and must still not insert it: the modifier makes "k" and "1"
    // shortcuts, and the "\r" of a plain Enter is not typing.
    const KeyEvent not_ours[] = {
        key(Key::Enter),
        key(Key::Escape),
        key(Key::Tab),
        key(Key::Up),
        key(Key::Down),
        KeyEvent{Key::Other, Control, "k"},
        KeyEvent{Key::Digit1, Alt, "1"},
        KeyEvent{Key::Enter, NoModifier, "\r"},
        KeyEvent{Key::Unknown, NoModifier, ""},
    };
    for (const auto& k : not_ours) {
        EXPECT_FALSE(input.handle_event(k, state)) << static_cast<int>(k.key) << " " << int(k.modifiers);
        EXPECT_EQ(input.text(), "abc");
    }
    // Left and then d gives "abdc" only if the caret was still at the end, so this also shows that
    // the refused keys did not move it.
    EXPECT_TRUE(input.handle_event(key(Key::Left), state));
    EXPECT_TRUE(input.handle_event(typed("d"), state));
    EXPECT_EQ(input.text(), "abdc");

    // Without focus even typing and backspace are refused, and the text stays as it was.
    input.set_focused(false);
    EXPECT_FALSE(input.handle_event(typed("e"), state));
    EXPECT_FALSE(input.handle_event(key(Key::Backspace), state));
    EXPECT_EQ(input.text(), "abdc");
}

TEST(TextInputEditing, SetTextKeepsOneValidLineAndForgetsHistory) {
    UiState state;
    TextInput input = focused_input("");
    input.handle_event(typed("x"), state);
    // CR LF becomes one space, while LF, tab and DEL become one each. DEL is followed by a real
    // space, hence the two spaces before "bad". The stray 0xFF is replaced by U+FFFD.
    input.set_text("first\nsecond\r\nthird\tfourth\x7f bad\xff");
    EXPECT_EQ(input.text(), "first second third fourth  bad\uFFFD");
    // The x typed before set_text would come back here if the history had survived.
    EXPECT_FALSE(input.perform_action(TextInput::Action::Undo, state));
    EXPECT_TRUE(input.handle_event(typed("!"), state));
    EXPECT_EQ(input.text(), "first second third fourth  bad\uFFFD!") << "the caret is at the end";
}

// The result of perform_action tells whether anything happened, so a caller such as a menu can
// react to it. Each call here depends on the state left by the one before.
TEST(TextInputEditing, ActionsSayWhetherTheyDidSomething) {
    UiState state;
    TextInput input = TextInput::local();
    input.set_text("hello");
    // The input starts without focus, and the action itself sets it.
    EXPECT_TRUE(input.perform_action(TextInput::Action::Focus, state));
    EXPECT_TRUE(input.focused());
    EXPECT_FALSE(input.perform_action(TextInput::Action::Copy, state)) << "nothing selected";
    EXPECT_FALSE(input.perform_action(TextInput::Action::Paste, state)) << "empty clipboard";
    EXPECT_TRUE(input.perform_action(TextInput::Action::SelectAll, state));
    EXPECT_TRUE(input.perform_action(TextInput::Action::Cut, state));
    EXPECT_EQ(state.clipboard_text(), "hello");
    EXPECT_EQ(input.text(), "");
    // Cut is a single undo step: undo brings the whole word back and redo removes it again.
    EXPECT_TRUE(input.perform_action(TextInput::Action::Undo, state));
    EXPECT_EQ(input.text(), "hello");
    EXPECT_TRUE(input.perform_action(TextInput::Action::Redo, state));
    EXPECT_EQ(input.text(), "");
    // The one redo step was used just above, so nothing remains to be done.
    EXPECT_FALSE(input.perform_action(TextInput::Action::Redo, state));
}

// The preedit is kept apart from the text until the input method commits; text() and the
// accessibility value show committed text only.
TEST(TextInputEditing, CompositionShowsPreeditAndInsertsTheCommit) {
    UiState state;
    TextInput input = focused_input("ab");
    // Moves the caret between a and b, so that a commit appended at the end would be noticed.
    input.handle_event(key(Key::Left), state);

    EXPECT_TRUE(input.handle_event(CompositionEvent{"かん", 3, ""}, state));
    EXPECT_EQ(input.text(), "ab") << "a preedit is not text yet";
    EXPECT_EQ(input.accessibility().value, "ab");

    // An empty preedit with a commit ends the composition, and the commit goes in at the caret.
    EXPECT_TRUE(input.handle_event(CompositionEvent{"", 0, "漢"}, state));
    EXPECT_EQ(input.text(), "a漢b");
    input.handle_event(typed("|"), state);
    EXPECT_EQ(input.text(), "a漢|b") << "the caret follows the committed text";

    // A commit with a new preedit in the same event, over a selection.
    input.handle_event(ctrl(Key::A), state);
    // The commit replaces the selection, while the new preedit じ stays out of the text.
    EXPECT_TRUE(input.handle_event(CompositionEvent{"じ", 3, "字"}, state));
    EXPECT_EQ(input.text(), "字");
    // One undo is enough, so removing the selection and inserting the commit count as a single
    // step.
    input.handle_event(ctrl(Key::Z), state);
    EXPECT_EQ(input.text(), "a漢|b");

    // A commit that arrives after the focus is gone must not land in the text.
    input.set_focused(false);
    EXPECT_FALSE(input.handle_event(CompositionEvent{"", 0, "x"}, state));
    EXPECT_EQ(input.text(), "a漢|b");
}

// The mode has to be set before the text: in a single-line input set_text would turn the line
// breaks into spaces, and switching the mode afterwards would not bring them back.
TextInput multiline_input(std::string text) {
    TextInput input = TextInput::local().with_id("test.message").with_multiline(true);
    input.set_text(std::move(text));
    input.set_focused(true);
    return input;
}

// Carries "\r" as its text, yet the input is expected to insert "\n", so the text of the event
// must not be inserted as it comes.
KeyEvent shift_enter() { return KeyEvent{Key::Enter, Shift, "\r"}; }

TEST(TextInputMultiline, KeyTable) {
    using Case = EditCase;
    const std::string three = "abcdef\nab\nabcdef";  // a short line between two long ones
    // The lines of three start at 0, 7 and 10. From 15, column 5, up stops at 9, the end of the
    // short line, and a second up reaches column 5 again at byte 5. With a left in between the
    // remembered column becomes 1, and the same move ends at 1. On the first or last line, up and
    // down go to the very start or end of the text.
    const Case cases[] = {
        {"shift+enter breaks the line", "ab", {key(Key::Left), shift_enter()}, "a\nb", 2},
        {"shift+enter replaces the selection", "abc", {shift(Key::Left), shift_enter(), typed("d")}, "ab\nd", 4},
        {"paste keeps a CR LF as one line break", "", {ctrl(Key::V)}, "a\nb", 3, std::nullopt, "a\r\nb"},
        {"paste turns a lone CR into a line break", "", {ctrl(Key::V)}, "a\nb\n\nc d", 8, std::nullopt,
         "a\rb\n\r\nc\td"},
        {"up keeps the column", three, {key(Key::Left), key(Key::Up), key(Key::Up)}, three, 5},
        {"down keeps the column past a short line", three,
         {ctrl(Key::Home), key(Key::End), key(Key::Left), key(Key::Down), key(Key::Down)}, three, 15},
        {"up lands at the end of a shorter line", three, {key(Key::Left), key(Key::Up)}, three, 9},
        {"a sideways move forgets the column", three, {key(Key::Left), key(Key::Up), key(Key::Left), key(Key::Up)},
         three, 1},
        {"up on the first line goes to the start", "abc\ndef", {ctrl(Key::Home), key(Key::Right), key(Key::Up)},
         "abc\ndef", 0},
        {"down on the last line goes to the end", "abc\ndef", {key(Key::Left), key(Key::Left), key(Key::Down)},
         "abc\ndef", 7},
        {"shift+up selects to the line above", "abc\ndef", {shift(Key::Up)}, "abc\ndef", 3, 7},
        {"home goes to the start of the line", "one\ntwo\nthree", {key(Key::Up), key(Key::Home)}, "one\ntwo\nthree", 4},
        {"end goes to the end of the line", "one\ntwo\nthree", {ctrl(Key::Home), key(Key::End)}, "one\ntwo\nthree",
         3},
        {"shift+home selects within the line", "one\ntwo", {shift(Key::Home)}, "one\ntwo", 4, 7},
        {"ctrl+home and ctrl+end span the text", "one\ntwo\nthree", {key(Key::Up), ctrl(Key::Home)},
         "one\ntwo\nthree", 0},
        {"ctrl+end", "one\ntwo\nthree", {ctrl(Key::Home), ctrl(Key::End)}, "one\ntwo\nthree", 13},
        {"a selection across lines is replaced by typing", "one\ntwo\nthree",
         {ctrl(Key::Home), key(Key::Right), shift(Key::Down), shift(Key::Down), typed("X")}, "oXhree", 2},
        {"backspace at a line start joins the lines", "a\nb", {key(Key::Home), key(Key::Backspace)}, "ab", 1},
        {"delete at a line end joins the lines", "a\nb", {ctrl(Key::Home), key(Key::End), key(Key::Delete)}, "ab",
         1},
        {"ctrl+left crosses a line break", "foo\nbar", {key(Key::Home), ctrl(Key::Left)}, "foo\nbar", 0},
        {"undo removes a line break", "ab", {key(Key::Left), shift_enter(), ctrl(Key::Z)}, "ab", 1},
        {"a line break is its own undo step", "", {typed("a"), shift_enter(), typed("b"), ctrl(Key::Z)}, "a\n", 2},
        {"redo puts the line break back", "ab", {key(Key::Left), shift_enter(), ctrl(Key::Z), ctrl(Key::Y)}, "a\nb",
         2},
        {"copy carries the line break", "a\nb", {ctrl(Key::A), ctrl(Key::C)}, "a\nb", 3, 0, "", "a\nb"},
        {"cut across lines", "ab\ncd", {key(Key::Left), shift(Key::Up), ctrl(Key::X)}, "ad", 1, std::nullopt, "",
         "b\nc"},
    };
    // Runs the same checks as for one line; only the way the input is made differs.
    check_edits(cases, multiline_input);
}

// Every way text comes in, in both kinds of input.
TEST(TextInputMultiline, LineBreaksAreKeptOnlyWhenAsked) {
    // Holds each kind of character that needs treatment: CR LF, a lone CR, a lone LF, a tab and a
    // control character.
    const std::string incoming = "a\r\nb\rc\nd\te\x01";
    struct Case {
        bool multiline;
        // Line breaks become spaces in one line and "\n" in several. Tab and 0x01 become spaces in
        // both, hence the space at the end.
        std::string expected;
    } cases[] = {{false, "a b c d e "}, {true, "a\nb\nc\nd e "}};
    for (const auto& c : cases) {
        UiState state;
        TextInput set = TextInput::local().with_multiline(c.multiline);
        set.set_text(incoming);
        EXPECT_EQ(set.text(), c.expected) << "set_text, multiline " << c.multiline;

        // A new input for each way in, so that what one of them left behind cannot hide a
        // difference in the next.
        TextInput pasted = TextInput::local().with_multiline(c.multiline);
        pasted.set_focused(true);
        state.set_clipboard_text(incoming);
        EXPECT_TRUE(pasted.perform_action(TextInput::Action::Paste, state));
        EXPECT_EQ(pasted.text(), c.expected) << "paste, multiline " << c.multiline;

        TextInput composed = TextInput::local().with_multiline(c.multiline);
        composed.set_focused(true);
        EXPECT_TRUE(composed.handle_event(CompositionEvent{"", 0, incoming}, state));
        EXPECT_EQ(composed.text(), c.expected) << "input method, multiline " << c.multiline;

        TextInput typed_into = TextInput::local().with_multiline(c.multiline);
        typed_into.set_focused(true);
        // Expected to return the mode itself: with several lines the key is used, with one line it
        // is left to the owner and nothing is inserted.
        EXPECT_EQ(typed_into.handle_event(shift_enter(), state), c.multiline) << "shift+enter";
        EXPECT_EQ(typed_into.text(), c.multiline ? "\n" : "");
    }
}

// Several lines do not make Enter an editing key: only shift+enter breaks a line, and Enter alone
// or with ctrl stays free for the owner.
TEST(TextInputMultiline, OwnerKeysStayTheOwners) {
    UiState state;
    TextInput input = multiline_input("ab\ncd");
    // The last entry is a line break arriving as typed text, which is refused as well. Ctrl+up is
    // refused although up alone moves the caret.
    const KeyEvent not_ours[] = {
        KeyEvent{Key::Enter, NoModifier, "\r"},
        KeyEvent{Key::Enter, Control, ""},
        key(Key::Escape),
        key(Key::Tab),
        key(Key::PageUp),
        ctrl(Key::Up),
        KeyEvent{Key::Other, NoModifier, "\n"},
    };
    for (const auto& k : not_ours) {
        EXPECT_FALSE(input.handle_event(k, state)) << static_cast<int>(k.key) << " " << int(k.modifiers);
        EXPECT_EQ(input.text(), "ab\ncd");
    }
}

TEST(TextInputMultiline, TurningItOffMakesOneLine) {
    UiState state;
    TextInput input = multiline_input("ab");
    input.handle_event(shift_enter(), state);
    input.handle_event(typed("c"), state);
    // Called on an input already in use, so it has to convert the text that is there, not only
    // what comes in later.
    input.with_multiline(false);
    EXPECT_EQ(input.text(), "ab c");
    // "\n" and a space are one byte each, so the caret stays at the same offset.
    EXPECT_EQ(input.caret(), 4u);
    EXPECT_FALSE(input.handle_event(shift_enter(), state));
    // Undo takes back the c and returns to the state before it, which held "ab\n" when it was
    // recorded. It has to come back as "ab ", or undo would smuggle a line break into a
    // single-line input.
    input.handle_event(ctrl(Key::Z), state);
    EXPECT_EQ(input.text(), "ab ") << "the undo history holds no line break either";
}

// A verbatim input keeps what comes in byte for byte, by every way it comes in, in one line or
// several; bad UTF-8 is the only thing it still repairs.
TEST(TextInputVerbatim, EveryWayTextComesInIsKeptExactly) {
    // Contains what an ordinary input would replace, plus a trailing space that would be lost if
    // anything trimmed the text.
    const std::string incoming = "a\r\nb\rc\nd\te\x01 ";
    // Keeping the text does not depend on the mode, so a single-line input can hold line breaks
    // too.
    for (const bool multiline : {false, true}) {
        UiState state;
        TextInput set = TextInput::local().with_multiline(multiline).with_verbatim(true);
        set.set_text(incoming);
        EXPECT_EQ(set.text(), incoming) << "set_text, multiline " << multiline;
        // The accessibility value must be the kept text and not the spaces that are drawn in its
        // place.
        EXPECT_EQ(set.accessibility().value, incoming);

        TextInput pasted = TextInput::local().with_multiline(multiline).with_verbatim(true);
        pasted.set_focused(true);
        state.set_clipboard_text(incoming);
        EXPECT_TRUE(pasted.perform_action(TextInput::Action::Paste, state));
        EXPECT_EQ(pasted.text(), incoming) << "paste, multiline " << multiline;
        // Closes the circle: what was pasted is selected, copied and compared byte for byte with
        // the source.
        pasted.handle_event(ctrl(Key::A), state);
        pasted.handle_event(ctrl(Key::C), state);
        EXPECT_EQ(state.clipboard_text(), incoming) << "copy gives back what was pasted";

        TextInput composed = TextInput::local().with_multiline(multiline).with_verbatim(true);
        composed.set_focused(true);
        EXPECT_TRUE(composed.handle_event(CompositionEvent{"", 0, incoming}, state));
        EXPECT_EQ(composed.text(), incoming) << "input method, multiline " << multiline;

        TextInput repaired = TextInput::local().with_multiline(multiline).with_verbatim(true);
        // 0xFF cannot be part of valid UTF-8 and becomes the three bytes of U+FFFD, while the tab
        // beside it stays.
        repaired.set_text("x\xff\ty");
        EXPECT_EQ(repaired.text(), "x\xef\xbf\xbd\ty");
    }
}

// Kept characters are laid out as spaces, so editing moves over them as over any other text and
// lines still break only at "\n".
TEST(TextInputVerbatim, KeptCharactersEditLikeSpaces) {
    using Case = EditCase;
    // "ab\r\ncd" has its CR at 2 and its LF at 3. End from the first line stops at 3, behind the
    // CR, and a backspace there removes just the CR and leaves "ab\ncd". Up from the end, column
    // 2, lands at 2, in front of the CR.
    const Case several[] = {
        {"end stops before the LF of a CR LF, after the CR", "ab\r\ncd", {ctrl(Key::Home), key(Key::End)}, "ab\r\ncd",
         3},
        {"backspace removes the CR alone", "ab\r\ncd", {ctrl(Key::Home), key(Key::End), key(Key::Backspace)},
         "ab\ncd", 2},
        {"up and down cross CR LF lines", "ab\r\ncd", {key(Key::Up)}, "ab\r\ncd", 2},
        {"a tab is one step", "a\tb", {key(Key::Left), key(Key::Left)}, "a\tb", 1},
        {"ctrl+backspace treats a tab as a space", "one\ttwo", {ctrl(Key::Backspace), ctrl(Key::Backspace)}, "", 0},
    };
    // A lambda that captures nothing converts to the function pointer check_edits expects.
    // with_verbatim comes before set_text, since otherwise the CR and the tab would already be
    // replaced.
    check_edits(several, [](std::string text) {
        TextInput input = TextInput::local().with_multiline(true).with_verbatim(true);
        input.set_text(std::move(text));
        input.set_focused(true);
        return input;
    });
    // Without several lines a kept "\n" is no border: home from 5 goes to 0 and not to 3, and end
    // goes past it to 5.
    const Case one[] = {
        {"home in one line goes past a kept line break", "ab\ncd", {key(Key::Home)}, "ab\ncd", 0},
        {"end in one line", "ab\ncd", {key(Key::Home), key(Key::End)}, "ab\ncd", 5},
    };
    check_edits(one, [](std::string text) {
        TextInput input = TextInput::local().with_verbatim(true);
        input.set_text(std::move(text));
        input.set_focused(true);
        return input;
    });
}

// Pointer handling measures with the window's text renderer (offscreen here).
class TextInputPointer : public ::testing::Test {
protected:
    // Used both for the input and for measuring; if the two sizes differed, the stops would not
    // match what the input lays out.
    static constexpr double SIZE = 13.0;
    static constexpr double LEFT = 18.0;  // rect x0 10 plus the input's 8 px of padding
    UiState state;
    TextInput input = TextInput::local().with_id("test.input").with_size(SIZE);

    // A press is judged against the rect, so this has to run before the first one. The rect spans
    // y 10 to 40, and press() uses y 25, its middle.
    void place(std::string text, double width = 300) {
        input.set_text(std::move(text));
        input.apply_layout_external(Rect::from_size(10, 10, width, 30));
    }
    // The x values count from the start of the text, so tests add LEFT to get window coordinates.
    // That holds only while the text is not scrolled.
    std::vector<TextRenderer::Caret> stops() { return state.text().caret_stops(input.text(), SIZE, {}); }
    // Sends no release, so a test can go on with a move as a drag. The click count is part of the
    // event, so double clicks need no timing.
    bool press(double x, int clicks = 1, uint8_t modifiers = NoModifier) {
        return input.handle_event(PointerEvent{PointerKind::Press, {x, 25}, PointerButton::Left, clicks, modifiers},
                                  state);
    }
    std::string selection() const { return input.selected_text(); }
    // The text with "|" at the caret.
    std::string marked() const {
        std::string text = input.text();
        return text.insert(input.caret(), "|");
    }
};

TEST_F(TextInputPointer, PressPutsTheCaretAtTheNearestStop) {
    place("hello world");
    auto s = stops();
    // Eleven letters have twelve stops, one before each and one at the end. An ASSERT, since the
    // table below indexes into them.
    ASSERT_EQ(s.size(), 12u);
    struct Case {
        const char* name;
        double x;
        std::string marked;
    } cases[] = {
        {"just right of a stop", LEFT + s[3].x + 0.4, "hel|lo world"},
        {"just left of a stop", LEFT + s[6].x - 0.4, "hello |world"},
        {"in the left padding", 11, "|hello world"},
        {"right of the text", 300, "hello world|"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(press(c.x)) << c.name;
        // Ends the press before the next case, so that its pointer position is not taken for part
        // of a drag.
        input.handle_event(PointerEvent{PointerKind::Release, {c.x, 25}, PointerButton::Left}, state);
        EXPECT_TRUE(input.focused()) << c.name;
        EXPECT_EQ(marked(), c.marked) << c.name;
    }
}

TEST_F(TextInputPointer, CaretNeverLandsInsideAGrapheme) {
    place("a😀b");
    auto s = stops();
    // Three characters, four stops, at bytes 0, 1, 5 and 6: there is none inside the four bytes of
    // the emoji.
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[2].byte, 5u);
    // Three quarters across the emoji: nearer its end.
    press(LEFT + s[1].x + 0.75 * (s[2].x - s[1].x));
    EXPECT_EQ(marked(), "a😀|b");
}

TEST_F(TextInputPointer, DragShiftClickDoubleAndTripleClickSelect) {
    place("hello world");
    auto s = stops();

    // The press sets the anchor at 1 and the move brings the caret to 4, which selects bytes 1 to
    // 4, "ell".
    press(LEFT + s[1].x);
    EXPECT_TRUE(input.handle_event(PointerEvent{PointerKind::Move, {LEFT + s[4].x, 25}}, state));
    EXPECT_TRUE(
        input.handle_event(PointerEvent{PointerKind::Release, {LEFT + s[4].x, 25}, PointerButton::Left}, state));
    EXPECT_EQ(selection(), "ell");
    EXPECT_FALSE(input.handle_event(PointerEvent{PointerKind::Move, {LEFT + s[8].x, 25}}, state))
        << "moving after the release is hover, not selection";
    EXPECT_EQ(selection(), "ell");

    press(LEFT + s[2].x);
    // With shift the anchor of the previous press at 2 stays and only the caret moves to 8, giving
    // "llo wo".
    press(LEFT + s[8].x, 1, Shift);
    EXPECT_EQ(selection(), "llo wo");

    // On the right half of the "o" of "hello": the word under the pointer, not the space after.
    press(LEFT + s[4].x + 0.7 * (s[5].x - s[4].x), 2);
    EXPECT_EQ(selection(), "hello");
    press(LEFT + s[8].x, 2);
    EXPECT_EQ(selection(), "world");
    // In a single-line input the line is the whole text.
    press(LEFT + s[8].x, 3);
    EXPECT_EQ(selection(), "hello world");
}

// A refused press must not take the focus either. The rect covers x 10 to 310 and y 10 to 40, so x
// 5 and y 45 lie outside, while the right button is pressed inside.
TEST_F(TextInputPointer, PressesItDoesNotOwn) {
    place("hello");
    EXPECT_FALSE(press(5)) << "left of the input";
    EXPECT_FALSE(input.handle_event(PointerEvent{PointerKind::Press, {20, 45}, PointerButton::Left}, state))
        << "below the input";
    EXPECT_FALSE(input.focused());
    EXPECT_FALSE(input.handle_event(PointerEvent{PointerKind::Press, {50, 25}, PointerButton::Right}, state));
    EXPECT_FALSE(input.focused());
}

TEST_F(TextInputPointer, ScrollsSoTheCaretStaysVisible) {
    // 80 px leave 64 px for text after padding on both sides, far too little for the sentence, so
    // it has to scroll.
    place("the quick brown fox jumps over the lazy dog", 80);
    input.set_focused(true);
    // 81, one pixel inside the right padding, which starts at 82.
    const double right_edge = 10 + 80 - 8 - 1;
    const double left_edge = LEFT + 0.5;

    // The scroll position is not read directly; a press at a known x shows which character is
    // there now.
    input.handle_event(key(Key::End), state);
    press(right_edge);
    EXPECT_EQ(marked(), "the quick brown fox jumps over the lazy dog|") << "scrolled to the end";
    press(left_edge);
    // Which character is at the left edge depends on the font, so the test requires only that it
    // is not the first.
    EXPECT_NE(marked(), "|the quick brown fox jumps over the lazy dog") << "the start is out of view";

    input.handle_event(key(Key::Home), state);
    press(left_edge);
    EXPECT_EQ(marked(), "|the quick brown fox jumps over the lazy dog") << "scrolled back";
}

// A multi-line input stacks its lines from 6 px below the top of its rect.
class MultilinePointer : public ::testing::Test {
protected:
    static constexpr double SIZE = 13.0;
    static constexpr double LEFT = 18.0;
    static constexpr double TOP = 16.0;  // rect y0 10 plus 6 px of padding
    UiState state;
    TextInput input = TextInput::local().with_id("test.message").with_size(SIZE).with_multiline(true);
    // Measured in place(), so row() gives no useful position before that call.
    double line_height = 0;

    void place(std::string text, double height) {
        input.set_text(std::move(text));
        input.apply_layout_external(Rect::from_size(10, 10, 300, height));
        line_height = state.text().measure("Ag", SIZE).line_height;
        // A line height near zero would put all rows on the same y and make the tests meaningless.
        // ASSERT leaves only this helper, not the test that called it.
        ASSERT_GT(line_height, 10);
    }
    // The middle of a line, counted from 0, away from the borders between lines: with a line
    // height of 20, row(1) is 16 + 1.5 * 20 = 46. It assumes the input is not scrolled.
    double row(int line) const { return TOP + (line + 0.5) * line_height; }
    // Takes the text of one line without its break, and a byte offset within that line, because
    // each line starts again at LEFT.
    double x_of(std::string_view line, size_t byte) {
        for (const auto& stop : state.text().caret_stops(line, SIZE, {}))
            if (stop.byte == byte) return LEFT + stop.x;
        // An offset inside a character has no stop. That is recorded as a failure, and the 0
        // returned just lets the test go on.
        ADD_FAILURE() << "no stop at " << byte << " in " << line;
        return 0;
    }
    bool press(double x, double y, int clicks = 1) {
        return input.handle_event(PointerEvent{PointerKind::Press, {x, y}, PointerButton::Left, clicks}, state);
    }
    std::string marked() const {
        std::string text = input.text();
        return text.insert(input.caret(), "|");
    }
};

TEST_F(MultilinePointer, PressPicksTheLineByYAndTheCaretByX) {
    // The rect runs from y 10 to 110, so both 11 in the top padding and 105 near the bottom are
    // still inside the input.
    place("first line\nsecond\nthird", 100);
    // A y outside the lines goes to the nearest one, while x still picks the caret within it; an x
    // beyond a short line gives the end of that line and not the start of the next.
    struct Case {
        const char* name;
        double x, y;
        std::string marked;
    } cases[] = {
        {"second line", x_of("second", 3), row(1), "first line\nsec|ond\nthird"},
        {"first line", x_of("first line", 5), row(0), "first| line\nsecond\nthird"},
        {"the top padding belongs to the first line", x_of("first line", 2), 11, "fi|rst line\nsecond\nthird"},
        {"below the last line", x_of("third", 1), 105, "first line\nsecond\nt|hird"},
        {"right of a short line", 300, row(1), "first line\nsecond|\nthird"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(press(c.x, c.y)) << c.name;
        // Without the release the next press would come while this one is still held.
        input.handle_event(PointerEvent{PointerKind::Release, {c.x, c.y}, PointerButton::Left}, state);
        EXPECT_EQ(marked(), c.marked) << c.name;
    }
}

TEST_F(MultilinePointer, DragAndTripleClickSelectAcrossLines) {
    place("first line\nsecond\nthird", 100);
    press(x_of("first line", 6), row(0));
    input.handle_event(PointerEvent{PointerKind::Move, {x_of("third", 2), row(2)}}, state);
    input.handle_event(PointerEvent{PointerKind::Release, {x_of("third", 2), row(2)}, PointerButton::Left}, state);
    // From byte 6 of the first line to byte 2 of the third, with both line breaks in between
    // included.
    EXPECT_EQ(input.selected_text(), "line\nsecond\nth");

    press(x_of("second", 2), row(1), 3);
    // The line break is not part of the selection.
    EXPECT_EQ(input.selected_text(), "second") << "a triple click selects the line under the pointer";
}

TEST_F(MultilinePointer, ScrollsSoTheCaretLineStaysVisible) {
    // Room for two lines of five.
    place("l1\nl2\nl3\nl4\nl5", 2 * 6 + 2 * state.text().measure("Ag", SIZE).line_height);
    input.set_focused(true);
    // The caret goes to the fifth line, so the view shows the fourth and fifth and the first
    // visible row is l4. All lines are two characters long, so the x of "l1" serves for each of
    // them.
    input.handle_event(ctrl(Key::End), state);
    press(x_of("l1", 2), row(0));
    EXPECT_EQ(marked(), "l1\nl2\nl3\nl4|\nl5") << "the last two lines are in view";

    // The last press left the caret on l4; two steps up put it on l2, above the view, which moves
    // up just far enough to make l2 the first row.
    input.handle_event(key(Key::Up), state);
    input.handle_event(key(Key::Up), state);
    press(x_of("l1", 2), row(0));
    EXPECT_EQ(marked(), "l1\nl2|\nl3\nl4\nl5") << "scrolled up to the caret's line";

    input.handle_event(ctrl(Key::Home), state);
    // Presses the second row this time: it is l2 only when l1 is at the top again.
    press(x_of("l1", 2), row(1));
    EXPECT_EQ(marked(), "l1\nl2|\nl3\nl4\nl5") << "scrolled back to the top";
}

// Draws one input in a harness; records the input-method area the input reports.
class RecordingState : public UiState {
public:
    // Empty until the input reports an area for the first time, then it holds the latest one. It
    // is not cleared when focus is lost.
    std::optional<Rect> area;
    // Replaces the call that would tell the platform's input method where the caret is, so that
    // tests can read it.
    void set_text_input_area(const Rect& rect) override { area = rect; }
};

class InputScene : public Application {
public:
    // A reference, so the test can change the input between frames and the next render shows it;
    // the input has to outlive the scene.
    TextInput& input;
    explicit InputScene(TextInput& i) : input(i) {}
    void draw(FrameContext& frame) override { input.draw(frame.painter, frame.text, frame.theme, frame.state); }
};

struct Rgba {
    // Plain ints, so that differences in close_to can go below zero.
    int r, g, b;
};

// Pixels lie row by row with four bytes each: with a width of 220, (10, 30) starts at (30 * 220 +
// 10) * 4 = 26,440. Coordinates are not checked, so callers have to stay inside the frame.
Rgba pixel(const FrameHarness& harness, int x, int y) {
    auto px = harness.pixels();
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(harness.pixel_width()) + static_cast<size_t>(x)) * 4;
    return {px[i], px[i + 1], px[i + 2]};
}

// Theme channels run from 0 to 1 and are scaled to 0 to 255 first; 0.5 becomes 128 and accepts 125
// to 131. The margin absorbs rounding while drawing.
bool close_to(Rgba p, Color c) {
    return std::abs(p.r - std::lround(c.r * 255)) <= 3 && std::abs(p.g - std::lround(c.g * 255)) <= 3 &&
           std::abs(p.b - std::lround(c.b * 255)) <= 3;
}

TEST(TextInputDrawing, FocusRingCaretAreaAndPlaceholder) {
    const Theme theme = theme_for(ThemeKind::Light);
    RecordingState state;
    TextInput input = TextInput::local().with_placeholder("MMMM").with_size(28);
    input.apply_layout_external(Rect::from_size(10, 10, 200, 40));
    InputScene scene(input);
    FrameHarness harness(state, scene, 220, 60, ThemeKind::Light);

    harness.render();
    // x 10 is the left edge of the rect and y 30 its middle, clear of the corners.
    EXPECT_FALSE(close_to(pixel(harness, 10, 30), theme.accent)) << "no ring without focus";
    EXPECT_FALSE(state.area) << "no input-method area without focus";
    // The placeholder's stems are drawn in the muted colour.
    bool muted = false;
    // Searches an area instead of one pixel, because where the strokes fall depends on the font,
    // and stops at the first match.
    for (int x = 18; x < 120 && !muted; ++x)
        for (int y = 15; y < 45 && !muted; ++y) muted = close_to(pixel(harness, x, y), theme.text_muted);
    EXPECT_TRUE(muted);

    input.set_focused(true);
    harness.render();
    EXPECT_TRUE(close_to(pixel(harness, 10, 30), theme.accent)) << "focus ring on the left edge";
    // An ASSERT, since the lines below read through the optional.
    ASSERT_TRUE(state.area);
    // 18 is the rect's 10 plus 8 px of padding.
    EXPECT_NEAR(state.area->x0, 18, 1) << "caret at the start of the empty input";
    EXPECT_GT(state.area->height(), 20);

    input.set_text("MM");
    // The area is reported while drawing, so a new text shows up in it only after another render.
    harness.render();
    const double text_width = state.text().measure("MM", 28).width;
    // set_text put the caret at the end, so the area moves right by the measured width of both
    // letters.
    EXPECT_NEAR(state.area->x0, 18 + text_width, 1) << "caret after the text";

    AccessNode node = input.accessibility();
    EXPECT_EQ(node.role, AccessRole::TextInput);
    EXPECT_TRUE(node.focused);
    EXPECT_EQ(node.value, "MM");
    EXPECT_EQ(node.rect, Rect::from_size(10, 10, 200, 40));
}

TEST(TextInputDrawing, MultilineStacksLinesAndSelectsAcrossThem) {
    const Theme theme = theme_for(ThemeKind::Light);
    RecordingState state;
    TextInput input = TextInput::local().with_placeholder("MMMM").with_size(28).with_multiline(true);
    input.apply_layout_external(Rect::from_size(10, 10, 200, 100));
    InputScene scene(input);
    FrameHarness harness(state, scene, 220, 120, ThemeKind::Light);
    // Measured with the renderer and the size the input uses, so the expected positions hold for
    // whatever font is present.
    const double line_height = state.text().measure("Ag", 28).line_height;
    const double m = state.text().measure("M", 28).width;
    const double top = 16;  // lines start below 6 px of padding

    input.set_focused(true);
    harness.render();
    bool muted = false;
    // Looks only at the height of the first line; a placeholder centred in the tall rect would not
    // be found here.
    for (int x = 18; x < 120 && !muted; ++x)
        for (int y = 16; y < 16 + line_height && !muted; ++y) muted = close_to(pixel(harness, x, y), theme.text_muted);
    EXPECT_TRUE(muted) << "the placeholder sits on the first line";
    ASSERT_TRUE(state.area);
    EXPECT_NEAR(state.area->x0, 18, 1);
    EXPECT_NEAR(state.area->y0, top, 1);

    input.set_text("MM\nM");
    harness.render();
    // x starts again at the left on the second line, and y is one line height further down.
    EXPECT_NEAR(state.area->x0, 18 + m, 1) << "caret after the M of the second line";
    EXPECT_NEAR(state.area->y0, top + line_height, 1);
    EXPECT_NEAR(state.area->height(), line_height, 1);

    // Selects all of it, including the line break, which has no glyph but still has to be visible
    // as selected.
    input.handle_event(KeyEvent{Key::A, Control, {}}, state);
    harness.render();
    // Two pixels past "MM" at this height there is no glyph, so the colour found is that of the
    // highlight.
    const int first_mid = static_cast<int>(top + line_height / 2);
    // Close to the top of the line, so that the sample taken in the middle of the M meets the
    // highlight and not the letter.
    const int second_top = static_cast<int>(top + line_height + 2);
    EXPECT_TRUE(close_to(pixel(harness, static_cast<int>(18 + 2 * m + 2), first_mid), theme.accent_subtle))
        << "the selected line break shows past the end of the first line";
    EXPECT_TRUE(close_to(pixel(harness, static_cast<int>(18 + m / 2), second_top), theme.accent_subtle))
        << "the second line is highlighted";
    // No line break follows the last line, so the highlight has to end with the M.
    EXPECT_FALSE(close_to(pixel(harness, static_cast<int>(18 + m + 4), second_top + 4), theme.accent_subtle))
        << "nothing past the end of the text";
    EXPECT_EQ(input.accessibility().value, "MM\nM");
}

TEST(TextInputDrawing, VerbatimCharactersAreDrawnAsSpaces) {
    RecordingState state;
    TextInput input = TextInput::local().with_size(14).with_multiline(true).with_verbatim(true);
    input.apply_layout_external(Rect::from_size(10, 10, 300, 100));
    InputScene scene(input);
    FrameHarness harness(state, scene, 320, 120, ThemeKind::Light);
    // Switched on before the render, whose strings are to be collected.
    harness.record_text(true);
    // The literal is split because the e of "end" is a hex digit and would otherwise belong to the
    // escape.
    input.set_text("Fix\tit\r\nBody\x01" "end");
    input.set_focused(true);
    harness.render();
    std::vector<std::string> drawn;
    for (const auto& text : harness.drawn_text()) drawn.push_back(text.text);
    // One string for each line: the LF separates them and is not drawn, while the tab, the CR and
    // 0x01 each appear as a space. That is why the first ends with one.
    EXPECT_EQ(drawn, (std::vector<std::string>{"Fix it ", "Body end"}));
    ASSERT_TRUE(state.area);
    // The last stop is the one after the final character, where set_text left the caret.
    EXPECT_NEAR(state.area->x0, 18 + state.text().caret_stops("Body end", 14, {}).back().x, 1)
        << "the caret is placed as if the kept characters were spaces";

}

}  // namespace
