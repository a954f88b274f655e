#include "operations/commit.hpp"

#include <git2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/git_handles.hpp"
#include "common/text.hpp"
#include "operations/hooks.hpp"
#include "operations/index_lock.hpp"
#include "operations/message_cleanup.hpp"
#include "operations/ref_update.hpp"
#include "operations/repository_steps.hpp"
#include "operations/signing.hpp"
#include "repository/discovery.hpp"
#include "repository/repo_state.hpp"

namespace gc {
namespace {

Result<TreePtr> lookup_tree(git_repository* repository, const git_oid& id) {
    git_tree* raw = nullptr;
    TRY(git_check(git_tree_lookup(&raw, repository, &id)));
    return TreePtr(raw);
}

Result<CommitPtr> lookup_commit(git_repository* repository, const git_oid& id) {
    git_commit* raw = nullptr;
    TRY(with_reasonf(git_check(git_commit_lookup(&raw, repository, &id)), "cannot read commit {}", short_id(id)));
    return CommitPtr(raw);
}

// What a commit made now would be: the parents, the message, the author and the reflog's word
// for it, as `git commit` decides them from the state in progress.
struct CommitPlan {
    std::vector<CommitPtr> parents;
    std::string message;
    SignaturePtr author;
    std::string reflog_kind;  // "commit", "commit (initial)", "commit (merge)", …
};

Result<CommitPlan> plan_commit(git_repository* repository, const InProgress& state, std::string_view message) {
    CommitPlan plan;
    if (const auto head = TRY(peeled_head(repository, GIT_OBJECT_COMMIT))) {
        plan.parents.push_back(TRY(lookup_commit(repository, *git_object_id(head->get()))));
    }
    plan.reflog_kind = plan.parents.empty() ? "commit (initial)" : "commit";
    if (state.kind == InProgressKind::Merge) {
        for (const auto& id : state.merge_heads) plan.parents.push_back(TRY(lookup_commit(repository, id)));
        plan.reflog_kind = "commit (merge)";
    }
    if (state.kind == InProgressKind::CherryPick && state.picked) {
        // A commit that concludes a cherry-pick keeps the author of the picked commit.
        const CommitPtr picked = TRY(lookup_commit(repository, *state.picked));
        git_signature* raw = nullptr;
        TRY(git_check(git_signature_dup(&raw, git_commit_author(picked.get()))));
        plan.author.reset(raw);
        plan.reflog_kind = "commit (cherry-pick)";
    }
    // A message given here is one given to `git commit -m`, which ends its last line.
    plan.message = complete_line(message);
    if (trim(message).empty()) {
        // An empty message during a merge, cherry-pick or revert takes the one git prepared, as
        // `git commit --no-edit` does; it is cleaned with the others, after the hooks.
        if (const auto prepared = read_git_file(repository, "MERGE_MSG"); prepared && state.kind != InProgressKind::None) {
            plan.message = *prepared;
        }
    }
    if (trim(plan.message).empty()) return fail("empty commit message");
    return plan;
}

// The reflog entry git writes for a commit: "{kind}: {subject}", where the subject is the
// message's first line as it is (blank after a verbatim message's leading blank line), and each
// run of white space, a CR included, is one space, with none at the end.
std::string reflog_message(std::string_view kind, std::string_view message) {
    const std::string raw = fmt::format("{}: {}", kind, message.substr(0, message.find('\n')));
    std::string entry;
    bool after_space = true;
    for (char c : raw) {
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (after_space && space) continue;
        after_space = space;
        entry.push_back(space ? ' ' : c);
    }
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    return entry;
}

// The tree of the index as it is now, read under the index lock. The caller lets the lock go,
// unwritten, before the message hooks, which may run git and write the index themselves; so a
// commit refused by a hook or by its signer leaves the index file as it was.
struct StagedTree {
    std::unique_ptr<LockedIndex> locked;
    TreePtr tree;

