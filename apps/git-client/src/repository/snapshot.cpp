#include "repository/snapshot.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <system_error>

#include "common/background_job.hpp"
#include "common/git_handles.hpp"
#include "common/text.hpp"
#include "repository/discovery.hpp"
#include "repository/head.hpp"
#include "repository/history.hpp"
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

std::string read_head_label(git_repository* repository) {
    git_reference* raw = nullptr;
    if (git_repository_head(&raw, repository) != 0) return "(no commits yet)";
    ReferencePtr head(raw);
    if (git_reference_is_branch(head.get())) return utf8_or_none(git_reference_shorthand(head.get())).value_or("HEAD");
    const git_oid* target = git_reference_target(head.get());
    return "detached @ " + (target != nullptr ? short_id(*target) : std::string("HEAD"));
}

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
void read_conflicts(git_index* index, RepoSnapshot& snapshot) {
    git_index_conflict_iterator* raw = nullptr;
    if (git_index_conflict_iterator_new(&raw, index) != 0) return;
    ConflictIteratorPtr iterator(raw);
    const git_index_entry* ancestor = nullptr;
    const git_index_entry* ours = nullptr;
    const git_index_entry* theirs = nullptr;
    while (git_index_conflict_next(&ancestor, &ours, &theirs, iterator.get()) == 0) {
        const git_index_entry* any = ancestor != nullptr ? ancestor : ours != nullptr ? ours : theirs;
        if (any == nullptr || any->path == nullptr) continue;
        FileEntry entry;
        set_entry_path(entry, any->path);
        entry.section = ChangeSection::Conflicts;
        entry.kind = ChangeKind::Conflicted;
        entry.conflict = conflict_kind(ancestor != nullptr, ours != nullptr, theirs != nullptr);
        snapshot.conflicts.push_back(std::move(entry));
    }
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

// Fills the file lists; false when the status list cannot be read (a bare repository).
// With a pathspec (literal paths, each also naming what lies below it) only the unstaged and
// untracked lists are read, for those paths; the conflicts are always read whole.
bool read_file_lists(git_repository* repository, RepoSnapshot& snapshot, const git_strarray* pathspec = nullptr) {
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
    if (git_status_list_new(&raw, repository, &options) != 0) return false;
    StatusListPtr list(raw);
    git_index* raw_index = nullptr;
    IndexPtr index(git_repository_index(&raw_index, repository) == 0 ? raw_index : nullptr);

    if (index) read_conflicts(index.get(), snapshot);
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
    if (index && pathspec == nullptr) add_hidden_assumed_unchanged(repository, index.get(), snapshot);
    return true;
}

using PatchPtr = std::unique_ptr<git_patch, Deleter<git_patch_free>>;

std::optional<std::string> read_work_file(const char* workdir, const std::string& path) {
    const std::filesystem::path file = std::filesystem::path(workdir) / path;
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An unmerged path has no one index side to compare with, and the staged diff would show it
// deleted. Its diff is the work-tree file, conflict markers and all, against our side, as
// `git diff --ours` shows it.
void read_conflict_diffs(git_repository* repository, git_index* index, std::vector<FileEntry>& conflicts,
                         DiffMap& diffs) {
    const char* workdir = git_repository_workdir(repository);
    if (workdir == nullptr) return;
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
            if (git_blob_lookup(&raw, repository, &side->id) == 0) ours.reset(raw);
        }
        const std::optional<std::string> work = read_work_file(workdir, bytes);
        const std::string content = work.value_or("");
        git_patch* raw_patch = nullptr;
        if (git_patch_from_blob_and_buffer(&raw_patch, ours.get(), bytes.c_str(), work ? content.data() : nullptr,
                                           content.size(), bytes.c_str(), &options) != 0) {
            continue;  // the row stays, without a diff
        }
        PatchPtr patch(raw_patch);
        Buf text;
        if (git_patch_to_buf(&text.value, patch.get()) != 0) continue;
        const std::string_view patch_text(text.value.ptr, text.value.size);
        FileDiff parsed = parse_unified_diff(entry.path, std::string(language_for_path(entry.path)),
                                             is_valid_utf8(patch_text) ? std::string(patch_text) : utf8_lossy(patch_text));
        parsed.is_new = !ours;
        parsed.is_deleted = !work;
        entry.additions = count_additions(parsed);
        entry.deletions = count_deletions(parsed);
        diffs.insert_or_assign(DiffKey{bytes, DiffSource::WorkTree}, std::move(parsed));
    }
}

