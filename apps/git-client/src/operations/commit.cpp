#include <git2.h>

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/git_handles.hpp"
#include "common/text.hpp"
#include "operations/local_operations.hpp"
#include "operations/repository_steps.hpp"
#include "repository/snapshot.hpp"

namespace gc {
namespace {

Result<git_oid> write_index_tree(git_repository* repository) {
    const IndexPtr index = TRY(repository_index(repository));
    git_oid tree_id;
    TRY(git_check(git_index_write_tree(&tree_id, index.get())));
    return tree_id;
}

Result<TreePtr> lookup_tree(git_repository* repository, const git_oid& id) {
    git_tree* raw = nullptr;
    TRY(git_check(git_tree_lookup(&raw, repository, &id)));
    return TreePtr(raw);
}

Result<git_oid> create_commit(git_repository* repository, const git_signature* signature,
                              std::string_view message, const git_tree* tree, const git_commit* parent) {
    const std::string text = TRY(c_string(message, "message"));
    const git_commit* parents[] = {parent};
    git_oid id;
    TRY(git_check(git_commit_create(&id, repository, "HEAD", signature, signature, nullptr, text.c_str(), tree,
                                    parent != nullptr ? 1 : 0, parents)));
    return id;
}

}  // namespace

Result<std::string> commit_staged(const std::filesystem::path& repository_path, std::string_view message) {
    if (trim(message).empty()) return fail("empty commit message");
    const RepositoryPtr repository = TRY(open_repository(repository_path));
    const SignaturePtr signature = TRY(with_context(default_signature(repository.get()),
                                                    "no committer identity — set user.name and user.email"));
    const git_oid tree_id = TRY(with_context(write_index_tree(repository.get()), "write index tree"));
    const TreePtr tree = TRY(lookup_tree(repository.get(), tree_id));
    // No commit at HEAD (an unborn branch) makes a root commit; git_commit_create still refuses
    // to move a HEAD whose tip is not the parent given.
    const std::optional<ObjectPtr> head = peeled_head(repository.get(), GIT_OBJECT_COMMIT);
    const auto* parent = head ? reinterpret_cast<const git_commit*>(head->get()) : nullptr;
    const git_oid commit_id = TRY(with_context(
        create_commit(repository.get(), signature.get(), message, tree.get(), parent), "create commit"));
    return short_id(commit_id);
}

}  // namespace gc
