#include "toolkit/application.hpp"

#include "toolkit/actions.hpp"
#include "toolkit/text.hpp"

namespace toolkit {

UiState::UiState() = default;
UiState::~UiState() = default;

std::string UiState::clipboard_text() const { return clipboard_; }
void UiState::set_clipboard_text(const std::string& text) { clipboard_ = text; }

// Without a window there is nothing to wake: the headless harness draws when told to.
void UiState::request_frame() {}

std::function<void()> UiState::frame_waker() { return {}; }

// Without a window there is no input method to place.
void UiState::set_text_input_area(const Rect& rect) { (void)rect; }

ActionRegistry& UiState::action_registry() {
    if (!action_registry_) action_registry_ = std::make_unique<ActionRegistry>();
    return *action_registry_;
}

TextRenderer& UiState::text() {
    if (!text_) text_ = std::make_unique<TextRenderer>();
    return *text_;
}

}  // namespace toolkit