    void release() { locked.reset(); }
};

// Once the branch has moved, the index gains the tree cache of what was committed, as after
// `git commit`, which makes the next status and commit cheaper. The index is read afresh under
// its lock, so whatever a hook staged meanwhile stays; only the cache is gained, so a failure
// here loses nothing and is not the commit's failure.
void cache_committed_tree(git_repository* repository) {
    auto locked = LockedIndex::acquire(repository);
    if (!locked) return;
    git_oid tree_id;
    if (git_index_write_tree(&tree_id, (*locked)->index()) != 0) return;
    (void)(*locked)->commit();
}

Result<StagedTree> staged_tree(git_repository* repository) {
    auto locked = TRY(LockedIndex::acquire(repository));
    git_oid tree_id;
    TRY(with_reasonf(git_check(git_index_write_tree(&tree_id, locked->index())), "cannot write the index tree"));
    TreePtr tree = TRY(lookup_tree(repository, tree_id));
    return StagedTree{std::move(locked), std::move(tree)};
}

std::string git_dir_of(git_repository* repository) {
    std::string path = git_repository_path(repository);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// A commit hook as git calls it: with the index named and no editor to be launched.
HookCall commit_hook(git_repository* repository, std::string name, std::vector<std::string> arguments) {
    return HookCall{.name = std::move(name),
                    .arguments = std::move(arguments),
                    .standard_input = {},
                    .index_file = git_dir_of(repository) + "/index",
                    .environment = {{"GIT_EDITOR", ":"}}};
}

// prepare-commit-msg and commit-msg on the message file, which holds `message` for them; the
// message they leave, cleaned. As git, the message is cleaned in the same mode on both sides of
// the hooks: the file holds it with its white space cleaned (unless verbatim), and what the hooks
// leave there is cleaned again, comment lines going only in the strip mode. `source` is what git
// tells prepare-commit-msg about where the message came from ("message"; "merge"; "commit",
// "HEAD").
Result<std::string> run_message_hooks(git_repository* repository, const std::string& message,
                                      const MessageCleanup& cleanup, std::vector<std::string> source,
                                      HookControl* hooks) {
    const std::string written = cleanup.mode == CleanupMode::Verbatim ? message : strip_space(message);
    // git picks the automatic comment character from the message before the hooks see it.
    const char comment = cleanup.automatic_comment ? TRY(automatic_comment_char(written)) : cleanup.comment;
    const std::string file = git_dir_of(repository) + "/COMMIT_EDITMSG";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << written;
        if (!out.flush()) return fail(fmt::format("cannot write {}", file));
    }
    const std::string argument = commit_message_file_argument(repository);
    source.insert(source.begin(), argument);
    const bool prepared = TRY(run_hook(repository, commit_hook(repository, "prepare-commit-msg", source), hooks));
    const bool checked = TRY(run_hook(repository, commit_hook(repository, "commit-msg", {argument}), hooks));
    std::string edited = written;
    if (prepared || checked) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return fail(fmt::format("cannot read {} after the commit hooks", file));
        edited.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string cleaned = cleaned_message(edited, cleanup.mode, comment);
    if (message_is_empty(cleaned, cleanup.mode)) {
        if (edited != written) return fail("empty commit message: the commit hooks left no message");
        return fail("empty commit message");
    }
    return cleaned;
}

}  // namespace

Result<std::string> commit_staged(const std::filesystem::path& repository_path, std::string_view message,
                                  HookControl* hooks) {
    const RepositoryPtr repository = TRY(open_work_tree(repository_path));
    const InProgress state = read_in_progress(repository.get());
    if (const auto refusal = unmerged_refusal(state, "commit")) return fail(*refusal);
    const SignaturePtr committer = TRY(with_context(default_signature(repository.get()),
                                                    "no committer identity — set user.name and user.email"));
    // As git, a cleanup setting it cannot use is refused before any hook runs.
    const MessageCleanup cleanup = TRY(message_cleanup_of(repository.get()));
    CommitPlan plan = TRY(plan_commit(repository.get(), state, message));
    TRY(c_string(plan.message, "message"));

    // As git: pre-commit runs with no lock held, and the tree is the index as the hook left it.
    TRY(run_hook(repository.get(), commit_hook(repository.get(), "pre-commit", {}), hooks));
    StagedTree staged = TRY(staged_tree(repository.get()));
    const TreePtr tree = std::move(staged.tree);
    const git_oid tree_id = *git_tree_id(tree.get());
    // As git commit: a change is needed, except to record a merge.
    if (state.kind != InProgressKind::Merge && !plan.parents.empty() &&
        git_oid_equal(&tree_id, git_commit_tree_id(plan.parents.front().get()))) {
        return fail("nothing to commit: no changes are staged");
    }
    staged.release();
    const std::vector<std::string> source = trim(message).empty() ? std::vector<std::string>{"merge"}
                                                                  : std::vector<std::string>{"message"};
    plan.message = TRY(run_message_hooks(repository.get(), plan.message, cleanup, source, hooks));
    const std::string text = TRY(c_string(plan.message, "message"));
    std::vector<const git_commit*> parents;
    for (const auto& parent : plan.parents) parents.push_back(parent.get());

    auto head_update = TRY(HeadUpdate::lock(repository.get()));
    // HEAD must still be where the parents were read; another writer may have moved it.
    const std::optional<git_oid> expected =
        plan.parents.empty() ? std::nullopt : std::optional<git_oid>(*git_commit_id(plan.parents.front().get()));
    TRY(head_update.require_tip(expected));

    const git_signature* author = plan.author ? plan.author.get() : committer.get();
    const git_oid commit_id =
        TRY(create_commit_object(repository.get(), author, committer.get(), text.c_str(), tree.get(), parents));
    TRY(head_update.move_to(commit_id, committer.get(),
                            reflog_message(plan.reflog_kind, plan.message)));
    forget_concluded_state(repository.get(), state);
    cache_committed_tree(repository.get());
    run_hook_ignoring_status(repository.get(), commit_hook(repository.get(), "post-commit", {}), hooks);
    return short_id(commit_id);
}

namespace {

constexpr std::string_view NOTHING_TO_AMEND = "nothing to amend: the branch has no commits yet";
constexpr std::string_view NOTHING_TO_UNDO = "nothing to undo: the branch has no commits yet";

// The message `git commit --amend --no-edit` starts from: the commit's own, from its first line
// that is not blank.
std::string kept_message(const git_commit* commit) {
    std::string_view text = git_commit_message_raw(commit);
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
        if (text.substr(0, end).find_first_not_of(" \t\r\n") != std::string_view::npos) break;
        text.remove_prefix(end);
    }
    return std::string(text);
}

// HEAD's commit, or `refusal` when the branch is unborn.
Result<CommitPtr> head_commit(git_repository* repository, std::string_view refusal) {
    const auto head = TRY(peeled_head(repository, GIT_OBJECT_COMMIT));
    if (!head) return fail(std::string(refusal));
    return lookup_commit(repository, *git_object_id(head->get()));
}

}  // namespace

