// What the parts of a snapshot share: reading them side by side, merging a part into an earlier
// snapshot, and the lists by section.
#include "repository/snapshot.hpp"

#include <system_error>

#include "common/background_job.hpp"
#include "common/git_handles.hpp"
#include "repository/discovery.hpp"
#include "repository/head.hpp"
#include "repository/history.hpp"
#include "repository/snapshot_impl.hpp"

namespace gc {

RepoSnapshot empty_snapshot() { return RepoSnapshot{}; }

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

void read_history_part(git_repository* repository, RepoSnapshot& snapshot) {
    Result<LabelMap> labels = read_labels(repository);
    if (!labels) {
        snapshot.failures.history = add_reason(std::move(labels).error(), "cannot read the history");
        return;
    }
    snapshot.commits = read_history_window(repository, *labels);
    snapshot.graph_width = build_history_graph(snapshot.commits).lane_count;
}

// One part on a handle of its own; a repository that cannot be opened again is that part's
// failure.
void read_part_alone(const std::filesystem::path& path, SnapshotPart part, RepoSnapshot& snapshot) {
    auto opened = open_repository(path);
    if (!opened) {
        if (part == HISTORY_PART) snapshot.failures.history = add_reason(opened.error(), "cannot read the history");
        if (part == REFS_PART) snapshot.failures.refs = add_reason(opened.error(), "cannot read the branches and tags");
        return;
    }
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
        into.user_name = std::move(from.user_name);
        into.user_email = std::move(from.user_email);
        into.failures.work = std::move(from.failures.work);
        if (into.failures.work) {
            // The lists stay for what they showed, but they no longer say what the index holds.
            into.index_fingerprint.reset();
        } else {
            into.staged = std::move(from.staged);
            into.unstaged = std::move(from.unstaged);
            into.untracked = std::move(from.untracked);
            into.conflicts = std::move(from.conflicts);
            into.index_fingerprint = std::move(from.index_fingerprint);
            into_diffs = std::move(from_diffs);
        }
    }
    if (parts & HISTORY_PART) {
        into.failures.history = std::move(from.failures.history);
        if (!into.failures.history) {
            into.commits = std::move(from.commits);
            into.graph_width = from.graph_width;
        }
    }
    if (parts & REFS_PART) {
        into.failures.refs = std::move(from.failures.refs);
        if (!into.failures.refs) {
            into.head_kind = from.head_kind;
            into.branches = std::move(from.branches);
            into.tags = std::move(from.tags);
            into.stashes = std::move(from.stashes);
            into.remotes = std::move(from.remotes);
        }
    }
}

}  // namespace gc