// The diffs of the unstaged and untracked files, with their line counts written into those
// lists; with a pathspec (as read_file_lists takes it) only of those paths. False when the diff
// cannot be read.
bool read_work_tree_diffs(git_repository* repository, git_index* index, RepoSnapshot& snapshot, DiffMap& diffs,
                          const git_strarray* pathspec = nullptr) {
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
    if (git_diff_index_to_workdir(&raw_diff, repository, index, &unstaged_options) != 0) return false;
    DiffPtr diff(raw_diff);
    // Without the pairing the diffs are still right, only unpaired: nothing to report.
    (void)git_diff_find_similar(diff.get(), &unstaged_renames);
    merge_diff(diff.get(), {&snapshot.unstaged, &snapshot.untracked}, diffs, DiffSource::WorkTree);
    return true;
}

void read_diffs(git_repository* repository, RepoSnapshot& snapshot, DiffMap& diffs) {
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repository) != 0) return;
    IndexPtr index(raw_index);
    (void)read_work_tree_diffs(repository, index.get(), snapshot, diffs);  // a failure leaves those rows without diffs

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
    if (git_diff_tree_to_index(&raw_diff, repository, head_tree.get(), index.get(), &staged_options) == 0) {
        DiffPtr diff(raw_diff);
        (void)git_diff_find_similar(diff.get(), &staged_renames);
        merge_diff(diff.get(), {&snapshot.staged}, diffs, DiffSource::Index);
    }
    read_conflict_diffs(repository, index.get(), snapshot.conflicts, diffs);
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

LabelMap read_labels(git_repository* repository) {
    LabelMap labels;
    git_reference* raw_head = nullptr;
    if (git_repository_head(&raw_head, repository) == 0) {
        ReferencePtr head(raw_head);
        if (const git_oid* target = git_reference_target(head.get())) {
            labels[oid_text(*target)].push_back({"HEAD", RefLabelKind::Head});
        }
    }
    git_reference_iterator* raw_iterator = nullptr;
    if (git_reference_iterator_new(&raw_iterator, repository) != 0) return labels;
    ReferenceIteratorPtr iterator(raw_iterator);
    git_reference* raw = nullptr;
    for (;;) {
        const int rc = git_reference_next(&raw, iterator.get());
        if (rc == GIT_ITEROVER) break;
        if (rc != 0) continue;  // an unreadable reference drops only its own label
        ReferencePtr reference(raw);
        const git_oid* target = git_reference_target(reference.get());
        if (target == nullptr) continue;
        const std::string text = utf8_or_none(git_reference_shorthand(reference.get())).value_or("");
        if (text.empty() || text == "HEAD") continue;
        const bool tag = git_reference_is_tag(reference.get());
        const RefLabelKind kind = tag                                        ? RefLabelKind::Tag
                                  : git_reference_is_remote(reference.get()) ? RefLabelKind::RemoteBranch
                                                                             : RefLabelKind::LocalBranch;
        // An annotated tag names a tag object; it labels the commit that object leads to, as
        // git's decorations do.
        git_oid labelled = *target;
        if (tag) {
            git_object* raw_peeled = nullptr;
            if (git_reference_peel(&raw_peeled, reference.get(), GIT_OBJECT_ANY) == 0) {
                ObjectPtr peeled(raw_peeled);
                labelled = *git_object_id(peeled.get());
            }
        }
        labels[oid_text(labelled)].push_back({text, kind});
    }
    return labels;
}

