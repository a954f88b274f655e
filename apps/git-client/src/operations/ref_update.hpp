#pragma once
// Reference updates that lock before they look: a reference is locked first, then checked, then
// written, so a change another process makes in between is refused instead of overwritten.

#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/git_handles.hpp"

namespace gc {

using TransactionPtr = std::unique_ptr<git_transaction, Deleter<git_transaction_free>>;

// A set of locked references written together by `commit`; dropped uncommitted, every lock is
// released and nothing is written.
class RefTransaction {
public:
    static Result<RefTransaction> begin(git_repository* repository);

    // Refused with the lock file's path when another process holds it.
    Status lock(const std::string& name);
    Status set_target(const std::string& name, const git_oid& id, const git_signature* who, const std::string& reflog);
    Status set_symbolic(const std::string& name, const std::string& target, const git_signature* who,
                        const std::string& reflog);
    Status remove(const std::string& name);
    Status commit();

private:
    git_repository* repository_ = nullptr;
    TransactionPtr transaction_;
};

// HEAD's commit moving forward: the branch HEAD names (born or unborn), or HEAD itself when it
// is detached.
class HeadUpdate {
public:
    static Result<HeadUpdate> lock(git_repository* repository);

    // Refuses when the locked reference no longer points at `tip` (absent: unborn).
    Status require_tip(const std::optional<git_oid>& tip) const;
    Status move_to(const git_oid& id, const git_signature* who, const std::string& reflog);
    // Deletes the locked reference with its reflog: a branch becomes unborn.
    Status remove();

    const std::string& name() const { return name_; }

private:
    git_repository* repository_ = nullptr;
    std::string name_;
    std::optional<RefTransaction> transaction_;
};

// The full name of the branch HEAD names ("refs/heads/main"), even when it is unborn; absent
// when HEAD is detached.
std::optional<std::string> head_branch(git_repository* repository);

}  // namespace gc
