#include "toolkit/access_actions.hpp"

namespace toolkit {

const AccessNode* find_access_node(const AccessNode& root, std::string_view id) {
    if (id.empty()) return nullptr;  // nodes without an identifier cannot be asked for
    if (root.id == id) return &root;
    for (const AccessNode& child : root.children) {
        if (const AccessNode* found = find_access_node(child, id)) return found;
    }
    return nullptr;
}

bool click_access_node(Application& app, const AccessNode& root, std::string_view id, UiState& state) {
    const AccessNode* node = find_access_node(root, id);
    if (node == nullptr || node->rect.empty()) return false;
    // Copied first: handling the press may rebuild the application's tree.
    const Point at = node->rect.center();
    const bool used = app.handle_event(PointerEvent{PointerKind::Press, at, PointerButton::Left, 1, NoModifier}, state);
    app.handle_event(PointerEvent{PointerKind::Release, at, PointerButton::Left, 1, NoModifier}, state);
    return used;
}

}  // namespace toolkit
