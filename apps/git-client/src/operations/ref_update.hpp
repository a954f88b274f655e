#pragma once
// Reference updates that lock before they look: a reference is locked first, then checked, then
// written, so a change another process makes in between is refused instead of overwritten.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
    // Also locks and sets `name` (ORIG_HEAD, say) in the same update, before anything is written.
    Status set_alongside(const std::string& name, const git_oid& id, const git_signature* who,
                         const std::string& reflog);
    // When `id` is where the branch already points (an amend that made the very same commit),
    // HEAD's reflog still gets its entry, as under git; libgit2 would write none.
    Status move_to(const git_oid& id, const git_signature* who, const std::string& reflog);
    // Deletes the locked reference with its reflog: a branch becomes unborn.
    Status remove();

    const std::string& name() const { return name_; }

private:
    git_repository* repository_ = nullptr;
    std::string name_;
    std::optional<RefTransaction> transaction_;
};

// Reflogs as git writes them, for the updates whose entries libgit2 leaves out or words
// differently. A line is "<old> <new> <name> <<email>> <seconds> <+hhmm>\t<message>\n".
std::string reflog_line(const git_oid& old_id, const git_oid& new_id, const git_signature* who,
                        std::string_view message);
// Where the reflog of `name` lives: HEAD's in the repository's own git directory (a linked
// worktree has its own), every other one in the common directory.
std::filesystem::path reflog_path(git_repository* repository, const std::string& name);
// Whether git writes to `name`'s reflog: it exists, or core.logAllRefUpdates asks for it (by
// default, outside a bare repository, for HEAD and branches, remote-tracking refs and notes).
bool reflog_wanted(git_repository* repository, const std::string& name);
// Adds `lines` at the end of the reflog file, creating it and its directories.
Status append_reflog(const std::filesystem::path& path, std::string_view lines);
// The whole reflog file, absent when there is none.
std::optional<std::string> read_reflog(const std::filesystem::path& path);
// Replaces the reflog file with `content` through a lock file renamed into place; absent content
// removes the file.
Status replace_reflog(const std::filesystem::path& path, const std::optional<std::string>& content);

// The full name of the branch HEAD names ("refs/heads/main"), even when it is unborn; absent
// when HEAD is detached.
std::optional<std::string> head_branch(git_repository* repository);

}  // namespace gc
