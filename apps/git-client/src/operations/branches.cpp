#include <git2.h>

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/git_handles.hpp"
#include "common/text.hpp"
#include "operations/local_operations.hpp"
#include "repository/snapshot.hpp"

namespace gc {
namespace {

Result<std::string> c_name(std::string_view name) { return c_string(name, "name"); }

Result<CommitPtr> head_commit(git_repository* repository) {
    git_reference* raw_head = nullptr;
    TRY(with_context(git_check(git_repository_head(&raw_head, repository)), "no HEAD to branch from"));
    const ReferencePtr head(raw_head);
    git_object* peeled = nullptr;
    TRY(git_check(git_reference_peel(&peeled, head.get(), GIT_OBJECT_COMMIT)));
    return CommitPtr(reinterpret_cast<git_commit*>(peeled));
}

Status create_reference(git_repository* repository, std::string_view name, const git_commit* target) {
    const std::string text = TRY(c_name(name));
    git_reference* raw = nullptr;
    TRY(git_check(git_branch_create(&raw, repository, text.c_str(), target, 0)));
    const ReferencePtr created(raw);
    return ok();
}

// What a revision text names: always an object, and the reference when the text is one.
struct Revision {
    ObjectPtr object;
    ReferencePtr reference;
};

Result<Revision> parse_revision(git_repository* repository, std::string_view name) {
    const std::string text = TRY(c_name(name));
    git_object* object = nullptr;
    git_reference* reference = nullptr;
    const int code = git_revparse_ext(&object, &reference, repository, text.c_str());
    Revision revision{ObjectPtr(object), ReferencePtr(reference)};
    TRY(git_check(code));
    return revision;
}

Status checkout_tree(git_repository* repository, const git_object* target) {
    git_checkout_options options;
    TRY(git_check(git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION)));
    options.checkout_strategy = GIT_CHECKOUT_SAFE;
    return git_check(git_checkout_tree(repository, target, &options));
}

Status point_head_at(git_repository* repository, const git_reference* reference) {
    const auto name = utf8_or_none(git_reference_name(reference));
    if (!name) return fail("branch ref name is not valid UTF-8");
    return git_check(git_repository_set_head(repository, name->c_str()));
}

// A HEAD that does not resolve, or a detached one (short name "HEAD"), protects no branch.
bool is_checked_out(git_repository* repository, std::string_view name) {
    git_reference* raw_head = nullptr;
    if (git_repository_head(&raw_head, repository) != 0) return false;
    const ReferencePtr head(raw_head);
    const auto shorthand = utf8_or_none(git_reference_shorthand(head.get()));
    return shorthand && *shorthand == name;
}

Result<ReferencePtr> lookup_local_branch(git_repository* repository, std::string_view name) {
    const std::string text = TRY(c_name(name));
    git_reference* raw = nullptr;
    TRY(git_check(git_branch_lookup(&raw, repository, text.c_str(), GIT_BRANCH_LOCAL)));
    return ReferencePtr(raw);
}

}  // namespace

Status create_branch(const std::filesystem::path& repository_path, std::string_view name) {
    if (trim(name).empty()) return fail("empty branch name");
    {
        // Released before the checkout, which opens the repository afresh.
        const RepositoryPtr repository = TRY(open_repository(repository_path));
        const CommitPtr target = TRY(head_commit(repository.get()));
        TRY(with_contextf(create_reference(repository.get(), name, target.get()), "create branch {}", name));
    }
    return checkout_branch(repository_path, name);
}

Status checkout_branch(const std::filesystem::path& repository_path, std::string_view name) {
    const RepositoryPtr repository = TRY(open_repository(repository_path));
    const Revision revision =
        TRY(with_contextf(parse_revision(repository.get(), name), "no such branch {}", name));
    TRY(with_contextf(checkout_tree(repository.get(), revision.object.get()), "checkout tree for {}", name));
    if (revision.reference) return point_head_at(repository.get(), revision.reference.get());
    return git_check(git_repository_set_head_detached(repository.get(), git_object_id(revision.object.get())));
}

Status delete_branch(const std::filesystem::path& repository_path, std::string_view name) {
    const RepositoryPtr repository = TRY(open_repository(repository_path));
    if (is_checked_out(repository.get(), name)) {
        return fail(fmt::format("cannot delete the checked-out branch {}", name));
    }
    const ReferencePtr branch =
        TRY(with_contextf(lookup_local_branch(repository.get(), name), "no such local branch {}", name));
    TRY(with_contextf(git_check(git_branch_delete(branch.get())), "delete branch {}", name));
    return ok();
}

}  // namespace gc
