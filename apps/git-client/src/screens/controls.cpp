/*
 * Keeps the controls in one vector whose declaration order settles both hit testing and the order
 * of described nodes. Disabling reaches just the controls already declared, so it has to follow
 * the declarations and precede lookups.
 */
#include "screens/controls.hpp"

#include <algorithm>
#include <utility>

namespace gc {

void ControlSet::declare(ControlGroup group, toolkit::AccessNode node, ControlAction press) {
    if (node.rect.width() <= 0 || node.rect.height() <= 0) return;
    controls_.push_back(Control{group, std::move(node), std::move(press)});
}

// Disabled controls are returned too, so callers must check node.disabled. The pointer aims into
// the vector, and a later declare can invalidate it.
const Control* ControlSet::at(toolkit::Point p) const {
    const auto found = std::find_if(controls_.rbegin(), controls_.rend(),
                                    [&](const Control& control) { return control.node.rect.contains(p); });
    return found == controls_.rend() ? nullptr : &*found;
}

const Control* ControlSet::find(std::string_view id) const {
    // Searches forwards: for a duplicate id the first declared wins, unlike in at().
    const auto found =
        std::find_if(controls_.begin(), controls_.end(), [&](const Control& control) { return control.node.id == id; });
    return found == controls_.end() ? nullptr : &*found;
}

void ControlSet::disable_where(const std::function<bool(const Control&)>& out_of_reach) {
    for (Control& control : controls_) {
        // Only ever sets the flag, so a control declared disabled stays disabled.
        if (out_of_reach(control)) control.node.disabled = true;
    }
}

void ControlSet::append_nodes(ControlGroup group, std::vector<toolkit::AccessNode>& nodes) const {
    for (const Control& control : controls_) {
        if (control.group == group) nodes.push_back(control.node);
    }
}

toolkit::AccessNode access_node(std::string id, std::string label, toolkit::AccessRole role) {
    toolkit::AccessNode node;
    node.id = std::move(id);
    node.label = std::move(label);
    node.role = role;
    return node;
}

}  // namespace gc