// A remote's HEAD and other symbolic references under refs/heads or refs/remotes name another
// branch rather than a commit; they are listed as a pointer to that branch.
std::optional<std::string> symbolic_branch_target(git_reference* reference) {
    if (git_reference_type(reference) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
    std::string_view target = git_reference_symbolic_target(reference);
    for (std::string_view prefix : {"refs/heads/", "refs/remotes/"}) {
        if (target.starts_with(prefix)) {
            target.remove_prefix(prefix.size());
            break;
        }
    }
    return utf8_lossy(target);
}

HeadKind read_head_kind(git_repository* repository) {
    if (git_repository_head_unborn(repository) == 1) return HeadKind::Unborn;
    if (git_repository_head_detached(repository) == 1) return HeadKind::Detached;
    return HeadKind::Branch;
}

void read_branches(git_repository* repository, const std::string& head_label, RepoSnapshot& snapshot) {
    git_branch_iterator* raw_iterator = nullptr;
    if (git_branch_iterator_new(&raw_iterator, repository, GIT_BRANCH_ALL) != 0) return;
    BranchIteratorPtr iterator(raw_iterator);
    git_reference* raw = nullptr;
    git_branch_t type;
    while (git_branch_next(&raw, &type, iterator.get()) == 0) {
        ReferencePtr branch(raw);
        const char* raw_name = nullptr;
        if (git_branch_name(&raw_name, branch.get()) != 0) continue;
        const std::string name = utf8_or_none(raw_name).value_or("");
        if (name.empty()) continue;
        BranchRecord record;
        record.name = name;
        record.is_remote = type == GIT_BRANCH_REMOTE;
        record.points_to = symbolic_branch_target(branch.get());
        if (record.points_to) {
            snapshot.branches.push_back(std::move(record));
            continue;
        }
        const git_oid* target = git_reference_target(branch.get());
        if (target != nullptr) record.short_id = short_id(*target);
        git_reference* raw_upstream = nullptr;
        if (git_branch_upstream(&raw_upstream, branch.get()) == 0) {
            ReferencePtr upstream(raw_upstream);
            const char* upstream_name = nullptr;
            if (git_branch_name(&upstream_name, upstream.get()) == 0) record.upstream = utf8_or_none(upstream_name);
            const git_oid* upstream_target = git_reference_target(upstream.get());
            size_t ahead = 0, behind = 0;
            if (target != nullptr && upstream_target != nullptr &&
                git_graph_ahead_behind(&ahead, &behind, repository, target, upstream_target) == 0) {
                record.ahead = static_cast<uint32_t>(ahead);
                record.behind = static_cast<uint32_t>(behind);
            }
        }
        record.is_head = !record.is_remote && record.name == head_label;
        snapshot.branches.push_back(std::move(record));
    }
}

// A tag as the list orders it: by the date git's `creatordate` reads (the tagger's for an
// annotated tag, else the committer's of the commit it names), newest first, then by name.
struct DatedTag {
    TagRecord record;
    int64_t time = 0;
};

DatedTag read_tag(git_repository* repository, git_reference* reference, std::string name) {
    DatedTag dated;
    dated.record.name = std::move(name);
    git_reference* raw_resolved = nullptr;
    if (git_reference_resolve(&raw_resolved, reference) != 0) return dated;
    const ReferencePtr resolved(raw_resolved);
    const git_oid* id = git_reference_target(resolved.get());
    git_object* raw_object = nullptr;
    if (id == nullptr || git_object_lookup(&raw_object, repository, id, GIT_OBJECT_ANY) != 0) return dated;
    ObjectPtr object(raw_object);
    dated.record.short_id = short_id(*id);
    if (git_object_type(object.get()) == GIT_OBJECT_TAG) {
        const auto* tag = reinterpret_cast<const git_tag*>(object.get());
        if (const git_signature* tagger = git_tag_tagger(tag)) dated.time = tagger->when.time;
        if (const char* message = git_tag_message(tag)) {
            dated.record.message = utf8_lossy(tag_message_subject(message));
        }
        // The id shown is what the tag stands for, the commit, not the tag object's own.
        git_object* raw_target = nullptr;
        if (git_tag_peel(&raw_target, tag) != 0) return dated;
        const ObjectPtr target(raw_target);
        dated.record.short_id = short_id(*git_object_id(target.get()));
        return dated;
    }
    if (git_object_type(object.get()) == GIT_OBJECT_COMMIT) {
        dated.time = git_commit_time(reinterpret_cast<const git_commit*>(object.get()));
    }
    return dated;
}

void read_tags(git_repository* repository, RepoSnapshot& snapshot) {
    git_reference_iterator* raw_iterator = nullptr;
    if (git_reference_iterator_glob_new(&raw_iterator, repository, "refs/tags/*") != 0) return;
    ReferenceIteratorPtr iterator(raw_iterator);
    std::vector<DatedTag> tags;
    git_reference* raw = nullptr;
    for (;;) {
        const int rc = git_reference_next(&raw, iterator.get());
        if (rc == GIT_ITEROVER) break;
        if (rc != 0) continue;  // an unreadable reference drops only its own row
        const ReferencePtr reference(raw);
        std::string_view full = git_reference_name(reference.get());
        full.remove_prefix(std::string_view("refs/tags/").size());
        auto name = utf8_or_none(full);
        if (!name) continue;
        tags.push_back(read_tag(repository, reference.get(), std::move(*name)));
    }
    std::sort(tags.begin(), tags.end(), [](const DatedTag& a, const DatedTag& b) {
        if (a.time != b.time) return a.time > b.time;
        return a.record.name < b.record.name;
    });
    snapshot.tags.reserve(tags.size());
    for (DatedTag& tag : tags) snapshot.tags.push_back(std::move(tag.record));
}

int collect_stash(size_t index, const char* message, const git_oid* id, void* payload) {
    auto& stashes = *static_cast<std::vector<StashRecord>*>(payload);
    StashRecord record;
    record.index = index;
    if (id != nullptr) record.id = oid_text(*id);
    record.message = utf8_lossy(message != nullptr ? message : "");
    constexpr std::string_view prefix = "WIP on ";
    if (record.message.starts_with(prefix)) {
        const size_t colon = record.message.find(':', prefix.size());
        record.branch = record.message.substr(prefix.size(), colon == std::string::npos ? std::string::npos
                                                                                           : colon - prefix.size());
    }
    stashes.push_back(std::move(record));
    return 0;
}

void read_stashes(git_repository* repository, RepoSnapshot& snapshot) {
    // git_stash_foreach wants a handle it may write to; a second handle keeps the snapshot's
    // own reads apart from it.
    git_repository* raw = nullptr;
    if (git_repository_open(&raw, git_repository_path(repository)) != 0) return;
    RepositoryPtr second(raw);
    (void)git_stash_foreach(second.get(), collect_stash, &snapshot.stashes);
}

void read_remotes(git_repository* repository, RepoSnapshot& snapshot) {
    StrArray names;
    if (git_remote_list(&names.value, repository) != 0) return;
    for (size_t i = 0; i < names.value.count; ++i) {
        git_remote* raw = nullptr;
        if (git_remote_lookup(&raw, repository, names.value.strings[i]) != 0) continue;
        RemotePtr remote(raw);
        snapshot.remotes.push_back({utf8_lossy(names.value.strings[i]), utf8_or_none(git_remote_url(remote.get())).value_or("")});
    }
}

}  // namespace

