#include "operations/repository_steps.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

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

namespace {

int note_overwrite(git_checkout_notify_t, const char* path, const git_diff_file*, const git_diff_file*,
                   const git_diff_file*, void* payload) {
    if (path != nullptr) static_cast<OverwriteWatch*>(payload)->paths.emplace_back(path);
    return 0;
}

}  // namespace

void OverwriteWatch::attach(git_checkout_options& options) {
    options.notify_flags |= GIT_CHECKOUT_NOTIFY_CONFLICT;
    options.notify_cb = note_overwrite;
    options.notify_payload = this;
}

Error OverwriteWatch::explain(Error error, std::string_view what) const {
    if (paths.empty()) return add_reason(std::move(error), fmt::format("cannot {}", what));
    return add_context(std::move(error),
                       fmt::format("cannot {}: your local changes to these files would be overwritten (commit or "
                                   "stash them first): {}",
                                   what, fmt::join(paths, ", ")));
}

}  // namespace gc
