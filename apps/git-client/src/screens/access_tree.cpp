#include "screens/access_tree.hpp"

#include "app/local_worker.hpp"
#include "app/remote_worker.hpp"
#include "common/text.hpp"
#include "screens/branches_view.hpp"
#include "screens/changes_panel.hpp"
#include "screens/diff_view.hpp"
#include "screens/frame.hpp"
#include "screens/history_view.hpp"
#include "screens/palette.hpp"

namespace gc {
namespace {

using toolkit::AccessNode;
using toolkit::AccessRole;

// Nodes are emitted only for controls that were drawn with an area.
void add(std::vector<AccessNode>& nodes, const std::optional<toolkit::Rect>& rect, AccessNode node) {
    if (!rect || rect->width() <= 0 || rect->height() <= 0) return;
    node.rect = *rect;
    nodes.push_back(std::move(node));
}

AccessNode node(std::string id, std::string label, AccessRole role) {
    AccessNode made;
    made.id = std::move(id);
    made.label = std::move(label);
    made.role = role;
    return made;
}

AccessNode text_input_node(const toolkit::TextInput& input, std::string id) {
    AccessNode node = input.accessibility();
    node.id = std::move(id);
    node.role = AccessRole::TextInput;
    return node;
}

std::string head_access_label(const RepoSnapshot& snapshot) {
    const std::string& label = snapshot.head_label;
    if (snapshot.head_kind == HeadKind::Detached) return "Detached HEAD at " + label.substr(label.rfind(' ') + 1);
    if (snapshot.head_kind == HeadKind::Unborn) return "No commits yet";
    return "On branch " + label;
}

}  // namespace

AccessNode build_access_tree(const GitClientWindow& window) {
    const FrameRecords& r = window.records;
    AccessNode root;
    root.id = "git";
    root.label = "Git Client";
    root.role = AccessRole::Window;
    root.rect = r.window;
    root.description =
        window.app.no_repository ? "Open a repository" : "Repository changes, history, branches and remotes";
    // A screen reader hears what runs in the background as the window's own state, not only
    // when it happens to land on the status line.
    if (window.app.remote_worker) root.description += ". " + remote_running_text();
    if (window.app.local_worker) root.description += ". " + local_worker_text(*window.app.local_worker);
    if (window.app.reading()) root.description += ". Reading the repository again\u2026";
    std::vector<AccessNode> nodes;

    if (window.app.no_repository) {
        AccessNode path = text_input_node(window.repository_path_input, "git.open-path");
        path.label = "Repository path";
        add(nodes, r.repository_path_input, std::move(path));
        AccessNode open = node("git.open-repository", "Open repository", AccessRole::Button);
        open.disabled = trim(window.repository_path_input.text()).empty();
        add(nodes, r.open_button, std::move(open));
        return root.with_children(std::move(nodes));
    }

    // The open palette is modal: the window beneath it is out of reach.
    if (palette_is_open(window)) {
        nodes.push_back(window.palette->accessibility());
        return root.with_children(std::move(nodes));
    }

    const bool pane_open = window.pane_effectively_open(r.window.width());
    AccessNode toggle = node("git.navigation-toggle",
                             pane_open ? "Hide repository navigation" : "Show repository navigation", AccessRole::Toggle);
    toggle.checked = pane_open;
    add(nodes, r.navigation_toggle, std::move(toggle));
    // Where the reader is: the repository, and the branch or the detached commit.
    AccessNode repository = node("git.repository", window.app.snapshot.name, AccessRole::Label);
    if (window.app.repository_path) {
        repository.description = "Repository at " + utf8_lossy(window.app.repository_path->string());
    }
    add(nodes, r.repository_name, std::move(repository));
    const RepoSnapshot& snapshot = window.app.snapshot;
    AccessNode head = node("git.head", head_access_label(snapshot), AccessRole::Label);
    if (snapshot.head_kind == HeadKind::Detached) {
        head.description = "Commits made now belong to no branch; create a branch to keep them";
    }
    // The badge gives way to a long name; the branch is still said.
    add(nodes, r.head_badge ? r.head_badge : r.repository_name, std::move(head));
    add(nodes, r.status_line, node("git.status", window.status_text, AccessRole::Status));
    AccessNode undo = node("git.undo-discard", "Undo discard", AccessRole::Button);
    undo.description = "Puts back what the last discard replaced (Ctrl+Z)";
    add(nodes, r.undo_discard, std::move(undo));
    AccessNode cancel = node("git.cancel-commit", "Cancel", AccessRole::Button);
    cancel.description = "Stops the hook that is running (Escape)";
    add(nodes, r.cancel_commit, std::move(cancel));
    AccessNode show = node("git.show-hook-output", "Show output", AccessRole::Button);
    show.description = "Shows everything the failed hook printed (O)";
    add(nodes, r.show_hook_output, std::move(show));
    if (window.hook_output_open && window.app.hook_output) {
        AccessNode output = node("git.hook-output", "Hook output", AccessRole::Label);
        // A screen reader is given the end, where a hook says what went wrong, within bounds.
        constexpr size_t SAID = 64 << 10;
        const std::string_view text = *window.app.hook_output;
        output.description = utf8_lossy(text.substr(text.size() - std::min(text.size(), SAID)));
        add(nodes, r.hook_output_pane, std::move(output));
    }
    // The whole text, even where the header had to elide it.
    add(nodes, r.repo_state, node("git.repo-state", repo_state_text(window.app.snapshot), AccessRole::Status));
    for (const auto& [screen, rect] : r.switcher) {
        for (const auto& tab : screen_tabs()) {
            if (tab.screen != screen) continue;
            AccessNode tab_node = node(tab.access_id, tab.label, AccessRole::Tab);
            tab_node.selected = screen == window.app.screen;
            add(nodes, rect, std::move(tab_node));
        }
    }
    AccessNode layout = node("git.diff-layout", "Diff layout", AccessRole::Control);
    layout.value = window.app.view_settings.split_layout ? "Split" : "Unified";
    add(nodes, r.diff_layout_control, std::move(layout));
    AccessNode syntax = node("git.syntax-highlight", "Syntax highlighting", AccessRole::Toggle);
    syntax.checked = window.app.view_settings.syntax_highlight;
    add(nodes, r.syntax_toggle, std::move(syntax));
    add(nodes, r.discard_file_button, node("git.discard-file", "Discard file changes", AccessRole::Button));
    if (window.app.screen == Screen::Changes) {
        if (r.commit_message_input) {
            add(nodes, r.commit_message_input, text_input_node(window.commit_message_input, "git.commit-message"));
        }
        append_diff_access(window, nodes);
        append_changes_access(window, nodes);
    }
    if (window.app.screen == Screen::History) append_history_access(window, nodes);
    if (window.app.screen == Screen::Branches) {
        if (r.new_branch_input) {
            add(nodes, r.new_branch_input, text_input_node(window.branch_name_input, "git.new-branch-name"));
        }
        AccessNode create = node("git.create-branch", "Create branch", AccessRole::Button);
        create.disabled = trim(window.branch_name_input.text()).empty();
        add(nodes, r.branch_button, std::move(create));
        append_branches_access(window, nodes);
    }
    return root.with_children(std::move(nodes));
}

}  // namespace gc
