/*
 * Locks references in a libgit2 transaction, checks them while they are locked, then writes them
 * together; beside that it reads, appends and replaces reflog files directly. HeadUpdate settles
 * once, when it locks, which reference it works on, and passes that name to its RefTransaction for
 * the check, the write and the removal. The order is lock, require_tip, optionally set_alongside,
 * then move_to or remove, which commit. Returning early at any step before the commit leaves the
 * references as they were.
 */
#include "operations/ref_update.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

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

// A held lock gets its own message because the user can act on it. HEAD belongs to one worktree
// and other references to the common directory, so refs/heads/main in /r/.git/ is reported as
// /r/.git/refs/heads/main.lock.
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

// Only queues the change: `name` must already be locked in this transaction, and nothing reaches
// the disk until `commit`.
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

// libgit2 applies the queued changes one by one and stops at the first failure, so references
// written before it stay changed.
Status RefTransaction::commit() {
    return with_reasonf(git_check(git_transaction_commit(transaction_.get())), "cannot write the references");
}

std::string reflog_line(const git_oid& old_id, const git_oid& new_id, const git_signature* who,
                        std::string_view message) {
    const int offset = who->when.offset;
    // A zero offset cannot be negative, so the separate sign field is what keeps "-0000" apart
    // from "+0000". An offset of -330 minutes gives '-', 330 / 60 = 5 and 330 % 60 = 30, hence
    // "-0530".
    const char sign = offset < 0 || who->when.sign == '-' ? '-' : '+';
    return fmt::format("{} {} {} <{}> {} {}{:02}{:02}\t{}\n", oid_text(old_id), oid_text(new_id), who->name, who->email,
                       static_cast<long long>(who->when.time), sign, std::abs(offset) / 60, std::abs(offset) % 60,
                       message);
}

std::filesystem::path reflog_path(git_repository* repository, const std::string& name) {
    const char* base = name == "HEAD" ? git_repository_path(repository) : git_repository_commondir(repository);
    return std::filesystem::path(base) / "logs" / name;
}

bool reflog_wanted(git_repository* repository, const std::string& name) {
    std::error_code error;
    // An existing file settles it before the configuration is read, so a log made by hand keeps
    // growing even with the setting off.
    if (std::filesystem::is_regular_file(reflog_path(repository, name), error)) return true;
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repository) != 0) return false;
    const ConfigPtr config(raw);
    const std::optional<std::string> setting = config_string(config.get(), "core.logAllRefUpdates");
    // "always" is not a boolean and has to be compared before the boolean parse; it covers
    // references of every name, tags included.
    if (setting == "always") return true;
    bool on = !git_repository_is_bare(repository);
    int flag = 0;
    // A value that does not parse as a boolean leaves the default from the line above the parse in
    // place.
    if (setting && git_config_get_bool(&flag, config.get(), "core.logAllRefUpdates") == 0) on = flag != 0;
    return on && (name == "HEAD" || name.starts_with("refs/heads/") || name.starts_with("refs/remotes/") ||
                  name.starts_with("refs/notes/"));
}

Status append_reflog(const std::filesystem::path& path, std::string_view lines) {
    std::error_code error;
    // The error is not looked at here: without the directory the stream fails to open, and the
    // check after the flush reports it.
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << lines;
    // Flushing pushes the buffered bytes out while a failure, such as a full disk, can still be
    // returned; the destructor would swallow it.
    if (!out.flush()) return fail(fmt::format("cannot write the reflog {}", path.string()));
    return ok();
}

