#pragma once
// Requests become repository work here. The action framework hands over a handler name, an
// operation type byte and a GitClientOperation as JSON; the window's controls call the
// local-operation handlers directly. Both meet in the same handlers, which build each local
// operation once, with what the demonstration repository does instead, and hand it to the
// repository open (repository_access.hpp): on disk it runs on the local worker
// (local_worker.hpp), off the UI thread in a window that can be woken and on the spot anywhere
// else, ending in GitClientApp::finish_operation either way.
//
// Every entry runs on the UI thread and keeps no state of its own. While either worker runs, the
// remote one or the local one, every handler that writes to or reloads the repository refuses
// with that worker's busy text in the notice, and neither worker starts while the other runs;
// so the repository has one writer at a time, and the background reader only reads it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/local_worker.hpp"
#include "app/remote_worker.hpp"
#include "operations/branches.hpp"
#include "repository/snapshot.hpp"

namespace gc {

class GitClientApp;

// What an entry answers the framework. The plain entry never answers Started.
struct DispatchOutcome {
    enum class Kind : uint8_t { Done = 0, Started = 1, NotMine = 2, Error = 3 };
    Kind kind = Kind::Done;
    std::string text;  // the refusal or failure, for Error

    static DispatchOutcome done() { return {Kind::Done, {}}; }
    static DispatchOutcome started() { return {Kind::Started, {}}; }
    static DispatchOutcome not_mine() { return {Kind::NotMine, {}}; }
    static DispatchOutcome error(std::string text) { return {Kind::Error, std::move(text)}; }
    bool operator==(const DispatchOutcome&) const = default;
};

// The lifecycle-aware entry: fetch, pull and push start the remote worker (Started), whose end
// the framework learns by asking poll_operation_invocation about `invocation`.
DispatchOutcome dispatch_operation(GitClientApp& app, const InvocationId& invocation, std::uint8_t operation_type,
                                   std::string_view handler, std::string_view arguments);

// The plain entry, for frameworks that cannot follow an invocation's progress.
DispatchOutcome dispatch_operation_plain(GitClientApp& app, std::uint8_t operation_type, std::string_view handler,
                                         std::string_view arguments);

// Checks and runs one operation: NotMine for another handler, Error with a refusal text or the
// failed operation's notice, Done otherwise. Navigation operations carry type 2 and variants 0
// to 4, mutations type 1 and the rest.
DispatchOutcome execute_operation(GitClientApp& app, std::uint8_t operation_type, std::string_view handler,
                                  std::string_view arguments);

// What the framework hears about an invocation it asks about: the remote worker's answer.
RemoteProgress poll_operation_invocation(GitClientApp& app, const InvocationId& invocation);

// A command of the branches screen.
struct BranchCheckout {
    std::string name;
};
struct BranchDelete {
    std::string name;
    BranchDeletion how = BranchDeletion::IfMerged;
};
// `id` is the commit listed at stash@{index}; the operation refuses when the list has moved.
struct StashApply {
    std::size_t index = 0;
    std::string id = {};  // empty: the demonstration, which has nothing to check
};
struct BranchRename {
    std::string name;
    std::string new_name;
};
struct StashPop {
    std::size_t index = 0;
    std::string id;
};
struct StashDrop {
    std::size_t index = 0;
    std::string id;
};
using BranchCommand = std::variant<BranchCheckout, BranchDelete, StashApply, BranchRename, StashPop, StashDrop>;

// The local-operation handlers, shared by dispatch and the window's controls. `index` is a
// position in the area's list; out of range does nothing.
void on_toggle_entry(GitClientApp& app, ChangeSection area, std::size_t index);
// The hunk of the selected entry's diff.
void on_hunk_stage(GitClientApp& app, std::size_t hunk);
void on_discard_entry(GitClientApp& app, ChangeSection area, std::size_t index);
void on_discard_hunk(GitClientApp& app, std::size_t hunk);
// Puts the last discarded content back from the trash (what the file holds now goes there).
void on_undo_discard(GitClientApp& app);
void on_stage_all(GitClientApp& app);
void on_unstage_all(GitClientApp& app);
// Commits the staged changes with `message` as given. True when a commit was made: then a real
// repository shows the new commit selected on the History screen (the demonstration stays on
// Changes). Does nothing, answering false, while commit_ready says no.
//
// In a window that can be woken (wake_ui set) the commit and its hooks run on the local worker
// instead, and this answers false: the outcome arrives later and is applied as here, bumping
// generations.commit_made when a commit was made. A hook's failure leaves its whole output in
// hook_output.
bool on_commit(GitClientApp& app, std::string_view message);

// Whether asking for a commit with `message` makes sense: something staged (a merge may also
// conclude with no change), and a message unless git prepared one (merge, cherry-pick, revert).
// With unmerged files it is always asked for, so that the refusal says why.
bool commit_ready(const RepoSnapshot& snapshot, std::string_view message);
// `git commit --amend` with `message` as given (empty: keep the last commit's). True when HEAD
// moved: then the History screen shows the new commit selected.
bool on_amend(GitClientApp& app, std::string_view message);
// The message of the commit an amend would replace; absent, with the notice saying why, when
// there is none.
std::optional<std::string> message_to_amend(GitClientApp& app);
// `git reset --soft HEAD~1`; the Changes screen then shows the commit's changes staged. False in
// a window that can be woken, where it runs off the UI thread.
bool on_undo_commit(GitClientApp& app);
// Creates and checks out the branch `name`, exactly as given. True when it was created; an empty
// name does nothing, and the demonstration repository refuses with its reason in the notice. In
// a window that can be woken it is created off the UI thread and this answers false;
// generations.branch_made tells when it was.
bool on_create_branch(GitClientApp& app, std::string_view name);
void run_branch_command(GitClientApp& app, const BranchCommand& command);
// The first press of a branch's delete button: arms the confirmation at once and counts the
// commits the deletion would lose, off the UI thread in a window that can be woken. The label
// names them once they are counted; until then a second press is refused as any write is while
// a job runs, and a count that cannot be made leaves the plain question, whose deletion git
// refuses for a branch that is not merged.
void arm_branch_deletion(GitClientApp& app, const std::string& branch);

// Chosen lines of one file's diff; `path` holds the path's bytes, `selection` the text of
// operations/lines.hpp and `listed` the fingerprint of the diff they were chosen on (FileDiff's),
// which the file's diff must still have. Discarding remembers the trashed copy for "Undo discard".
enum class LineAction : uint8_t { Stage, Unstage, Discard };
void on_lines(GitClientApp& app, LineAction action, const std::string& path, std::string_view selection,
              std::string_view listed);

}  // namespace gc
