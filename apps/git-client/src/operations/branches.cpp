#include "operations/branches.hpp"

#include <git2.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/git_handles.hpp"
#include "common/text.hpp"
#include "operations/hooks.hpp"
#include "operations/index_lock.hpp"
#include "operations/ref_update.hpp"
#include "operations/repository_steps.hpp"
#include "repository/discovery.hpp"
#include "repository/filter_drivers.hpp"
#include "repository/repo_state.hpp"

namespace gc {
namespace {

Result<std::string> c_name(std::string_view name) { return c_string(name, "name"); }

// The first rule of `git check-ref-format --branch` that `name` breaks, in words.
std::optional<std::string> branch_name_problem(std::string_view name) {
    if (name.empty()) return "it is empty";
    if (name.starts_with('-')) return "it starts with '-'";
    if (name == "HEAD") return "'HEAD' is reserved";
    if (name == "@") return "'@' alone is reserved";
    if (name.starts_with('/') || name.ends_with('/')) return "it starts or ends with '/'";
    if (name.find("//") != std::string_view::npos) return "it contains '//'";
    if (name.ends_with('.')) return "it ends with '.'";
    if (name.find("..") != std::string_view::npos) return "it contains '..'";
    if (name.find("@{") != std::string_view::npos) return "it contains '@{'";
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return "it contains a control character";
        if (c == ' ') return "it contains a space";
        if (std::string_view("~^:?*[\\").find(static_cast<char>(c)) != std::string_view::npos) {
            return fmt::format("it contains '{}'", static_cast<char>(c));
        }
    }
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string_view component = name.substr(start, end - start);
        if (component.starts_with('.')) return "a part of it starts with '.'";
        if (component.ends_with(".lock")) return "a part of it ends with '.lock'";
        start = end + 1;
    }
    return std::nullopt;
}

Status require_valid_branch_name(std::string_view name) {
    if (const auto problem = branch_name_problem(name)) {
        return fail(fmt::format("'{}' is not a valid branch name: {}", name, *problem));
    }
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

Status checkout_tree(git_repository* repository, const git_object* target, std::string_view name) {
    git_checkout_options options;
    TRY(git_check(git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION)));
    options.checkout_strategy = GIT_CHECKOUT_SAFE;
    OverwriteWatch watch;
    watch.attach(options);
    const int code = git_checkout_tree(repository, target, &options);
    if (code < 0) return std::unexpected(watch.explain(git_error(code), fmt::format("check out {}", name)));
    return ok();
}

// Runs the filter drivers of every file a safe checkout from HEAD to `target` writes or
// removes, so that one that cannot run refuses the checkout before its first file.
Status prepare_tree_checkout(git_repository* repository, const git_object* target) {
    git_object* raw_tree = nullptr;
    TRY(git_check(git_object_peel(&raw_tree, target, GIT_OBJECT_TREE)));
    const ObjectPtr tree(raw_tree);
    const auto head_tree = TRY(peeled_head(repository, GIT_OBJECT_TREE));
    git_diff* raw_diff = nullptr;
    TRY(git_check(git_diff_tree_to_tree(&raw_diff, repository,
                                        head_tree ? reinterpret_cast<git_tree*>(head_tree->get()) : nullptr,
                                        reinterpret_cast<git_tree*>(tree.get()), nullptr)));
    const DiffPtr diff(raw_diff);
    // libgit2 writes each file by its full path: one with a link among its directories would be
    // written wherever the link points.
    TRY(refuse_diff_paths_beyond_links(repository, diff.get()));
    git_object* raw_commit = nullptr;
    TRY(git_check(git_object_peel(&raw_commit, target, GIT_OBJECT_COMMIT)));
    const ObjectPtr commit(raw_commit);
    return prepare_checkout(repository, checkout_paths(diff.get(), DiffSide::New), *git_object_id(commit.get()));
}