RepoSnapshot empty_snapshot() { return RepoSnapshot{}; }

std::string_view tag_message_subject(std::string_view message) {
    // As git's parse_signed_buffer: the signature starts at the last line that opens one, and
    // everything from there on is the signature.
    constexpr std::string_view SIGNATURE_STARTS[] = {
        "-----BEGIN PGP SIGNATURE-----",
        "-----BEGIN PGP MESSAGE-----",
        "-----BEGIN SIGNED MESSAGE-----",
        "-----BEGIN SSH SIGNATURE-----",
    };
    size_t signature = message.size();
    for (size_t line = 0; line < message.size();) {
        const std::string_view rest = message.substr(line);
        if (std::ranges::any_of(SIGNATURE_STARTS, [&](std::string_view start) { return rest.starts_with(start); })) {
            signature = line;
        }
        const size_t end = message.find('\n', line);
        line = end == std::string_view::npos ? message.size() : end + 1;
    }
    const std::string_view text = trim(message.substr(0, signature));
    return trim(text.substr(0, text.find('\n')));
}

std::string_view conflict_letters(ConflictKind kind) {
    static constexpr std::string_view LETTERS[] = {"DD", "AU", "UD", "UA", "DU", "AA", "UU"};
    return LETTERS[static_cast<size_t>(kind)];
}

std::string_view conflict_text(ConflictKind kind) {
    static constexpr std::string_view TEXTS[] = {"both deleted", "added by us",   "deleted by them", "added by them",
                                                 "deleted by us", "both added", "both modified"};
    return TEXTS[static_cast<size_t>(kind)];
}

