#pragma once
// The interface between the toolkit and the program it runs. The toolkit owns the main loop:
// per frame it calls update, then draw; input arrives through handle_event.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "toolkit/access.hpp"
#include "toolkit/events.hpp"
#include "toolkit/geometry.hpp"

namespace toolkit {

class ActionRegistry;
class Painter;
class StateDocument;
class TextRenderer;
struct Theme;

// What assistive technology asks of a node of the accessibility tree: activate it (a button, a
// tab, a list item) or give it the keyboard focus (a text input).
enum class AccessAction { Press, Focus };

// Services of the toolkit that live across frames. Owned by the window (or the headless
// harness); the application gets a reference for the duration of each call.
class UiState {
public:
    UiState();
    virtual ~UiState();

    // Clipboard text; the headless state keeps its own in memory.
    virtual std::string clipboard_text() const;
    virtual void set_clipboard_text(const std::string& text);

    // Asks for another frame soon (an animation, a state change from another thread). Safe to
    // call from any thread; calls before the frame is drawn coalesce into one. The window's state
    // outlives the window, so a background thread may still call it after the window closed.
    virtual void request_frame();

    // A function that asks for a frame from any thread, for a background thread to call when it
    // has something to show. It stays callable for the rest of the process, since such a thread
    // may outlive the window. Empty where nothing draws on its own (the headless harness).
    virtual std::function<void()> frame_waker();

    // The input-method cursor rectangle of the focused text input, for the platform's candidate
    // window.
    virtual void set_text_input_area(const Rect& rect);

    // The text renderer of this window; text inputs measure with it while handling events.
    TextRenderer& text();

    // The application's persistent document, kept by the window for its lifetime; absent in the
    // headless harness, whose renders must not depend on what a user stored.
    StateDocument* document() const { return document_; }
    void set_document(StateDocument* document) { document_ = document; }

    // The handlers that actions are dispatched to, registered when the application is configured.
    ActionRegistry& action_registry();

    // The next frame's time; fixed in the headless harness so renders are reproducible.
    std::chrono::steady_clock::time_point now() const { return now_; }
    void set_now(std::chrono::steady_clock::time_point now) { now_ = now; }

private:
    std::unique_ptr<TextRenderer> text_;
    std::unique_ptr<ActionRegistry> action_registry_;
    StateDocument* document_ = nullptr;
    std::string clipboard_;
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

// Everything a frame's drawing needs; valid only during the draw call.
struct FrameContext {
    Painter& painter;
    TextRenderer& text;
    const Theme& theme;
    UiState& state;
    Rect window;   // logical pixels
    double scale;  // device pixels per logical pixel
};

class Application {
public:
    virtual ~Application() = default;

    // Once per frame, before draw: collect background results, step animations.
    virtual void update(UiState& state) { (void)state; }
    virtual void draw(FrameContext& frame) = 0;
    // True when the event was used.
    virtual bool handle_event(const Event& event, UiState& state) {
        (void)event;
        (void)state;
        return false;
    }
    // The accessibility tree of the last drawn frame.
    virtual AccessNode accessibility() const { return {}; }
    // An action requested on the node with this identifier, on the UI thread; the toolkit draws
    // a frame afterwards. True when it was handled. click_access_node (access_actions.hpp)
    // turns a press into the pointer press a user would make.
    virtual bool access_action(const std::string& id, AccessAction action, UiState& state) {
        (void)id;
        (void)action;
        (void)state;
        return false;
    }
    // True while something animates: the toolkit keeps drawing frames until it turns false, and
    // otherwise draws only on input or request_frame, so an idle window costs no CPU.
    virtual bool wants_next_frame() const { return false; }
};

}  // namespace toolkit
