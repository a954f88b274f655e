#include "app/dispatch.hpp"

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "app/action_registry.hpp"
#include "app/git_client_app.hpp"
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

// Defined with the commit handlers below.
bool start_in_background(GitClientApp& app, LocalJobKind kind, std::string_view text);
void keep_hook_reports(GitClientApp& app, const std::vector<std::string>& hints, const std::string& failed_output);

constexpr std::string_view SAMPLE_DISCARD_REFUSAL = "discard is unavailable in the demonstration repository";

constexpr std::uint8_t MUTATION = static_cast<std::uint8_t>(OperationClass::Mutation);
constexpr std::uint8_t NAVIGATION = static_cast<std::uint8_t>(OperationClass::Navigation);


std::optional<ChangeSection> area_named(std::string_view text) {
    if (text == "staged") return ChangeSection::Staged;
    if (text == "unstaged") return ChangeSection::Unstaged;
    if (text == "untracked") return ChangeSection::Untracked;
    if (text == "conflicts") return ChangeSection::Conflicts;
    return std::nullopt;
}

// The first entry of the list with exactly the bytes `token` names (path_token).
std::optional<std::size_t> position_of(const std::vector<FileEntry>& entries, std::string_view token) {
    const std::optional<std::string> bytes = path_from_token(token);
    if (!bytes) return std::nullopt;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (path_bytes(entries[i]) == *bytes) return i;
    }
    return std::nullopt;
}

struct Located {
    ChangeSection area;
    std::size_t index;
};

// A file with work-tree changes: unstaged first, then untracked.
std::optional<Located> find_worktree_entry(RepoSnapshot& snapshot, std::string_view path) {
    if (auto i = position_of(snapshot.unstaged, path)) return Located{ChangeSection::Unstaged, *i};
    if (auto i = position_of(snapshot.untracked, path)) return Located{ChangeSection::Untracked, *i};
    return std::nullopt;
}

std::optional<DispatchOutcome> open_change(GitClientApp& app, const OpenChange& open) {
    const auto area = area_named(open.area);
    if (!area) return DispatchOutcome::error("unknown change area");
    const auto index = position_of(section_entries(app.snapshot, *area), open.path);
    if (!index) return DispatchOutcome::error("changed file no longer exists");
    app.set_screen(Screen::Changes);
    app.select_file(*area, *index);
    return std::nullopt;
}

std::optional<DispatchOutcome> open_commit(GitClientApp& app, const OpenCommit& open) {
    for (std::size_t row = 0; row < app.snapshot.commits.size(); ++row) {
        if (app.snapshot.commits[row].id != open.id) continue;
        app.set_screen(Screen::History);
        app.select_commit(row);
        return std::nullopt;
    }
    return DispatchOutcome::error("commit is outside the current history window");
}

std::optional<DispatchOutcome> save_stash_from(GitClientApp& app, std::string_view message, StashUntracked untracked) {
    if (!app.repository_path) return DispatchOutcome::error("stashing requires a real repository");
    const Status saved = save_stash(*app.repository_path, message, untracked);
    if (!saved) return DispatchOutcome::error(error_text(saved.error()));
    app.notice.reset();
    app.reload();
    return std::nullopt;
}

// The file must still be listed where the action was offered.
std::optional<DispatchOutcome> lines_from(GitClientApp& app, LineAction action, std::string_view token,
                                          std::string_view selection, std::string_view diff) {
    const bool listed = action == LineAction::Stage     ? find_worktree_entry(app.snapshot, token).has_value()
                        : action == LineAction::Unstage ? position_of(app.snapshot.staged, token).has_value()
                                                        : position_of(app.snapshot.unstaged, token).has_value();
    if (!listed) return DispatchOutcome::error(action == LineAction::Unstage ? "file is no longer staged"
                                                                             : "file is no longer unstaged");
    if (!app.repository_path) return DispatchOutcome::error("choosing lines requires a real repository");
    on_lines(app, action, *path_from_token(token), selection, diff);
    return std::nullopt;
}

