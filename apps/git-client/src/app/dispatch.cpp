/*
 * Turns textual Git requests into work on the app, and carries out the same operations for direct
 * callers of the on_ functions. A request is parsed, its declared class is checked, and act picks
 * a handler, which looks paths and commits up in the current snapshot first. Local Git work is
 * packed into a LocalJob: run makes the Git calls, conclude applies the outcome to the app, and
 * demonstration covers the sample repository. Handlers report trouble through the app's notices,
 * which execute_operation reads after act to choose its answer. Remote operations are started
 * separately and polled by invocation id.
 */
#include "app/dispatch.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/action_registry.hpp"
#include "app/git_client_app.hpp"
#include "app/repository_access.hpp"
#include "common/text.hpp"
#include "operations/branches.hpp"
#include "operations/commit.hpp"
#include "operations/index_operations.hpp"
#include "operations/lines.hpp"
#include "operations/operation.hpp"
#include "operations/stash.hpp"
#include "operations/tags.hpp"

namespace gc {

namespace {

constexpr std::string_view SAMPLE_DISCARD_REFUSAL = "discard is unavailable in the demonstration repository";
constexpr std::string_view TAGGING_REFUSAL = "tagging requires a real repository";

// Callers declare the class as a raw byte, so the enum values are cast once here and compared
// directly. A byte equal to neither constant fails the class check in execute_operation.
constexpr std::uint8_t MUTATION = static_cast<std::uint8_t>(OperationClass::Mutation);
constexpr std::uint8_t NAVIGATION = static_cast<std::uint8_t>(OperationClass::Navigation);

// The match is exact and case-sensitive: "staged" gives Staged, while "Staged" or an empty text
// gives nothing, which open_change answers with an error.
std::optional<ChangeSection> area_named(std::string_view text) {
    if (text == "staged") return ChangeSection::Staged;
    if (text == "unstaged") return ChangeSection::Unstaged;
    if (text == "untracked") return ChangeSection::Untracked;
    if (text == "conflicts") return ChangeSection::Conflicts;
    return std::nullopt;
}

// The first entry of the list with exactly the bytes `token` names (path_token).
std::optional<std::size_t> position_of(const std::vector<FileEntry>& entries, std::string_view token) {
    // A token that does not decode is treated like a path that is not listed, so callers have a
    // single failure to handle.
    const std::optional<std::string> bytes = path_from_token(token);
    if (!bytes) return std::nullopt;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Paths are compared as bytes, so two names that merely look alike when displayed stay
        // distinct.
        if (path_bytes(entries[i]) == *bytes) return i;
    }
    return std::nullopt;
}

// The index counts within the snapshot list of that area, not across areas. It holds only for the
// snapshot it was found in, so callers use it at once instead of storing it.
struct Located {
    ChangeSection area;
    std::size_t index;
};

// A file with work-tree changes: unstaged first, then untracked.
std::optional<Located> find_worktree_entry(const RepoSnapshot& snapshot, std::string_view path) {
    if (auto i = position_of(snapshot.unstaged, path)) return Located{ChangeSection::Unstaged, *i};
    if (auto i = position_of(snapshot.untracked, path)) return Located{ChangeSection::Untracked, *i};
    return std::nullopt;
}

// Both lookups come before any change to the app, so an unknown area or a vanished file leaves the
// current screen and selection alone. As in the other handlers here, an empty return means
// success.
std::optional<DispatchOutcome> open_change(GitClientApp& app, const OpenChange& open) {
    const auto area = area_named(open.area);
    if (!area) return DispatchOutcome::error("unknown change area");
    const auto index = position_of(section_entries(app.snapshot(), *area), open.path);
    if (!index) return DispatchOutcome::error("changed file no longer exists");
    app.set_screen(Screen::Changes);
    app.select_file(*area, *index);
    return std::nullopt;
}

// Searches the loaded commits for an exact id and selects by row number. The screen changes only
// once the row is found, so a commit beyond the loaded history gives an error and moves nothing.
std::optional<DispatchOutcome> open_commit(GitClientApp& app, const OpenCommit& open) {
    for (std::size_t row = 0; row < app.snapshot().commits.size(); ++row) {
        if (app.snapshot().commits[row].id != open.id) continue;
        app.set_screen(Screen::History);
        app.select_commit(row);
        return std::nullopt;
    }
    return DispatchOutcome::error("commit is outside the current history window");
}

// A job's outcome that carries no commit.
Result<Amended> without_id(const Status& status) {
    // LocalOutcome has one result field, typed for operations that produce a commit. Success is
    // therefore wrapped as a default Amended, whose id means nothing; a conclude step paired with
    // this must look only at success or error.
    if (!status) return std::unexpected(status.error());
    return Amended{};
}

// The reverse of without_id: it drops the commit details and keeps the error, because
// finish_operation takes a plain Status.
Status status_of(const Result<Amended>& made) { return made ? ok() : Status(std::unexpected(made.error())); }

// An operation whose whole outcome is whether it worked, ended as every operation ends.
void run_operation(GitClientApp& app, LocalJobKind kind, std::function<Status(const std::filesystem::path&)> operation,
                   Pretended demonstration = {}) {
    // The operation receives the repository path and not the app, and may run after the caller has
    // returned. Callers must therefore capture by value whatever they need from the snapshot or
    // from string views. A failure reaches the user through finish_operation, not through a return
    // value.
    app.repository().run(app, LocalJob{
                                  .kind = kind,
                                  .run = [operation = std::move(operation)](const std::filesystem::path& repository,
                                                                            HookControl&) {
                                      return LocalOutcome{.made = without_id(operation(repository))};
                                  },
                                  .conclude = [](GitClientApp& app, const LocalOutcome& outcome) {
                                      app.finish_operation(status_of(outcome.made));
                                  },
                                  .demonstration = std::move(demonstration),
                              });
}

// What the demonstration pretends: a change that is always made.
Pretended pretend(std::function<void(GitClientApp&)> change) {
    // Pretended expects a change that answers whether it did anything; this wraps one with no
    // answer and reports true. A change that can decline, such as sample_commit, is put into
    // Pretended directly instead.
    return {.change = [change = std::move(change)](GitClientApp& app) {
        change(app);
        return true;
    }};
}

// The reason is copied into a string because it travels with the job, beyond the life of the view
// passed in.
Pretended refuse(std::string_view reason) { return {.refusal = std::string(reason)}; }

// dispatch_operation starts remote mutations itself before act is reached. This answer is for
// requests that come through execute_operation without an invocation id, where nobody could ask
// for the progress later.
DispatchOutcome remote_needs_lifecycle() {
    return DispatchOutcome::error("remote operations require lifecycle-aware action dispatch");
}

// A stash of a large work tree takes seconds; a window goes on drawing meanwhile.
std::optional<DispatchOutcome> save_stash_from(GitClientApp& app, std::string_view message, StashUntracked untracked) {
    // The message is copied into the job, since the view belongs to the caller's arguments. The
    // empty return below says only that the job was handed over; a failing stash is reported when
    // the job concludes.
    run_operation(
        app, LocalJobKind::SaveStash,
        [message = std::string(message), untracked](const std::filesystem::path& repository) {
            return save_stash(repository, message, untracked);
        },
        refuse("stashing requires a real repository"));
    return std::nullopt;
}

// The file must still be listed where the action was offered.
std::optional<DispatchOutcome> lines_from(GitClientApp& app, LineAction action, std::string_view token,
                                          std::string_view selection, std::string_view diff) {
    // Each action accepts different lists: Stage takes an unstaged or untracked file, Unstage a
    // staged one, and Discard an unstaged one alone. Choosing lines to discard in an untracked
    // file therefore ends in the "no longer unstaged" error.
    const bool listed = action == LineAction::Stage     ? find_worktree_entry(app.snapshot(), token).has_value()
                        : action == LineAction::Unstage ? position_of(app.snapshot().staged, token).has_value()
                                                        : position_of(app.snapshot().unstaged, token).has_value();
    if (!listed) return DispatchOutcome::error(action == LineAction::Unstage ? "file is no longer staged"
                                                                             : "file is no longer unstaged");
    // The dereference relies on the check above: position_of finds an entry only after the token
    // has decoded, so a listed token has a path. From here on the path is raw bytes, which is what
    // on_lines expects.
    on_lines(app, action, *path_from_token(token), selection, diff);
    return std::nullopt;
}

// The lambdas of an exhaustive visit, one per alternative.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

using Acted = std::optional<DispatchOutcome>;

// Runs the variant's checks and effect; an answer here ends the dispatch, nothing means the
// variant was carried out (or handed to the local worker) and step six decides.
Acted act(GitClientApp& app, const GitClientOperation& operation) {
    // Overloaded merges the lambdas into one overload set, so an operation type added to the
    // variant without a handler here stops compiling. Handlers that return nothing may still have
    // been refused inside an on_ function; that refusal shows up as a notice, which
    // execute_operation checks afterwards.
    return std::visit(
        Overloaded{
            [&](const ShowChanges&) -> Acted {
                app.set_screen(Screen::Changes);
                return std::nullopt;
            },
            [&](const ShowHistory&) -> Acted {
                app.set_screen(Screen::History);
                return std::nullopt;
            },
            [&](const ShowBranches&) -> Acted {
                app.set_screen(Screen::Branches);
                return std::nullopt;
            },
            [&](const OpenChange& open) -> Acted { return open_change(app, open); },
            [&](const OpenCommit& open) -> Acted { return open_commit(app, open); },
            [&](const StageAll&) -> Acted {
                on_stage_all(app);
                return std::nullopt;
            },
            [&](const UnstageAll&) -> Acted {
                on_unstage_all(app);
                return std::nullopt;
            },
            [&](const StageFile& stage) -> Acted {
                const auto found = find_worktree_entry(app.snapshot(), stage.path);
                if (!found) return DispatchOutcome::error("file is no longer unstaged");
                // The area found is Unstaged or Untracked, never Staged, so on_toggle_entry can
                // only stage here. Passing it on also keeps the index tied to the list it was
                // found in.
                on_toggle_entry(app, found->area, found->index);
                return std::nullopt;
            },
            [&](const UnstageFile& unstage) -> Acted {
                const auto index = position_of(app.snapshot().staged, unstage.path);
                if (!index) return DispatchOutcome::error("file is no longer staged");
                // Staged is passed explicitly because on_toggle_entry reads the direction from the
                // area. A file with both staged and unstaged changes is listed twice, and this
                // picks the staged listing.
                on_toggle_entry(app, ChangeSection::Staged, *index);
                return std::nullopt;
            },
            [&](const DiscardFile& discard) -> Acted {
                const auto found = find_worktree_entry(app.snapshot(), discard.path);
                if (!found) return DispatchOutcome::error("file has no worktree changes");
                // A file listed as both unstaged and untracked would be discarded as unstaged,
                // following the order of find_worktree_entry. The area matters because
                // on_discard_entry looks for a rename's old path only in the unstaged list.
                on_discard_entry(app, found->area, found->index);
                return std::nullopt;
            },
            [&](const Commit& commit) -> Acted {
                // With conflicts present commit_ready is true whatever the message, so neither
                // error below could arise. The request goes straight to on_commit and the outcome
                // of the attempt decides.
                if (app.snapshot().conflicts.empty()) {
                    // A fixed non-empty message makes this call test only whether there is
                    // something to commit; the second call then tests the real message. With
                    // nothing staged and an empty message the first error is given, with one file
                    // staged and an empty message the second. During a merge both calls pass.
                    if (!commit_ready(app.snapshot(), "message")) {
                        return DispatchOutcome::error("there are no staged changes to commit");
                    }
                    if (!commit_ready(app.snapshot(), commit.message)) {
                        return DispatchOutcome::error("commit message cannot be empty");
                    }
                }
                on_commit(app, commit.message);
                return std::nullopt;
            },
            [&](const CreateBranch& create) -> Acted {
                // on_create_branch returns quietly for an empty name, which would look like
                // success to the caller of the dispatch, so the error is raised here.
                if (create.name.empty()) return DispatchOutcome::error("branch name cannot be empty");
                on_create_branch(app, create.name);
                return std::nullopt;
            },
            [&](const CheckoutBranch& checkout) -> Acted {
                run_branch_command(app, BranchCheckout{checkout.name});
                return std::nullopt;
            },
            [&](const DeleteBranch& remove) -> Acted {
                run_branch_command(app, BranchDelete{remove.name});
                return std::nullopt;
            },
            [&](const SaveStash& stash) -> Acted { return save_stash_from(app, stash.message, StashUntracked::Leave); },
            [&](const ApplyStash& apply) -> Acted {
                // Stash positions shift when a stash is saved or dropped, so the id goes along
                // with the index all the way to apply_stash. Pop and drop pass the same pair.
                run_branch_command(app, StashApply{static_cast<std::size_t>(apply.index), apply.id});
                return std::nullopt;
            },
            // Fetch, Pull and Push need an entry that can report their progress later.
            [&](const Fetch&) -> Acted { return remote_needs_lifecycle(); },
            [&](const Pull&) -> Acted { return remote_needs_lifecycle(); },
            [&](const Push&) -> Acted { return remote_needs_lifecycle(); },
            [&](const Amend& amend) -> Acted {
                on_amend(app, amend.message);
                return std::nullopt;
            },
            [&](const UndoCommit&) -> Acted {
                on_undo_commit(app);
                return std::nullopt;
            },
            [&](const RenameBranch& rename) -> Acted {
                run_branch_command(app, BranchRename{rename.name, rename.new_name});
                return std::nullopt;
            },
            [&](const ForceDeleteBranch& force) -> Acted {
                // Force is stated here, while DeleteBranch leaves the mode at the default of
                // BranchDelete. Both end in the same delete_branch call, so this argument is the
                // whole difference between them.
                run_branch_command(app, BranchDelete{force.name, BranchDeletion::Force});
                return std::nullopt;
            },
            [&](const CreateTag& tag) -> Acted {
                // A signed tag waits on its signer, which may ask for a passphrase.
                run_operation(
                    app, LocalJobKind::CreateTag,
                    [name = tag.name](const std::filesystem::path& repository) { return create_tag(repository, name); },
                    refuse(TAGGING_REFUSAL));
                return std::nullopt;
            },
            [&](const DeleteTag& untag) -> Acted {
                run_operation(
                    app, LocalJobKind::DeleteTag,
                    [name = untag.name](const std::filesystem::path& repository) { return delete_tag(repository, name); },
                    refuse(TAGGING_REFUSAL));
                return std::nullopt;
            },
            [&](const PopStash& pop) -> Acted {
                run_branch_command(app, StashPop{static_cast<std::size_t>(pop.index), pop.id});
                return std::nullopt;
            },
            [&](const DropStash& drop) -> Acted {
                run_branch_command(app, StashDrop{static_cast<std::size_t>(drop.index), drop.id});
                return std::nullopt;
            },
            [&](const SaveStashUntracked& stash) -> Acted {
                // Shares the path of SaveStash and differs only in the flag, which makes
                // save_stash take untracked files as well.
                return save_stash_from(app, stash.message, StashUntracked::Include);
            },
            [&](const StageLines& lines) -> Acted {
                return lines_from(app, LineAction::Stage, lines.path, lines.lines, lines.diff);
            },
            [&](const UnstageLines& lines) -> Acted {
                return lines_from(app, LineAction::Unstage, lines.path, lines.lines, lines.diff);
            },
            [&](const DiscardLines& lines) -> Acted {
                return lines_from(app, LineAction::Discard, lines.path, lines.lines, lines.diff);
            },
        },
        operation);
}

// Separates operations that talk to a remote from local ones; an empty result tells
// dispatch_operation to go on to execute_operation.
std::optional<RemoteKind> remote_kind(const GitClientOperation& operation) {
    if (std::holds_alternative<Fetch>(operation)) return RemoteKind::Fetch;
    if (std::holds_alternative<Pull>(operation)) return RemoteKind::Pull;
    if (std::holds_alternative<Push>(operation)) return RemoteKind::Push;
    return std::nullopt;
}

// Reads the remote from whichever of the three alternatives is held. dispatch_operation calls it
// only after remote_kind has recognised the operation, so the last return is not reached from
// there.
std::optional<std::string> remote_name(const GitClientOperation& operation) {
    if (auto* fetch = std::get_if<Fetch>(&operation)) return fetch->remote;
    if (auto* pull = std::get_if<Pull>(&operation)) return pull->remote;
    if (auto* push = std::get_if<Push>(&operation)) return push->remote;
    return std::nullopt;
}

}  // namespace

