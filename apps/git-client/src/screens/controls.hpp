#pragma once
// The window's controls, declared by the frame where it draws them: each with its rectangle, the
// name and role a screen reader is given, its state, and what a press on it does. Pointer
// presses and the accessibility tree both read this one list, so a control cannot be drawn
// without being pressable and described, or described without being drawn.
//
// Kept apart from git_client_window.hpp, which holds a ControlSet among the frame's records.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "app/git_client_app.hpp"
#include "toolkit/access.hpp"
#include "toolkit/events.hpp"

namespace toolkit {
class UiState;
}  // namespace toolkit

namespace gc {

// Where a control's node stands among the window's other nodes. The tree reads header first,
// whatever order the frame paints in (the header is painted over the content, last).
enum class ControlGroup : uint8_t {
    OpenScreen = 0,
    Navigation,
    StatusLinks,
    Tabs,
    Toolbar,
    DiffHeader,
    CommitMessage,
    LineButtons,
    HunkButtons,
    Changes,
    History,
    BranchInputs,
    BranchButtons,
    BranchEntries,
    PaletteInputs,
    PaletteRows,
};

struct ControlPress {
    const toolkit::PointerEvent& event;
    toolkit::UiState& state;
    // What was armed before this press: every press disarms, and only a second press on the
    // armed control acts.
    PendingConfirmation armed;
};

using ControlAction = std::function<void(const ControlPress&)>;

struct Control {
    ControlGroup group = ControlGroup::Navigation;
    toolkit::AccessNode node;  // its id, name, role and state; node.rect is where a press lands
    ControlAction press;
};

class ControlSet {
public:
    // A control without area is neither pressable nor described: it is left out.
    void declare(ControlGroup group, toolkit::AccessNode node, ControlAction press);
    // The control under `p`; of overlapping ones, the one declared last, as it is painted on top.
    const Control* at(toolkit::Point p) const;
    const Control* find(std::string_view id) const;
    // The nodes of one group, in the order declared.
    void append_nodes(ControlGroup group, std::vector<toolkit::AccessNode>& nodes) const;
    const std::vector<Control>& all() const { return controls_; }
    // Marks the controls a modal pane puts out of reach: still drawn and described, but no
    // press lands on them.
    void disable_where(const std::function<bool(const Control&)>& out_of_reach);

private:
    std::vector<Control> controls_;
};

// A node as controls and the frame's plain nodes start out.
toolkit::AccessNode access_node(std::string id, std::string label, toolkit::AccessRole role);

}  // namespace gc