// Runs the variant's checks and effect; an answer here ends the dispatch, nothing means the
// variant was carried out and step six decides.
std::optional<DispatchOutcome> act(GitClientApp& app, const GitClientOperation& operation) {
    if (std::holds_alternative<ShowChanges>(operation)) {
        app.set_screen(Screen::Changes);
    } else if (std::holds_alternative<ShowHistory>(operation)) {
        app.set_screen(Screen::History);
    } else if (std::holds_alternative<ShowBranches>(operation)) {
        app.set_screen(Screen::Branches);
    } else if (auto* open = std::get_if<OpenChange>(&operation)) {
        return open_change(app, *open);
    } else if (auto* commit = std::get_if<OpenCommit>(&operation)) {
        return open_commit(app, *commit);
    } else if (std::holds_alternative<StageAll>(operation)) {
        on_stage_all(app);
    } else if (std::holds_alternative<UnstageAll>(operation)) {
        on_unstage_all(app);
    } else if (auto* stage = std::get_if<StageFile>(&operation)) {
        const auto found = find_worktree_entry(app.snapshot, stage->path);
        if (!found) return DispatchOutcome::error("file is no longer unstaged");
        on_toggle_entry(app, found->area, found->index);
    } else if (auto* unstage = std::get_if<UnstageFile>(&operation)) {
        const auto index = position_of(app.snapshot.staged, unstage->path);
        if (!index) return DispatchOutcome::error("file is no longer staged");
        on_toggle_entry(app, ChangeSection::Staged, *index);
    } else if (auto* discard = std::get_if<DiscardFile>(&operation)) {
        const auto found = find_worktree_entry(app.snapshot, discard->path);
        if (!found) return DispatchOutcome::error("file has no worktree changes");
        if (!app.repository_path) return DispatchOutcome::error(std::string(SAMPLE_DISCARD_REFUSAL));
        on_discard_entry(app, found->area, found->index);
    } else if (auto* message = std::get_if<Commit>(&operation)) {
        if (app.snapshot.conflicts.empty()) {
            if (!commit_ready(app.snapshot, "message")) {
                return DispatchOutcome::error("there are no staged changes to commit");
            }
            if (!commit_ready(app.snapshot, message->message)) {
                return DispatchOutcome::error("commit message cannot be empty");
            }
        }
        on_commit(app, message->message);
    } else if (auto* create = std::get_if<CreateBranch>(&operation)) {
        if (create->name.empty()) return DispatchOutcome::error("branch name cannot be empty");
        if (!app.repository_path) return DispatchOutcome::error("branch creation requires a real repository");
        on_create_branch(app, create->name);
    } else if (auto* checkout = std::get_if<CheckoutBranch>(&operation)) {
        run_branch_command(app, BranchCheckout{checkout->name});
    } else if (auto* remove = std::get_if<DeleteBranch>(&operation)) {
        run_branch_command(app, BranchDelete{remove->name});
    } else if (auto* rename = std::get_if<RenameBranch>(&operation)) {
        run_branch_command(app, BranchRename{rename->name, rename->new_name});
    } else if (auto* force = std::get_if<ForceDeleteBranch>(&operation)) {
        run_branch_command(app, BranchDelete{force->name, BranchDeletion::Force});
    } else if (auto* tag = std::get_if<CreateTag>(&operation)) {
        if (!app.repository_path) return DispatchOutcome::error("tagging requires a real repository");
        // A signed tag waits on its signer, which may ask for a passphrase.
        if (app.wake_ui) {
            start_in_background(app, LocalJobKind::CreateTag, tag->name);
        } else {
            app.finish_operation(create_tag(*app.repository_path, tag->name));
        }
    } else if (auto* untag = std::get_if<DeleteTag>(&operation)) {
        if (!app.repository_path) return DispatchOutcome::error("tagging requires a real repository");
        app.finish_operation(delete_tag(*app.repository_path, untag->name));
    } else if (auto* stash = std::get_if<SaveStash>(&operation)) {
        return save_stash_from(app, stash->message, StashUntracked::Leave);
    } else if (auto* apply = std::get_if<ApplyStash>(&operation)) {
        run_branch_command(app, StashApply{static_cast<std::size_t>(apply->index), apply->id});
    } else if (auto* amend = std::get_if<Amend>(&operation)) {
        if (!app.repository_path) return DispatchOutcome::error("amending requires a real repository");
        on_amend(app, amend->message);
    } else if (std::holds_alternative<UndoCommit>(operation)) {
        if (!app.repository_path) return DispatchOutcome::error("undoing a commit requires a real repository");
        on_undo_commit(app);
    } else if (auto* pop = std::get_if<PopStash>(&operation)) {
        run_branch_command(app, StashPop{static_cast<std::size_t>(pop->index), pop->id});
    } else if (auto* drop = std::get_if<DropStash>(&operation)) {
        run_branch_command(app, StashDrop{static_cast<std::size_t>(drop->index), drop->id});
    } else if (auto* untracked = std::get_if<SaveStashUntracked>(&operation)) {
        return save_stash_from(app, untracked->message, StashUntracked::Include);
    } else if (auto* to_stage = std::get_if<StageLines>(&operation)) {
        return lines_from(app, LineAction::Stage, to_stage->path, to_stage->lines, to_stage->diff);
    } else if (auto* to_unstage = std::get_if<UnstageLines>(&operation)) {
        return lines_from(app, LineAction::Unstage, to_unstage->path, to_unstage->lines, to_unstage->diff);
    } else if (auto* to_discard = std::get_if<DiscardLines>(&operation)) {
        return lines_from(app, LineAction::Discard, to_discard->path, to_discard->lines, to_discard->diff);
    } else {
        // Fetch, Pull and Push need an entry that can report their progress later.
        return DispatchOutcome::error("remote operations require lifecycle-aware action dispatch");
    }
    return std::nullopt;
}

