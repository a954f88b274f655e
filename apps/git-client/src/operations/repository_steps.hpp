#pragma once
// libgit2 steps that several local operations share.

#include <optional>

#include "common/error.hpp"
#include "common/git_handles.hpp"

namespace gc {

Result<IndexPtr> repository_index(git_repository* repository);

// user.name and user.email of the repository's configuration, with the current time.
Result<SignaturePtr> default_signature(git_repository* repository);

// HEAD peeled to `type`; absent on an unborn branch or when HEAD does not reach such an object,
// which callers treat as "no commit yet".
std::optional<ObjectPtr> peeled_head(git_repository* repository, git_object_t type);

}  // namespace gc
