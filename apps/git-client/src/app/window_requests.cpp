// Operations the window's own controls start outside the panels: the new-branch input and the
// remote buttons.

#include <string>

#include "app/git_client_app.hpp"
#include "common/text.hpp"
#include "operations/local_operations.hpp"

namespace gc {

void GitClientApp::create_branch_from_input() {
    const std::string name(trim(branch_name_input.text()));
    if (name.empty() || !repository_path) return;
    const Status created = create_branch(*repository_path, name);
    finish_operation(created);
    if (!created) return;
    branch_name_input.set_text("");
    set_focus(FocusedInput::None);
}

void GitClientApp::request_remote_operation(RemoteRequest which) {
    if (!repository_path) {
        // The demonstration repository only pretends: pushing and pulling settle the counts.
        for (auto& branch : snapshot.branches) {
            if (!branch.is_head) continue;
            if (which == RemoteRequest::Push) branch.ahead = 0;
            if (which == RemoteRequest::Pull) branch.behind = 0;
        }
        return;
    }
    // Refused plainly until remote operations run in the background; never a pretend success.
    notice = "Fetch, pull and push are not available in this build";
}

}  // namespace gc
