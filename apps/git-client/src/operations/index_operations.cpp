#include "operations/index_operations.hpp"

#include <sys/stat.h>

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/git_handles.hpp"
#include "operations/index_lock.hpp"
#include "operations/repository_steps.hpp"
#include "operations/trash.hpp"
#include "operations/work_tree_files.hpp"
#include "repository/discovery.hpp"
#include "repository/filter_drivers.hpp"
#include "repository/repo_state.hpp"

namespace gc {
namespace {

// A single path handed to libgit2 as a pathspec. libgit2's pattern matching stays on, as for
// the git CLI. Borrows `path`, which must outlive the pathspec.
struct SinglePathspec {
    explicit SinglePathspec(std::string& path) : strings{path.data()}, value{strings, 1} {}
    SinglePathspec(const SinglePathspec&) = delete;
    SinglePathspec& operator=(const SinglePathspec&) = delete;
    char* strings[1];
    git_strarray value;
};

// New in the work tree and not staged. A failing status query (a path git has never seen, an
// ambiguous path, a directory) answers no, and the caller goes on as for a tracked file.
bool is_untracked(git_repository* repo, const std::string& path) {
    unsigned int flags = 0;
    if (git_status_file(&flags, repo, path.c_str()) < 0) return false;
    return (flags & GIT_STATUS_WT_NEW) != 0 && (flags & GIT_STATUS_INDEX_NEW) == 0;
}

// Follows a link in the last component, so a dangling link does not exist. Only its own
// directories must be real ones, which the callers check first.
bool exists_in_workdir(git_repository* repo, std::string_view path) {
    const char* workdir = git_repository_workdir(repo);
    struct stat info {};
    return workdir != nullptr && ::stat((std::filesystem::path(workdir) / path).c_str(), &info) == 0;
}

Result<WorkTreeDir> work_tree_of(git_repository* repo) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return fail("the repository has no work tree");
    return WorkTreeDir::open(workdir);
}

// What a discard is about to overwrite or remove goes to the trash first; without a copy there,
// the discard does not happen. A path with nothing on disk (deleted in the work tree) has nothing
// to keep.
Status keep_in_trash(const WorkTreeDir& tree, std::string_view path, std::optional<TrashedFile>* trashed) {
    const auto info = TRY(with_reasonf(tree.lstat(path), "cannot discard {}", path));
    if (!info || S_ISDIR(info->st_mode)) return ok();
    auto kept = TRY(with_reasonf(trash_copy(tree, path), "cannot discard {}: its content could not be put in the trash",
                                 path));
    if (trashed != nullptr) *trashed = std::move(kept);
    return ok();
}

// git add, git stash and the rest refuse a path with a link among its directories: what lies
// beyond is not part of the work tree.
Status refuse_beyond_link(const WorkTreeDir& tree, std::string_view path, std::string_view what) {
    return with_reasonf(tree.check(path), "cannot {} {}", what, path);
}

bool is_file_mode(uint32_t mode) {
    return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE || mode == GIT_FILEMODE_LINK;
}

// What a checkout writes for a blob at `path`: its smudged content, or a link's target as is.
Result<std::string> checkout_content(git_repository* repo, const std::string& path, const git_oid& id, uint32_t mode) {
    git_blob* raw = nullptr;
    TRY(git_check(git_blob_lookup(&raw, repo, &id)));
    const BlobPtr blob(raw);
    if (mode == GIT_FILEMODE_LINK) {
        return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                           static_cast<size_t>(git_blob_rawsize(blob.get())));
    }
    git_blob_filter_options options = GIT_BLOB_FILTER_OPTIONS_INIT;
    // A checkout runs the filters on binary content too; each filter decides for itself.
    options.flags = 0;
    git_buf out = GIT_BUF_INIT;
    const int code = git_blob_filter(&out, blob.get(), path.c_str(), &options);
    std::string content = code == 0 ? std::string(out.ptr, out.size) : std::string();
    git_buf_dispose(&out);
    TRY(git_check(code));
    return content;
}

// The id `bytes` would have if stored at `path`.
Result<git_oid> stored_id(git_repository* repo, const std::string& path, const std::string& bytes) {
    const std::string clean = TRY(filtered(repo, path, bytes, GIT_FILTER_TO_ODB));
    git_oid id{};
    TRY(git_check(git_odb_hash(&id, clean.data(), clean.size(), GIT_OBJECT_BLOB)));
    return id;
}

