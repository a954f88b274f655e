#include <git2.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/git_handles.hpp"
#include "common/text.hpp"
#include "operations/index_lock.hpp"
#include "operations/local_operations.hpp"
#include "operations/ref_update.hpp"
#include "operations/repository_steps.hpp"
#include "repository/discovery.hpp"
#include "repository/repo_state.hpp"

namespace gc {
namespace {

Status push_stash(git_repository* repository, const git_signature* stasher, std::string_view message) {
    const std::string text = TRY(c_string(message, "message"));
    git_oid id;
    return git_check(git_stash_save(&id, repository, stasher, text.c_str(), GIT_STASH_DEFAULT));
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

}  // namespace

Status save_stash(const std::filesystem::path& repository_path, std::string_view message) {
    const RepositoryPtr repository = TRY(open_work_tree(repository_path));
    if (const auto refusal = unmerged_refusal(read_in_progress(repository.get()), "stash")) return fail(*refusal);
    const SignaturePtr stasher =
        TRY(with_context(default_signature(repository.get()), "no identity — set user.name and user.email"));
    const std::string_view text = trim(message).empty() ? std::string_view("WIP") : message;
    // The stash reference is checked for a lock before anything is written; libgit2 writes it
    // before it resets the work tree, so a refusal there loses nothing either.
    {
        RefTransaction probe = TRY(RefTransaction::begin(repository.get()));
        TRY(probe.lock("refs/stash"));
    }
    const auto locked = TRY(LockedIndex::acquire(repository.get()));
    TRY(with_reasonf(push_stash(repository.get(), stasher.get(), text), "cannot stash the changes"));
    TRY(with_context(locked->commit(),
                     "the changes were stashed as stash@{0} and removed from the work tree, but the index could not "
                     "be written (git stash pop brings them back)"));
    return ok();
}

Status apply_stash(const std::filesystem::path& repository_path, size_t index) {
    const RepositoryPtr repository = TRY(open_work_tree(repository_path));
    if (const auto refusal = unmerged_refusal(read_in_progress(repository.get()), "apply a stash")) {
        return fail(*refusal);
    }
    const auto locked = TRY(LockedIndex::acquire(repository.get()));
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

}  // namespace gc
