// The work part of a snapshot: the header, the file lists from libgit2's status and the index's
// stages, and their diffs.
#include "repository/snapshot.hpp"
#include "repository/snapshot_impl.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "common/git_handles.hpp"
#include "common/text.hpp"
#include "repository/discovery.hpp"
#include "repository/repo_state.hpp"

namespace gc {
namespace {

// Status bits that the lists look at: the index and work-tree change bits and CONFLICTED.
constexpr unsigned STATUS_MASK = 0xdf9f;
constexpr unsigned STATUS_FLAGS = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                                  GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR;
static_assert(STATUS_FLAGS == 0x191);

std::string config_text(git_config* config, const char* name) {
    Buf value;
    if (git_config_get_string_buf(&value.value, config, name) != 0) return {};
    return utf8_or_none(std::string_view(value.value.ptr, value.value.size)).value_or("");
}

void read_identity(git_repository* repository, RepoSnapshot& snapshot) {
    git_config* raw = nullptr;
    if (git_repository_config(&raw, repository) != 0) return;
    ConfigPtr config(raw);
    snapshot.user_name = config_text(config.get(), "user.name");
    snapshot.user_email = config_text(config.get(), "user.email");
}

}  // namespace

std::string read_head_label(git_repository* repository) {
    git_reference* raw = nullptr;
    if (git_repository_head(&raw, repository) != 0) return "(no commits yet)";
    ReferencePtr head(raw);
    if (git_reference_is_branch(head.get())) return utf8_or_none(git_reference_shorthand(head.get())).value_or("HEAD");
    const git_oid* target = git_reference_target(head.get());
    return "detached @ " + (target != nullptr ? short_id(*target) : std::string("HEAD"));
}

namespace {

// A rename that was also edited carries both bits; it is listed as the rename, under both
// names, as git lists it.
std::optional<ChangeKind> index_kind(unsigned status) {
    if (status & GIT_STATUS_INDEX_NEW) return ChangeKind::Added;
    if (status & GIT_STATUS_INDEX_RENAMED) return ChangeKind::Renamed;
    if (status & GIT_STATUS_INDEX_MODIFIED) return ChangeKind::Modified;
    if (status & GIT_STATUS_INDEX_DELETED) return ChangeKind::Deleted;
    if (status & GIT_STATUS_INDEX_TYPECHANGE) return ChangeKind::TypeChanged;
    return std::nullopt;
}

std::optional<ChangeKind> workdir_kind(unsigned status) {
    if (status & GIT_STATUS_WT_RENAMED) return ChangeKind::Renamed;
    if (status & GIT_STATUS_WT_MODIFIED) return ChangeKind::Modified;
    if (status & GIT_STATUS_WT_DELETED) return ChangeKind::Deleted;
    if (status & GIT_STATUS_WT_TYPECHANGE) return ChangeKind::TypeChanged;
    return std::nullopt;
}

// An entry for one side of a status delta: the new side's path, and the old side's when a
// rename pairs two paths.
FileEntry entry_for(const git_diff_delta& delta, ChangeSection section, ChangeKind kind) {
    FileEntry entry;
    entry.section = section;
    entry.kind = kind;
    const char* path = delta.new_file.path != nullptr ? delta.new_file.path : delta.old_file.path;
    set_entry_path(entry, path != nullptr ? path : "");
    if (kind == ChangeKind::Renamed && delta.old_file.path != nullptr) set_entry_old_path(entry, delta.old_file.path);
    return entry;
}

bool has_index_flag(git_index* index, const char* path, uint16_t flags_extended) {
    if (index == nullptr || path == nullptr) return false;
    const git_index_entry* entry = git_index_get_bypath(index, path, 0);
    return entry != nullptr && (entry->flags_extended & flags_extended) != 0;
}

using ConflictIteratorPtr =
    std::unique_ptr<git_index_conflict_iterator, Deleter<git_index_conflict_iterator_free>>;

ConflictKind conflict_kind(bool ancestor, bool ours, bool theirs) {
    if (ancestor && ours && theirs) return ConflictKind::BothModified;
    if (ours && theirs) return ConflictKind::BothAdded;
    if (ancestor && ours) return ConflictKind::DeletedByThem;
    if (ancestor && theirs) return ConflictKind::DeletedByUs;
    if (ours) return ConflictKind::AddedByUs;
    if (theirs) return ConflictKind::AddedByThem;
    return ConflictKind::BothDeleted;
}

// The unmerged paths straight from the index's stages: libgit2's status folds them into one
// CONFLICTED bit and would have us guess which sides exist.
Status read_conflicts(git_index* index, RepoSnapshot& snapshot) {
    git_index_conflict_iterator* raw = nullptr;
    TRY(with_context(git_check(git_index_conflict_iterator_new(&raw, index)), "cannot list the unmerged paths"));
    ConflictIteratorPtr iterator(raw);
    const git_index_entry* ancestor = nullptr;
    const git_index_entry* ours = nullptr;
    const git_index_entry* theirs = nullptr;
    for (;;) {
        const int rc = git_index_conflict_next(&ancestor, &ours, &theirs, iterator.get());
        if (rc == GIT_ITEROVER) break;
        TRY(with_context(git_check(rc), "cannot list the unmerged paths"));
        const git_index_entry* any = ancestor != nullptr ? ancestor : ours != nullptr ? ours : theirs;
        if (any == nullptr || any->path == nullptr) continue;
        FileEntry entry;
        set_entry_path(entry, any->path);
        entry.section = ChangeSection::Conflicts;
        entry.kind = ChangeKind::Conflicted;
        entry.conflict = conflict_kind(ancestor != nullptr, ours != nullptr, theirs != nullptr);
        snapshot.conflicts.push_back(std::move(entry));
    }
    return ok();
}

bool listed(const std::vector<FileEntry>& entries, std::string_view bytes) {
    return std::any_of(entries.begin(), entries.end(), [&](const FileEntry& e) { return path_bytes(e) == bytes; });
}

// libgit2 compares an index entry marked assume-unchanged with nothing at all, even with HEAD,
// so a new file so marked drops out of the staged list; git only skips its work-tree check.
void add_hidden_assumed_unchanged(git_repository* repository, git_index* index, RepoSnapshot& snapshot) {
    TreePtr head_tree;
    git_object* peeled = nullptr;
    if (git_revparse_single(&peeled, repository, "HEAD^{tree}") == 0) {
        head_tree.reset(reinterpret_cast<git_tree*>(peeled));
    }
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (entry == nullptr || (entry->flags & GIT_INDEX_ENTRY_VALID) == 0) continue;
        if (git_index_entry_stage(entry) != 0 || listed(snapshot.staged, entry->path)) continue;
        git_tree_entry* in_head = nullptr;
        if (head_tree && git_tree_entry_bypath(&in_head, head_tree.get(), entry->path) == 0) {
            git_tree_entry_free(in_head);
            continue;
        }
        FileEntry added;
        set_entry_path(added, entry->path);
        added.section = ChangeSection::Staged;
        added.kind = ChangeKind::Added;
        snapshot.staged.push_back(std::move(added));
    }
}

}  // namespace

