// Actions that assistive technology requests on the accessibility tree: the same clicks a
// pointer would make, and focus for the text inputs.

#include "screens/access_tree.hpp"
#include "screens/git_client_window.hpp"
#include "screens/palette.hpp"
#include "toolkit/access_actions.hpp"

namespace gc {
namespace {

struct InputNode {
    const char* id;
    FocusedInput which;
};
constexpr InputNode INPUT_NODES[] = {
    {"git.open-path", FocusedInput::RepositoryPath},
    {"git.commit-message", FocusedInput::CommitMessage},
    {"git.new-branch-name", FocusedInput::BranchName},
};

}  // namespace

bool GitClientWindow::access_action(const std::string& id, toolkit::AccessAction action, toolkit::UiState& state) {
    const toolkit::AccessNode tree = build_access_tree(*this);
    // The palette's inputs keep the focus while it is open; other requests are presses.
    if (palette_is_open(*this) && (id == "git.palette.query" || id == "git.palette.parameter")) {
        return toolkit::find_access_node(tree, id) != nullptr;
    }
    for (const auto& node : INPUT_NODES) {
        if (id != node.id) continue;
        if (toolkit::find_access_node(tree, id) == nullptr) return false;
        set_focus(node.which);
        if (action == toolkit::AccessAction::Focus) return true;
        return text_input(*this, node.which).perform_action(toolkit::TextInput::Action::Focus, state);
    }
    if (id == "git.open-repository" && app.no_repository()) {
        open_repository_from_input();
        return true;
    }
    return toolkit::click_access_node(*this, tree, id, state);
}

}  // namespace gc
