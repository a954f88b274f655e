/*
 * Wraps the libgit2 calls that local operations share, and holds the checks that refuse an
 * operation before it could lose or misplace work-tree files. The refusals change nothing
 * themselves and have to run before the operation writes; `what` is a verb phrase that completes
 * "cannot ...". OverwriteWatch instead spans a checkout: attach it to the options first, let the
 * checkout fill its paths, then have it explain the error.
 */
#include "operations/repository_steps.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "operations/work_tree_files.hpp"

namespace gc {

bool config_flag_or_true(git_repository* repository, const char* name) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repository) != 0) return true;
    const ConfigPtr config(raw);
    int value = 1;
    // Unset and non-boolean values both end here, so only a setting that parses as false turns the
    // flag off.
    if (git_config_get_bool(&value, config.get(), name) != 0) return true;
    return value != 0;
}

Result<std::string> filtered(git_repository* repository, const std::string& path, std::string bytes,
                             git_filter_mode_t mode) {
    git_filter_list* raw = nullptr;
    TRY(git_check(git_filter_list_load(&raw, repository, nullptr, path.c_str(), mode, GIT_FILTER_DEFAULT)));
    const FilterListPtr filters(raw);
    // libgit2 succeeds with a null list when no filter applies to the path; the bytes then pass
    // through unchanged.
    if (!filters) return bytes;
    Buf out;
    TRY(git_check(git_filter_list_apply_to_buffer(&out.value, filters.get(), bytes.data(), bytes.size())));
    // Built from pointer and size because the content may be binary and hold NUL bytes.
    return std::string(out.value.ptr, out.value.size);
}

// The index is the repository object's own, shared by reference count, so changes made through
// this pointer are seen by other users of the same repository object.
Result<IndexPtr> repository_index(git_repository* repository) {
    git_index* raw = nullptr;
    TRY(git_check(git_repository_index(&raw, repository)));
    return IndexPtr(raw);
}

Result<SignaturePtr> default_signature(git_repository* repository) {
    git_signature* raw = nullptr;
    // Fails when user.name or user.email is not configured, so callers get an error rather than an
    // invented identity.
    TRY(git_check(git_signature_default(&raw, repository)));
    return SignaturePtr(raw);
}

Status refuse_if_sparse(git_repository* repository, std::string_view what) {
    // Looks at the setting alone, so the operation is refused even if the patterns happen to
    // include every path.
    if (repository_flag(repository, "core.sparsecheckout")) {
        return fail(fmt::format("cannot {}: the work tree is a sparse checkout (core.sparseCheckout), which this "
                                "program cannot keep sparse",
                                what));
    }
    return ok();
}

Status refuse_if_flagged_entries(git_index* index, std::string_view what) {
    std::vector<std::string> flagged;
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (entry == nullptr) continue;
        // The two marks live in different fields: assume-unchanged in `flags`, skip-worktree in
        // `flags_extended`. Paths are gathered to the end so that the refusal names them all.
        if ((entry->flags & GIT_INDEX_ENTRY_VALID) || (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) {
            flagged.emplace_back(entry->path);
        }
    }
    if (flagged.empty()) return ok();
    return fail(fmt::format("cannot {}: changes to files marked assume-unchanged or skip-worktree would be lost "
                            "(git update-index --no-assume-unchanged / --no-skip-worktree first): {}",
                            what, fmt::join(flagged, ", ")));
}

Status refuse_if_type_changes(git_repository* repository, git_index* index, std::string_view what) {
    const auto head = TRY(peeled_head(repository, GIT_OBJECT_TREE));
    // Before the first commit there is no tree to compare with, so no type can have changed.
    if (!head) return ok();
    git_diff_options options;
    TRY(git_check(git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION)));
    // Without this flag libgit2 reports such a change as a deletion and an addition, and the
    // status test below would find nothing.
    options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
    std::vector<std::string> changed;
    // The first pass compares HEAD with the index, the second with the work tree. A link that was
    // staged and then turned back into a file in the work tree is caught by the first.
    for (const bool work_tree : {false, true}) {
        git_diff* raw = nullptr;
        // The cast holds because `peeled_head` was asked for a tree.
        auto* tree = reinterpret_cast<git_tree*>(head->get());
        TRY(git_check(work_tree ? git_diff_tree_to_workdir_with_index(&raw, repository, tree, &options)
                                : git_diff_tree_to_index(&raw, repository, tree, index, &options)));
        const DiffPtr diff(raw);
        for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
            const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
            // A path that shows up in both passes is listed once.
            if (delta->status == GIT_DELTA_TYPECHANGE &&
                std::find(changed.begin(), changed.end(), delta->new_file.path) == changed.end()) {
                changed.emplace_back(delta->new_file.path);
            }
        }
    }
    if (changed.empty()) return ok();
    return fail(fmt::format("cannot {}: these files changed between a file and a symbolic link, which this program "
                            "cannot set aside safely (use git stash): {}",
                            what, fmt::join(changed, ", ")));
}

namespace {

int note_overwrite(git_checkout_notify_t, const char* path, const git_diff_file*, const git_diff_file*,
                   const git_diff_file*, void* payload) {
    if (path != nullptr) static_cast<OverwriteWatch*>(payload)->paths.emplace_back(path);
    // Zero lets the checkout go on to its next conflict; another value would end it with only the
    // first path collected.
    return 0;
}

}  // namespace

void OverwriteWatch::attach(git_checkout_options& options) {
    // Adds to the notifications already requested, but the callback and payload below replace any
    // set before. The payload is this object's address, so it must not be moved after attaching.
    options.notify_flags |= GIT_CHECKOUT_NOTIFY_CONFLICT;
    options.notify_cb = note_overwrite;
    options.notify_payload = this;
}

Error OverwriteWatch::explain(Error error, std::string_view what) const {
    // Nothing empties `paths`, so use a fresh watch for each checkout, or a later error would name
    // earlier files.
    if (paths.empty()) return add_reason(std::move(error), fmt::format("cannot {}", what));
    return add_context(std::move(error),
                       fmt::format("cannot {}: your local changes to these files would be overwritten (commit or "
                                   "stash them first): {}",
                                   what, fmt::join(paths, ", ")));
}

Status refuse_diff_paths_beyond_links(git_repository* repository, git_diff* diff) {
    const char* workdir = git_repository_workdir(repository);
    // A bare repository has no work tree to write into, so there is nothing to refuse.
    if (workdir == nullptr) return ok();
    std::vector<std::string> paths;
    for (size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        // Both sides are checked because a renamed file touches two places. An unrenamed one is
        // simply listed twice: three such deltas give six paths.
        paths.emplace_back(delta->old_file.path);
        paths.emplace_back(delta->new_file.path);
    }
    const WorkTreeDir tree = TRY(WorkTreeDir::open(workdir));
    return tree.check_all(paths);
}

}  // namespace gc