Status read_file_lists(git_repository* repository, RepoSnapshot& snapshot, const git_strarray* pathspec) {
    git_status_options options;
    git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = STATUS_FLAGS;
    if (pathspec != nullptr) {
        options.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
        options.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
        options.pathspec = *pathspec;
    }
    git_status_list* raw = nullptr;
    TRY(git_check(git_status_list_new(&raw, repository, &options)));
    StatusListPtr list(raw);
    git_index* raw_index = nullptr;
    TRY(git_check(git_repository_index(&raw_index, repository)));
    IndexPtr index(raw_index);

    TRY(read_conflicts(index.get(), snapshot));
    const size_t count = git_status_list_entrycount(list.get());
    for (size_t i = 0; i < count; ++i) {
        const git_status_entry* entry = git_status_byindex(list.get(), i);
        if (entry == nullptr) continue;
        const unsigned status = static_cast<unsigned>(entry->status) & STATUS_MASK;
        // An unmerged path is listed once, with its sides, and nowhere else: git status does the same.
        if (status & GIT_STATUS_CONFLICTED) continue;
        if (entry->head_to_index != nullptr) {
            if (auto kind = index_kind(status)) {
                snapshot.staged.push_back(entry_for(*entry->head_to_index, ChangeSection::Staged, *kind));
            }
        }
        const git_diff_delta* workdir = entry->index_to_workdir;
        if (workdir == nullptr) continue;
        // A skip-worktree entry is absent from the work tree on purpose (a sparse checkout):
        // libgit2 1.5 reports it deleted, git does not. A rename libgit2 paired from such an
        // entry is then only the untracked file it found.
        const bool skipped = has_index_flag(index.get(), workdir->old_file.path, GIT_INDEX_ENTRY_SKIP_WORKTREE);
        if (status & GIT_STATUS_WT_NEW || (skipped && (status & GIT_STATUS_WT_RENAMED))) {
            snapshot.untracked.push_back(entry_for(*workdir, ChangeSection::Untracked, ChangeKind::Untracked));
        } else if (auto kind = workdir_kind(status); kind && !(skipped && *kind == ChangeKind::Deleted)) {
            snapshot.unstaged.push_back(entry_for(*workdir, ChangeSection::Unstaged, *kind));
        }
    }
    if (pathspec == nullptr) add_hidden_assumed_unchanged(repository, index.get(), snapshot);
    return ok();
}

