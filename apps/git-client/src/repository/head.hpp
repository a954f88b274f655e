#pragma once
// What HEAD points at, telling an unborn branch from a commit that cannot be read.

#include <git2.h>

#include <optional>

#include "common/error.hpp"
#include "common/git_handles.hpp"

namespace gc {

// HEAD peeled to `type`, GIT_OBJECT_COMMIT or GIT_OBJECT_TREE (the commit's tree). Absent only on an unborn branch
// (HEAD names a branch that has no commit yet). Any other failure is an error, never "no commit
// yet": git refuses to work on a repository whose HEAD commit it cannot read, and treating it
// as unborn would commit without a parent or move HEAD to a branch with no history. The error
// names the object: "cannot read HEAD's commit {id}: {why}".
Result<std::optional<ObjectPtr>> peeled_head(git_repository* repository, git_object_t type);

}  // namespace gc