DispatchOutcome execute_operation(GitClientApp& app, std::uint8_t operation_type, std::string_view handler,
                                  std::string_view arguments) {
    // A foreign handler name is answered before anything is parsed or changed, so the caller can
    // offer the request elsewhere.
    if (handler != OPERATION_HANDLER) return DispatchOutcome::not_mine();
    // Mutations are turned away before their arguments are read. The dereference depends on
    // refuse_if_remote_busy leaving a notice whenever it returns true.
    if (operation_type == MUTATION && refuse_if_remote_busy(app)) return DispatchOutcome::error(*app.notice());
    auto operation = read_operation(arguments);
    if (!operation) return DispatchOutcome::error(error_text(operation.error()));
    const bool navigation = operation_class(*operation) == OperationClass::Navigation;
    // The declared class must agree with the parsed operation. Without this, a mutation declared
    // as navigation would skip both the busy check above and the notice check below. ShowHistory
    // declared as a mutation is refused too, as is a byte that is neither class.
    if (!((operation_type == NAVIGATION && navigation) || (operation_type == MUTATION && !navigation))) {
        return DispatchOutcome::error("operation kind does not match Git operation");
    }
    if (auto refused = act(app, *operation)) return *refused;
    // The on_ functions called by act do not hand their refusals back, so a notice standing after
    // a mutation is taken as its failure. This must come after act and before the report, or a
    // refused operation would be answered as done. Navigation is not judged by notices.
    if (operation_type == MUTATION && app.notice()) return DispatchOutcome::error(*app.notice());
    // A report is text that goes with success, so it is attached to Done. For a job still on the
    // local worker, Done means that it was accepted, not that Git has finished.
    if (app.report()) return DispatchOutcome{DispatchOutcome::Kind::Done, *app.report()};
    return DispatchOutcome::done();
}