// Writes one index entry's content at its path, beneath the work tree. As git's checkout, a
// link or a file standing where one of the path's directories belongs is untracked content in
// the way: it goes to the trash and a real directory takes its place. What the link names is
// never touched, and a link swapped in meanwhile makes the write fail, not follow it.
Status check_out_entry(git_repository* repo, const WorkTreeDir& tree, const std::string& path, const git_oid& id,
                       uint32_t mode, std::optional<TrashedFile>* trashed) {
    // The filters run before anything is touched: a smudge that fails leaves the file and the
    // trash as they were.
    const std::string content = TRY(with_reasonf(checkout_content(repo, path, id, mode),
                                                 "cannot discard the changes of {}", path));
    if (const auto blocking = TRY(with_reasonf(tree.blocking_component(path), "cannot discard {}", path))) {
        TRY(keep_in_trash(tree, *blocking, trashed));
        TRY(with_reasonf(tree.remove(*blocking), "cannot discard the changes of {}", path));
    } else {
        TRY(keep_in_trash(tree, path, trashed));
    }
    if (mode == GIT_FILEMODE_LINK && config_flag_or_true(repo, "core.symlinks")) {
        return with_reasonf(tree.replace_link(path, content), "cannot discard the changes of {}", path);
    }
    return with_reasonf(tree.replace(path, content, mode, Permissions::FromMode), "cannot discard the changes of {}",
                        path);
}

// A link or file standing where the index has a directory (sub/f tracked, sub now a link):
// libgit2's status of the path fails, as it is both, but git lists it as untracked and git clean
// removes it. An ignored one is left to the caller's other paths, as git clean leaves it.
Result<bool> is_untracked_in_place_of_directory(git_repository* repo, const WorkTreeDir& tree,
                                                const std::string& path) {
    // A path beyond a link is no entry of the work tree at all; the caller's checks say so.
    const auto info = tree.lstat(path);
    if (!info || !*info || S_ISDIR((*info)->st_mode)) return false;
    const auto index = TRY(repository_index(repo));
    if (git_index_get_bypath(index.get(), path.c_str(), 0) != nullptr) return false;
    int ignored = 0;
    if (git_ignore_path_is_ignored(&ignored, repo, path.c_str()) == 0 && ignored != 0) return false;
    size_t at = 0;
    const std::string directory = path + "/";
    if (git_index_find_prefix(&at, index.get(), directory.c_str()) != 0) return false;
    return true;
}

// `path` and every index path beneath it, as a checkout of `path` would write them.
std::vector<std::string> index_paths_under(git_index* index, const std::string& path) {
    std::vector<std::string> paths;
    if (git_index_get_bypath(index, path.c_str(), 0) != nullptr) paths.push_back(path);
    const std::string directory = path + "/";
    size_t at = 0;
    if (git_index_find_prefix(&at, index, directory.c_str()) != 0) return paths;
    for (const git_index_entry* entry = git_index_get_byindex(index, at);
         entry != nullptr && std::string_view(entry->path).starts_with(directory);
         entry = git_index_get_byindex(index, ++at)) {
        paths.emplace_back(entry->path);
    }
    return paths;
}

// discard_file deletes untracked files by joining the path to the work directory; an absolute
// path or a ".." component would let that reach files outside the work tree.
Status require_inside_work_tree(std::string_view path) {
    // An empty pathspec means every file to libgit2: discarding "" would throw away every
    // change in the work tree.
    if (path.empty()) return fail("empty path");
    const std::filesystem::path relative(path);
    bool escapes = relative.has_root_directory() || relative.has_root_name();
    for (const auto& part : relative) escapes = escapes || part == "..";
    if (escapes) return fail(fmt::format("path {} is outside the work tree", path));
    return ok();
}

// Picks one hunk of one file out of a diff for git_apply. The counter runs over every hunk
// offered for accepted deltas, so it equals the hunk's position within the file.
struct HunkPicker {
    std::string_view path;
    size_t wanted = 0;
    size_t counter = 0;
    bool found = false;
};

// git_apply's callbacks: 0 applies, a positive value skips.
int pick_delta(const git_diff_delta* delta, void* payload) {
    const auto* picker = static_cast<const HunkPicker*>(payload);
    if (delta == nullptr) return 1;
    const char* new_path = delta->new_file.path;
    const char* old_path = delta->old_file.path;
    const bool matches = (new_path != nullptr && picker->path == new_path) ||
                         (old_path != nullptr && picker->path == old_path);
    return matches ? 0 : 1;
}

