#include "repository/snapshot.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "common/text.hpp"
#include "repository/discovery.hpp"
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

std::optional<ChangeKind> index_kind(unsigned status) {
    if (status & GIT_STATUS_INDEX_NEW) return ChangeKind::Added;
    if (status & GIT_STATUS_INDEX_MODIFIED) return ChangeKind::Modified;
    if (status & GIT_STATUS_INDEX_DELETED) return ChangeKind::Deleted;
    if (status & GIT_STATUS_INDEX_RENAMED) return ChangeKind::Renamed;
    if (status & GIT_STATUS_INDEX_TYPECHANGE) return ChangeKind::TypeChanged;
    return std::nullopt;
}

std::optional<ChangeKind> workdir_kind(unsigned status) {
    if (status & GIT_STATUS_WT_MODIFIED) return ChangeKind::Modified;
    if (status & GIT_STATUS_WT_DELETED) return ChangeKind::Deleted;
    if (status & GIT_STATUS_WT_RENAMED) return ChangeKind::Renamed;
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
bool read_file_lists(git_repository* repository, RepoSnapshot& snapshot) {
    git_status_options options;
    git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = STATUS_FLAGS;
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
    if (index) add_hidden_assumed_unchanged(repository, index.get(), snapshot);
    return true;
}

using BlobPtr = std::unique_ptr<git_blob, Deleter<git_blob_free>>;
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
void read_conflict_diffs(git_repository* repository, git_index* index, RepoSnapshot& snapshot, DiffMap& diffs) {
    const char* workdir = git_repository_workdir(repository);
    if (workdir == nullptr) return;
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.context_lines = 3;
    for (FileEntry& entry : snapshot.conflicts) {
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

void read_diffs(git_repository* repository, RepoSnapshot& snapshot, DiffMap& diffs) {
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repository) != 0) return;
    IndexPtr index(raw_index);

    git_diff_options unstaged_options;
    git_diff_options_init(&unstaged_options, GIT_DIFF_OPTIONS_VERSION);
    // Without SHOW_UNTRACKED_CONTENT libgit2 prints nothing at all for an untracked file, and
    // the untracked list would show neither a diff nor line counts.
    // TYPECHANGE keeps a file that became a link one delta, as the lists show it.
    unstaged_options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                             GIT_DIFF_SHOW_UNTRACKED_CONTENT | GIT_DIFF_INCLUDE_TYPECHANGE;
    unstaged_options.context_lines = 3;
    // The same pairing as the status list, so that a rename's diff sits under its new path.
    git_diff_find_options unstaged_renames;
    git_diff_find_options_init(&unstaged_renames, GIT_DIFF_FIND_OPTIONS_VERSION);
    unstaged_renames.flags = GIT_DIFF_FIND_RENAMES | GIT_DIFF_FIND_FOR_UNTRACKED;
    git_diff* raw_diff = nullptr;
    if (git_diff_index_to_workdir(&raw_diff, repository, index.get(), &unstaged_options) == 0) {
        DiffPtr diff(raw_diff);
        // Without the pairing the diffs are still right, only unpaired: nothing to report.
        (void)git_diff_find_similar(diff.get(), &unstaged_renames);
        merge_diff(diff.get(), {&snapshot.unstaged, &snapshot.untracked}, diffs, DiffSource::WorkTree);
    }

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
    raw_diff = nullptr;
    if (git_diff_tree_to_index(&raw_diff, repository, head_tree.get(), index.get(), &staged_options) == 0) {
        DiffPtr diff(raw_diff);
        (void)git_diff_find_similar(diff.get(), &staged_renames);
        merge_diff(diff.get(), {&snapshot.staged}, diffs, DiffSource::Index);
    }
    read_conflict_diffs(repository, index.get(), snapshot, diffs);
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
        const RefLabelKind kind = git_reference_is_tag(reference.get())      ? RefLabelKind::Tag
                                  : git_reference_is_remote(reference.get()) ? RefLabelKind::RemoteBranch
                                                                             : RefLabelKind::LocalBranch;
        labels[oid_text(*target)].push_back({text, kind});
    }
    return labels;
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
        record.is_remote = type == GIT_BRANCH_REMOTE;
        record.is_head = !record.is_remote && record.name == head_label;
        snapshot.branches.push_back(std::move(record));
    }
}

