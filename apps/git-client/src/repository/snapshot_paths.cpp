// Reading only the work-tree paths that changed since a snapshot was read, and merging them
// into it.
#include "repository/snapshot.hpp"
#include "repository/snapshot_impl.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>
#include <sys/stat.h>

#include "common/git_handles.hpp"
#include "common/text.hpp"
#include "repository/discovery.hpp"

namespace gc {
namespace {

// More paths than this to look at again and the whole work part is read instead: a pathspec of
// that length costs about as much as the walk it saves, and it is also the size of libgit2's
// rename search limit (diff.renameLimit), past which pairing stops being a matter of the
// candidates alone.
constexpr size_t MOST_PATHS_REREAD = 1000;

// Literal pathspec items, each standing for the path itself and everything below it: the way
// libgit2 limits an iterator to a path list under DISABLE_PATHSPEC_MATCH.
class PathItems {
public:
    // An item written as a directory ("nested/", as an untracked repository is listed) stands
    // for the same paths without its slash.
    void add(std::string item) {
        while (item.size() > 1 && item.ends_with('/')) item.pop_back();
        items_.insert(std::move(item));
    }
    void add_all(const PathItems& other) { items_.insert(other.items_.begin(), other.items_.end()); }
    size_t size() const { return items_.size(); }
    const std::set<std::string>& items() const { return items_; }

    bool matches(std::string_view path) const {
        if (items_.empty()) return false;
        for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
            if (items_.contains(std::string(path.substr(0, slash)))) return true;
        }
        return items_.contains(std::string(path));
    }
    bool matches(const FileEntry& entry) const {
        const std::optional<std::string> old_path = old_path_bytes(entry);
        return matches(path_bytes(entry)) || (old_path && matches(*old_path));
    }

private:
    std::set<std::string> items_;
};

std::string_view last_component(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Rules files change how any path reads, not only their own; attributes even change the staged
// diffs (what is binary, which diff driver), which are otherwise the index's alone.
bool names_rules_file(std::string_view path) {
    const std::string_view name = last_component(path);
    return name == ".gitignore" || name == ".gitattributes" || name == ".gitmodules";
}

// libgit2 lists a submodule, or a repository nested in the work tree, as one path and never
// looks inside it; a change inside counts as a change of that path.
std::string enclosing_listed_path(const std::string& workdir, git_index* index, const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string directory = path.substr(0, slash);
        const git_index_entry* entry = git_index_get_bypath(index, directory.c_str(), 0);
        if (entry != nullptr && entry->mode == GIT_FILEMODE_COMMIT) return directory;
        struct stat status;
        if (::lstat((workdir + directory + "/.git").c_str(), &status) == 0) return directory;
    }
    return path;
}

// Whether the work tree's side of `path` can be neither end of a rename: a tracked file, with no
// flag that changes how status reads it, present as the same kind of file (or a submodule
// present as a directory). libgit2 pairs deleted and type-changed sources with added, untracked
// and type-changed targets, so anything else might pair.
bool cannot_pair(const std::string& workdir, git_index* index, const std::string& path) {
    const git_index_entry* entry = git_index_get_bypath(index, path.c_str(), 0);
    if (entry == nullptr) return false;
    if ((entry->flags & GIT_INDEX_ENTRY_VALID) != 0 ||
        (entry->flags_extended & (GIT_INDEX_ENTRY_INTENT_TO_ADD | GIT_INDEX_ENTRY_SKIP_WORKTREE)) != 0) {
        return false;
    }
    struct stat status;
    if (::lstat((workdir + path).c_str(), &status) != 0) return false;
    switch (entry->mode) {
        case GIT_FILEMODE_BLOB:
        case GIT_FILEMODE_BLOB_EXECUTABLE: return S_ISREG(status.st_mode);
        case GIT_FILEMODE_LINK: return S_ISLNK(status.st_mode);
        case GIT_FILEMODE_COMMIT: return S_ISDIR(status.st_mode);
        default: return false;
    }
}

// Every path of the earlier read that libgit2's rename search may take as a source or a
// target, both sides of the renames it paired, and the deleted paths that the lists leave out
// (skip-worktree files) but the diffs still hold. Absent when a paired path is known only as
// text that may not be its bytes: then there is no telling which path to read.
std::optional<PathItems> rename_candidates(const RepoSnapshot& snapshot, const DiffMap& diffs) {
    PathItems candidates;
    for (const FileEntry& entry : snapshot.unstaged) {
        if (entry.kind == ChangeKind::Modified) continue;
        candidates.add(path_bytes(entry));
        if (auto old_path = old_path_bytes(entry)) candidates.add(std::move(*old_path));
    }
    for (const FileEntry& entry : snapshot.untracked) candidates.add(path_bytes(entry));
    for (const auto& [key, diff] : diffs) {
        if (key.source != DiffSource::WorkTree || !(diff.is_new || diff.is_deleted || diff.old_path)) continue;
        candidates.add(key.path);
        // A rename from a skip-worktree file is listed as untracked, so its old side is known
        // from the diff alone, whose old path is text.
        if (!diff.old_path || candidates.matches(*diff.old_path)) continue;
        if (diff.old_path->find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;
        candidates.add(*diff.old_path);
    }
    return candidates;
}

// Whether a path of `a` lies at or below an item of `b`, or the other way round.
bool overlap(const PathItems& a, const PathItems& b) {
    const auto any_in = [](const PathItems& paths, const PathItems& items) {
        return std::any_of(paths.items().begin(), paths.items().end(),
                           [&](const std::string& path) { return items.matches(path); });
    };
    return any_in(a, b) || any_in(b, a);
}

// `kept` without the entries `replaced` matches, with `fresh` put in: both are in the order of
// the status list, which sorts by the work-tree path's bytes.
std::vector<FileEntry> merged_list(std::vector<FileEntry> kept, const PathItems& replaced,
                                   std::vector<FileEntry> fresh) {
    std::erase_if(kept, [&](const FileEntry& entry) { return replaced.matches(entry); });
    std::vector<FileEntry> merged;
    merged.reserve(kept.size() + fresh.size());
    std::merge(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()),
               std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()),
               std::back_inserter(merged),
               [](const FileEntry& a, const FileEntry& b) { return path_bytes(a) < path_bytes(b); });
    return merged;
}

