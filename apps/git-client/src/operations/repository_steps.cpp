#include "operations/repository_steps.hpp"

namespace gc {

Result<IndexPtr> repository_index(git_repository* repository) {
    git_index* raw = nullptr;
    TRY(git_check(git_repository_index(&raw, repository)));
    return IndexPtr(raw);
}

Result<SignaturePtr> default_signature(git_repository* repository) {
    git_signature* raw = nullptr;
    TRY(git_check(git_signature_default(&raw, repository)));
    return SignaturePtr(raw);
}

std::optional<ObjectPtr> peeled_head(git_repository* repository, git_object_t type) {
    git_reference* raw_head = nullptr;
    if (git_repository_head(&raw_head, repository) < 0) return std::nullopt;
    const ReferencePtr head(raw_head);
    git_object* raw = nullptr;
    if (git_reference_peel(&raw, head.get(), type) < 0) return std::nullopt;
    return ObjectPtr(raw);
}

}  // namespace gc
