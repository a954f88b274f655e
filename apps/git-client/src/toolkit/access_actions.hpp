#pragma once
// Helpers for applications answering actions requested on their accessibility tree.

#include <string_view>

#include "toolkit/access.hpp"
#include "toolkit/application.hpp"

namespace toolkit {

// The first node with this identifier, depth first, the root included; nullptr when none has it
// (and always for the empty identifier).
const AccessNode* find_access_node(const AccessNode& root, std::string_view id);

// Activates the node with this identifier the way a user would: a primary-button press and
// release at the centre of its rectangle, handed to the application's handle_event. False when
// no node has the identifier or its rectangle is empty; otherwise whether the press was used.
bool click_access_node(Application& app, const AccessNode& root, std::string_view id, UiState& state);

}  // namespace toolkit