Result<Amended> amend_commit(const std::filesystem::path& repository_path, std::string_view message,
                             HookControl* hooks) {
    const RepositoryPtr repository = TRY(open_work_tree(repository_path));
    const InProgress state = read_in_progress(repository.get());
    if (const auto refusal = unmerged_refusal(state, "amend")) return fail(*refusal);
    // git will not fold a merge that is under way into the commit before it.
    if (state.kind == InProgressKind::Merge) return fail("cannot amend in the middle of a merge (conclude it first)");
    const CommitPtr replaced = TRY(head_commit(repository.get(), NOTHING_TO_AMEND));
    const SignaturePtr committer = TRY(with_context(default_signature(repository.get()),
                                                    "no committer identity — set user.name and user.email"));
    // As git, a cleanup setting it cannot use is refused before any hook runs.
    const MessageCleanup cleanup = TRY(message_cleanup_of(repository.get()));
    const bool keep_message = trim(message).empty();
    std::string chosen = keep_message ? kept_message(replaced.get()) : complete_line(message);
    if (trim(chosen).empty()) return fail("empty commit message");
    TRY(c_string(chosen, "message"));

    std::vector<CommitPtr> parents;
    for (unsigned int i = 0; i < git_commit_parentcount(replaced.get()); ++i) {
        parents.push_back(TRY(lookup_commit(repository.get(), *git_commit_parent_id(replaced.get(), i))));
    }
    TRY(run_hook(repository.get(), commit_hook(repository.get(), "pre-commit", {}), hooks));
    StagedTree staged = TRY(staged_tree(repository.get()));
    const TreePtr tree = std::move(staged.tree);
    const git_oid tree_id = *git_tree_id(tree.get());
    // As git: an amend that would leave a commit with no change of its own needs --allow-empty,
    // which this program does not offer. A merge commit may keep its first parent's tree.
    if (parents.size() == 1 && git_oid_equal(&tree_id, git_commit_tree_id(parents.front().get()))) {
        return fail("nothing to commit: amending would leave the commit with no changes");
    }
    if (parents.empty() && git_tree_entrycount(tree.get()) == 0) {
        return fail("nothing to commit: amending would leave the commit with no changes");
    }
    staged.release();
    const std::vector<std::string> source = keep_message ? std::vector<std::string>{"commit", "HEAD"}
                                                         : std::vector<std::string>{"message"};
    chosen = TRY(run_message_hooks(repository.get(), chosen, cleanup, source, hooks));
    const std::string text = TRY(c_string(chosen, "message"));
    std::vector<const git_commit*> raw_parents;
    for (const auto& parent : parents) raw_parents.push_back(parent.get());

    auto head_update = TRY(HeadUpdate::lock(repository.get()));
    TRY(head_update.require_tip(*git_commit_id(replaced.get())));
    const git_oid commit_id = TRY(create_commit_object(repository.get(), git_commit_author(replaced.get()),
                                                       committer.get(), text.c_str(), tree.get(), raw_parents));
    TRY(head_update.move_to(commit_id, committer.get(), reflog_message("commit (amend)", chosen)));
    const bool detached = head_update.name() == "HEAD";
    cache_committed_tree(repository.get());
    run_hook_ignoring_status(repository.get(), commit_hook(repository.get(), "post-commit", {}), hooks);
    run_hook_ignoring_status(repository.get(),
                             HookCall{.name = "post-rewrite",
                                      .arguments = {"amend"},
                                      .standard_input = fmt::format("{} {}\n", oid_text(*git_commit_id(replaced.get())),
                                                                    oid_text(commit_id)),
                                      .index_file = {},
                                      .environment = {}},
                             hooks);
    return Amended{short_id(commit_id), detached};
}