// The identity and last change of a file, to tell that it is still the one seen before.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};

    bool operator==(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileStamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

// Only which directory it is: its time changes with every file renamed into it, index included.
std::optional<FileStamp> directory_identity(const std::string& path) {
    std::optional<FileStamp> stamp = file_stamp(path);
    if (stamp) stamp->size = 0, stamp->modified = {};
    return stamp;
}

// reread_work_paths keeps the last repository it opened, index loaded: on a large work tree,
// parsing the index costs several times what the rest of a reread does (about 28 ms of 35 for
// 50,000 files), and libgit2 reads the index file again by itself once its stamp changes. What
// else the handle caches (the configuration above all) goes stale only through a change under
// the git directory, after which the owner reads the whole work part, which drops the handle;
// the stamps of the git directory and its configuration catch a repository made anew at the
// same place and a configuration changed without the owner noticing.
struct KeptRepository {
    std::mutex mutex;  // held for as long as the handle is used
    std::filesystem::path path;
    std::optional<FileStamp> git_dir;
    std::optional<FileStamp> config;
    RepositoryPtr repository;
};

// Never destroyed: a handle freed after libgit2 shut down at exit would crash.
KeptRepository& kept_repository() {
    static KeptRepository* kept = new KeptRepository;
    return *kept;
}

}  // namespace

void forget_kept_repository() {
    KeptRepository& kept = kept_repository();
    const std::lock_guard lock(kept.mutex);
    kept.repository.reset();
}

namespace {

// The kept handle when it is still that of `path`, otherwise one opened now; call with the
// mutex held.
Result<git_repository*> kept_handle(KeptRepository& kept, const std::filesystem::path& path) {
    if (kept.repository && kept.path == path) {
        git_repository* repository = kept.repository.get();
        const std::string config = std::string(git_repository_commondir(repository)) + "config";
        if (directory_identity(git_repository_path(repository)) == kept.git_dir && file_stamp(config) == kept.config) {
            return repository;
        }
    }
    kept.repository.reset();
    RepositoryPtr opened = TRY(open_repository(path));
    kept.path = path;
    kept.git_dir = directory_identity(git_repository_path(opened.get()));
    kept.config = file_stamp(std::string(git_repository_commondir(opened.get())) + "config");
    kept.repository = std::move(opened);
    return kept.repository.get();
}

void reread_whole_work_part(git_repository* repository, RepoSnapshot& snapshot, DiffMap& diffs) {
    RepoSnapshot whole;
    DiffMap whole_diffs;
    read_work_part(repository, whole, whole_diffs);
    merge_snapshot_parts(snapshot, diffs, std::move(whole), std::move(whole_diffs), WORK_PART);
}

}  // namespace

