/*
 * Resolves HEAD in steps, from reference to object to commit and, if asked, to the tree, so that
 * each failure gets its own message. Each raw libgit2 pointer passes to an owning handle once its
 * call has succeeded.
 */
#include "repository/head.hpp"

#include <fmt/format.h>

#include "repository/discovery.hpp"

namespace gc {

Result<std::optional<ObjectPtr>> peeled_head(git_repository* repository, git_object_t type) {
    git_reference* raw_head = nullptr;
    const int code = git_repository_head(&raw_head, repository);
    // libgit2 answers ENOTFOUND for a HEAD file that is missing altogether.
    if (code == GIT_EUNBORNBRANCH || code == GIT_ENOTFOUND) return std::nullopt;
    TRY(with_reasonf(git_check(code), "cannot read HEAD"));
    const ReferencePtr head(raw_head);
    const git_oid* id = git_reference_target(head.get());
    if (id == nullptr) return fail("cannot read HEAD: it names no object");
    // Copied as text now because `id` points into the reference, and the messages below need the
    // name.
    const std::string name = oid_text(*id);
    git_object* raw_object = nullptr;
    // Looked up as any type, so an annotated tag gets through to the peel below, which follows it
    // to its commit.
    TRY(with_reasonf(git_check(git_object_lookup(&raw_object, repository, id, GIT_OBJECT_ANY)),
                     "cannot read HEAD's commit {}", name));
    const ObjectPtr object(raw_object);
    git_object* raw_commit = nullptr;
    TRY(with_reasonf(git_check(git_object_peel(&raw_commit, object.get(), GIT_OBJECT_COMMIT)),
                     "HEAD's object {} is not a commit", name));
    ObjectPtr commit(raw_commit);
    if (type == GIT_OBJECT_COMMIT) return std::optional<ObjectPtr>(std::move(commit));
    git_object* raw = nullptr;
    TRY(with_reasonf(git_check(git_object_peel(&raw, commit.get(), type)), "cannot read the tree of HEAD's commit {}",
                     name));
    return std::optional<ObjectPtr>(ObjectPtr(raw));
}

}  // namespace gc