// Arguments are parsed here only to recognise a remote operation; everything else is passed on
// unparsed, and execute_operation reads it again and makes the class check.
DispatchOutcome dispatch_operation(GitClientApp& app, const InvocationId& invocation, std::uint8_t operation_type,
                                   std::string_view handler, std::string_view arguments) {
    if (handler != OPERATION_HANDLER) return DispatchOutcome::not_mine();
    auto operation = read_operation(arguments);
    if (!operation) return DispatchOutcome::error(error_text(operation.error()));
    // A remote operation declared with another class is not started; it falls through to
    // execute_operation, where the class is compared with the operation.
    if (operation_type == MUTATION) {
        if (auto kind = remote_kind(*operation)) {
            // This route bypasses the busy check in execute_operation, so a refusal has to come
            // back in the returned Status. The invocation id is handed over because
            // poll_operation_invocation later asks for progress by the same id.
            const Status started = start_remote_operation(app, *kind, remote_name(*operation), invocation);
            if (!started) return DispatchOutcome::error(error_text(started.error()));
            return DispatchOutcome::started();
        }
    }
    return execute_operation(app, operation_type, handler, arguments);
}

// Callers here have no invocation id, so fetch, pull and push end in an error while local
// operations behave as they do through dispatch_operation.
DispatchOutcome dispatch_operation_plain(GitClientApp& app, std::uint8_t operation_type, std::string_view handler,
                                         std::string_view arguments) {
    return execute_operation(app, operation_type, handler, arguments);
}

