// Operations the window's own controls start outside the panels: the new-branch input and the
// remote buttons.

#include <string>

#include "app/git_client_app.hpp"
#include "app/remote_worker.hpp"
#include "common/text.hpp"
#include "operations/branches.hpp"

namespace gc {

void GitClientApp::create_branch_from_input() {
    if (refuse_if_remote_busy(*this)) return;
    const std::string name(trim(branch_name_input.text()));
    if (name.empty() || !repository_path) return;
    const Status created = create_branch(*repository_path, name);
    finish_operation(created);
    if (!created) return;
    branch_name_input.set_text("");
    set_focus(FocusedInput::None);
}

void GitClientApp::request_remote_operation(RemoteKind which) {
    if (!repository_path) {
        // The demonstration repository only pretends: pushing and pulling settle the counts.
        for (auto& branch : snapshot.branches) {
            if (!branch.is_head) continue;
            if (which == RemoteKind::Push) branch.ahead = 0;
            if (which == RemoteKind::Pull) branch.behind = 0;
        }
        return;
    }
    if (const Status started = start_remote_operation(*this, which, std::nullopt, std::nullopt); !started) {
        notice = error_text(started.error());
    }
}

}  // namespace gc