std::optional<RemoteKind> remote_kind(const GitClientOperation& operation) {
    if (std::holds_alternative<Fetch>(operation)) return RemoteKind::Fetch;
    if (std::holds_alternative<Pull>(operation)) return RemoteKind::Pull;
    if (std::holds_alternative<Push>(operation)) return RemoteKind::Push;
    return std::nullopt;
}

std::optional<std::string> remote_name(const GitClientOperation& operation) {
    if (auto* fetch = std::get_if<Fetch>(&operation)) return fetch->remote;
    if (auto* pull = std::get_if<Pull>(&operation)) return pull->remote;
    if (auto* push = std::get_if<Push>(&operation)) return push->remote;
    return std::nullopt;
}

}  // namespace

DispatchOutcome execute_operation(GitClientApp& app, std::uint8_t operation_type, std::string_view handler,
                                  std::string_view arguments) {
    if (handler != OPERATION_HANDLER) return DispatchOutcome::not_mine();
    if (operation_type == MUTATION && refuse_if_remote_busy(app)) return DispatchOutcome::error(*app.notice);
    auto operation = read_operation(arguments);
    if (!operation) return DispatchOutcome::error(error_text(operation.error()));
    const bool navigation = operation_class(*operation) == OperationClass::Navigation;
    if (!((operation_type == NAVIGATION && navigation) || (operation_type == MUTATION && !navigation))) {
        return DispatchOutcome::error("operation kind does not match Git operation");
    }
    if (auto refused = act(app, *operation)) return *refused;
    if (operation_type == MUTATION && app.notice) return DispatchOutcome::error(*app.notice);
    if (app.report) return DispatchOutcome{DispatchOutcome::Kind::Done, *app.report};
    return DispatchOutcome::done();
}

DispatchOutcome dispatch_operation(GitClientApp& app, const InvocationId& invocation, std::uint8_t operation_type,
                                   std::string_view handler, std::string_view arguments) {
    if (handler != OPERATION_HANDLER) return DispatchOutcome::not_mine();
    auto operation = read_operation(arguments);
    if (!operation) return DispatchOutcome::error(error_text(operation.error()));
    if (operation_type == MUTATION) {
        if (auto kind = remote_kind(*operation)) {
            const Status started = start_remote_operation(app, *kind, remote_name(*operation), invocation);
            if (!started) return DispatchOutcome::error(error_text(started.error()));
            return DispatchOutcome::started();
        }
    }
    return execute_operation(app, operation_type, handler, arguments);
}

DispatchOutcome dispatch_operation_plain(GitClientApp& app, std::uint8_t operation_type, std::string_view handler,
                                         std::string_view arguments) {
    return execute_operation(app, operation_type, handler, arguments);
}

