/*
 * Lists the files a commit changed by diffing its tree against its first parent's tree. The steps
 * depend on their order: the trees are diffed, renames are paired inside that diff, and only then
 * are its entries walked, with a patch built for each to count lines. An error at any step ends
 * the whole read, so a caller gets the full list or none.
 */
#include "repository/commit_files.hpp"

#include <git2.h>

#include <string>

#include <fmt/format.h>

#include "repository/discovery.hpp"

namespace gc {
namespace {

using PatchPtr = std::unique_ptr<git_patch, Deleter<git_patch_free>>;

// A copy is shown as an added file, since its source is unchanged. Statuses without a case of
// their own count as modified.
ChangeKind kind_of(git_delta_t status) {
    switch (status) {
        case GIT_DELTA_ADDED:
        case GIT_DELTA_COPIED: return ChangeKind::Added;
        case GIT_DELTA_DELETED: return ChangeKind::Deleted;
        case GIT_DELTA_RENAMED: return ChangeKind::Renamed;
        case GIT_DELTA_TYPECHANGE: return ChangeKind::TypeChanged;
        default: return ChangeKind::Modified;
    }
}

Result<TreePtr> tree_of(git_commit* commit) {
    git_tree* raw = nullptr;
    TRY(git_check(git_commit_tree(&raw, commit)));
    return TreePtr(raw);
}

}  // namespace

Result<std::vector<FileEntry>> read_commit_files(const std::filesystem::path& path, std::string_view id) {
    RepositoryPtr repository = TRY(open_repository(path));
    git_oid oid;
    // A shorter id is not looked up as an abbreviation: libgit2 fills the missing digits with
    // zeros, and the lookup then searches for that full id.
    TRY(with_contextf(git_check(git_oid_fromstrn(&oid, id.data(), id.size())), "commit id {}", id));
    git_commit* raw_commit = nullptr;
    TRY(with_contextf(git_check(git_commit_lookup(&raw_commit, repository.get(), &oid)), "read commit {}", id));
    const CommitPtr commit(raw_commit);
    TreePtr tree = TRY(with_contextf(tree_of(commit.get()), "read the tree of {}", id));
    TreePtr parent_tree;
    // A root commit leaves `parent_tree` null, which libgit2 diffs as an empty tree, so all its
    // files appear as added. A merge is compared with parent 0 only.
    if (git_commit_parentcount(commit.get()) > 0) {
        git_commit* raw_parent = nullptr;
        TRY(with_contextf(git_check(git_commit_parent(&raw_parent, commit.get(), 0)), "read the parent of {}", id));
        const CommitPtr parent(raw_parent);
        parent_tree = TRY(with_contextf(tree_of(parent.get()), "read the parent tree of {}", id));
    }

    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    // Without this flag, a file replaced by a symbolic link would come out as a deletion plus an
    // addition instead of one type change.
    options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
    git_diff* raw_diff = nullptr;
    TRY(with_contextf(git_check(git_diff_tree_to_tree(&raw_diff, repository.get(), parent_tree.get(), tree.get(),
                                                      &options)),
                      "diff commit {}", id));
    const DiffPtr diff(raw_diff);
    git_diff_find_options renames;
    git_diff_find_options_init(&renames, GIT_DIFF_FIND_OPTIONS_VERSION);
    renames.flags = GIT_DIFF_FIND_RENAMES;
    // This rewrites the diff in place: a deleted a.txt and a similar added b.txt become one
    // renamed entry. The entries must therefore be counted after it, or the indexes would be those
    // of the unpaired list.
    TRY(with_contextf(git_check(git_diff_find_similar(diff.get(), &renames)), "pair renames of {}", id));

    std::vector<FileEntry> files;
    const size_t count = git_diff_num_deltas(diff.get());
    files.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        FileEntry entry;
        entry.kind = kind_of(delta->status);
        const char* name = delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
        set_entry_path(entry, name != nullptr ? name : "");
        // The old path is recorded only for renames, because libgit2 fills in the old side for
        // other kinds too.
        if (entry.kind == ChangeKind::Renamed && delta->old_file.path != nullptr) {
            set_entry_old_path(entry, delta->old_file.path);
        }
        git_patch* raw_patch = nullptr;
        TRY(with_contextf(git_check(git_patch_from_diff(&raw_patch, diff.get(), i)), "diff {} in {}", entry.path, id));
        const PatchPtr patch(raw_patch);
        size_t context = 0, additions = 0, deletions = 0;
        // A binary file has no patch lines: no counts, as git shows it.
        if (patch != nullptr) TRY(git_check(git_patch_line_stats(&context, &additions, &deletions, patch.get())));
        entry.additions = static_cast<uint32_t>(additions);
        entry.deletions = static_cast<uint32_t>(deletions);
        files.push_back(std::move(entry));
    }
    return files;
}

}  // namespace gc