std::string path_token(std::string_view bytes) {
    if (!bytes.starts_with('/') && is_valid_utf8(bytes)) return std::string(bytes);
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string token = "/";
    token.reserve(bytes.size() + 8);
    auto escape = [&](unsigned char byte) {
        token += '%';
        token += DIGITS[byte >> 4];
        token += DIGITS[byte & 0x0f];
    };
    size_t i = 0;
    while (i < bytes.size()) {
        // One character at a time: the length its first byte announces, kept as text when the
        // whole sequence is valid; otherwise this one byte is escaped.
        const auto lead = static_cast<unsigned char>(bytes[i]);
        size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xF0 && lead <= 0xF4                   ? 4
                                                                       : 0;
        if (length > bytes.size() - i || !is_valid_utf8(bytes.substr(i, length))) length = 0;
        if (length == 0) {
            escape(static_cast<unsigned char>(bytes[i]));
            ++i;
        } else if (length == 1 && bytes[i] == '%') {
            escape('%');
            ++i;
        } else {
            token.append(bytes.substr(i, length));
            i += length;
        }
    }
    return token;
}

std::optional<std::string> path_from_token(std::string_view token) {
    if (!token.starts_with('/')) return std::string(token);
    std::string bytes;
    bytes.reserve(token.size());
    for (size_t i = 1; i < token.size(); ++i) {
        if (token[i] != '%') {
            bytes += token[i];
            continue;
        }
        unsigned value = 0;
        if (token.size() - i < 3) return std::nullopt;
        const char* first = token.data() + i + 1;
        const auto [end, error] = std::from_chars(first, first + 2, value, 16);
        if (error != std::errc() || end != first + 2) return std::nullopt;
        bytes += static_cast<char>(value);
        i += 2;
    }
    return bytes;
}

void set_entry_path(FileEntry& entry, std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        entry.path = std::string(bytes);
        entry.raw_path.reset();
    } else {
        entry.path = utf8_lossy(bytes);
        entry.raw_path = std::string(bytes);
    }
}

void set_entry_old_path(FileEntry& entry, std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        entry.old_path = std::string(bytes);
        entry.raw_old_path.reset();
    } else {
        entry.old_path = utf8_lossy(bytes);
        entry.raw_old_path = std::string(bytes);
    }
}

std::vector<FileEntry>& section_entries(RepoSnapshot& snapshot, ChangeSection section) {
    switch (section) {
        case ChangeSection::Staged: return snapshot.staged;
        case ChangeSection::Unstaged: return snapshot.unstaged;
        case ChangeSection::Conflicts: return snapshot.conflicts;
        case ChangeSection::Untracked: break;
    }
    return snapshot.untracked;
}

const std::vector<FileEntry>& section_entries(const RepoSnapshot& snapshot, ChangeSection section) {
    return section_entries(const_cast<RepoSnapshot&>(snapshot), section);
}

std::optional<ChangeSection> first_nonempty_section(const RepoSnapshot& snapshot) {
    for (ChangeSection section : CHANGE_SECTIONS_IN_ORDER) {
        if (!section_entries(snapshot, section).empty()) return section;
    }
    return std::nullopt;
}

namespace {

// Drops the handle reread_work_paths keeps; below, with it.
void forget_kept_repository();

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
    if (read_file_lists(repository, snapshot)) read_diffs(repository, snapshot, diffs);
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repository) == 0) {
        IndexPtr index(raw_index);
        snapshot.index_fingerprint = index_content_fingerprint(index.get());
    }
}

void read_history_part(git_repository* repository, RepoSnapshot& snapshot) {
    const LabelMap labels = read_labels(repository);
    snapshot.commits = read_history_window(repository, labels);
    snapshot.graph_width = build_history_graph(snapshot.commits).lane_count;
}

void read_refs_part(git_repository* repository, RepoSnapshot& snapshot) {
    snapshot.head_kind = read_head_kind(repository);
    read_branches(repository, read_head_label(repository), snapshot);
    read_tags(repository, snapshot);
    read_stashes(repository, snapshot);
    read_remotes(repository, snapshot);
}

// One part on a handle of its own; a repository that cannot be opened again leaves it empty.
void read_part_alone(const std::filesystem::path& path, SnapshotPart part, RepoSnapshot& snapshot) {
    auto opened = open_repository(path);
    if (!opened) return;
    if (part == HISTORY_PART) read_history_part(opened->get(), snapshot);
    if (part == REFS_PART) read_refs_part(opened->get(), snapshot);
}

}  // namespace

Result<std::pair<RepoSnapshot, DiffMap>> load_snapshot(const std::filesystem::path& path) {
    return load_snapshot_parts(path, ALL_SNAPSHOT_PARTS);
}