RemoteProgress poll_operation_invocation(GitClientApp& app, const InvocationId& invocation) {
    return poll_remote_invocation(app, invocation);
}

void on_toggle_entry(GitClientApp& app, ChangeSection area, std::size_t index) {
    if (area == ChangeSection::Conflicts) return;  // resolving is not offered yet
    if (refuse_if_remote_busy(app)) return;
    if (!app.repository_path) {
        sample_toggle_entry(app, area, index);
        return;
    }
    const std::vector<FileEntry>& entries = section_entries(app.snapshot, area);
    if (index >= entries.size()) return;
    const std::string path = path_bytes(entries[index]);
    if (const std::optional<std::string> old_path = old_path_bytes(entries[index])) {
        app.finish_operation(area == ChangeSection::Staged ? unstage_rename(*app.repository_path, *old_path, path)
                                                           : stage_rename(*app.repository_path, *old_path, path));
        return;
    }
    app.finish_operation(area == ChangeSection::Staged ? unstage_file(*app.repository_path, path)
                                                       : stage_file(*app.repository_path, path));
}

void on_hunk_stage(GitClientApp& app, std::size_t hunk) {
    if (refuse_if_remote_busy(app)) return;
    const FileEntry* entry = app.selected_entry();
    if (entry == nullptr || *app.selected_section == ChangeSection::Conflicts) return;
    if (!app.repository_path) {
        // The demonstration repository moves the whole file.
        sample_toggle_entry(app, *app.selected_section, app.selected_file);
        return;
    }
    const HunkDirection direction =
        *app.selected_section == ChangeSection::Staged ? HunkDirection::Unstage : HunkDirection::Stage;
    const std::string path = path_bytes(*entry);
    app.finish_operation(apply_hunk(*app.repository_path, path, hunk, direction));
}

namespace {

// The last discard can be taken back while its copy is in the trash.
void remember_discard(GitClientApp& app, const Status& discarded, std::optional<TrashedFile> trashed) {
    if (discarded && trashed) app.last_discard = std::move(trashed);
}

}  // namespace

void on_discard_entry(GitClientApp& app, ChangeSection area, std::size_t index) {
    if (refuse_if_remote_busy(app)) return;
    app.pending_confirmation = {};
    if (!app.repository_path) {
        // The demonstration offers the button like a repository does; a second press says why
        // nothing happens rather than doing nothing.
        app.notice = std::string(SAMPLE_DISCARD_REFUSAL);
        return;
    }
    if (area == ChangeSection::Conflicts) return;
    const std::vector<FileEntry>& entries = section_entries(app.snapshot, area);
    if (index >= entries.size()) return;
    const std::string path = path_bytes(entries[index]);
    // A staged rename's work-tree side is its new path alone; only an unstaged rename spans two.
    const std::optional<std::string> old_path = old_path_bytes(entries[index]);
    std::optional<TrashedFile> trashed;
    const Status discarded = old_path && area == ChangeSection::Unstaged
                                 ? discard_rename(*app.repository_path, *old_path, path, &trashed)
                                 : discard_file(*app.repository_path, path, &trashed);
    remember_discard(app, discarded, std::move(trashed));
    app.finish_operation(discarded);
}

void on_discard_hunk(GitClientApp& app, std::size_t hunk) {
    if (refuse_if_remote_busy(app)) return;
    const FileEntry* entry = app.selected_entry();
    if (entry != nullptr && !app.repository_path) {
        app.notice = std::string(SAMPLE_DISCARD_REFUSAL);
        return;
    }
    if (entry == nullptr || !app.repository_path || *app.selected_section == ChangeSection::Staged ||
        *app.selected_section == ChangeSection::Conflicts) {
        return;
    }
    const std::string path = path_bytes(*entry);
    std::optional<TrashedFile> trashed;
    const Status discarded = discard_hunk(*app.repository_path, path, hunk, &trashed);
    remember_discard(app, discarded, std::move(trashed));
    app.finish_operation(discarded);
}