void read_tags(git_repository* repository, RepoSnapshot& snapshot) {
    StrArray names;
    if (git_tag_list(&names.value, repository) != 0) return;
    for (size_t i = 0; i < names.value.count; ++i) {
        auto name = utf8_or_none(names.value.strings[i]);
        if (!name) continue;
        TagRecord record;
        record.name = *name;
        const std::string spec = "refs/tags/" + *name;
        git_object* raw = nullptr;
        if (git_revparse_single(&raw, repository, spec.c_str()) == 0) {
            ObjectPtr object(raw);
            record.short_id = short_id(*git_object_id(object.get()));
            if (git_object_type(object.get()) == GIT_OBJECT_TAG) {
                const char* message = git_tag_message(reinterpret_cast<const git_tag*>(object.get()));
                if (auto text = utf8_or_none(message)) record.message = std::string(trim(*text));
            }
        }
        snapshot.tags.push_back(std::move(record));
    }
}

int collect_stash(size_t index, const char* message, const git_oid*, void* payload) {
    auto& stashes = *static_cast<std::vector<StashRecord>*>(payload);
    StashRecord record;
    record.index = index;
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
}

void read_history_part(git_repository* repository, RepoSnapshot& snapshot) {
    const LabelMap labels = read_labels(repository);
    snapshot.commits = read_history_window(repository, labels);
    snapshot.graph_width = build_history_graph(snapshot.commits).lane_count;
}

void read_refs_part(git_repository* repository, RepoSnapshot& snapshot) {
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

std::optional<std::pair<RepoSnapshot, DiffMap>> load_snapshot(const std::filesystem::path& path) {
    return load_snapshot_parts(path, ALL_SNAPSHOT_PARTS);
}

std::optional<std::pair<RepoSnapshot, DiffMap>> load_snapshot_parts(const std::filesystem::path& path,
                                                                    SnapshotParts parts) {
    auto opened = open_repository(path);
    if (!opened) return std::nullopt;
    git_repository* repository = opened->get();

    RepoSnapshot snapshot = empty_snapshot();
    DiffMap diffs;
    // The history and the references go to threads of their own while this one reads the work
    // tree, the longest part on a large one; without a second core they would only take turns.
    const bool side_by_side = std::thread::hardware_concurrency() > 1;
    RepoSnapshot history_read;
    RepoSnapshot refs_read;
    std::vector<std::thread> helpers;
    for (const SnapshotPart part : {HISTORY_PART, REFS_PART}) {
        if ((parts & part) == 0) continue;
        RepoSnapshot& into = part == HISTORY_PART ? history_read : refs_read;
        if (side_by_side && (parts & ~part) != 0) {
            try {
                helpers.emplace_back([&path, part, &into] { read_part_alone(path, part, into); });
                continue;
            } catch (const std::system_error&) {
                // No thread to spare: read it here, after the others.
            }
        }
        if (part == HISTORY_PART) read_history_part(repository, into);
        if (part == REFS_PART) read_refs_part(repository, into);
    }
    if (parts & WORK_PART) read_work_part(repository, snapshot, diffs);
    for (std::thread& helper : helpers) helper.join();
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
        into_diffs = std::move(from_diffs);
    }
    if (parts & HISTORY_PART) {
        into.commits = std::move(from.commits);
        into.graph_width = from.graph_width;
    }
    if (parts & REFS_PART) {
        into.branches = std::move(from.branches);
        into.tags = std::move(from.tags);
        into.stashes = std::move(from.stashes);
        into.remotes = std::move(from.remotes);
    }
}

}  // namespace gc