RemoteProgress poll_operation_invocation(GitClientApp& app, const InvocationId& invocation) {
    return poll_remote_invocation(app, invocation);
}

// Stages or unstages one listed entry. The area decides the direction: an entry in the staged list
// is unstaged, an unstaged or untracked one is staged.
void on_toggle_entry(GitClientApp& app, ChangeSection area, std::size_t index) {
    if (area == ChangeSection::Conflicts) return;  // resolving is not offered yet
    if (refuse_if_remote_busy(app)) return;
    const std::vector<FileEntry>& entries = section_entries(app.snapshot(), area);
    // The index may come from a list drawn before the snapshot changed; one past the end is
    // ignored without a notice.
    if (index >= entries.size()) return;
    const bool staged = area == ChangeSection::Staged;
    // Path and old path are copied out of the snapshot, so the job keeps no reference into a list
    // that may be replaced while it runs. The demonstration needs only the area and index, because
    // it edits its sample lists in place.
    run_operation(
        app, staged ? LocalJobKind::Unstage : LocalJobKind::Stage,
        [staged, path = path_bytes(entries[index]),
         old_path = old_path_bytes(entries[index])](const std::filesystem::path& repository) {
            // A rename touches two paths, and handling only the new one would leave the old one's
            // removal behind. For a.txt renamed to b.txt in the staged list this calls
            // unstage_rename with a.txt and b.txt; a plain edit of b.txt calls unstage_file.
            if (old_path) {
                return staged ? unstage_rename(repository, *old_path, path) : stage_rename(repository, *old_path, path);
            }
            return staged ? unstage_file(repository, path) : stage_file(repository, path);
        },
        pretend([area, index](GitClientApp& app) { sample_toggle_entry(app, area, index); }));
}