void on_lines(GitClientApp& app, LineAction action, const std::string& path, std::string_view selection,
              std::string_view listed) {
    if (refuse_if_remote_busy(app)) return;
    if (!app.repository_path) {
        app.notice = "choosing lines requires a real repository";
        return;
    }
    if (action == LineAction::Discard) {
        std::optional<TrashedFile> trashed;
        const Status discarded = discard_lines(*app.repository_path, path, selection, listed, &trashed);
        remember_discard(app, discarded, std::move(trashed));
        app.finish_operation(discarded);
        return;
    }
    app.finish_operation(action == LineAction::Stage ? stage_lines(*app.repository_path, path, selection, listed)
                                                     : unstage_lines(*app.repository_path, path, selection, listed));
}

void on_undo_discard(GitClientApp& app) {
    if (refuse_if_remote_busy(app) || !app.last_discard) return;
    const TrashedFile trashed = *std::exchange(app.last_discard, std::nullopt);
    // What the file holds now goes to the trash as well, so taking the discard back cannot
    // lose an edit made since.
    if (const auto kept = trash_what_restore_replaces(trashed); !kept) {
        app.last_discard = trashed;
        app.finish_operation(std::unexpected(add_context(kept.error(), "cannot undo the discard")));
        return;
    }
    app.finish_operation(with_context(restore_from_trash(trashed), "cannot undo the discard"));
}

void on_stage_all(GitClientApp& app) {
    if (refuse_if_remote_busy(app)) return;
    if (!app.repository_path) {
        sample_stage_all(app);
        return;
    }
    app.finish_operation(stage_all(*app.repository_path));
}

void on_unstage_all(GitClientApp& app) {
    if (refuse_if_remote_busy(app)) return;
    if (!app.repository_path) {
        sample_unstage_all(app);
        return;
    }
    app.finish_operation(unstage_all(*app.repository_path));
}

bool commit_ready(const RepoSnapshot& snapshot, std::string_view message) {
    if (!snapshot.conflicts.empty()) return true;
    const InProgressKind state = snapshot.in_progress;
    const bool prepared_message =
        state == InProgressKind::Merge || state == InProgressKind::CherryPick || state == InProgressKind::Revert;
    const bool something_to_commit = !snapshot.staged.empty() || state == InProgressKind::Merge;
    return something_to_commit && (prepared_message || !trim(message).empty());
}

namespace {

bool conclude_commit(GitClientApp& app, const Result<std::string>& committed) {
    // The new commit is selected when the history read after it shows it, now or later.
    if (committed) app.commit_to_select = *committed;
    app.finish_operation(committed ? ok() : Status(std::unexpected(committed.error())));
    if (!committed) return false;
    app.undoable_commit = *committed;
    app.set_screen(Screen::History);
    ++app.generations.history;
    ++app.generations.commit_made;
    return true;
}

bool conclude_amend(GitClientApp& app, const Result<Amended>& amended) {
    app.finish_operation(amended ? ok() : Status(std::unexpected(amended.error())));
    if (!amended) return false;
    app.commit_to_select = amended->id;
    // Undoing an amend would drop the commit it replaced as well; the window offers no such undo.
    app.undoable_commit.reset();
    if (amended->detached) {
        app.report = fmt::format("amended the commit at the detached HEAD, now {}; no branch moved", amended->id);
    }
    app.set_screen(Screen::History);
    ++app.generations.history;
    ++app.generations.commit_made;
    return true;
}

// What the hooks left to read: the whole output of one that failed, and git's hints about
// hooks it skipped, which ride along with the operation's report.
void keep_hook_reports(GitClientApp& app, const std::vector<std::string>& hints, const std::string& failed_output) {
    if (!failed_output.empty() && app.notice) app.hook_output = failed_output;
    for (const std::string& hint : hints) app.report = app.report ? *app.report + "\n" + hint : hint;
}

// A window that can be woken commits, checks out and tags off its thread, since hooks and
// signers may take long; false then, as nothing is done yet.
bool start_in_background(GitClientApp& app, LocalJobKind kind, std::string_view text) {
    if (const Status started = start_local_job(app, kind, std::string(text)); !started) {
        app.notice = error_text(started.error());
    }
    return false;
}

}  // namespace

