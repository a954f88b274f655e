/*
 * Works out which operation a repository is in the middle of and which worktrees hold a branch, by
 * combining libgit2's state with small text files in the git directory. The file helpers turn
 * missing or malformed content into an empty optional or a skipped line, so a half-written state
 * gives a shorter label and not an error. read_in_progress fills one InProgress, and the refusal
 * functions and forget_concluded_state then work from that value without asking libgit2 for the
 * state again. A caller therefore has to read it afresh after the repository changes.
 * branch_holders is separate: it applies one check to the main worktree and to each linked one it
 * can look up.
 */
#include "repository/repo_state.hpp"

#include <git2/worktree.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "common/text.hpp"
#include "repository/discovery.hpp"

namespace gc {
namespace {

using WorktreePtr = std::unique_ptr<git_worktree, Deleter<git_worktree_free>>;
using ConflictIteratorPtr = std::unique_ptr<git_index_conflict_iterator, Deleter<git_index_conflict_iterator_free>>;

// Absent means the file could not be opened; an empty file gives an empty string. Binary mode
// keeps the bytes as they are on disk.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Without a newline `end` is npos, and substr then takes the whole text, so a file lacking its
// final newline reads the same.
std::string first_line(std::string_view text) {
    const size_t end = text.find('\n');
    return std::string(trim(text.substr(0, end)));
}

std::optional<git_oid> parse_oid(std::string_view text) {
    const std::string line = first_line(text);
    git_oid id;
    // The length is checked first because git_oid_fromstr reads exactly 40 digits: a shorter line
    // would not hold enough, and a longer one would pass with its tail ignored.
    if (line.size() != GIT_OID_HEXSZ || git_oid_fromstr(&id, line.c_str()) != 0) return std::nullopt;
    return id;
}

// Strips just the namespace, so "refs/heads/feature/x" becomes "feature/x"; a name under none of
// the three prefixes comes back whole.
std::string short_name(std::string_view full) {
    for (std::string_view prefix : {"refs/heads/", "refs/remotes/", "refs/tags/"}) {
        if (full.starts_with(prefix)) return std::string(full.substr(prefix.size()));
    }
    return std::string(full);
}

// A commit named the way a person would: the local branch at it, else a remote-tracking branch,
// else its abbreviated id.
std::string commit_name(git_repository* repository, const git_oid& id) {
    std::optional<std::string> remote;
    git_branch_iterator* raw_iterator = nullptr;
    if (git_branch_iterator_new(&raw_iterator, repository, GIT_BRANCH_ALL) == 0) {
        const BranchIteratorPtr iterator(raw_iterator);
        git_reference* raw = nullptr;
        git_branch_t type;
        while (git_branch_next(&raw, &type, iterator.get()) == 0) {
            const ReferencePtr branch(raw);
            const git_oid* target = git_reference_target(branch.get());
            // A symbolic reference such as origin/HEAD has no direct target, so it is passed over
            // here and cannot supply the name.
            if (target == nullptr || git_oid_cmp(target, &id) != 0) continue;
            const std::string name = utf8_lossy(git_reference_shorthand(branch.get()));
            // A local branch ends the search at once, while a remote-tracking one is just
            // remembered, since a local branch may still follow. Among several remote-tracking
            // branches the first one listed wins.
            if (type == GIT_BRANCH_LOCAL) return name;
            if (!remote) remote = name;
        }
    }
    return remote.value_or(short_id(id));
}

std::vector<git_oid> read_oid_lines(const std::optional<std::string>& text) {
    std::vector<git_oid> ids;
    if (!text) return ids;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        // Lines that are not a full id are skipped; the others keep the file's order, which
        // merge_heads relies on.
        if (auto id = parse_oid(line)) ids.push_back(*id);
    }
    return ids;
}

// rebase-merge/ or rebase-apply/: the branch being rebased ("detached HEAD" when none) and the
// commit it is going onto.
void read_rebase(const std::filesystem::path& dir, InProgress& state) {
    const auto head_name = read_file(dir / "head-name");
    const auto onto = read_file(dir / "onto");
    std::string branch = "detached HEAD";
    if (head_name) {
        const std::string name = first_line(*head_name);
        // A rebase started from a detached HEAD has no refs/heads/ name here, so busy_branch stays
        // unset and the label keeps "detached HEAD".
        if (name.starts_with("refs/heads/")) {
            state.busy_branch = name;
            branch = short_name(name);
        }
    }
    const auto onto_id = onto ? parse_oid(*onto) : std::nullopt;
    state.label = onto_id ? fmt::format("Rebasing {} onto {}", branch, short_id(*onto_id))
                          : fmt::format("Rebasing {}", branch);
}

// Each early return leaves `conflicts` empty, so an index that cannot be read looks the same as
// one without conflicts.
void read_conflicts(git_repository* repository, InProgress& state) {
    if (git_repository_is_bare(repository)) return;
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repository) != 0) return;
    const IndexPtr index(raw_index);
    git_index_conflict_iterator* raw = nullptr;
    if (git_index_conflict_iterator_new(&raw, index.get()) != 0) return;
    const ConflictIteratorPtr iterator(raw);
    const git_index_entry* ancestor = nullptr;
    const git_index_entry* ours = nullptr;
    const git_index_entry* theirs = nullptr;
    while (git_index_conflict_next(&ancestor, &ours, &theirs, iterator.get()) == 0) {
        // A side is null when it lacks the path, for example `ours` when our side deleted the
        // file, so the path comes from whichever entry exists.
        const git_index_entry* any = ours != nullptr ? ours : theirs != nullptr ? theirs : ancestor;
        if (any == nullptr) continue;
        // Comparing with the last path is enough to keep each path once, because the index is
        // sorted by path and equal paths arrive together.
        if (state.conflicts.empty() || state.conflicts.back() != any->path) state.conflicts.emplace_back(any->path);
    }
}