int pick_hunk(const git_diff_hunk*, void* payload) {
    auto* picker = static_cast<HunkPicker*>(payload);
    const bool take = picker->counter == picker->wanted;
    if (take) picker->found = true;
    ++picker->counter;
    return take ? 0 : 1;
}

git_apply_options picking_options(HunkPicker& picker) {
    git_apply_options options;
    git_apply_options_init(&options, GIT_APPLY_OPTIONS_VERSION);
    options.delta_cb = pick_delta;
    options.hunk_cb = pick_hunk;
    options.payload = &picker;
    return options;
}

git_diff_options hunk_diff_options(SinglePathspec& pathspec, uint32_t flags) {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.pathspec = pathspec.value;
    options.context_lines = 3;
    options.flags = flags;
    return options;
}

Status require_found(const HunkPicker& picker) {
    if (!picker.found) return fail(fmt::format("hunk {} not found for {}", picker.wanted, picker.path));
    return ok();
}

Result<DiffPtr> staging_diff(git_repository* repo, SinglePathspec& pathspec) {
    const auto options =
        hunk_diff_options(pathspec, GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS);
    git_diff* raw = nullptr;
    TRY(with_reasonf(git_check(git_diff_index_to_workdir(&raw, repo, nullptr, &options)),
                     "cannot read the changes to stage"));
    return DiffPtr(raw);
}

// HEAD to index, reversed so that applying it turns the index side back into HEAD's. Without a
// HEAD tree every index entry counts as an addition.
Result<DiffPtr> unstaging_diff(git_repository* repo, SinglePathspec& pathspec) {
    const auto head_tree = TRY(peeled_head(repo, GIT_OBJECT_TREE));
    auto* tree = head_tree ? reinterpret_cast<git_tree*>(head_tree->get()) : nullptr;
    const auto options = hunk_diff_options(pathspec, GIT_DIFF_REVERSE);
    git_diff* raw = nullptr;
    TRY(with_reasonf(git_check(git_diff_tree_to_index(&raw, repo, tree, nullptr, &options)),
                     "cannot read the staged changes"));
    return DiffPtr(raw);
}

// The index mode for a work-tree entry, as git chooses it: an executable bit makes 100755;
// without core.filemode an existing file entry keeps its mode, and without core.symlinks a
// link checked out as a plain file stays a link.
uint32_t index_mode(git_repository* repo, const git_index_entry* existing, mode_t on_disk) {
    if (S_ISLNK(on_disk)) return GIT_FILEMODE_LINK;
    if (existing != nullptr && existing->mode == GIT_FILEMODE_LINK && !config_flag_or_true(repo, "core.symlinks")) {
        return GIT_FILEMODE_LINK;
    }
    const uint32_t from_disk = (on_disk & 0100) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    if (config_flag_or_true(repo, "core.filemode")) return from_disk;
    if (existing != nullptr && (existing->mode == GIT_FILEMODE_BLOB || existing->mode == GIT_FILEMODE_BLOB_EXECUTABLE)) {
        return existing->mode;
    }
    return GIT_FILEMODE_BLOB;
}

// git add of one file or link, read beneath the work tree: the bytes staged are the ones at the
// path, never those a link among its directories points at, even one swapped in while it is
// read. Anything else (a directory, a submodule) goes to libgit2, after the same check.
Status add_to_index(git_repository* repo, const WorkTreeDir& tree, git_index* index, const std::string& path) {
    const auto info = TRY(with_reasonf(tree.lstat(path), "cannot stage {}", path));
    if (!info) return fail(fmt::format("cannot stage {}: it is no longer in the work tree", path));
    if (!(S_ISREG(info->st_mode) || S_ISLNK(info->st_mode))) {
        TRY(refuse_beyond_link(tree, path, "stage"));
        return with_reasonf(git_check(git_index_add_bypath(index, path.c_str())), "cannot stage {}", path);
    }
    const EntryContent content = TRY(with_reasonf(tree.read(path), "cannot stage {}", path));
    const git_index_entry* existing = git_index_get_bypath(index, path.c_str(), 0);
    // A fresh entry, as git add makes: flags such as intent-to-add do not carry over.
    git_index_entry entry{};
    entry.path = path.c_str();
    entry.mode = index_mode(repo, existing, content.info.st_mode);
    const std::string stored = S_ISLNK(content.info.st_mode)
                                   ? content.bytes
                                   : TRY(with_reasonf(filtered(repo, path, content.bytes, GIT_FILTER_TO_ODB), "cannot stage {}", path));
    // Adding from a buffer also records a resolved conflict as git add does; it takes the size
    // of the clean bytes, so the stat data of the file as read is put in afterwards.
    TRY(with_reasonf(git_check(git_index_add_from_buffer(index, &entry, stored.data(), stored.size())),
                     "cannot stage {}", path));
    const git_index_entry* added = git_index_get_bypath(index, path.c_str(), 0);
    if (added == nullptr) return fail(fmt::format("cannot stage {}: the index lost it", path));
    entry = *added;
    entry.ctime = {static_cast<int32_t>(content.info.st_ctim.tv_sec), static_cast<uint32_t>(content.info.st_ctim.tv_nsec)};
    entry.mtime = {static_cast<int32_t>(content.info.st_mtim.tv_sec), static_cast<uint32_t>(content.info.st_mtim.tv_nsec)};
    entry.dev = static_cast<uint32_t>(content.info.st_dev);
    entry.ino = static_cast<uint32_t>(content.info.st_ino);
    entry.uid = content.info.st_uid;
    entry.gid = content.info.st_gid;
    entry.file_size = static_cast<uint32_t>(content.info.st_size);
    return with_reasonf(git_check(git_index_add(index, &entry)), "cannot stage {}", path);
}