void on_hunk_stage(GitClientApp& app, std::size_t hunk) {
    if (refuse_if_remote_busy(app)) return;
    const FileEntry* entry = app.selected_entry();
    // The section is dereferenced only after the entry is known to exist, which relies on a
    // selected entry having a section. Keep the tests in this order.
    if (entry == nullptr || *app.selected_section() == ChangeSection::Conflicts) return;
    // The selected section plays the part that the area plays in on_toggle_entry: a hunk shown
    // under Staged is taken out of the index, one from elsewhere is put into it.
    const HunkDirection direction =
        *app.selected_section() == ChangeSection::Staged ? HunkDirection::Unstage : HunkDirection::Stage;
    run_operation(
        app, direction == HunkDirection::Unstage ? LocalJobKind::Unstage : LocalJobKind::Stage,
        [path = path_bytes(*entry), hunk, direction](const std::filesystem::path& repository) {
            return apply_hunk(repository, path, hunk, direction);
        },
        // The demonstration repository moves the whole file.
        pretend([section = *app.selected_section(), file = app.selected_file()](GitClientApp& app) {
            sample_toggle_entry(app, section, file);
        }));
}

namespace {

// A discard that copies what it takes away to the trash.
using Discarding = std::function<Status(const std::filesystem::path& repository, std::optional<TrashedFile>* trashed)>;

// The last discard can be taken back while its copy is in the trash.
void run_discard(GitClientApp& app, Discarding discard, std::string_view refusal) {
    // The discard writes its trash copy into the outcome through the pointer, so the copy reaches
    // conclude together with the result. Its own conclude step is why this does not go through
    // run_operation.
    app.repository().run(app, LocalJob{
                           .kind = LocalJobKind::Discard,
                           .run = [discard = std::move(discard)](const std::filesystem::path& repository,
                                                                 HookControl&) {
                               LocalOutcome outcome;
                               outcome.made = without_id(discard(repository, &outcome.trashed));
                               return outcome;
                           },
                           .conclude = [](GitClientApp& app, const LocalOutcome& outcome) {
                               // The remembered discard is replaced only when this one worked and
                               // left a copy. After a failure the previous discard, if there is
                               // one, can still be taken back.
                               if (outcome.made && outcome.trashed) app.notices().keep_discard(outcome.trashed);
                               app.finish_operation(status_of(outcome.made));
                           },
                           .demonstration = refuse(refusal),
                       });
}

}  // namespace

void on_discard_entry(GitClientApp& app, ChangeSection area, std::size_t index) {
    if (refuse_if_remote_busy(app)) return;
    // An armed confirmation is dropped before the area and index are examined, so even a press
    // that discards nothing clears it. Only the busy refusal above leaves it standing.
    app.notices().disarm();
    if (area == ChangeSection::Conflicts) return;
    const std::vector<FileEntry>& entries = section_entries(app.snapshot(), area);
    if (index >= entries.size()) return;
    // A staged rename's work-tree side is its new path alone; only an unstaged rename spans two.
    const std::optional<std::string> old_path =
        area == ChangeSection::Unstaged ? old_path_bytes(entries[index]) : std::nullopt;
    // With an unstaged rename from a.txt to b.txt, discard_rename gets both names. If the same
    // rename is listed as staged, old_path stays empty and discard_file works on b.txt alone.
    run_discard(app, [path = path_bytes(entries[index]), old_path](const std::filesystem::path& repository,
                                                                    std::optional<TrashedFile>* trashed) {
        return old_path ? discard_rename(repository, *old_path, path, trashed)
                        : discard_file(repository, path, trashed);
    },
    // The demonstration offers the button like a repository does; a second press says why
    // nothing happens rather than doing nothing.
    SAMPLE_DISCARD_REFUSAL);
}

void on_discard_hunk(GitClientApp& app, std::size_t hunk) {
    if (refuse_if_remote_busy(app)) return;
    const FileEntry* entry = app.selected_entry();
    // Only work-tree changes can be discarded by hunk. A staged hunk has to be unstaged first, and
    // a conflicted file is left alone; both return without a notice.
    if (entry == nullptr || *app.selected_section() == ChangeSection::Staged ||
        *app.selected_section() == ChangeSection::Conflicts) {
        return;
    }
    run_discard(
        app,
        [path = path_bytes(*entry), hunk](const std::filesystem::path& repository, std::optional<TrashedFile>* trashed) {
            return discard_hunk(repository, path, hunk, trashed);
        },
        SAMPLE_DISCARD_REFUSAL);
}

