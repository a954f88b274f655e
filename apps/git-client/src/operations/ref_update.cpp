#include "operations/ref_update.hpp"

#include <fmt/format.h>

#include "repository/discovery.hpp"

namespace gc {

Result<RefTransaction> RefTransaction::begin(git_repository* repository) {
    git_transaction* raw = nullptr;
    TRY(with_reasonf(git_check(git_transaction_new(&raw, repository)), "cannot start a reference update"));
    RefTransaction transaction;
    transaction.repository_ = repository;
    transaction.transaction_.reset(raw);
    return transaction;
}

Status RefTransaction::lock(const std::string& name) {
    const int code = git_transaction_lock_ref(transaction_.get(), name.c_str());
    if (code >= 0) return ok();
    Error error = git_error(code);
    if (code == GIT_ELOCKED) {
        return std::unexpected(add_context(
            std::move(error), fmt::format("another git process is updating {}: {}{}.lock exists (if no git process is "
                                          "running, remove that file and try again)",
                                          name, name == "HEAD" ? git_repository_path(repository_)
                                                                : git_repository_commondir(repository_),
                                          name)));
    }
    return std::unexpected(add_context(std::move(error), fmt::format("cannot lock {}", name)));
}

Status RefTransaction::set_target(const std::string& name, const git_oid& id, const git_signature* who,
                                  const std::string& reflog) {
    return with_reasonf(git_check(git_transaction_set_target(transaction_.get(), name.c_str(), &id, who, reflog.c_str())),
                         "cannot update {}", name);
}

Status RefTransaction::set_symbolic(const std::string& name, const std::string& target, const git_signature* who,
                                    const std::string& reflog) {
    return with_reasonf(git_check(git_transaction_set_symbolic_target(transaction_.get(), name.c_str(), target.c_str(),
                                                                       who, reflog.c_str())),
                         "cannot update {}", name);
}

Status RefTransaction::remove(const std::string& name) {
    return with_reasonf(git_check(git_transaction_remove(transaction_.get(), name.c_str())), "cannot delete {}", name);
}

Status RefTransaction::commit() {
    return with_reasonf(git_check(git_transaction_commit(transaction_.get())), "cannot write the references");
}

std::optional<std::string> head_branch(git_repository* repository) {
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repository, "HEAD") != 0) return std::nullopt;
    const ReferencePtr head(raw);
    if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
    const char* target = git_reference_symbolic_target(head.get());
    if (target == nullptr) return std::nullopt;
    return std::string(target);
}

Result<HeadUpdate> HeadUpdate::lock(git_repository* repository) {
    HeadUpdate update;
    update.repository_ = repository;
    update.name_ = head_branch(repository).value_or("HEAD");
    update.transaction_ = TRY(RefTransaction::begin(repository));
    TRY(update.transaction_->lock(update.name_));
    return update;
}

Status HeadUpdate::require_tip(const std::optional<git_oid>& tip) const {
    std::optional<git_oid> current;
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repository_, name_.c_str()) == 0) {
        const ReferencePtr reference(raw);
        if (const git_oid* target = git_reference_target(reference.get())) current = *target;
    }
    const bool same = current.has_value() == tip.has_value() && (!current || git_oid_equal(&*current, &*tip));
    if (!same) return fail(fmt::format("{} moved while the operation ran; nothing was changed", name_));
    return ok();
}

Status HeadUpdate::move_to(const git_oid& id, const git_signature* who, const std::string& reflog) {
    TRY(transaction_->set_target(name_, id, who, reflog));
    return transaction_->commit();
}

Status HeadUpdate::remove() {
    TRY(transaction_->remove(name_));
    return transaction_->commit();
}

}  // namespace gc