// git refuses to act on one side of a file with a merge conflict; libgit2 would pick a stage.
Status refuse_if_unmerged(git_index* index, const std::string& path, std::string_view what) {
    const git_index_entry* ancestor = nullptr;
    const git_index_entry* ours = nullptr;
    const git_index_entry* theirs = nullptr;
    if (git_index_conflict_get(&ancestor, &ours, &theirs, index, path.c_str()) == 0) {
        return fail(fmt::format("cannot {} {}: it has a merge conflict (resolve it first)", what, path));
    }
    return ok();
}


// Sets one index entry to HEAD's side, or drops it when HEAD has no such path, keeping its
// flags. An entry whose content changes keeps no stat data, so it is compared afresh.
Status reset_path_to_head(git_index* index, git_tree* head, const std::string& path) {
    git_tree_entry* raw = nullptr;
    const git_index_entry* current = git_index_get_bypath(index, path.c_str(), 0);
    if (git_tree_entry_bypath(&raw, head, path.c_str()) != 0) {
        if (current != nullptr) TRY(git_check(git_index_remove(index, path.c_str(), 0)));
        return ok();
    }
    const TreeEntryPtr in_head(raw);
    const auto mode = static_cast<uint32_t>(git_tree_entry_filemode(in_head.get()));
    if (mode == GIT_FILEMODE_TREE) return ok();
    if (current != nullptr && current->mode == mode && git_oid_equal(&current->id, git_tree_entry_id(in_head.get()))) {
        return ok();
    }
    git_index_entry entry{};
    if (current != nullptr) entry = *current;
    entry.mode = mode;
    git_oid_cpy(&entry.id, git_tree_entry_id(in_head.get()));
    entry.file_size = 0;
    entry.mtime = {};
    entry.ctime = {};
    entry.path = path.c_str();
    return git_check(git_index_add(index, &entry));
}

// `git restore --staged` of every path: HEAD's side for each stage-0 entry and each HEAD path.
// libgit2's reset is not used: it drops a staged file that became a symbolic link instead of
// restoring it, and it passes over assume-unchanged entries.
Status reset_all_to_head(git_index* index, git_tree* head, std::vector<std::string> paths) {
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (entry != nullptr && git_index_entry_stage(entry) == 0) paths.emplace_back(entry->path);
    }
    TRY(git_check(git_tree_walk(
        head, GIT_TREEWALK_PRE,
        [](const char* root, const git_tree_entry* entry, void* payload) -> int {
            if (git_tree_entry_type(entry) != GIT_OBJECT_TREE) {
                static_cast<std::vector<std::string>*>(payload)->push_back(std::string(root) + git_tree_entry_name(entry));
            }
            return 0;
        },
        &paths)));
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (const auto& path : paths) TRY(reset_path_to_head(index, head, path));
    return ok();
}

// git restore --staged has no side to take for an unmerged path HEAD does not have.
Status require_in_head(git_repository* repo, const std::string& path) {
    const auto head = TRY(peeled_head(repo, GIT_OBJECT_TREE));
    git_tree_entry* raw = nullptr;
    if (head && git_tree_entry_bypath(&raw, reinterpret_cast<git_tree*>(head->get()), path.c_str()) == 0) {
        git_tree_entry_free(raw);
        return ok();
    }
    return fail(fmt::format("cannot unstage {}: it is unmerged and HEAD has no such file (resolve it first)", path));
}

