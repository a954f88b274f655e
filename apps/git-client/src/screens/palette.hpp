#pragma once
// The command palette: every action of the repository's resource tree, found by typing. Ctrl+K
// or Ctrl+Shift+P opens it over the window; while it is open it takes all input. An action runs
// exactly as another program invoking it through the action framework would run it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screens/controls.hpp"
#include "screens/palette_matching.hpp"
#include "toolkit/access.hpp"
#include "toolkit/actions.hpp"
#include "toolkit/application.hpp"
#include "toolkit/events.hpp"
#include "toolkit/geometry.hpp"
#include "toolkit/text_input.hpp"

namespace gc {

class GitClientWindow;

// Ctrl+K or Ctrl+Shift+P.
bool is_palette_shortcut(const toolkit::KeyEvent& key);

class CommandPalette {
public:
    CommandPalette();

    bool is_open() const { return open_; }
    // Builds the list from the application's resource tree, labelled from the state's document.
    void open(GitClientWindow& window, toolkit::UiState& state);
    void close();

    // Every event while open; always used.
    bool handle_event(GitClientWindow& window, const toolkit::Event& event, toolkit::UiState& state);
    // Draws over the window and declares the palette's own controls, which its pointer handling
    // and its group of the tree read.
    void draw(GitClientWindow& window, toolkit::FrameContext& frame);
    // The palette's group, for the window's tree while open.
    toolkit::AccessNode accessibility() const;
    const ControlSet& controls() const { return controls_; }

    // What is shown, for tests and the accessibility tree.
    const std::vector<PaletteEntry>& entries() const { return entries_; }
    const std::vector<size_t>& matches() const { return matches_; }
    size_t selected() const { return selected_; }
    bool asking_parameter() const { return parameter_step_; }
    bool armed() const { return armed_; }
    const toolkit::TextInput& query_input() const { return query_; }
    toolkit::TextInput& query_input() { return query_; }
    toolkit::TextInput& parameter_input() { return parameter_; }

private:
    // Closes and gives the window's input its focus back.
    void dismiss(GitClientWindow& window);
    void refilter();
    void move_selection(long long delta);
    void keep_selection_visible();
    // Enter on the selected row, or a press on it.
    void activate(GitClientWindow& window, toolkit::UiState& state);
    void run(GitClientWindow& window, toolkit::UiState& state, const toolkit::ActionArgs& args);
    const PaletteEntry* selected_entry() const;
    bool handle_key(GitClientWindow& window, const toolkit::KeyEvent& key, toolkit::UiState& state);
    bool handle_pointer(GitClientWindow& window, const toolkit::PointerEvent& pointer, toolkit::UiState& state);

    bool open_ = false;
    std::optional<toolkit::Resource> tree_;
    std::vector<PaletteEntry> entries_;
    std::vector<size_t> matches_;
    size_t selected_ = 0;
    size_t first_visible_ = 0;
    size_t visible_rows_ = 10;
    bool armed_ = false;  // the selected destructive action awaits its second Enter
    bool parameter_step_ = false;
    toolkit::TextInput query_;
    toolkit::TextInput parameter_;
    std::string parameter_label_;
    std::string parameter_name_ = "value";
    std::uint8_t previous_focus_ = 255;  // the window's FocusedInput when the palette opened

    // What the last frame drew: the card, and the inputs and rows on it.
    toolkit::Rect card_;
    ControlSet controls_;
};

// The hooks of the window: whether the palette is open, its event routing, opening it.
bool palette_is_open(const GitClientWindow& window);
bool palette_handle_event(GitClientWindow& window, const toolkit::Event& event, toolkit::UiState& state);
// Opens the palette unless no repository is open; true when it opened.
bool open_palette(GitClientWindow& window, toolkit::UiState& state);

}  // namespace gc