Result<std::string> describe_head(git_repository* repository) {
    if (const auto branch = head_branch(repository)) {
        return branch->starts_with("refs/heads/") ? branch->substr(11) : *branch;
    }
    if (const auto head = TRY(peeled_head(repository, GIT_OBJECT_COMMIT))) return oid_text(*git_object_id(head->get()));
    return std::string("HEAD");
}

// A branch checked out (or being rebased or bisected) in another worktree cannot be checked
// out here, and no checked-out branch can be deleted.
Status refuse_if_held_elsewhere(git_repository* repository, const std::string& full_name, std::string_view name,
                                std::string_view what) {
    const char* own_workdir = git_repository_workdir(repository);
    const std::string own = own_workdir != nullptr ? std::string(own_workdir) : std::string();
    for (const BranchHolder& holder : branch_holders(repository, full_name)) {
        std::string where = holder.work_tree.string();
        const bool here = !own.empty() && (where == own || where + "/" == own);
        if (here && holder.why == InProgressKind::None && what == "check out") continue;
        while (where.size() > 1 && where.back() == '/') where.pop_back();
        const char* doing = holder.why == InProgressKind::Bisect         ? "being bisected"
                            : holder.why == InProgressKind::None         ? "checked out"
                                                                         : "being rebased";
        return fail(ErrorKind::Refused, fmt::format("cannot {} {}: it is {} at '{}'", what, name, doing, where));
    }
    return ok();
}

Result<ReferencePtr> lookup_local_branch(git_repository* repository, std::string_view name) {
    const std::string text = TRY(c_name(name));
    git_reference* raw = nullptr;
    TRY(git_check(git_branch_lookup(&raw, repository, text.c_str(), GIT_BRANCH_LOCAL)));
    return ReferencePtr(raw);
}

bool local_branch_exists(git_repository* repository, std::string_view name) {
    return static_cast<bool>(lookup_local_branch(repository, name));
}

// What `git branch -d` measures a branch against: the commit its upstream names when that
// resolves, else HEAD's commit; nothing on an unborn HEAD without an upstream.
Result<std::optional<git_oid>> deletion_reference(git_repository* repository, const std::string& full_name) {
    Buf upstream;
    if (git_branch_upstream_name(&upstream.value, repository, full_name.c_str()) == 0) {
        git_oid id;
        git_object* raw = nullptr;
        if (git_reference_name_to_id(&id, repository, upstream.value.ptr) == 0 &&
            git_object_lookup(&raw, repository, &id, GIT_OBJECT_ANY) == 0) {
            const ObjectPtr object(raw);
            git_object* peeled = nullptr;
            if (git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) == 0) {
                const ObjectPtr commit(peeled);
                return *git_object_id(commit.get());
            }
        }
    }
    git_error_clear();
    if (const auto head = TRY(peeled_head(repository, GIT_OBJECT_COMMIT))) return *git_object_id(head->get());
    return std::nullopt;
}

Result<std::size_t> count_unmerged(git_repository* repository, const git_reference* branch) {
    git_object* raw = nullptr;
    TRY(git_check(git_reference_peel(&raw, branch, GIT_OBJECT_COMMIT)));
    const ObjectPtr tip(raw);
    git_revwalk* raw_walk = nullptr;
    TRY(git_check(git_revwalk_new(&raw_walk, repository)));
    const RevwalkPtr walk(raw_walk);
    TRY(git_check(git_revwalk_push(walk.get(), git_object_id(tip.get()))));
    if (const auto reference = TRY(deletion_reference(repository, git_reference_name(branch)))) {
        TRY(git_check(git_revwalk_hide(walk.get(), &*reference)));
    }
    std::size_t count = 0;
    git_oid id;
    int code = 0;
    while ((code = git_revwalk_next(&id, walk.get())) == 0) ++count;
    if (code != GIT_ITEROVER) TRY(git_check(code));
    return count;
}

// One name is a directory of the other ("feat" and "feat/new"): only one of them can exist.
bool nested_names(const std::string& a, const std::string& b) {
    return b.starts_with(a + "/") || a.starts_with(b + "/");
}