Result<TreePtr> head_tree_of(const ObjectPtr& commit) {
    git_tree* raw = nullptr;
    TRY(git_check(git_commit_tree(&raw, reinterpret_cast<const git_commit*>(commit.get()))));
    return TreePtr(raw);
}

// git add refuses a path the sparse checkout leaves out, and an ignored file it does not track.
Status refuse_to_stage(git_repository* repo, git_index* index, const std::string& path) {
    const git_index_entry* entry = git_index_get_bypath(index, path.c_str(), 0);
    if (entry != nullptr && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) {
        return fail(fmt::format("cannot stage {}: it is outside the sparse checkout (skip-worktree)", path));
    }
    int ignored = 0;
    if (entry == nullptr && git_ignore_path_is_ignored(&ignored, repo, path.c_str()) == 0 && ignored != 0) {
        return fail(fmt::format("cannot stage {}: it is ignored by a .gitignore file", path));
    }
    return ok();
}

// Stages one path into `index`, which the caller writes.
Status stage_path(git_repository* repo, const WorkTreeDir& tree, git_index* index, const std::string& path) {
    TRY(refuse_to_stage(repo, index, path));
    TRY(refuse_beyond_link(tree, path, "stage"));
    // git does not look behind assume-unchanged: there is nothing it would stage.
    if (const git_index_entry* entry = git_index_get_bypath(index, path.c_str(), 0);
        entry != nullptr && (entry->flags & GIT_INDEX_ENTRY_VALID)) {
        return ok();
    }
    if (exists_in_workdir(repo, path)) {
        TRY(add_to_index(repo, tree, index, path));
    } else {
        TRY(with_reasonf(git_check(git_index_remove_bypath(index, path.c_str())), "cannot stage the deletion of {}",
                         path));
    }
    return ok();
}

// Unstages one path in `index`, which the caller writes.
Status unstage_path(git_repository* repo, git_index* index, const std::string& path) {
    // As git restore --staged, an unmerged path takes HEAD's side and leaves the conflict.
    const git_index_entry* ancestor = nullptr;
    const git_index_entry* ours = nullptr;
    const git_index_entry* theirs = nullptr;
    if (git_index_conflict_get(&ancestor, &ours, &theirs, index, path.c_str()) == 0) {
        TRY(require_in_head(repo, path));
        TRY(git_check(git_index_conflict_remove(index, path.c_str())));
    }
    if (const auto commit = TRY(peeled_head(repo, GIT_OBJECT_COMMIT))) {
        const TreePtr head = TRY(head_tree_of(*commit));
        return with_reasonf(reset_path_to_head(index, head.get(), path), "cannot unstage {}", path);
    }
    // No commit yet: unstaging means leaving the index altogether.
    // A path that is not in the index is already unstaged, so a failed removal is no failure of
    // the operation; the index is written either way.
    (void)git_index_remove_bypath(index, path.c_str());
    return ok();
}

using StagedIds = std::map<std::string, std::pair<git_oid, uint32_t>, std::less<>>;

StagedIds staged_ids(git_index* index) {
    StagedIds ids;
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (git_index_entry_stage(entry) == 0) ids.emplace(entry->path, std::pair{entry->id, entry->mode});
    }
    return ids;
}

// libgit2's add_all walks and reads the work tree by full paths, so a link swapped in among a
// path's directories meanwhile would hand it what lies beyond. Every entry it added or changed
// is read again beneath the work tree, and that is what is staged; one no longer there leaves.
Status restage_beneath(git_repository* repo, git_index* index, const StagedIds& before) {
    const WorkTreeDir tree = TRY(with_reasonf(work_tree_of(repo), "cannot stage every change"));
    std::vector<std::string> changed;
    for (const auto& [path, id_and_mode] : staged_ids(index)) {
        const auto old = before.find(path);
        const bool same = old != before.end() && git_oid_equal(&old->second.first, &id_and_mode.first) &&
                          old->second.second == id_and_mode.second;
        if (!same && is_file_mode(id_and_mode.second)) changed.push_back(path);
    }
    for (const std::string& path : changed) {
        TRY(refuse_beyond_link(tree, path, "stage"));
        if (!TRY(with_reasonf(tree.lstat(path), "cannot stage {}", path))) {
            TRY(with_reasonf(git_check(git_index_remove_bypath(index, path.c_str())), "cannot stage {}", path));
            continue;
        }
        TRY(add_to_index(repo, tree, index, path));
    }
    return ok();
}

}  // namespace