void conclude_local_job(GitClientApp& app, const LocalOutcome& outcome) {
    switch (outcome.kind) {
        case LocalJobKind::Amend: conclude_amend(app, outcome.made); break;
        case LocalJobKind::Commit:
            conclude_commit(app, outcome.made ? Result<std::string>(outcome.made->id)
                                              : Result<std::string>(std::unexpected(outcome.made.error())));
            break;
        case LocalJobKind::Checkout:
        case LocalJobKind::CreateTag:
            app.finish_operation(outcome.made ? ok() : Status(std::unexpected(outcome.made.error())));
            break;
    }
    keep_hook_reports(app, outcome.hints, outcome.hook_output);
}

bool on_commit(GitClientApp& app, std::string_view message) {
    if (refuse_if_remote_busy(app)) return false;
    if (!commit_ready(app.snapshot, message)) return false;
    if (!app.repository_path) return sample_commit(app, message);
    app.hook_output.reset();
    if (app.wake_ui) return start_in_background(app, LocalJobKind::Commit, message);
    HookControl hooks;
    const bool done = conclude_commit(app, commit_staged(*app.repository_path, message, &hooks));
    keep_hook_reports(app, hooks.hints, hooks.failed_output);
    return done;
}

bool on_amend(GitClientApp& app, std::string_view message) {
    if (refuse_if_remote_busy(app) || !app.repository_path) return false;
    app.hook_output.reset();
    if (app.wake_ui) return start_in_background(app, LocalJobKind::Amend, message);
    HookControl hooks;
    const bool done = conclude_amend(app, amend_commit(*app.repository_path, message, &hooks));
    keep_hook_reports(app, hooks.hints, hooks.failed_output);
    return done;
}

std::optional<std::string> message_to_amend(GitClientApp& app) {
    if (!app.repository_path) {
        app.notice = "amending requires a real repository";
        return std::nullopt;
    }
    Result<std::string> message = head_message(*app.repository_path);
    if (!message) {
        app.notice = error_text(message.error());
        return std::nullopt;
    }
    return std::move(*message);
}

bool on_undo_commit(GitClientApp& app) {
    if (refuse_if_remote_busy(app) || !app.repository_path) return false;
    const Status undone = undo_commit(*app.repository_path);
    app.finish_operation(undone);
    if (!undone) return false;
    app.undoable_commit.reset();
    app.set_screen(Screen::Changes);
    ++app.generations.history;
    return true;
}

bool on_create_branch(GitClientApp& app, std::string_view name) {
    if (refuse_if_remote_busy(app)) return false;
    // The name goes to the check as typed: git refuses " x" rather than creating "x".
    if (name.empty() || !app.repository_path) return false;
    const Status created = create_branch(*app.repository_path, name);
    app.finish_operation(created);
    return created.has_value();
}

void run_branch_command(GitClientApp& app, const BranchCommand& command) {
    if (refuse_if_remote_busy(app)) return;
    // The demonstration repository has no branches to change: the command is dropped.
    if (!app.repository_path) return;
    const std::filesystem::path& repository = *app.repository_path;
    if (auto* checkout = std::get_if<BranchCheckout>(&command)) {
        // post-checkout may take long: a window that can be woken checks out off its thread.
        if (app.wake_ui) {
            start_in_background(app, LocalJobKind::Checkout, checkout->name);
            return;
        }
        HookControl hooks;
        app.finish_operation(checkout_branch(repository, checkout->name, &hooks));
        keep_hook_reports(app, hooks.hints, hooks.failed_output);
    } else if (auto* remove = std::get_if<BranchDelete>(&command)) {
        app.finish_operation(delete_branch(repository, remove->name, remove->how));
    } else if (auto* rename = std::get_if<BranchRename>(&command)) {
        app.finish_operation(rename_branch(repository, rename->name, rename->new_name));
    } else if (auto* apply = std::get_if<StashApply>(&command)) {
        app.finish_operation(apply_stash(repository, apply->index, apply->id));
    } else if (auto* pop = std::get_if<StashPop>(&command)) {
        app.finish_operation(pop_stash(repository, pop->index, pop->id));
    } else {
        const auto& drop = std::get<StashDrop>(command);
        app.finish_operation(drop_stash(repository, drop.index, drop.id));
    }
}

}  // namespace gc