// An empty file gives an empty string, not an absent value. `replace_reflog` keeps the same
// distinction, so a result saved from here can be handed back to it to restore the earlier state.
std::optional<std::string> read_reflog(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Status replace_reflog(const std::filesystem::path& path, const std::optional<std::string>& content) {
    std::error_code error;
    if (!content) {
        // Removing a file that does not exist sets no error, so an already absent reflog counts as
        // success.
        std::filesystem::remove(path, error);
        if (error) return fail(fmt::format("cannot remove the reflog {}: {}", path.string(), error.message()));
        return ok();
    }
    std::filesystem::create_directories(path.parent_path(), error);
    const std::filesystem::path lock = path.string() + ".lock";
    {
        // The inner scope closes the stream before the rename, so the file moved into place is
        // complete.
        std::ofstream out(lock, std::ios::binary | std::ios::trunc);
        out << *content;
        if (!out.flush()) {
            std::filesystem::remove(lock, error);
            return fail(fmt::format("cannot write the reflog {}", path.string()));
        }
    }
    // The lock file sits in the same directory, so the rename stays on one filesystem and swaps
    // the whole file at once: a reader sees the old log or the new one, never half of it.
    std::filesystem::rename(lock, path, error);
    if (error) {
        // A second error code keeps the cleanup from overwriting `error`, whose message is
        // reported next.
        std::error_code ignored;
        std::filesystem::remove(lock, ignored);
        return fail(fmt::format("cannot write the reflog {}: {}", path.string(), error.message()));
    }
    return ok();
}

std::optional<std::string> head_branch(git_repository* repository) {
    git_reference* raw = nullptr;
    // This lookup does not follow the symbolic reference, which is why a branch without commits is
    // still found. A HEAD that cannot be read gives the same absent result as a detached one.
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
    // With HEAD on refs/heads/main that branch is locked, not HEAD; with a detached HEAD the lock
    // is on HEAD itself.
    update.name_ = head_branch(repository).value_or("HEAD");
    update.transaction_ = TRY(RefTransaction::begin(repository));
    TRY(update.transaction_->lock(update.name_));
    return update;
}

Status HeadUpdate::require_tip(const std::optional<git_oid>& tip) const {
    std::optional<git_oid> current;
    git_reference* raw = nullptr;
    // A failed lookup leaves `current` absent, which is how an unborn branch matches an absent
    // `tip`.
    if (git_reference_lookup(&raw, repository_, name_.c_str()) == 0) {
        const ReferencePtr reference(raw);
        if (const git_oid* target = git_reference_target(reference.get())) current = *target;
    }
    // Presence is compared first, so the ids are only dereferenced when both exist. Two absent
    // values are equal; one absent and one present count as a move.
    const bool same = current.has_value() == tip.has_value() && (!current || git_oid_equal(&*current, &*tip));
    if (!same) return fail(fmt::format("{} moved while the operation ran; nothing was changed", name_));
    return ok();
}

Status HeadUpdate::set_alongside(const std::string& name, const git_oid& id, const git_signature* who,
                                 const std::string& reflog) {
    // Uses the same transaction as the main reference, so the commit in `move_to` or `remove`
    // writes both. Call it before either of them.
    TRY(transaction_->lock(name));
    return transaction_->set_target(name, id, who, reflog);
}

Status HeadUpdate::move_to(const git_oid& id, const git_signature* who, const std::string& reflog) {
    std::optional<git_oid> current;
    git_oid target;
    if (git_reference_name_to_id(&target, repository_, name_.c_str()) == 0) current = target;
    // git writes nothing for a reference set to the id it has, except the entry in HEAD's own
    // reflog when HEAD names the branch (libgit2 writes none at all). It is written while the
    // branch is still locked, as git writes it.
    if (current && git_oid_equal(&*current, &id) && name_ != "HEAD" && reflog_wanted(repository_, "HEAD")) {
        // Comes before the commit, so a reflog that cannot be written stops the update with no
        // reference changed. `who` is dereferenced for the line and must not be null here.
        TRY(append_reflog(reflog_path(repository_, "HEAD"), reflog_line(id, id, who, reflog)));
    }
    TRY(transaction_->set_target(name_, id, who, reflog));
    return transaction_->commit();
}

Status HeadUpdate::remove() {
    TRY(transaction_->remove(name_));
    return transaction_->commit();
}

}  // namespace gc
