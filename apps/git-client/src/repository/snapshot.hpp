#pragma once
// One immutable read of a repository. The views never talk to libgit2: after every change the
// application reads a whole new snapshot and replaces the old one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/git_handles.hpp"
#include "repository/diff_model.hpp"
#include "repository/file_entry.hpp"
#include "repository/history.hpp"
#include "repository/repo_state.hpp"

namespace gc {

// Where a section's diffs are kept in a DiffMap.
constexpr DiffSource diff_source(ChangeSection section) {
    return section == ChangeSection::Staged ? DiffSource::Index : DiffSource::WorkTree;
}

struct BranchRecord {
    std::string name;
    std::string short_id;  // empty for a pointer
    std::optional<std::string> upstream;
    uint32_t ahead = 0;
    uint32_t behind = 0;
    bool is_head = false;
    bool is_remote = false;
    // Set for a symbolic reference such as origin/HEAD: the branch it points to ("origin/main").
    // Such a record names no commit of its own.
    std::optional<std::string> points_to = {};
};

// Listed newest first: by the tagger's date for an annotated tag, else by the date of the
// commit it names; equal dates by name.
struct TagRecord {
    std::string name;
    std::string short_id;  // what the tag stands for: the commit, even through an annotated tag
    // An annotated tag's subject, tag_message_subject of its message; absent for a lightweight tag.
    std::optional<std::string> message;
};

// The subject of a tag's message as git shows it: the first line, leading blank lines and the
// signature block (PGP, X.509 or SSH, from its "-----BEGIN ... -----" line to the end) left out.
std::string_view tag_message_subject(std::string_view message);

// Where HEAD stands; an unborn branch has a name but no commit yet.
enum class HeadKind : uint8_t { Branch = 0, Detached = 1, Unborn = 2 };

struct StashRecord {
    std::string message;
    std::string branch;
    size_t index = 0;
    // The entry's commit (full hex): an action on stash@{index} checks it is still this one.
    std::string id = {};
};

struct RemoteRecord {
    std::string name;
    std::string url;
};

// Why parts of a snapshot could not be read; an absent one was read. A part that failed has no
// fields of its own in the read that failed, and merge_snapshot_parts keeps the ones an earlier
// read gave, which are then stale: a view shows the reason, never an empty part as if that were
// what the repository holds.
struct PartFailures {
    std::optional<Error> work;     // the file lists and their diffs; the header is read apart
    std::optional<Error> history;  // the history window and its labels
    std::optional<Error> refs;     // branches, tags, stashes and remotes

    // The first in that order; none when every part was read.
    const Error* first() const { return work ? &*work : history ? &*history : refs ? &*refs : nullptr; }
};

struct RepoSnapshot {
    std::string name;
    std::string head_label;
    // The operation in progress, as the header names it ("Merging other", "Rebasing main onto
    // 1a2b3c4"); empty when none is.
    std::string state_label;
    // Which operation that is: a merge, cherry-pick or revert is concluded by the next commit,
    // which may take git's prepared message.
    InProgressKind in_progress = InProgressKind::None;
    std::string workdir;
    std::vector<FileEntry> staged;
    std::vector<FileEntry> unstaged;
    std::vector<FileEntry> untracked;
    std::vector<FileEntry> conflicts;  // unmerged paths, in index order
    std::vector<CommitRecord> commits;
    HeadKind head_kind = HeadKind::Branch;  // read with the branches
    std::vector<BranchRecord> branches;
    std::vector<TagRecord> tags;
    std::vector<StashRecord> stashes;
    std::vector<RemoteRecord> remotes;
    std::string user_name;
    std::string user_email;
    size_t graph_width = 0;
    // index_fingerprint of the index the file lists were read against; absent when there was
    // none to read. Filled with the work part.
    std::optional<std::string> index_fingerprint;
    PartFailures failures;
};

// The independent reads a snapshot is made of. Each opens a repository handle of its own, so
// they may run side by side.
enum SnapshotPart : uint8_t {
    // The header (name, branch, state in progress, identity), the file lists and their diffs.
    WORK_PART = 1,
    // The history window and its references' labels.
    HISTORY_PART = 2,
    // Branches, tags, stashes and remotes.
    REFS_PART = 4,
};
using SnapshotParts = uint8_t;
inline constexpr SnapshotParts ALL_SNAPSHOT_PARTS = WORK_PART | HISTORY_PART | REFS_PART;

// Fails when no repository can be opened at `path`, or when HEAD names a commit that cannot be
// read (peeled_head's error): git then refuses to show status or history at all, and every part
// would be wrong without it. A later failure of one part (a filter driver that fails, an index
// that cannot be read) is that part's entry in `failures`, its fields left empty. The parts are
// read side by side when the machine has more than one core.
Result<std::pair<RepoSnapshot, DiffMap>> load_snapshot(const std::filesystem::path& path);
// Only the named parts; the fields of the others stay empty.
Result<std::pair<RepoSnapshot, DiffMap>> load_snapshot_parts(const std::filesystem::path& path, SnapshotParts parts);
// Puts the fields of `parts` read into `from` (the diffs with the work part) in place of those of
// `into`; the other fields of `into` stay as they are. A part that failed in `from` keeps the
// fields `into` has, stale, under the reason from `from` (the work part still takes the header).
void merge_snapshot_parts(RepoSnapshot& into, DiffMap& into_diffs, RepoSnapshot from, DiffMap from_diffs,
                          SnapshotParts parts);

// Brings the work part of `snapshot` and `diffs`, read earlier from the same repository, up to
// date after only the work-tree `paths` changed (relative to the work tree's root, '/'-separated
// bytes, as RepositoryChange lists them); the index, HEAD and everything else under the git
// directory must be as they were. The result is what load_snapshot_parts(repository, WORK_PART)
// would read now, but only what those paths can affect is read again. A change that may affect
// any path (ignore or attribute rules), or one that would need too many paths looked at again,
// falls back to reading the whole work part.
// Fails when the repository cannot be read, or the work part of `snapshot` is a failed one,
// leaving `snapshot` and `diffs` as they were; the caller should then read the whole work part
// itself.
// The repository handle, with its index loaded, is kept for the next call until the next read
// of a whole work part (load_snapshot_parts with WORK_PART); calls from several threads take
// turns.
Status reread_work_paths(const std::filesystem::path& repository, RepoSnapshot& snapshot, DiffMap& diffs,
                         std::span<const std::string> paths);

// A digest of what the index says about each path (path, mode, object id, stage and the flags
// that change how status reads it), as hex text: equal for two index files that differ only in
// the file-system details git caches in them. Absent when the repository or its index cannot be
// read.
std::optional<std::string> index_fingerprint(const std::filesystem::path& repository);

RepoSnapshot empty_snapshot();

std::optional<ChangeSection> first_nonempty_section(const RepoSnapshot& snapshot);

// The file list of one section.
std::vector<FileEntry>& section_entries(RepoSnapshot& snapshot, ChangeSection section);
const std::vector<FileEntry>& section_entries(const RepoSnapshot& snapshot, ChangeSection section);

}  // namespace gc