Status stage_file(const std::filesystem::path& repository, std::string_view path) {
    const auto repo = TRY(open_work_tree(repository));
    const auto locked = TRY(LockedIndex::acquire(repo.get()));
    const WorkTreeDir tree = TRY(work_tree_of(repo.get()));
    TRY(stage_path(repo.get(), tree, locked->index(), std::string(path)));
    return locked->commit();
}

Status unstage_file(const std::filesystem::path& repository, std::string_view path) {
    const auto repo = TRY(open_work_tree(repository));
    const auto locked = TRY(LockedIndex::acquire(repo.get()));
    TRY(unstage_path(repo.get(), locked->index(), std::string(path)));
    return locked->commit();
}

Status stage_rename(const std::filesystem::path& repository, std::string_view old_path, std::string_view new_path) {
    const auto repo = TRY(open_work_tree(repository));
    const auto locked = TRY(LockedIndex::acquire(repo.get()));
    // Both are checked before either is staged, so a refusal leaves the index as it was.
    const WorkTreeDir tree = TRY(work_tree_of(repo.get()));
    for (const std::string_view path : {old_path, new_path}) {
        TRY(refuse_to_stage(repo.get(), locked->index(), std::string(path)));
        TRY(refuse_beyond_link(tree, path, "stage"));
    }
    for (const std::string_view path : {old_path, new_path}) {
        TRY(stage_path(repo.get(), tree, locked->index(), std::string(path)));
    }
    return locked->commit();
}

Status unstage_rename(const std::filesystem::path& repository, std::string_view old_path,
                      std::string_view new_path) {
    const auto repo = TRY(open_work_tree(repository));
    const auto locked = TRY(LockedIndex::acquire(repo.get()));
    for (const std::string_view path : {old_path, new_path}) {
        TRY(unstage_path(repo.get(), locked->index(), std::string(path)));
    }
    return locked->commit();
}

Status discard_file(const std::filesystem::path& repository, std::string_view path,
                    std::optional<TrashedFile>* trashed) {
    TRY(require_inside_work_tree(path));
    const auto repo = TRY(open_work_tree(repository));
    const WorkTreeDir tree = TRY(work_tree_of(repo.get()));
    std::string owned(path);
    // An untracked file is only removed, as git clean does: the index is not written, so it
    // needs no lock. A link is removed itself, never what it names.
    if (is_untracked(repo.get(), owned) || TRY(is_untracked_in_place_of_directory(repo.get(), tree, owned))) {
        // Already gone: nothing left to discard.
        if (!TRY(with_reasonf(tree.lstat(path), "cannot discard {}", path))) return ok();
        TRY(keep_in_trash(tree, path, trashed));
        return with_contextf(tree.remove(path), "remove untracked {}", path);
    }
    const auto locked = TRY(LockedIndex::acquire(repo.get()));
    TRY(refuse_if_unmerged(locked->index(), owned, "discard"));
    const git_index_entry* entry = git_index_get_bypath(locked->index(), owned.c_str(), 0);
    if (entry != nullptr && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) {
        return fail(fmt::format("cannot discard {}: it is outside the sparse checkout (skip-worktree)", path));
    }
    if (entry != nullptr && is_file_mode(entry->mode)) {
        const git_oid id = entry->id;
        const uint32_t mode = entry->mode;
        TRY(check_out_entry(repo.get(), tree, owned, id, mode, trashed));
        return locked->commit();
    }
    // Not one file of the index (a submodule, a path that names none): libgit2's checkout does
    // what there is to do, once the path is known to lie in the work tree.
    const std::vector<std::string> tracked = index_paths_under(locked->index(), owned);
    // The index has nothing there: a checkout would write nothing, so there is nothing to discard
    // or to keep.
    if (tracked.empty()) return ok();
    TRY(with_reasonf(tree.check_all(tracked), "cannot discard the changes of {}", path));
    TRY(with_reasonf(prepare_checkout(repo.get(), owned), "cannot discard the changes of {}", path));
    TRY(keep_in_trash(tree, path, trashed));
    SinglePathspec pathspec(owned);
    git_checkout_options options;
    git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    // The path names one file exactly. With pattern matching a file named "[ab].txt" or "*.c"
    // would also overwrite the changes of every file the pattern matches: lost work.
    options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    options.paths = pathspec.value;
    TRY(with_reasonf(git_check(git_checkout_index(repo.get(), nullptr, &options)), "cannot discard the changes of {}",
                      path));
    return locked->commit();
}