// Takes the path as raw bytes, not as a token. The listed text is the diff the selection was made
// on, and it goes with the selection because line choices mean nothing without the text they refer
// to.
void on_lines(GitClientApp& app, LineAction action, const std::string& path, std::string_view selection,
              std::string_view listed) {
    if (refuse_if_remote_busy(app)) return;
    constexpr std::string_view refusal = "choosing lines requires a real repository";
    // Discarding is split off because it must go through run_discard, which keeps the trash copy
    // for a later undo. Staging and unstaging need no copy, so they share run_operation.
    if (action == LineAction::Discard) {
        run_discard(
            app,
            [path, selection = std::string(selection), listed = std::string(listed)](
                const std::filesystem::path& repository, std::optional<TrashedFile>* trashed) {
                return discard_lines(repository, path, selection, listed, trashed);
            },
            refusal);
        return;
    }
    // Discard has returned by now, so whatever is not Stage below is Unstage.
    run_operation(
        app, action == LineAction::Stage ? LocalJobKind::Stage : LocalJobKind::Unstage,
        [action, path, selection = std::string(selection),
         listed = std::string(listed)](const std::filesystem::path& repository) {
            return action == LineAction::Stage ? stage_lines(repository, path, selection, listed)
                                               : unstage_lines(repository, path, selection, listed);
        },
        refuse(refusal));
}

void on_undo_discard(GitClientApp& app) {
    // The busy check comes first, so a running remote operation is reported even when there is no
    // discard to take back. The second test also guards the dereference in the capture below.
    if (refuse_if_remote_busy(app) || !app.last_discard()) return;
    app.repository().run(
        app, LocalJob{
                 .kind = LocalJobKind::UndoDiscard,
                 .run = [trashed = *app.last_discard()](const std::filesystem::path&, HookControl&) {
                     LocalOutcome outcome;
                     // What the file holds now goes to the trash as well, so taking the discard
                     // back cannot lose an edit made since; while that fails the discard stays
                     // offered.
                     if (const auto kept = trash_what_restore_replaces(trashed); !kept) {
                         outcome.made = std::unexpected(add_context(kept.error(), "cannot undo the discard"));
                         // Puts the old record back into the outcome, because conclude stores
                         // whatever is there. Left empty, it would withdraw the undo although
                         // nothing had been restored.
                         outcome.trashed = trashed;
                         return outcome;
                     }
                     outcome.made =
                         without_id(with_context(restore_from_trash(trashed), "cannot undo the discard"));
                     return outcome;
                 },
                 .conclude = [](GitClientApp& app, const LocalOutcome& outcome) {
                     // Unlike run_discard, this stores the record unconditionally. After a restore
                     // the outcome carries none, so the offer is cleared and the same discard
                     // cannot be taken back twice.
                     app.notices().keep_discard(outcome.trashed);
                     app.finish_operation(status_of(outcome.made));
                 },
             });
}

void on_stage_all(GitClientApp& app) {
    if (refuse_if_remote_busy(app)) return;
    run_operation(
        app, LocalJobKind::Stage, [](const std::filesystem::path& repository) { return stage_all(repository); },
        pretend(sample_stage_all));
}

void on_unstage_all(GitClientApp& app) {
    if (refuse_if_remote_busy(app)) return;
    run_operation(
        app, LocalJobKind::Unstage, [](const std::filesystem::path& repository) { return unstage_all(repository); },
        pretend(sample_unstage_all));
}

// Decides whether a commit may be attempted, for the dispatch and for on_commit alike, so both
// apply the same rule to the message and the staged list.
bool commit_ready(const RepoSnapshot& snapshot, std::string_view message) {
    // Conflicts answer true so that the attempt is made and its outcome shown, instead of being
    // turned down here without a reason.
    if (!snapshot.conflicts.empty()) return true;
    const InProgressKind state = snapshot.in_progress;
    // For these three states Git has already prepared a message, so an empty one from the user is
    // acceptable.
    const bool prepared_message =
        state == InProgressKind::Merge || state == InProgressKind::CherryPick || state == InProgressKind::Revert;
    // A merge may be committed with nothing staged, because it still records the joined history. A
    // cherry-pick or revert with an empty staged list has nothing to record.
    const bool something_to_commit = !snapshot.staged.empty() || state == InProgressKind::Merge;
    // With nothing staged and an empty message, a merge gives true, while a cherry-pick gives
    // false for lack of changes. With one file staged and no operation in progress, an empty
    // message gives false and "fix" gives true.
    return something_to_commit && (prepared_message || !trim(message).empty());
}

