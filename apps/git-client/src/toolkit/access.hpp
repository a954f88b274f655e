#pragma once
// The accessibility tree an application builds every frame; the toolkit bridges it to the
// platform's screen-reader interface.

#include <string>
#include <vector>

#include "toolkit/geometry.hpp"

namespace toolkit {

enum class AccessRole { Window, Group, Button, Toggle, Tab, List, ListItem, TextInput, Label, Status, Control, Image };

struct AccessNode {
    std::string id;     // stable identifier, e.g. "git.changes.commit"
    std::string label;        // what a screen reader says
    std::string description;  // a longer explanation, read after the label
    AccessRole role = AccessRole::Group;
    Rect rect;
    bool selected = false;
    bool checked = false;  // the on state of a toggle
    bool disabled = false;
    bool focused = false;
    std::string value;  // the text of a text input
    std::vector<AccessNode> children;

    AccessNode& with_children(std::vector<AccessNode> nodes) {
        children = std::move(nodes);
        return *this;
    }
};

}  // namespace toolkit