Status discard_rename(const std::filesystem::path& repository, std::string_view old_path,
                      std::string_view new_path, std::optional<TrashedFile>* trashed) {
    TRY(require_inside_work_tree(old_path));
    TRY(require_inside_work_tree(new_path));
    const auto repo = TRY(open_work_tree(repository));
    const std::string old_owned(old_path), new_owned(new_path);
    const auto refuse = [&](std::string_view why) {
        return fail(fmt::format("cannot discard the rename of {} to {}: {}", old_path, new_path, why));
    };
    if (!is_untracked(repo.get(), new_owned)) return refuse("it is not a rename made in the work tree");
    git_oid expected{};
    uint32_t expected_mode = 0;
    {
        const auto index = TRY(repository_index(repo.get()));
        const git_index_entry* entry = git_index_get_bypath(index.get(), old_owned.c_str(), 0);
        if (entry == nullptr) return refuse(fmt::format("the index has no {}", old_path));
        expected = entry->id;
        expected_mode = entry->mode;
    }
    const WorkTreeDir tree = TRY(work_tree_of(repo.get()));
    for (const std::string_view path : {old_path, new_path}) {
        if (const Status checked = tree.check(path); !checked) return refuse(error_text(checked.error()));
    }
    // NEW read as OLD would be stored: the same filters, so a line-ending conversion does not
    // count as an edit. A link is compared by its target, as git stores it.
    const auto content = tree.read(new_path);
    if (!content) return refuse(fmt::format("{} cannot be read", new_path));
    const bool is_link = S_ISLNK(content->info.st_mode);
    git_oid actual{};
    if (is_link) {
        TRY(git_check(git_odb_hash(&actual, content->bytes.data(), content->bytes.size(), GIT_OBJECT_BLOB)));
    } else {
        actual = TRY(with_reasonf(stored_id(repo.get(), old_owned, content->bytes), "cannot discard the rename of {} to {}",
                                  old_path, new_path));
    }
    if (!git_oid_equal(&actual, &expected) || is_link != (expected_mode == GIT_FILEMODE_LINK)) {
        return refuse(fmt::format("{} has edits of its own that removing it would lose", new_path));
    }
    // NEW holds what the index keeps for OLD, so the copy in the trash is for whoever looks there.
    TRY(keep_in_trash(tree, new_path, trashed));
    TRY(discard_file(repository, old_path));
    return with_contextf(tree.remove(new_path), "remove {}", new_path);
}

Status stage_all(const std::filesystem::path& repository) {
    const auto repo = TRY(open_work_tree(repository));
    const auto locked = TRY(LockedIndex::acquire(repo.get()));
    git_index* index = locked->index();
    const auto before = staged_ids(index);
    std::string everything = "*";
    SinglePathspec pathspec(everything);
    TRY(with_reasonf(git_check(git_index_add_all(index, &pathspec.value, GIT_INDEX_ADD_DEFAULT, nullptr, nullptr)),
                     "cannot stage every change"));
    // Files deleted in the work tree must leave the index too; update_all drops their entries
    // whatever add_all made of them.
    TRY(with_reasonf(git_check(git_index_update_all(index, &pathspec.value, nullptr, nullptr)),
                     "cannot stage every change"));
    TRY(restage_beneath(repo.get(), index, before));
    TRY(locked->keep_flagged_entries());
    return locked->commit();
}

Status unstage_all(const std::filesystem::path& repository) {
    const auto repo = TRY(open_work_tree(repository));
    const auto locked = TRY(LockedIndex::acquire(repo.get()));
    std::vector<std::string> conflicted;
    {
        const size_t count = git_index_entrycount(locked->index());
        for (size_t i = 0; i < count; ++i) {
            const git_index_entry* entry = git_index_get_byindex(locked->index(), i);
            if (entry != nullptr && git_index_entry_stage(entry) != 0) conflicted.emplace_back(entry->path);
        }
    }
    if (const auto commit = TRY(peeled_head(repo.get(), GIT_OBJECT_COMMIT))) {
        // `git restore --staged`, not a mixed reset: libgit2's reset also deletes the state of a
        // merge, rebase or bisect in progress.
        const TreePtr head = TRY(head_tree_of(*commit));
        // As git restore --staged, unmerged paths take HEAD's side too.
        for (const auto& path : conflicted) TRY(require_in_head(repo.get(), path));
        TRY(git_check(git_index_conflict_cleanup(locked->index())));
        TRY(with_reasonf(reset_all_to_head(locked->index(), head.get(), conflicted), "cannot unstage every change"));
        return locked->commit();
    }
    TRY(with_reasonf(git_check(git_index_clear(locked->index())), "cannot unstage every change"));
    return locked->commit();
}