Result<std::pair<RepoSnapshot, DiffMap>> load_snapshot_parts(const std::filesystem::path& path, SnapshotParts parts) {
    const RepositoryPtr opened = TRY(open_repository(path));
    git_repository* repository = opened.get();
    // Every part leans on HEAD's commit (the staged list, the history, the current branch's
    // counts); without it each would be quietly wrong, so the read fails as git status and git
    // log do, naming the object.
    TRY(peeled_head(repository, GIT_OBJECT_TREE));

    RepoSnapshot snapshot = empty_snapshot();
    DiffMap diffs;
    // The history and the references go to threads of their own while this one reads the work
    // tree, the longest part on a large one; without a second core they would only take turns.
    const bool side_by_side = hardware_threads() > 1;
    RepoSnapshot history_read;
    RepoSnapshot refs_read;
    SideBySide helpers;
    for (const SnapshotPart part : {HISTORY_PART, REFS_PART}) {
        if ((parts & part) == 0) continue;
        RepoSnapshot& into = part == HISTORY_PART ? history_read : refs_read;
        // No thread to spare: it is read here, after the others.
        if (side_by_side && (parts & ~part) != 0 &&
            helpers.run("git-read-part", [&path, part, &into] { read_part_alone(path, part, into); })) {
            continue;
        }
        if (part == HISTORY_PART) read_history_part(repository, into);
        if (part == REFS_PART) read_refs_part(repository, into);
    }
    if (parts & WORK_PART) {
        forget_kept_repository();
        read_work_part(repository, snapshot, diffs);
    }
    helpers.join();
    if (parts & HISTORY_PART) merge_snapshot_parts(snapshot, diffs, std::move(history_read), {}, HISTORY_PART);
    if (parts & REFS_PART) merge_snapshot_parts(snapshot, diffs, std::move(refs_read), {}, REFS_PART);
    return std::pair{std::move(snapshot), std::move(diffs)};
}

void merge_snapshot_parts(RepoSnapshot& into, DiffMap& into_diffs, RepoSnapshot from, DiffMap from_diffs,
                          SnapshotParts parts) {
    if (parts & WORK_PART) {
        into.name = std::move(from.name);
        into.head_label = std::move(from.head_label);
        into.state_label = std::move(from.state_label);
        into.in_progress = from.in_progress;
        into.workdir = std::move(from.workdir);
        into.staged = std::move(from.staged);
        into.unstaged = std::move(from.unstaged);
        into.untracked = std::move(from.untracked);
        into.conflicts = std::move(from.conflicts);
        into.user_name = std::move(from.user_name);
        into.user_email = std::move(from.user_email);
        into.index_fingerprint = std::move(from.index_fingerprint);
        into_diffs = std::move(from_diffs);
    }
    if (parts & HISTORY_PART) {
        into.commits = std::move(from.commits);
        into.graph_width = from.graph_width;
    }
    if (parts & REFS_PART) {
        into.head_kind = from.head_kind;
        into.branches = std::move(from.branches);
        into.tags = std::move(from.tags);
        into.stashes = std::move(from.stashes);
        into.remotes = std::move(from.remotes);
    }
}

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

void forget_kept_repository() {
    KeptRepository& kept = kept_repository();
    const std::lock_guard lock(kept.mutex);
    kept.repository.reset();
}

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
    if (!read_file_lists(repository, fresh, &pathspec)) {
        return std::unexpected(add_context(git_error(-1), "reading the status of the changed paths"));
    }
    if (!read_work_tree_diffs(repository, index.get(), fresh, fresh_diffs, &pathspec)) {
        return std::unexpected(add_context(git_error(-1), "reading the diffs of the changed paths"));
    }
    // The unmerged paths come from the index, which has not changed; only the work-tree files
    // they are compared with may have.
    std::vector<FileEntry> conflicts;
    for (const FileEntry& entry : fresh.conflicts) {
        if (reread.matches(path_bytes(entry))) conflicts.push_back(entry);
    }
    read_conflict_diffs(repository, index.get(), conflicts, fresh_diffs);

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

std::optional<std::string> index_fingerprint(const std::filesystem::path& repository_path) {
    auto opened = open_repository(repository_path);
    if (!opened) return std::nullopt;
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, opened->get()) != 0) return std::nullopt;
    IndexPtr index(raw_index);
    return index_content_fingerprint(index.get());
}

}  // namespace gc
