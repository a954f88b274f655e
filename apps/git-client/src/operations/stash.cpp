#include "operations/stash.hpp"

#include <git2.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/git_handles.hpp"
#include "common/text.hpp"
#include "operations/index_lock.hpp"
#include "operations/ref_update.hpp"
#include "operations/repository_steps.hpp"
#include "operations/work_tree_files.hpp"
#include "repository/discovery.hpp"
#include "repository/filter_drivers.hpp"
#include "repository/repo_state.hpp"

namespace gc {
namespace {

Status push_stash(git_repository* repository, const git_signature* stasher, std::string_view message,
                  StashUntracked untracked) {
    const std::string text = TRY(c_string(message, "message"));
    const uint32_t flags = untracked == StashUntracked::Include ? GIT_STASH_INCLUDE_UNTRACKED : GIT_STASH_DEFAULT;
    git_oid id;
    return git_check(git_stash_save(&id, repository, stasher, text.c_str(), flags));
}

std::vector<std::string> conflicted_paths(git_index* index) {
    std::vector<std::string> paths;
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (entry == nullptr || git_index_entry_stage(entry) == 0) continue;
        if (paths.empty() || paths.back() != entry->path) paths.emplace_back(entry->path);
    }
    return paths;
}

using ReflogPtr = std::unique_ptr<git_reflog, Deleter<git_reflog_free>>;

// A number the caller took from an older listing may name another entry by now (a stash saved
// or dropped since, here or by git): acting on it would apply or drop the wrong work.
Status refuse_if_list_moved(git_repository* repository, size_t index, std::string_view listed_id) {
    if (listed_id.empty()) return ok();
    git_reflog* raw = nullptr;
    TRY(git_check(git_reflog_read(&raw, repository, "refs/stash")));
    const ReflogPtr reflog(raw);
    const git_reflog_entry* entry = git_reflog_entry_byindex(reflog.get(), index);
    const std::string_view shown = listed_id.substr(0, 7);
    if (entry == nullptr) {
        return fail(fmt::format("the stash list changed: stash@{{{}}} ({}) no longer exists; refresh and try again",
                                index, shown));
    }
    if (oid_text(*git_reflog_entry_id_new(entry)) != listed_id) {
        return fail(fmt::format("the stash list changed: stash@{{{}}} is no longer {}; refresh and try again", index,
                                shown));
    }
    return ok();
}

// Reads the repository's index, which is the locked copy while the operation holds it.
Result<DiffPtr> head_to_work_tree(git_repository* repository, git_tree* head) {
    git_diff* raw = nullptr;
    TRY(git_check(git_diff_tree_to_workdir_with_index(&raw, repository, head, nullptr)));
    return DiffPtr(raw);
}

// libgit2's stash reads every changed file and resets it by its full path, so a tracked path
// with a link among its directories would be read and written beyond the work tree; git refuses
// to stash or apply over such a path, naming it. `paths` are those the operation writes besides
// the index's own.
Status refuse_paths_beyond_links(git_repository* repository, git_index* index, std::vector<std::string> paths,
                                 std::string_view what) {
    const char* workdir = git_repository_workdir(repository);
    if (workdir == nullptr) return ok();  // open_work_tree has refused a bare repository already
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) paths.emplace_back(git_index_get_byindex(index, i)->path);
    const WorkTreeDir tree = TRY(with_reasonf(WorkTreeDir::open(workdir), "cannot {}", what));
    return with_reasonf(tree.check_all(paths), "cannot {}", what);
}

std::vector<std::string> changed_paths(git_diff* diff) {
    std::vector<std::string> paths;
    const size_t deltas = git_diff_num_deltas(diff);
    for (size_t i = 0; i < deltas; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        for (const char* path : {delta->old_file.path, delta->new_file.path}) {
            if (path != nullptr) paths.emplace_back(path);
        }
    }
    return paths;
}

// Runs the filter drivers of every file the stash's reset of the work tree to HEAD writes or
// removes: the changed tracked files.
Status prepare_stash_save(git_repository* repository, git_index* index) {
    const auto head = TRY(peeled_head(repository, GIT_OBJECT_TREE));
    // libgit2 refuses to stash on an unborn branch, before it writes anything.
    if (!head) return refuse_paths_beyond_links(repository, index, {}, "stash");
    const DiffPtr diff = TRY(head_to_work_tree(repository, reinterpret_cast<git_tree*>(head->get())));
    TRY(refuse_paths_beyond_links(repository, index, changed_paths(diff.get()), "stash"));
    return prepare_checkout(repository, checkout_paths(diff.get(), DiffSide::Old), std::nullopt);
}

