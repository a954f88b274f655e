#pragma once
// Committing what is staged. The operation opens the repository afresh from `repository` (any
// path at or inside the work tree), does its libgit2 work, and releases every handle before
// returning. Nothing is rolled back: a failed operation leaves what libgit2 already wrote.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace gc {

// Returns the first 7 hex digits of the new commit.
Result<std::string> commit_staged(const std::filesystem::path& repository, std::string_view message);

struct Amended {
    std::string id;         // the first 7 hex digits of the commit that replaced HEAD's
    bool detached = false;  // HEAD itself moved, not a branch
};

// `git commit --amend`: the staged tree with HEAD's parents and author, committed now. An empty
// `message` keeps the replaced commit's message; any other is stored as given.
Result<Amended> amend_commit(const std::filesystem::path& repository, std::string_view message);

// `git reset --soft HEAD~1`: the branch moves to the first parent and the index keeps what the
// commit recorded, so its changes show as staged. A first commit leaves the branch unborn.
Status undo_commit(const std::filesystem::path& repository);

// HEAD's commit message as stored; refused on an unborn branch as amend_commit refuses.
Result<std::string> head_message(const std::filesystem::path& repository);

}  // namespace gc