namespace {

bool conclude_commit(GitClientApp& app, const Result<Amended>& committed) {
    // The new commit is selected when the history read after it shows it, now or later.
    if (committed) app.await_commit(committed->id);
    // Runs for failures as well, since this is where the outcome reaches the user. The steps after
    // the check below are for a commit that exists, so a failed one leaves the screen and the undo
    // offer as they were.
    app.finish_operation(status_of(committed));
    if (!committed) return false;
    // The offer carries the id of the commit just made, tying the undo to that commit and not to
    // whatever is newest later.
    app.notices().offer_commit_undo(committed->id);
    app.set_screen(Screen::History);
    app.commit_made();
    return true;
}

// Follows conclude_commit in outline, but withdraws the undo offer instead of making one and has a
// special report for a detached HEAD.
bool conclude_amend(GitClientApp& app, const Result<Amended>& amended) {
    app.finish_operation(status_of(amended));
    if (!amended) return false;
    app.await_commit(amended->id);
    // Undoing an amend would drop the commit it replaced as well; the window offers no such undo.
    app.notices().forget_commit_undo();
    // On a detached HEAD no branch points to the amended commit, so its id is put in the report;
    // otherwise the user would have little to find it by after checking out something else.
    if (amended->detached) {
        app.notices().set_report(
            fmt::format("amended the commit at the detached HEAD, now {}; no branch moved", amended->id));
    }
    app.set_screen(Screen::History);
    app.commit_made();
    return true;
}

// What the hooks left to read: the whole output of one that failed, and git's hints about
// hooks it skipped, which ride along with the operation's report.
void keep_hook_reports(GitClientApp& app, const std::vector<std::string>& hints, const std::string& failed_output) {
    // Hook output is kept only while a notice stands, as the detail behind that message. Output
    // from an operation that ended without a notice is dropped, whereas the hints below are added
    // either way.
    if (!failed_output.empty() && app.notice()) app.notices().keep_hook_output(failed_output);
    for (const std::string& hint : hints) app.notices().add_report_line(hint);
}

// An operation that runs hooks: their reports are kept after the outcome is applied.
LocalJob hooked_job(LocalJobKind kind, LocalRun run, std::function<void(GitClientApp&, const Result<Amended>&)> apply,
                    Pretended demonstration = {}) {
    return LocalJob{
        .kind = kind,
        .run = std::move(run),
        .conclude = [apply = std::move(apply)](GitClientApp& app, const LocalOutcome& outcome) {
            // The outcome must be applied first: keep_hook_reports looks for a notice, and adds
            // lines to a report, that belong to this operation. In the reverse order it would
            // judge by what an earlier operation left.
            apply(app, outcome.made);
            keep_hook_reports(app, outcome.hints, outcome.hook_output);
        },
        .demonstration = std::move(demonstration),
    };
}

}  // namespace

// The return value is what the repository says about running the job, or false if the attempt was
// refused here. The result of conclude_commit is dropped, since the commit may finish later.
bool on_commit(GitClientApp& app, std::string_view message) {
    if (refuse_if_remote_busy(app)) return false;
    if (!commit_ready(app.snapshot(), message)) return false;
    // Output from an earlier hook is cleared only once the checks have passed, so a refused
    // attempt leaves it readable.
    app.notices().forget_hook_output();
    return app.repository().run(
        app, hooked_job(
                 LocalJobKind::Commit,
                 [message = std::string(message)](const std::filesystem::path& repository, HookControl& hooks) {
                     LocalOutcome outcome;
                     if (Result<std::string> id = commit_staged(repository, message, &hooks)) {
                         // commit_staged gives only an id, so it is wrapped in the type that
                         // amending uses. The detached flag is set to false, and conclude_commit
                         // does not read it.
                         outcome.made = Amended{std::move(*id), false};
                     } else {
                         outcome.made = std::unexpected(std::move(id).error());
                     }
                     return outcome;
                 },
                 [](GitClientApp& app, const Result<Amended>& made) { conclude_commit(app, made); },
                 {.change = [message = std::string(message)](GitClientApp& app) { return sample_commit(app, message); }}));
}

// No commit_ready check is made, because amending can change the message alone with nothing
// staged. The message goes to amend_commit as given, even when empty.
bool on_amend(GitClientApp& app, std::string_view message) {
    if (refuse_if_remote_busy(app)) return false;
    app.notices().forget_hook_output();
    return app.repository().run(
        app, hooked_job(
                 LocalJobKind::Amend,
                 [message = std::string(message)](const std::filesystem::path& repository, HookControl& hooks) {
                     // amend_commit already returns the commit and the detached flag in the result
                     // type of the job, so nothing is converted.
                     return LocalOutcome{.made = amend_commit(repository, message, &hooks)};
                 },
                 [](GitClientApp& app, const Result<Amended>& made) { conclude_amend(app, made); },
                 refuse("amending requires a real repository")));
}

// Reads the message of the current commit for editing. A failure is told as a notice here, so a
// caller that gets nothing has no error left to report.
std::optional<std::string> message_to_amend(GitClientApp& app) {
    Result<std::string> message = app.repository().head_message(app);
    if (!message) {
        app.notices().say(error_text(message.error()));
        return std::nullopt;
    }
    return std::move(*message);
}

bool on_undo_commit(GitClientApp& app) {
    if (refuse_if_remote_busy(app)) return false;
    return app.repository().run(app, LocalJob{
                                  .kind = LocalJobKind::UndoCommit,
                                  .run = [](const std::filesystem::path& repository, HookControl&) {
                                      return LocalOutcome{.made = without_id(undo_commit(repository))};
                                  },
                                  .conclude = [](GitClientApp& app, const LocalOutcome& outcome) {
                                      app.finish_operation(status_of(outcome.made));
                                      // A failed undo keeps both the offer and the current screen.
                                      // Only after success is the offer withdrawn, since the
                                      // commit it named is gone from the branch.
                                      if (!outcome.made) return;
                                      app.notices().forget_commit_undo();
                                      app.set_screen(Screen::Changes);
                                      // The undo removes a commit instead of adding one, so the
                                      // app is told that history was rewritten, not that a commit
                                      // was made.
                                      app.history_rewritten();
                                  },
                                  .demonstration = refuse("undoing a commit requires a real repository"),
                              });
}

