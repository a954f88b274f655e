#include "repository/snapshot.hpp"

#include "common/text.hpp"
#include "repository/history.hpp"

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

const char* status_path(const git_status_entry* entry) {
    if (entry->head_to_index != nullptr) return entry->head_to_index->old_file.path;
    if (entry->index_to_workdir != nullptr) return entry->index_to_workdir->old_file.path;
    return nullptr;
}

std::optional<ChangeKind> index_kind(unsigned status) {
    if (status & GIT_STATUS_CONFLICTED) return ChangeKind::Conflicted;
    if (status & GIT_STATUS_INDEX_NEW) return ChangeKind::Added;
    if (status & GIT_STATUS_INDEX_MODIFIED) return ChangeKind::Modified;
    if (status & GIT_STATUS_INDEX_DELETED) return ChangeKind::Deleted;
    if (status & GIT_STATUS_INDEX_RENAMED) return ChangeKind::Renamed;
    return std::nullopt;
}

std::optional<ChangeKind> workdir_kind(unsigned status) {
    if (status & GIT_STATUS_WT_MODIFIED) return ChangeKind::Modified;
    if (status & GIT_STATUS_WT_DELETED) return ChangeKind::Deleted;
    if (status & GIT_STATUS_WT_RENAMED) return ChangeKind::Renamed;
    return std::nullopt;
}

// Fills the three lists; false when the status list cannot be read (a bare repository).
bool read_file_lists(git_repository* repository, RepoSnapshot& snapshot) {
    git_status_options options;
    git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = STATUS_FLAGS;
    git_status_list* raw = nullptr;
    if (git_status_list_new(&raw, repository, &options) != 0) return false;
    StatusListPtr list(raw);
    const size_t count = git_status_list_entrycount(list.get());
    for (size_t i = 0; i < count; ++i) {
        const git_status_entry* entry = git_status_byindex(list.get(), i);
        if (entry == nullptr) continue;
        const unsigned status = static_cast<unsigned>(entry->status) & STATUS_MASK;
        const std::string path = utf8_or_none(status_path(entry)).value_or("");
        if (path.empty()) continue;
        if (auto kind = index_kind(status)) {
            const ChangeSection section = *kind == ChangeKind::Conflicted ? ChangeSection::Unstaged : ChangeSection::Staged;
            snapshot.staged.push_back({path, std::nullopt, 0, 0, section, *kind});
        }
        if (status & GIT_STATUS_WT_NEW) {
            snapshot.untracked.push_back({path, std::nullopt, 0, 0, ChangeSection::Untracked, ChangeKind::Untracked});
        } else if (auto kind = workdir_kind(status)) {
            snapshot.unstaged.push_back({path, std::nullopt, 0, 0, ChangeSection::Unstaged, *kind});
        }
    }
    return true;
}

void read_diffs(git_repository* repository, RepoSnapshot& snapshot, DiffMap& diffs) {
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repository) != 0) return;
    IndexPtr index(raw_index);

    git_diff_options unstaged_options;
    git_diff_options_init(&unstaged_options, GIT_DIFF_OPTIONS_VERSION);
    // Without SHOW_UNTRACKED_CONTENT libgit2 prints nothing at all for an untracked file, and
    // the untracked list would show neither a diff nor line counts.
    unstaged_options.flags =
        GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    unstaged_options.context_lines = 3;
    git_diff* raw_diff = nullptr;
    if (git_diff_index_to_workdir(&raw_diff, repository, index.get(), &unstaged_options) == 0) {
        DiffPtr diff(raw_diff);
        merge_diff(diff.get(), snapshot.staged, snapshot.unstaged, snapshot.untracked, diffs, false);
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
    staged_options.context_lines = 3;
    raw_diff = nullptr;
    if (git_diff_tree_to_index(&raw_diff, repository, head_tree.get(), index.get(), &staged_options) == 0) {
        DiffPtr diff(raw_diff);
        merge_diff(diff.get(), snapshot.staged, snapshot.unstaged, snapshot.untracked, diffs, true);
    }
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

void read_branches(git_repository* repository, RepoSnapshot& snapshot) {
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
        record.is_head = !record.is_remote && record.name == snapshot.head_label;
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

std::vector<FileEntry>& section_entries(RepoSnapshot& snapshot, ChangeSection section) {
    switch (section) {
        case ChangeSection::Staged: return snapshot.staged;
        case ChangeSection::Unstaged: return snapshot.unstaged;
        case ChangeSection::Untracked: break;
    }
    return snapshot.untracked;
}

const std::vector<FileEntry>& section_entries(const RepoSnapshot& snapshot, ChangeSection section) {
    return section_entries(const_cast<RepoSnapshot&>(snapshot), section);
}

std::optional<ChangeSection> first_nonempty_section(const RepoSnapshot& snapshot) {
    if (!snapshot.staged.empty()) return ChangeSection::Staged;
    if (!snapshot.unstaged.empty()) return ChangeSection::Unstaged;
    if (!snapshot.untracked.empty()) return ChangeSection::Untracked;
    return std::nullopt;
}

std::optional<std::pair<RepoSnapshot, DiffMap>> load_snapshot(const std::filesystem::path& path) {
    auto opened = open_repository(path);
    if (!opened) return std::nullopt;
    git_repository* repository = opened->get();

    RepoSnapshot snapshot = empty_snapshot();
    DiffMap diffs;
    if (const char* workdir = git_repository_workdir(repository)) {
        snapshot.workdir = utf8_lossy(workdir);
        const std::filesystem::path trimmed = std::filesystem::path(workdir).parent_path();
        const std::string last = trimmed.filename().string();
        snapshot.name = last.empty() ? "repository" : utf8_lossy(last);
    }
    read_identity(repository, snapshot);
    snapshot.head_label = read_head_label(repository);
    if (read_file_lists(repository, snapshot)) read_diffs(repository, snapshot, diffs);
    const LabelMap labels = read_labels(repository);
    snapshot.commits = read_history_window(repository, labels);
    read_branches(repository, snapshot);
    read_tags(repository, snapshot);
    read_stashes(repository, snapshot);
    read_remotes(repository, snapshot);
    snapshot.graph_width = build_history_graph(snapshot.commits).lane_count;
    return std::pair{std::move(snapshot), std::move(diffs)};
}

}  // namespace gc