Status reread_work_paths(const std::filesystem::path& repository_path, RepoSnapshot& snapshot, DiffMap& diffs,
                         std::span<const std::string> paths) {
    // The reason a failed read gave is only cleared by a whole read that succeeds.
    if (snapshot.failures.work) return fail("reading the changed paths again: the last read of the working tree failed");
    KeptRepository& kept = kept_repository();
    const std::lock_guard lock(kept.mutex);
    git_repository* repository = TRY(with_context(kept_handle(kept, repository_path), "reading the changed paths again"));
    const char* raw_workdir = git_repository_workdir(repository);
    if (raw_workdir == nullptr) return fail("reading the changed paths again: the repository has no work tree");
    const std::string workdir = raw_workdir;
    if (utf8_lossy(workdir) != snapshot.workdir) {
        return fail("reading the changed paths again: the snapshot was read from another work tree");
    }
    git_index* raw_index = nullptr;
    if (const int rc = git_repository_index(&raw_index, repository); rc != 0) {
        return std::unexpected(add_context(git_error(rc), "reading the changed paths again"));
    }
    IndexPtr index(raw_index);
    if (const int rc = git_index_read(index.get(), 0); rc != 0) {
        return std::unexpected(add_context(git_error(rc), "reading the index again"));
    }
    // A case-insensitive index sorts and matches paths in ways this merge does not follow.
    const bool ignore_case = (git_index_caps(index.get()) & GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0;
    if (ignore_case || std::any_of(paths.begin(), paths.end(), names_rules_file) ||
        paths.size() > MOST_PATHS_REREAD) {
        reread_whole_work_part(repository, snapshot, diffs);
        return ok();
    }

    PathItems changed;
    bool may_pair = false;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        std::string listed_path = enclosing_listed_path(workdir, index.get(), path);
        may_pair = may_pair || !cannot_pair(workdir, index.get(), listed_path);
        changed.add(std::move(listed_path));
    }
    if (changed.size() == 0) return ok();
    // libgit2's rename search pairs what the diff holds, so once a changed path may pair, the
    // diff must hold every candidate a whole read would give it, or pairs would come out
    // different.
    PathItems reread = changed;
    const std::optional<PathItems> candidates = rename_candidates(snapshot, diffs);
    if (!candidates) {
        reread_whole_work_part(repository, snapshot, diffs);
        return ok();
    }
    if (may_pair || overlap(changed, *candidates)) reread.add_all(*candidates);
    if (reread.size() > MOST_PATHS_REREAD) {
        reread_whole_work_part(repository, snapshot, diffs);
        return ok();
    }

    std::vector<char*> items;
    items.reserve(reread.size());
    for (const std::string& item : reread.items()) items.push_back(const_cast<char*>(item.c_str()));
    const git_strarray pathspec{items.data(), items.size()};

    RepoSnapshot fresh;
    DiffMap fresh_diffs;
    TRY(with_context(read_file_lists(repository, fresh, &pathspec), "reading the status of the changed paths"));
    TRY(with_context(read_work_tree_diffs(repository, index.get(), fresh, fresh_diffs, &pathspec),
                     "reading the diffs of the changed paths"));
    // The unmerged paths come from the index, which has not changed; only the work-tree files
    // they are compared with may have.
    std::vector<FileEntry> conflicts;
    for (const FileEntry& entry : fresh.conflicts) {
        if (reread.matches(path_bytes(entry))) conflicts.push_back(entry);
    }
    TRY(with_context(read_conflict_diffs(repository, index.get(), conflicts, fresh_diffs),
                     "reading the diffs of the changed paths"));

    // Nothing can fail from here on, so the snapshot changes whole or not at all.
    snapshot.unstaged = merged_list(std::move(snapshot.unstaged), reread, std::move(fresh.unstaged));
    snapshot.untracked = merged_list(std::move(snapshot.untracked), reread, std::move(fresh.untracked));
    for (FileEntry& entry : snapshot.conflicts) {
        if (!reread.matches(path_bytes(entry))) continue;
        const auto read = std::find_if(conflicts.begin(), conflicts.end(), [&](const FileEntry& conflict) {
            return path_bytes(conflict) == path_bytes(entry);
        });
        if (read != conflicts.end()) entry = *read;
    }
    std::erase_if(diffs, [&](const auto& item) {
        return item.first.source == DiffSource::WorkTree && reread.matches(item.first.path);
    });
    for (auto& [key, diff] : fresh_diffs) {
        if (key.source == DiffSource::WorkTree) diffs.insert_or_assign(key, std::move(diff));
    }
    return ok();
}

}  // namespace gc