Result<TreePtr> tree_of(const git_commit* commit) {
    git_tree* raw = nullptr;
    TRY(git_check(git_commit_tree(&raw, commit)));
    return TreePtr(raw);
}

Result<CommitPtr> parent_of(const git_commit* commit, unsigned int which) {
    git_commit* raw = nullptr;
    TRY(git_check(git_commit_parent(&raw, commit, which)));
    return CommitPtr(raw);
}

// Runs the filter drivers of every file git_stash_apply writes, removes or leaves in conflict:
// its merge of the stash into HEAD (the index must equal HEAD), done here first, and the
// stash's untracked files.
Status prepare_stash_apply(git_repository* repository, git_index* index, size_t position) {
    const auto head = TRY(peeled_head(repository, GIT_OBJECT_TREE));
    git_reflog* raw_reflog = nullptr;
    TRY(git_check(git_reflog_read(&raw_reflog, repository, "refs/stash")));
    const ReflogPtr reflog(raw_reflog);
    const git_reflog_entry* entry = git_reflog_entry_byindex(reflog.get(), position);
    // libgit2 refuses these before it writes anything: no such stash, no commit to apply it
    // to, staged changes.
    if (entry == nullptr || !head) return ok();
    auto* head_tree = reinterpret_cast<git_tree*>(head->get());
    git_diff* raw_staged = nullptr;
    TRY(git_check(git_diff_tree_to_index(&raw_staged, repository, head_tree, index, nullptr)));
    if (const DiffPtr staged(raw_staged); git_diff_num_deltas(staged.get()) > 0) return ok();

    git_commit* raw_stash = nullptr;
    TRY(git_check(git_commit_lookup(&raw_stash, repository, git_reflog_entry_id_new(entry))));
    const CommitPtr stash(raw_stash);
    const TreePtr stash_tree = TRY(tree_of(stash.get()));
    const CommitPtr base = TRY(parent_of(stash.get(), 0));
    const TreePtr base_tree = TRY(tree_of(base.get()));
    git_index* raw_merged = nullptr;
    TRY(git_check(git_merge_trees(&raw_merged, repository, base_tree.get(), head_tree, stash_tree.get(), nullptr)));
    const IndexPtr merged(raw_merged);
    git_diff* raw_changes = nullptr;
    TRY(git_check(git_diff_tree_to_index(&raw_changes, repository, head_tree, merged.get(), nullptr)));
    const DiffPtr changes(raw_changes);
    std::vector<CheckoutPath> paths = checkout_paths(changes.get(), DiffSide::New);

    git_index_conflict_iterator* raw_conflicts = nullptr;
    TRY(git_check(git_index_conflict_iterator_new(&raw_conflicts, merged.get())));
    const std::unique_ptr<git_index_conflict_iterator, Deleter<git_index_conflict_iterator_free>> conflicts(
        raw_conflicts);
    const git_index_entry* ancestor = nullptr;
    const git_index_entry* ours = nullptr;
    const git_index_entry* theirs = nullptr;
    while (git_index_conflict_next(&ancestor, &ours, &theirs, conflicts.get()) == 0) {
        CheckoutPath change{.path = (ours != nullptr ? ours : theirs != nullptr ? theirs : ancestor)->path, .blobs = {}};
        for (const git_index_entry* side : {ours, theirs}) {
            if (side != nullptr && (side->mode == GIT_FILEMODE_BLOB || side->mode == GIT_FILEMODE_BLOB_EXECUTABLE)) {
                change.blobs.push_back(side->id);
            }
        }
        paths.push_back(std::move(change));
    }

    if (git_commit_parentcount(stash.get()) > 2) {
        const CommitPtr untracked = TRY(parent_of(stash.get(), 2));
        const TreePtr untracked_tree = TRY(tree_of(untracked.get()));
        git_diff* raw_untracked = nullptr;
        TRY(git_check(git_diff_tree_to_tree(&raw_untracked, repository, nullptr, untracked_tree.get(), nullptr)));
        const DiffPtr added(raw_untracked);
        for (CheckoutPath& change : checkout_paths(added.get(), DiffSide::New)) paths.push_back(std::move(change));
    }
    std::vector<std::string> written;
    for (const CheckoutPath& change : paths) written.push_back(change.path);
    TRY(refuse_paths_beyond_links(repository, index, std::move(written), fmt::format("apply stash@{{{}}}", position)));
    return prepare_checkout(repository, paths, *git_commit_id(stash.get()));
}

}  // namespace