// git's refusal of a new branch name that another reference makes impossible: "x" when "x/y"
// exists, or "x/y" when "x" does. The renamed branch's own name is not in the way: it goes first.
Status refuse_name_in_the_way(git_repository* repository, const std::string& old_full, const std::string& new_full,
                              std::string_view old_name, std::string_view new_name) {
    git_reference_iterator* raw = nullptr;
    TRY(git_check(git_reference_iterator_new(&raw, repository)));
    const ReferenceIteratorPtr iterator(raw);
    const char* name = nullptr;
    int code = 0;
    while ((code = git_reference_next_name(&name, iterator.get())) == 0) {
        const std::string existing = name;
        if (existing == old_full || !nested_names(existing, new_full)) continue;
        return fail(ErrorKind::Refused, fmt::format("cannot rename {} to {}: '{}' exists; cannot create '{}'", old_name,
                                                    new_name, existing, new_full));
    }
    if (code != GIT_ITEROVER) TRY(git_check(code));
    return ok();
}

// The lock another process holds on `name`, refused as RefTransaction::lock refuses it.
Status refuse_if_lock_file(git_repository* repository, const std::string& name) {
    const std::string lock = std::string(git_repository_commondir(repository)) + name + ".lock";
    std::error_code error;
    if (!std::filesystem::exists(lock, error)) return ok();
    return fail(ErrorKind::LockHeld, fmt::format("another git process is updating {}: {} exists (if no git process is running, remove that "
                            "file and try again)",
                            name, lock));
}

// Who the rename's reflog entries name. git renames without a configured identity, logging one
// it makes up; libgit2 makes up "unknown", which is kept here rather than refusing the rename.
Result<SignaturePtr> reflog_signature(git_repository* repository) {
    if (auto configured = default_signature(repository)) return std::move(*configured);
    git_error_clear();
    git_signature* raw = nullptr;
    TRY(git_check(git_signature_now(&raw, "unknown", "unknown")));
    return SignaturePtr(raw);
}

// A HEAD, of this worktree or another, that names the branch being renamed, with its reflog as
// it was before.
struct HeadOnBranch {
    std::filesystem::path log_path;
    std::optional<std::string> log;
    bool current = false;  // the worktree the rename runs in
};

std::vector<HeadOnBranch> heads_on_branch(git_repository* repository, const std::string& full_name) {
    const std::filesystem::path common = git_repository_commondir(repository);
    std::vector<std::filesystem::path> git_dirs = {common};
    StrArray names;
    if (git_worktree_list(&names.value, repository) == 0) {
        for (std::size_t i = 0; i < names.value.count; ++i) git_dirs.push_back(common / "worktrees" / names.value.strings[i]);
    }
    std::error_code error;
    const std::filesystem::path own = std::filesystem::weakly_canonical(git_repository_path(repository), error);
    std::vector<HeadOnBranch> heads;
    for (const std::filesystem::path& git_dir : git_dirs) {
        std::ifstream file(git_dir / "HEAD", std::ios::binary);
        std::string line;
        if (!std::getline(file, line) || line != "ref: " + full_name) continue;
        const std::filesystem::path log_path = git_dir / "logs" / "HEAD";
        heads.push_back(HeadOnBranch{log_path, read_reflog(log_path), std::filesystem::weakly_canonical(git_dir, error) == own});
    }
    return heads;
}

// After a failed move: the branch back under its old name with its reflog, and each HEAD back on
// it, when libgit2 had already deleted it and not yet written the new name.
void restore_branch(git_repository* repository, const std::string& old_full, const std::string& new_full,
                    const git_oid& tip, const std::optional<std::string>& old_log,
                    const std::vector<HeadOnBranch>& heads) {
    git_oid found;
    if (git_reference_name_to_id(&found, repository, old_full.c_str()) == 0) return;
    if (git_reference_name_to_id(&found, repository, new_full.c_str()) == 0) return;
    git_reference* raw = nullptr;
    if (git_reference_create(&raw, repository, old_full.c_str(), &tip, 0, nullptr) != 0) return;
    git_reference_free(raw);
    (void)replace_reflog(reflog_path(repository, old_full), old_log);
    for (const HeadOnBranch& head : heads) {
        const std::filesystem::path head_file = head.log_path.parent_path().parent_path() / "HEAD";
        std::ofstream(head_file, std::ios::binary | std::ios::trunc) << "ref: " << old_full << "\n";
        (void)replace_reflog(head.log_path, head.log);
    }
    git_error_clear();
}

}  // namespace