namespace {

using PatchPtr = std::unique_ptr<git_patch, Deleter<git_patch_free>>;

std::optional<std::string> read_work_file(const char* workdir, const std::string& path) {
    const std::filesystem::path file = std::filesystem::path(workdir) / path;
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// An unmerged path has no one index side to compare with, and the staged diff would show it
// deleted. Its diff is the work-tree file, conflict markers and all, against our side, as
// `git diff --ours` shows it.
Status read_conflict_diffs(git_repository* repository, git_index* index, std::vector<FileEntry>& conflicts,
                           DiffMap& diffs) {
    const char* workdir = git_repository_workdir(repository);
    if (workdir == nullptr) return ok();
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.context_lines = 3;
    for (FileEntry& entry : conflicts) {
        const std::string& bytes = path_bytes(entry);
        diffs.erase(DiffKey{bytes, DiffSource::Index});
        diffs.erase(DiffKey{bytes, DiffSource::WorkTree});
        BlobPtr ours;
        if (const git_index_entry* side = git_index_get_bypath(index, bytes.c_str(), 2)) {
            git_blob* raw = nullptr;
            TRY(with_contextf(git_check(git_blob_lookup(&raw, repository, &side->id)), "cannot read our side of {}",
                              entry.path));
            ours.reset(raw);
        }
        const std::optional<std::string> work = read_work_file(workdir, bytes);
        const std::string content = work.value_or("");
        git_patch* raw_patch = nullptr;
        TRY(with_contextf(git_check(git_patch_from_blob_and_buffer(&raw_patch, ours.get(), bytes.c_str(),
                                                                   work ? content.data() : nullptr, content.size(),
                                                                   bytes.c_str(), &options)),
                          "cannot compare {} with our side", entry.path));
        PatchPtr patch(raw_patch);
        Buf text;
        TRY(with_contextf(git_check(git_patch_to_buf(&text.value, patch.get())), "cannot compare {} with our side",
                          entry.path));
        const std::string_view patch_text(text.value.ptr, text.value.size);
        FileDiff parsed = parse_unified_diff(entry.path, std::string(language_for_path(entry.path)),
                                             is_valid_utf8(patch_text) ? std::string(patch_text) : utf8_lossy(patch_text));
        parsed.is_new = !ours;
        parsed.is_deleted = !work;
        entry.additions = count_additions(parsed);
        entry.deletions = count_deletions(parsed);
        diffs.insert_or_assign(DiffKey{bytes, DiffSource::WorkTree}, std::move(parsed));
    }
    return ok();
}

Status read_work_tree_diffs(git_repository* repository, git_index* index, RepoSnapshot& snapshot, DiffMap& diffs,
                            const git_strarray* pathspec) {
    git_diff_options unstaged_options;
    git_diff_options_init(&unstaged_options, GIT_DIFF_OPTIONS_VERSION);
    // Without SHOW_UNTRACKED_CONTENT libgit2 prints nothing at all for an untracked file, and
    // the untracked list would show neither a diff nor line counts.
    // TYPECHANGE keeps a file that became a link one delta, as the lists show it.
    unstaged_options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                             GIT_DIFF_SHOW_UNTRACKED_CONTENT | GIT_DIFF_INCLUDE_TYPECHANGE;
    unstaged_options.context_lines = 3;
    if (pathspec != nullptr) {
        unstaged_options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
        unstaged_options.pathspec = *pathspec;
    }
    // The same pairing as the status list, so that a rename's diff sits under its new path.
    git_diff_find_options unstaged_renames;
    git_diff_find_options_init(&unstaged_renames, GIT_DIFF_FIND_OPTIONS_VERSION);
    unstaged_renames.flags = GIT_DIFF_FIND_RENAMES | GIT_DIFF_FIND_FOR_UNTRACKED;
    git_diff* raw_diff = nullptr;
    TRY(git_check(git_diff_index_to_workdir(&raw_diff, repository, index, &unstaged_options)));
    DiffPtr diff(raw_diff);
    // Without the pairing the diffs are still right, only unpaired: nothing to report.
    (void)git_diff_find_similar(diff.get(), &unstaged_renames);
    merge_diff(diff.get(), {&snapshot.unstaged, &snapshot.untracked}, diffs, DiffSource::WorkTree);
    return ok();
}

namespace {

// A diff that cannot be read fails the lists with it, as `git diff` fails: rows without their
// diffs would read as files with nothing changed.
Status read_diffs(git_repository* repository, RepoSnapshot& snapshot, DiffMap& diffs) {
    git_index* raw_index = nullptr;
    TRY(git_check(git_repository_index(&raw_index, repository)));
    IndexPtr index(raw_index);
    TRY(read_work_tree_diffs(repository, index.get(), snapshot, diffs));

    // Without a HEAD tree every index entry shows as an addition.
    TreePtr head_tree;
    git_reference* raw_head = nullptr;
    if (git_repository_head(&raw_head, repository) == 0) {
        ReferencePtr head(raw_head);
        git_object* peeled = nullptr;
        if (git_reference_peel(&peeled, head.get(), GIT_OBJECT_TREE) == 0) {
            head_tree.reset(reinterpret_cast<git_tree*>(peeled));
        }
    }
    git_diff_options staged_options;
    git_diff_options_init(&staged_options, GIT_DIFF_OPTIONS_VERSION);
    staged_options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
    staged_options.context_lines = 3;
    git_diff_find_options staged_renames;
    git_diff_find_options_init(&staged_renames, GIT_DIFF_FIND_OPTIONS_VERSION);
    staged_renames.flags = GIT_DIFF_FIND_RENAMES;
    git_diff* raw_diff = nullptr;
    TRY(git_check(git_diff_tree_to_index(&raw_diff, repository, head_tree.get(), index.get(), &staged_options)));
    DiffPtr diff(raw_diff);
    // Without the pairing the diffs are still right, only unpaired: nothing to report.
    (void)git_diff_find_similar(diff.get(), &staged_renames);
    merge_diff(diff.get(), {&snapshot.staged}, diffs, DiffSource::Index);
    return read_conflict_diffs(repository, index.get(), snapshot.conflicts, diffs);
}

// The digest covers what status and the diffs read from an index entry and leaves out the
// cached stat data (times, inode, size): `git status` and other tools rewrite the index only to
// refresh that cache, and such a rewrite must not cost a full read of the work tree. The
// checksum at the end of the index file would be cheaper still, but it changes with every such
// rewrite. Extensions are left out too: the cached trees, resolve-undo and untracked cache
// change nothing that the file lists show.
std::optional<std::string> index_content_fingerprint(git_index* index) {
    constexpr uint16_t FLAGS_READ = GIT_INDEX_ENTRY_VALID | GIT_INDEX_ENTRY_STAGEMASK;
    constexpr uint16_t EXTENDED_FLAGS_READ = GIT_INDEX_ENTRY_INTENT_TO_ADD | GIT_INDEX_ENTRY_SKIP_WORKTREE;
    const size_t count = git_index_entrycount(index);
    std::string record;
    record.reserve(count * 64);
    auto put_u32 = [&](uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) record += static_cast<char>((value >> shift) & 0xff);
    };
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (entry == nullptr || entry->path == nullptr) continue;
        record.append(entry->path);
        record += '\0';
        put_u32(entry->mode);
        put_u32((entry->flags & FLAGS_READ) | (static_cast<uint32_t>(entry->flags_extended & EXTENDED_FLAGS_READ) << 16));
        record.append(reinterpret_cast<const char*>(entry->id.id), GIT_OID_RAWSZ);
    }
    git_oid digest;
    if (git_odb_hash(&digest, record.data(), record.size(), GIT_OBJECT_BLOB) != 0) return std::nullopt;
    return oid_text(digest);
}

// libgit2 reports an index file it cannot parse as one that "no longer exists"; git names what
// is wrong with it, in its own words for the same checks, and so does this before libgit2 reads
// it. A missing index is an empty one.
Status check_index_file(git_repository* repository) {
    const std::string path = std::string(git_repository_path(repository)) + "index";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return ok();
        return fail(fmt::format("{}: unable to open the index file: {}", path, std::strerror(errno)));
    }
    struct stat status {};
    char signature[4] = {};
    const bool stated = ::fstat(fd, &status) == 0;
    const ssize_t got = ::read(fd, signature, sizeof signature);
    const int read_errno = errno;
    ::close(fd);
    if (got < 0) return fail(fmt::format("{}: unable to read the index file: {}", path, std::strerror(read_errno)));
    // The header (signature, version, entry count) and the trailing hash at the least.
    constexpr off_t SMALLEST_INDEX = 12 + GIT_OID_RAWSZ;
    if (stated && status.st_size < SMALLEST_INDEX) return fail(fmt::format("{}: index file smaller than expected", path));
    if (std::memcmp(signature, "DIRC", sizeof signature) != 0) {
        uint32_t word = 0;
        for (const char byte : signature) word = word << 8 | static_cast<unsigned char>(byte);
        return fail(fmt::format("{}: bad signature 0x{:08x}", path, word));
    }
    return ok();
}