Status save_stash(const std::filesystem::path& repository_path, std::string_view message, StashUntracked untracked) {
    const RepositoryPtr repository = TRY(open_work_tree(repository_path));
    const InProgress state = read_in_progress(repository.get());
    if (const auto refusal = unmerged_refusal(state, "stash")) return fail(*refusal);
    const SignaturePtr stasher =
        TRY(with_context(default_signature(repository.get()), "no identity — set user.name and user.email"));
    const std::string_view text = trim(message).empty() ? std::string_view("WIP") : message;
    // The stash reference is checked for a lock before anything is written; libgit2 writes it
    // before it resets the work tree, so a refusal there loses nothing either.
    {
        RefTransaction probe = TRY(RefTransaction::begin(repository.get()));
        TRY(probe.lock("refs/stash"));
    }
    TRY(refuse_if_sparse(repository.get(), "stash"));
    const auto locked = TRY(LockedIndex::acquire(repository.get()));
    TRY(refuse_if_flagged_entries(locked->index(), "stash"));
    TRY(refuse_if_type_changes(repository.get(), locked->index(), "stash"));
    TRY(with_reasonf(prepare_stash_save(repository.get(), locked->index()), "cannot stash the changes"));
    TRY(with_reasonf(push_stash(repository.get(), stasher.get(), text, untracked), "cannot stash the changes"));
    TRY(with_context(locked->commit(),
                     "the changes were stashed as stash@{0} and removed from the work tree, but the index could not "
                     "be written (git stash pop brings them back)"));
    // git's stash ends with a hard reset, which also forgets a merge, cherry-pick or revert:
    // its changes are in the stash now.
    forget_concluded_state(repository.get(), state);
    return ok();
}

Status apply_stash(const std::filesystem::path& repository_path, size_t index, std::string_view listed_id) {
    const RepositoryPtr repository = TRY(open_work_tree(repository_path));
    TRY(refuse_if_list_moved(repository.get(), index, listed_id));
    // The stash is merged into HEAD's tree: a HEAD commit that cannot be read is refused by name
    // before the index is locked.
    TRY(peeled_head(repository.get(), GIT_OBJECT_TREE));
    if (const auto refusal = unmerged_refusal(read_in_progress(repository.get()), "apply a stash")) {
        return fail(*refusal);
    }
    TRY(refuse_if_sparse(repository.get(), "apply a stash"));
    const auto locked = TRY(LockedIndex::acquire(repository.get()));
    TRY(refuse_paths_beyond_links(repository.get(), locked->index(), {}, fmt::format("apply stash@{{{}}}", index)));
    TRY(with_reasonf(prepare_stash_apply(repository.get(), locked->index(), index), "cannot apply stash@{{{}}}", index));
    git_stash_apply_options options;
    TRY(git_check(git_stash_apply_options_init(&options, GIT_STASH_APPLY_OPTIONS_VERSION)));
    OverwriteWatch watch;
    watch.attach(options.checkout_options);
    if (const int code = git_stash_apply(repository.get(), index, &options); code < 0) {
        return std::unexpected(watch.explain(git_error(code), fmt::format("apply stash@{{{}}}", index)));
    }
    TRY(locked->commit());
    // As with git, the stash stays and the conflicts are left in the work tree to resolve; the
    // operation did not do what was asked, so it is not reported as done.
    if (const auto conflicts = conflicted_paths(locked->index()); !conflicts.empty()) {
        return fail(fmt::format("applying stash@{{{}}} left merge conflicts in {} (the stash is kept)", index,
                                fmt::join(conflicts, ", ")));
    }
    return ok();
}

Status pop_stash(const std::filesystem::path& repository_path, size_t index, std::string_view listed_id) {
    // apply_stash fails when its merge leaves conflicts, which keeps the entry as git does.
    TRY(apply_stash(repository_path, index, listed_id));
    return with_context(drop_stash(repository_path, index, listed_id),
                        fmt::format("stash@{{{}}} was applied but is still in the list", index));
}

Status drop_stash(const std::filesystem::path& repository_path, size_t index, std::string_view listed_id) {
    const RepositoryPtr repository = TRY(open_work_tree(repository_path));
    TRY(refuse_if_list_moved(repository.get(), index, listed_id));
    return with_reasonf(git_check(git_stash_drop(repository.get(), index)), "cannot drop stash@{{{}}}", index);
}

}  // namespace gc