bool on_create_branch(GitClientApp& app, std::string_view name) {
    // The return value has the same meaning as in on_commit: false for a refusal here, otherwise
    // the repository's answer about the job. A name that Git rejects is therefore reported later,
    // through finish_operation.
    if (refuse_if_remote_busy(app)) return false;
    // The name goes to the check as typed: git refuses " x" rather than creating "x".
    if (name.empty()) return false;
    return app.repository().run(app, LocalJob{
                                  .kind = LocalJobKind::CreateBranch,
                                  .run = [name = std::string(name)](const std::filesystem::path& repository,
                                                                    HookControl&) {
                                      return LocalOutcome{.made = without_id(create_branch(repository, name))};
                                  },
                                  .conclude = [](GitClientApp& app, const LocalOutcome& outcome) {
                                      app.finish_operation(status_of(outcome.made));
                                      // finish_operation has run for either outcome; branch_made
                                      // follows only when the branch exists.
                                      if (outcome.made) app.branch_made();
                                  },
                                  .demonstration = refuse("branch creation requires a real repository"),
                              });
}

// Carries out branch and stash commands behind a single busy check. Checkout uses hooked_job
// because it passes a HookControl on; the others go through run_operation. Each job copies the
// names, indexes and ids it needs, so the command need not outlive the call.
void run_branch_command(GitClientApp& app, const BranchCommand& command) {
    if (refuse_if_remote_busy(app)) return;
    // The demonstration repository has no branches to change: the jobs pretend nothing and say
    // nothing, so the command is dropped.
    std::visit(
        Overloaded{
            [&](const BranchCheckout& checkout) {
                // post-checkout may take long, and its hints and output are kept as a commit's.
                app.repository().run(app, hooked_job(
                                       LocalJobKind::Checkout,
                                       [name = checkout.name](const std::filesystem::path& repository,
                                                              HookControl& hooks) {
                                           return LocalOutcome{
                                               .made = without_id(checkout_branch(repository, name, &hooks))};
                                       },
                                       [](GitClientApp& app, const Result<Amended>& made) {
                                           app.finish_operation(status_of(made));
                                       }));
            },
            [&](const BranchDelete& remove) {
                // The mode is copied with the name, so the plain and the forced deletion share
                // this job and delete_branch tells them apart.
                run_operation(app, LocalJobKind::DeleteBranch,
                              [name = remove.name, how = remove.how](const std::filesystem::path& repository) {
                                  return delete_branch(repository, name, how);
                              });
            },
            [&](const StashApply& apply) {
                run_operation(app, LocalJobKind::ApplyStash,
                              [index = apply.index, id = apply.id](const std::filesystem::path& repository) {
                                  return apply_stash(repository, index, id);
                              });
            },
            [&](const BranchRename& rename) {
                run_operation(app, LocalJobKind::RenameBranch,
                              [name = rename.name, new_name = rename.new_name](const std::filesystem::path& repository) {
                                  return rename_branch(repository, name, new_name);
                              });
            },
            [&](const StashPop& pop) {
                // Popping is a single job of its own, not an apply followed by a drop, so its
                // success or failure is reported once.
                run_operation(app, LocalJobKind::PopStash,
                              [index = pop.index, id = pop.id](const std::filesystem::path& repository) {
                                  return pop_stash(repository, index, id);
                              });
            },
            [&](const StashDrop& drop) {
                run_operation(app, LocalJobKind::DropStash,
                              [index = drop.index, id = drop.id](const std::filesystem::path& repository) {
                                  return drop_stash(repository, index, id);
                              });
            },
        },
        command);
}

// Asks for confirmation before a branch is deleted and has its unmerged commits counted in the
// background. Nothing is deleted here; the deletion itself goes through run_branch_command.
void arm_branch_deletion(GitClientApp& app, const std::string& branch) {
    // The count needs the local worker. While another job holds it the user is told so and nothing
    // is armed, so no confirmation appears whose count was never requested.
    if (app.local_worker()) {
        app.notices().say(local_busy_text(*app.local_worker()));
        return;
    }
    // Armed before the count is started, so there is a confirmation for the result to be entered
    // in. It begins at 0 and changes if, say, 3 unmerged commits are found.
    app.notices().arm({.kind = PendingConfirmation::Kind::DeleteBranch, .branch = branch, .unmerged = 0});
    app.repository().run(app, LocalJob{
                           .kind = LocalJobKind::CountUnmerged,
                           .run = [branch](const std::filesystem::path& repository, HookControl&) {
                               LocalOutcome outcome;
                               const Result<std::size_t> counted = unmerged_commit_count(repository, branch);
                               // The count travels in its own field, because the result field can
                               // only say whether the job worked.
                               outcome.made = without_id(counted ? ok() : Status(std::unexpected(counted.error())));
                               if (counted) outcome.unmerged = *counted;
                               return outcome;
                           },
                           .conclude = [branch](GitClientApp& app, const LocalOutcome& outcome) {
                               // The branch goes with the number because the count arrives later,
                               // when a different confirmation may be armed. An outcome without a
                               // count passes 0, the figure it was armed with. finish_operation is
                               // not called, as reading changes nothing in the repository.
                               app.notices().count_unmerged(branch, outcome.unmerged.value_or(0));
                           },
                           .read_only = true,
                       });
}

}  // namespace gc