std::filesystem::path git_dir_of(git_repository* repository) { return git_repository_path(repository); }

// The branch a git directory's HEAD names, and the one its rebase or bisect works on.
void holders_in(const std::filesystem::path& git_dir, const std::filesystem::path& work_tree,
                const std::string& branch, std::vector<BranchHolder>& holders) {
    // HEAD is tried first and a match returns, so one worktree adds at most one holder. During a
    // rebase HEAD is detached and does not name the branch, which is why the operation's own files
    // are looked at next.
    if (const auto head = read_file(git_dir / "HEAD")) {
        const std::string line = first_line(*head);
        // For "ref: refs/heads/main", dropping four characters leaves " refs/heads/main", and the
        // trim removes the space before the comparison. A detached HEAD holds a bare id and fails
        // the prefix test.
        if (line.starts_with("ref:") && std::string(trim(std::string_view(line).substr(4))) == branch) {
            holders.push_back({work_tree, InProgressKind::None});
            return;
        }
    }
    for (const auto& [dir, kind] : {std::pair{"rebase-merge", InProgressKind::Rebase},
                                    std::pair{"rebase-apply", InProgressKind::RebaseApply}}) {
        if (const auto name = read_file(git_dir / dir / "head-name"); name && first_line(*name) == branch) {
            holders.push_back({work_tree, kind});
            return;
        }
    }
    if (const auto start = read_file(git_dir / "BISECT_START")) {
        // BISECT_START holds the short branch name, so the prefix is added to compare it with the
        // full name in `branch`.
        if ("refs/heads/" + first_line(*start) == branch) holders.push_back({work_tree, InProgressKind::Bisect});
    }
}

}  // namespace

// The path is the repository's own git directory: in a linked worktree that is its private one, so
// files kept in the common directory are not found through here.
std::optional<std::string> read_git_file(git_repository* repository, std::string_view name) {
    return read_file(git_dir_of(repository) / name);
}

InProgress read_in_progress(git_repository* repository) {
    InProgress state;
    const std::filesystem::path git_dir = git_dir_of(repository);
    state.merge_heads = read_oid_lines(read_file(git_dir / "MERGE_HEAD"));
    // Both files feed the same field, and REVERT_HEAD, read second, wins if both exist. The switch
    // below uses `picked` just for the label and copes with it being absent.
    if (const auto id = read_file(git_dir / "CHERRY_PICK_HEAD")) state.picked = parse_oid(*id);
    if (const auto id = read_file(git_dir / "REVERT_HEAD")) state.picked = parse_oid(*id);

    switch (git_repository_state(repository)) {
        case GIT_REPOSITORY_STATE_MERGE: {
            state.kind = InProgressKind::Merge;
            std::vector<std::string> names;
            // A merge of several heads lists them all, for example "Merging topic, origin/fix".
            for (const auto& id : state.merge_heads) names.push_back(commit_name(repository, id));
            state.label = "Merging " + fmt::format("{}", fmt::join(names, ", "));
            break;
        }
        case GIT_REPOSITORY_STATE_CHERRYPICK:
        case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
            state.kind = InProgressKind::CherryPick;
            state.label = state.picked ? "Cherry-picking " + short_id(*state.picked) : "Cherry-picking";
            break;
        case GIT_REPOSITORY_STATE_REVERT:
        case GIT_REPOSITORY_STATE_REVERT_SEQUENCE:
            state.kind = InProgressKind::Revert;
            state.label = state.picked ? "Reverting " + short_id(*state.picked) : "Reverting";
            break;
        case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
        case GIT_REPOSITORY_STATE_REBASE_MERGE:
            state.kind = InProgressKind::Rebase;
            read_rebase(git_dir / "rebase-merge", state);
            break;
        case GIT_REPOSITORY_STATE_REBASE:
            state.kind = InProgressKind::RebaseApply;
            read_rebase(git_dir / "rebase-apply", state);
            break;
        case GIT_REPOSITORY_STATE_APPLY_MAILBOX:
        case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE:
            state.kind = InProgressKind::ApplyMailbox;
            state.label = "Applying patches";
            break;
        case GIT_REPOSITORY_STATE_BISECT: {
            state.kind = InProgressKind::Bisect;
            state.label = "Bisecting";
            if (const auto start = read_file(git_dir / "BISECT_START")) {
                const std::string name = "refs/heads/" + first_line(*start);
                git_reference* raw = nullptr;
                // A bisect started from a detached HEAD records a commit id instead of a branch
                // name. The lookup then finds no such branch and busy_branch stays unset.
                if (git_reference_lookup(&raw, repository, name.c_str()) == 0) {
                    const ReferencePtr found(raw);
                    state.busy_branch = name;
                }
            }
            break;
        }
        default: break;
    }
    // Read whatever the kind is, because unmerged entries can exist with no operation in progress,
    // for example after applying a stash.
    read_conflicts(repository, state);
    return state;
}