// The file lists, their diffs and the index's fingerprint.
Status read_work_lists(git_repository* repository, RepoSnapshot& snapshot, DiffMap& diffs) {
    // A bare repository has no work tree: nothing to list, and nothing failed.
    if (git_repository_is_bare(repository)) return ok();
    TRY(check_index_file(repository));
    TRY(read_file_lists(repository, snapshot));
    TRY(read_diffs(repository, snapshot, diffs));
    git_index* raw_index = nullptr;
    TRY(git_check(git_repository_index(&raw_index, repository)));
    IndexPtr index(raw_index);
    snapshot.index_fingerprint = index_content_fingerprint(index.get());
    return ok();
}

}  // namespace

void read_work_part(git_repository* repository, RepoSnapshot& snapshot, DiffMap& diffs) {
    if (const char* workdir = git_repository_workdir(repository)) {
        snapshot.workdir = utf8_lossy(workdir);
        const std::filesystem::path trimmed = std::filesystem::path(workdir).parent_path();
        const std::string last = trimmed.filename().string();
        snapshot.name = last.empty() ? "repository" : utf8_lossy(last);
    }
    read_identity(repository, snapshot);
    snapshot.head_label = read_head_label(repository);
    const InProgress state = read_in_progress(repository);
    snapshot.state_label = state.label;
    snapshot.in_progress = state.kind;
    if (Status lists = read_work_lists(repository, snapshot, diffs); !lists) {
        snapshot.staged.clear();
        snapshot.unstaged.clear();
        snapshot.untracked.clear();
        snapshot.conflicts.clear();
        diffs.clear();
        snapshot.failures.work = add_reason(std::move(lists).error(), "cannot read the working tree");
    }
}

std::optional<std::string> index_fingerprint(const std::filesystem::path& repository_path) {
    auto opened = open_repository(repository_path);
    if (!opened) return std::nullopt;
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, opened->get()) != 0) return std::nullopt;
    IndexPtr index(raw_index);
    return index_content_fingerprint(index.get());
}

}  // namespace gc