Status create_branch(const std::filesystem::path& repository_path, std::string_view name) {
    if (trim(name).empty()) return fail("empty branch name");
    TRY(require_valid_branch_name(name));
    const RepositoryPtr repository = TRY(open_work_tree(repository_path));
    const std::string full_name = "refs/heads/" + std::string(name);
    if (local_branch_exists(repository.get(), name)) {
        return fail(ErrorKind::Refused, fmt::format("a branch named '{}' already exists", name));
    }
    const InProgress state = read_in_progress(repository.get());
    if (const auto refusal = unmerged_refusal(state, fmt::format("create and check out {}", name))) return fail(*refusal);
    if (const auto refusal = in_progress_refusal(state, fmt::format("create and check out {}", name))) {
        return fail(*refusal);
    }
    const SignaturePtr who = TRY(with_context(default_signature(repository.get()),
                                              "no identity for the reflog — set user.name and user.email"));
    const std::string from = TRY(describe_head(repository.get()));

    // The new branch starts at HEAD, so the work tree and index stay as they are; only the two
    // references change, both locked before either is written.
    RefTransaction transaction = TRY(RefTransaction::begin(repository.get()));
    TRY(transaction.lock("HEAD"));
    TRY(transaction.lock(full_name));
    const auto head = TRY(peeled_head(repository.get(), GIT_OBJECT_COMMIT));
    if (head) {
        TRY(transaction.set_target(full_name, *git_object_id(head->get()), who.get(),
                                   fmt::format("branch: Created from {}", "HEAD")));
    }
    // On an unborn branch git switches to the new, equally unborn, branch.
    TRY(transaction.set_symbolic("HEAD", full_name, who.get(), fmt::format("checkout: moving from {} to {}", from, name)));
    return transaction.commit();
}

Status checkout_branch(const std::filesystem::path& repository_path, std::string_view name, HookControl* hooks) {
    const RepositoryPtr repository = TRY(open_work_tree(repository_path));
    const Revision revision =
        TRY(with_contextf(parse_revision(repository.get(), name), "no such branch {}", name));
    const InProgress state = read_in_progress(repository.get());
    if (const auto refusal = unmerged_refusal(state, fmt::format("check out {}", name))) return fail(*refusal);
    if (const auto refusal = in_progress_refusal(state, fmt::format("check out {}", name))) return fail(*refusal);
    TRY(refuse_if_sparse(repository.get(), fmt::format("check out {}", name)));
    std::optional<std::string> branch;
    if (revision.reference && git_reference_is_branch(revision.reference.get())) {
        branch = git_reference_name(revision.reference.get());
        TRY(refuse_if_held_elsewhere(repository.get(), *branch, name, "check out"));
    }
    const SignaturePtr who = TRY(with_context(default_signature(repository.get()),
                                              "no identity for the reflog — set user.name and user.email"));
    const std::string from = TRY(describe_head(repository.get()));
    git_oid old_head{};  // zeros on an unborn branch, as git tells post-checkout
    if (const auto head = TRY(peeled_head(repository.get(), GIT_OBJECT_COMMIT))) old_head = *git_object_id(head->get());

    // HEAD and the index are locked before the first file changes, so a failure to move HEAD
    // cannot leave the files of one branch under the name of another.
    RefTransaction transaction = TRY(RefTransaction::begin(repository.get()));
    TRY(transaction.lock("HEAD"));
    const auto locked = TRY(LockedIndex::acquire(repository.get()));
    TRY(with_reasonf(prepare_tree_checkout(repository.get(), revision.object.get()), "cannot check out {}", name));
    TRY(checkout_tree(repository.get(), revision.object.get(), name));
    const std::string reflog = fmt::format("checkout: moving from {} to {}", from, name);
    if (branch) {
        TRY(transaction.set_symbolic("HEAD", *branch, who.get(), reflog));
    } else {
        git_object* raw = nullptr;
        TRY(git_check(git_object_peel(&raw, revision.object.get(), GIT_OBJECT_COMMIT)));
        const ObjectPtr commit(raw);
        TRY(transaction.set_target("HEAD", *git_object_id(commit.get()), who.get(), reflog));
    }
    TRY(locked->commit());
    TRY(transaction.commit());
    git_object* raw = nullptr;
    TRY(git_check(git_object_peel(&raw, revision.object.get(), GIT_OBJECT_COMMIT)));
    const ObjectPtr new_head(raw);
    // As git: the checkout is done whatever the hook answers, and its failure is the command's.
    TRY(run_hook(repository.get(),
                 HookCall{.name = "post-checkout",
                          .arguments = {oid_text(old_head), oid_text(*git_object_id(new_head.get())), "1"},
                          .standard_input = {},
                          .index_file = {},
                          .environment = {}},
                 hooks));
    return ok();
}