std::vector<BranchHolder> branch_holders(git_repository* repository, const std::string& branch) {
    std::vector<BranchHolder> holders;
    const std::filesystem::path common = git_repository_commondir(repository);
    // The main worktree: the common directory's own work tree (none when it is bare). Opened
    // only from a linked worktree; otherwise it is this repository.
    std::filesystem::path work_tree;
    // The work tree's path is copied into `work_tree` while its repository is still open; the
    // string from libgit2 belongs to that handle, and `main_repository` closes at the end of its
    // block.
    if (git_repository_is_worktree(repository) == 0) {
        if (const char* workdir = git_repository_workdir(repository)) work_tree = workdir;
    } else {
        git_repository* raw_main = nullptr;
        if (git_repository_open(&raw_main, common.c_str()) == 0) {
            const RepositoryPtr main_repository(raw_main);
            if (const char* workdir = git_repository_workdir(main_repository.get())) work_tree = workdir;
        }
    }
    // A bare repository's HEAD checks nothing out.
    if (!work_tree.empty()) holders_in(common, work_tree, branch, holders);
    StrArray names;
    // If the list cannot be read, the main worktree's holder, if found, is still returned. A
    // linked worktree whose lookup fails is skipped in the same spirit.
    if (git_worktree_list(&names.value, repository) != 0) return holders;
    for (size_t i = 0; i < names.value.count; ++i) {
        git_worktree* raw = nullptr;
        if (git_worktree_lookup(&raw, repository, names.value.strings[i]) != 0) continue;
        const WorktreePtr worktree(raw);
        const char* path = git_worktree_path(worktree.get());
        // A linked worktree keeps its own HEAD, rebase and bisect files under worktrees/<name> in
        // the common directory, so the check that serves the main worktree works here unchanged.
        holders_in(common / "worktrees" / names.value.strings[i], path != nullptr ? path : "", branch, holders);
    }
    return holders;
}

void forget_concluded_state(git_repository* repository, const InProgress& state) {
    // The decision rests on the kind in `state`, not on the files now on disk, so `state` must
    // describe this repository as it was just before the operation was concluded.
    if (state.kind != InProgressKind::Merge && state.kind != InProgressKind::CherryPick &&
        state.kind != InProgressKind::Revert) {
        return;
    }
    const std::filesystem::path git_dir = git_repository_path(repository);
    for (const char* name :
         {"MERGE_HEAD", "MERGE_MODE", "MERGE_MSG", "SQUASH_MSG", "AUTO_MERGE", "CHERRY_PICK_HEAD", "REVERT_HEAD"}) {
        std::error_code ignored;  // absent files are the common case
        // The error_code overload does not throw, so one file that cannot be removed does not stop
        // the rest from being removed.
        std::filesystem::remove(git_dir / name, ignored);
    }
}

std::optional<std::string> in_progress_refusal(const InProgress& state, std::string_view what) {
    const char* doing = nullptr;
    // Each kind either sets `doing` or returns, so it is not null when formatted. A new
    // InProgressKind needs a case here. A bisect refuses nothing.
    switch (state.kind) {
        case InProgressKind::Merge: doing = "a merge"; break;
        case InProgressKind::CherryPick: doing = "a cherry-pick"; break;
        case InProgressKind::Revert: doing = "a revert"; break;
        case InProgressKind::Rebase:
        case InProgressKind::RebaseApply: doing = "a rebase"; break;
        case InProgressKind::ApplyMailbox: doing = "git am"; break;
        case InProgressKind::None:
        case InProgressKind::Bisect: return std::nullopt;
    }
    return fmt::format("cannot {}: {} is in progress (commit or abort it first)", what, doing);
}

// Depends on the conflict list alone, so it can refuse when in_progress_refusal does not, as with
// conflicts left while the kind is None.
std::optional<std::string> unmerged_refusal(const InProgress& state, std::string_view what) {
    if (state.conflicts.empty()) return std::nullopt;
    return fmt::format("cannot {}: you have unmerged files (resolve the conflicts first): {}", what,
                       fmt::join(state.conflicts, ", "));
}

}  // namespace gc