Status apply_hunk(const std::filesystem::path& repository, std::string_view path, size_t hunk,
                  HunkDirection direction) {
    const auto repo = TRY(open_work_tree(repository));
    const auto locked = TRY(LockedIndex::acquire(repo.get()));
    std::string owned(path);
    TRY(refuse_if_unmerged(locked->index(), owned, direction == HunkDirection::Unstage ? "unstage a hunk of" : "stage a hunk of"));
    const bool unstage = direction == HunkDirection::Unstage;
    const WorkTreeDir tree = TRY(work_tree_of(repo.get()));
    if (!unstage) TRY(refuse_beyond_link(tree, path, "stage a hunk of"));
    // An untracked file has no index side to apply a hunk to, so it goes in whole.
    if (!unstage && is_untracked(repo.get(), owned)) {
        TRY(add_to_index(repo.get(), tree, locked->index(), owned));
        return locked->commit();
    }

    SinglePathspec pathspec(owned);
    const auto diff = TRY(unstage ? unstaging_diff(repo.get(), pathspec) : staging_diff(repo.get(), pathspec));
    HunkPicker picker{.path = path, .wanted = hunk};
    const auto options = picking_options(picker);
    TRY(with_reasonf(git_check(git_apply(repo.get(), diff.get(), GIT_APPLY_LOCATION_INDEX, &options)),
                      "cannot {} hunk {} of {}", unstage ? "unstage" : "stage", hunk, path));
    TRY(require_found(picker));
    // libgit2's diff read the file by its full path: a link swapped in for good meanwhile is
    // caught here, before what it read reaches the index file.
    if (!unstage) TRY(refuse_beyond_link(tree, path, "stage a hunk of"));
    return locked->commit();
}

Status discard_hunk(const std::filesystem::path& repository, std::string_view path, size_t hunk,
                    std::optional<TrashedFile>* trashed) {
    TRY(require_inside_work_tree(path));
    const auto repo = TRY(open_work_tree(repository));
    const WorkTreeDir tree = TRY(work_tree_of(repo.get()));
    // git_apply writes by the file's full path; what it writes must lie in the work tree.
    TRY(refuse_beyond_link(tree, path, "discard a hunk of"));
    std::string owned(path);
    bool other_conflicts = false;
    {
        const auto index = TRY(repository_index(repo.get()));
        TRY(refuse_if_unmerged(index.get(), owned, "discard a hunk of"));
        other_conflicts = git_index_has_conflicts(index.get()) != 0;
    }
    // libgit2's apply refuses any work-tree patch while some other file has a conflict; git
    // only minds the file it patches. The apply then reads a private copy of the index without
    // the conflicts, which is never written back.
    std::unique_ptr<LockedIndex> conflict_free;
    if (other_conflicts) {
        conflict_free = TRY(LockedIndex::acquire(repo.get()));
        TRY(git_check(git_index_conflict_cleanup(conflict_free->index())));
    }
    SinglePathspec pathspec(owned);
    // Untracked files stay out of this diff: discarding is for changes the index can restore.
    const auto diff_options = hunk_diff_options(pathspec, GIT_DIFF_REVERSE);
    git_diff* raw = nullptr;
    TRY(with_reasonf(git_check(git_diff_index_to_workdir(&raw, repo.get(), nullptr, &diff_options)),
                     "cannot read the changes to discard"));
    const DiffPtr diff(raw);
    // git_apply checks the patched file out through its filters, which truncates the file
    // before a failing smudge; the rehearsal runs them first. The pickers count hunks as they
    // go, so each run has its own.
    HunkPicker rehearsal{.path = path, .wanted = hunk};
    TRY(with_reasonf(prepare_apply(repo.get(), diff.get(), picking_options(rehearsal)), "cannot discard hunk {} of {}",
                     hunk, path));
    TRY(keep_in_trash(tree, path, trashed));
    TRY(refuse_beyond_link(tree, path, "discard a hunk of"));
    HunkPicker picker{.path = path, .wanted = hunk};
    const auto options = picking_options(picker);
    TRY(with_reasonf(git_check(git_apply(repo.get(), diff.get(), GIT_APPLY_LOCATION_WORKDIR, &options)),
                      "cannot discard hunk {} of {}", hunk, path));
    return require_found(picker);
}

}  // namespace gc