Result<std::size_t> unmerged_commit_count(const std::filesystem::path& repository_path, std::string_view name) {
    const RepositoryPtr repository = TRY(open_repository(repository_path));
    const ReferencePtr branch =
        TRY(with_contextf(lookup_local_branch(repository.get(), name), "no such local branch {}", name));
    return count_unmerged(repository.get(), branch.get());
}

Status rename_branch(const std::filesystem::path& repository_path, std::string_view old_name,
                     std::string_view new_name) {
    TRY(require_valid_branch_name(new_name));
    const RepositoryPtr repository = TRY(open_repository(repository_path));
    const std::string old_full = "refs/heads/" + std::string(old_name);
    const std::string new_full = "refs/heads/" + std::string(new_name);
    const bool is_head = head_branch(repository.get()) == old_full;
    // git accepts renaming a branch to its own name; nothing moves.
    if (old_name == new_name && (is_head || local_branch_exists(repository.get(), old_name))) return ok();
    if (local_branch_exists(repository.get(), new_name)) {
        return fail(ErrorKind::Refused, fmt::format("a branch named '{}' already exists", new_name));
    }
    auto branch = lookup_local_branch(repository.get(), old_name);
    if (!branch) {
        if (!is_head) return fail(fmt::format("no such local branch {}", old_name));
        // The checked-out branch has no commit yet: only HEAD names it, and git logs nothing.
        git_reference* raw = nullptr;
        TRY(with_reasonf(git_check(git_reference_symbolic_create(
                             &raw, repository.get(), "HEAD", new_full.c_str(), 1,
                             fmt::format("Branch: renamed {} to {}", old_full, new_full).c_str())),
                         "cannot rename branch {}", old_name));
        git_reference_free(raw);
        return ok();
    }
    // A worktree where the branch is checked out follows the rename; one rebasing or bisecting
    // it would finish on a name that no longer exists.
    for (const BranchHolder& holder : branch_holders(repository.get(), old_full)) {
        if (holder.why == InProgressKind::None) continue;
        std::string where = holder.work_tree.string();
        while (where.size() > 1 && where.back() == '/') where.pop_back();
        return fail(fmt::format("cannot rename {}: it is {} at '{}'", old_name,
                                holder.why == InProgressKind::Bisect ? "being bisected" : "being rebased", where));
    }
    TRY(refuse_name_in_the_way(repository.get(), old_full, new_full, old_name, new_name));
    const std::string target = TRY(c_name(new_name));
    const SignaturePtr who = TRY(reflog_signature(repository.get()));
    const git_oid tip = *git_reference_target(branch->get());

    // libgit2 deletes the old reference before it locks the new one: every reference it will
    // write is probed first. When one name is a directory of the other ("feat" and "feat/new"),
    // the new one cannot be locked while the old exists; its lock file is looked for instead.
    {
        RefTransaction probe = TRY(RefTransaction::begin(repository.get()));
        TRY(probe.lock(old_full));
        if (nested_names(old_full, new_full)) {
            TRY(refuse_if_lock_file(repository.get(), new_full));
        } else {
            TRY(probe.lock(new_full));
        }
        if (is_head) TRY(probe.lock("HEAD"));
    }
    // libgit2 drops the branch's reflog and words the entries its own way; git keeps the log and
    // adds "Branch: renamed …" to it and to the reflog of each HEAD that named the branch. The
    // logs are read now and written as git writes them once the reference has moved.
    const std::filesystem::path old_log_path = reflog_path(repository.get(), old_full);
    const std::optional<std::string> old_log = read_reflog(old_log_path);
    const std::vector<HeadOnBranch> heads = heads_on_branch(repository.get(), old_full);

    git_reference* raw = nullptr;
    const int code = git_branch_move(&raw, branch->get(), target.c_str(), 0);
    git_reference_free(raw);
    if (code < 0) {
        const Error error = git_error(code);
        restore_branch(repository.get(), old_full, new_full, tip, old_log, heads);
        return with_reasonf(Status(std::unexpected(error)), "cannot rename branch {}", old_name);
    }

    const std::string message = fmt::format("Branch: renamed {} to {}", old_full, new_full);
    const git_oid zero{};
    if (old_log || reflog_wanted(repository.get(), new_full)) {
        TRY(with_reasonf(replace_reflog(reflog_path(repository.get(), new_full),
                                        old_log.value_or("") + reflog_line(tip, tip, who.get(), message)),
                         "renamed {} to {}, but", old_name, new_name));
    }
    for (const HeadOnBranch& head : heads) {
        if (!head.log && !reflog_wanted(repository.get(), "HEAD")) continue;
        // The HEAD of the worktree where the rename runs sees the old branch go, then the new
        // come; other worktrees' HEADs only follow to the new name.
        std::string entries = head.log.value_or("");
        if (head.current) entries += reflog_line(tip, zero, who.get(), message);
        entries += reflog_line(zero, tip, who.get(), message);
        TRY(with_reasonf(replace_reflog(head.log_path, entries), "renamed {} to {}, but", old_name, new_name));
    }
    return ok();
}