Status undo_commit(const std::filesystem::path& repository_path) {
    const RepositoryPtr repository = TRY(open_work_tree(repository_path));
    const InProgress state = read_in_progress(repository.get());
    // git reset --soft refuses here: the merge's state would be left pointing past its commit.
    if (state.kind == InProgressKind::Merge) return fail("cannot undo a commit in the middle of a merge");
    const CommitPtr undone = TRY(head_commit(repository.get(), NOTHING_TO_UNDO));
    const SignaturePtr who = TRY(with_context(default_signature(repository.get()),
                                              "no committer identity — set user.name and user.email"));
    auto head_update = TRY(HeadUpdate::lock(repository.get()));
    TRY(head_update.require_tip(*git_commit_id(undone.get())));
    // Deleting HEAD itself would leave no HEAD at all.
    const bool first = git_commit_parentcount(undone.get()) == 0;
    if (first && head_update.name() == "HEAD") return fail("cannot undo the first commit on a detached HEAD");
    // As after git reset, ORIG_HEAD names the commit that HEAD leaves, so it can be had back.
    TRY(head_update.set_alongside("ORIG_HEAD", *git_commit_id(undone.get()), who.get(), "reset: updating ORIG_HEAD"));
    if (first) return head_update.remove();
    return head_update.move_to(*git_commit_parent_id(undone.get(), 0), who.get(), "reset: moving to HEAD~1");
}

Result<std::string> head_message(const std::filesystem::path& repository_path) {
    const RepositoryPtr repository = TRY(open_work_tree(repository_path));
    const CommitPtr head = TRY(head_commit(repository.get(), NOTHING_TO_AMEND));
    return std::string(git_commit_message(head.get()));
}

}  // namespace gc
