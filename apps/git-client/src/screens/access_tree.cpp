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

// Plain nodes are emitted only for what was drawn with an area.
void add(std::vector<AccessNode>& nodes, const std::optional<toolkit::Rect>& rect, AccessNode node) {
    if (!rect || rect->width() <= 0 || rect->height() <= 0) return;
    node.rect = *rect;
    nodes.push_back(std::move(node));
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
    const ControlSet& controls = r.controls;
    AccessNode root;
    root.id = "git";
    root.label = "Git Client";
    root.role = AccessRole::Window;
    root.rect = r.window;
    root.description =
        window.app.no_repository() ? "Open a repository" : "Repository changes, history, branches and remotes";
    // A screen reader hears what runs in the background as the window's own state, not only
    // when it happens to land on the status line.
    if (window.app.remote_worker()) root.description += ". " + remote_running_text();
    if (window.app.local_worker()) root.description += ". " + local_worker_text(*window.app.local_worker());
    if (window.app.reading()) root.description += ". Reading the repository again\u2026";
    std::vector<AccessNode> nodes;

    if (window.app.no_repository()) {
        controls.append_nodes(ControlGroup::OpenScreen, nodes);
        return root.with_children(std::move(nodes));
    }

    // The open palette is modal: the window beneath it is out of reach.
    if (palette_is_open(window)) {
        nodes.push_back(window.palette->accessibility());
        return root.with_children(std::move(nodes));
    }

    controls.append_nodes(ControlGroup::Navigation, nodes);
    // Where the reader is: the repository, and the branch or the detached commit.
    AccessNode repository = access_node("git.repository", window.app.snapshot().name, AccessRole::Label);
    if (window.app.repository_path()) {
        repository.description = "Repository at " + utf8_lossy(window.app.repository_path()->string());
    }
    add(nodes, r.repository_name, std::move(repository));
    const RepoSnapshot& snapshot = window.app.snapshot();
    AccessNode head = access_node("git.head", head_access_label(snapshot), AccessRole::Label);
    if (snapshot.head_kind == HeadKind::Detached) {
        head.description = "Commits made now belong to no branch; create a branch to keep them";
    }
    // The badge gives way to a long name; the branch is still said.
    add(nodes, r.head_badge ? r.head_badge : r.repository_name, std::move(head));
    add(nodes, r.status_line, access_node("git.status", window.status_text, AccessRole::Status));
    controls.append_nodes(ControlGroup::StatusLinks, nodes);
    if (window.hook_output_open && window.app.hook_output()) {
        AccessNode output = access_node("git.hook-output", "Hook output", AccessRole::Label);
        // A screen reader is given the end, where a hook says what went wrong, within bounds.
        constexpr size_t SAID = 64 << 10;
        const std::string_view text = *window.app.hook_output();
        output.description = utf8_lossy(text.substr(text.size() - std::min(text.size(), SAID)));
        add(nodes, r.hook_output_pane, std::move(output));
    }
    // The whole text, even where the header had to elide it.
    add(nodes, r.repo_state, access_node("git.repo-state", repo_state_text(window.app.snapshot()), AccessRole::Status));
    controls.append_nodes(ControlGroup::Tabs, nodes);
    controls.append_nodes(ControlGroup::Toolbar, nodes);
    controls.append_nodes(ControlGroup::DiffHeader, nodes);
    if (window.app.screen() == Screen::Changes) {
        controls.append_nodes(ControlGroup::CommitMessage, nodes);
        append_diff_access(window, nodes);
        controls.append_nodes(ControlGroup::LineButtons, nodes);
        controls.append_nodes(ControlGroup::HunkButtons, nodes);
        append_changes_access(window, nodes);
        controls.append_nodes(ControlGroup::Changes, nodes);
    }
    if (window.app.screen() == Screen::History) {
        append_history_access(window, nodes);
        controls.append_nodes(ControlGroup::History, nodes);
    }
    if (window.app.screen() == Screen::Branches) {
        controls.append_nodes(ControlGroup::BranchInputs, nodes);
        controls.append_nodes(ControlGroup::BranchButtons, nodes);
        append_branches_access(window, nodes);
        controls.append_nodes(ControlGroup::BranchEntries, nodes);
    }
    return root.with_children(std::move(nodes));
}

toolkit::AccessNode GitClientWindow::accessibility() const { return build_access_tree(*this); }

}  // namespace gc