Status delete_branch(const std::filesystem::path& repository_path, std::string_view name, BranchDeletion how) {
    const RepositoryPtr repository = TRY(open_repository(repository_path));
    const std::string full_name = "refs/heads/" + std::string(name);
    // git deletes a bare repository's HEAD branch and leaves HEAD naming nothing; refused here.
    if (git_repository_is_bare(repository.get()) && head_branch(repository.get()) == full_name) {
        return fail(ErrorKind::Refused, fmt::format("cannot delete {}: it is the bare repository's HEAD", name));
    }
    if (head_branch(repository.get()) == full_name) {
        return fail(ErrorKind::Refused, fmt::format("cannot delete the checked-out branch {}", name));
    }
    const ReferencePtr branch =
        TRY(with_contextf(lookup_local_branch(repository.get(), name), "no such local branch {}", name));
    TRY(refuse_if_held_elsewhere(repository.get(), full_name, name, "delete"));
    if (how == BranchDeletion::IfMerged && TRY(count_unmerged(repository.get(), branch.get())) > 0) {
        return fail(ErrorKind::Refused, fmt::format("branch {} is not fully merged", name));
    }
    // libgit2 removes the branch's configuration before it locks the reference; a reference
    // another process holds must be refused before that.
    {
        RefTransaction probe = TRY(RefTransaction::begin(repository.get()));
        TRY(probe.lock(full_name));
    }
    TRY(with_reasonf(git_check(git_branch_delete(branch.get())), "cannot delete branch {}", name));
    return ok();
}

}  // namespace gc
