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
#include "repository/repo_state.hpp"

namespace gc {

// The values are stable numbers; the order the window lists the sections in is
// CHANGE_SECTIONS_IN_ORDER.
enum class ChangeSection : uint8_t { Staged = 0, Unstaged = 1, Untracked = 2, Conflicts = 3 };

// Unmerged paths come first: nothing else can be committed until they are resolved.
inline constexpr ChangeSection CHANGE_SECTIONS_IN_ORDER[] = {ChangeSection::Conflicts, ChangeSection::Staged,
                                                             ChangeSection::Unstaged, ChangeSection::Untracked};

// Where a section's diffs are kept in a DiffMap.
constexpr DiffSource diff_source(ChangeSection section) {
    return section == ChangeSection::Staged ? DiffSource::Index : DiffSource::WorkTree;
}

enum class ChangeKind : uint8_t {
    Added = 0,
    Modified = 1,
    Deleted = 2,
    Renamed = 3,
    Untracked = 4,
    Conflicted = 5,
    TypeChanged = 6,  // a file became a symbolic link or the other way round
};

// Status letters indexed by ChangeKind.
inline constexpr std::string_view CHANGE_KIND_LETTERS = "AMDR?!T";

inline char status_letter(ChangeKind kind) { return CHANGE_KIND_LETTERS[static_cast<size_t>(kind)]; }

// Which sides of an unmerged path the index holds, named as `git status` names them; the
// comment gives the two letters of `git status --short`.
enum class ConflictKind : uint8_t {
    BothDeleted = 0,    // DD: only the common ancestor
    AddedByUs = 1,      // AU: only ours
    DeletedByThem = 2,  // UD: ancestor and ours
    AddedByThem = 3,    // UA: only theirs
    DeletedByUs = 4,    // DU: ancestor and theirs
    BothAdded = 5,      // AA: ours and theirs
    BothModified = 6,   // UU: all three
};

// "DD", "AU", "UD", "UA", "DU", "AA" or "UU".
std::string_view conflict_letters(ConflictKind kind);
// "both deleted", "added by us", ... as `git status` words them.
std::string_view conflict_text(ConflictKind kind);

struct FileEntry {
    // The path as text. A path whose bytes are not valid UTF-8 shows here with U+FFFD for each
    // invalid sequence, and its bytes are in raw_path: never hand `path` to an operation, hand it
    // path_bytes(entry).
    std::string path;
    std::optional<std::string> old_path = {};  // the other side of a rename, as text
    uint32_t additions = 0;
    uint32_t deletions = 0;
    ChangeSection section = ChangeSection::Staged;
    ChangeKind kind = ChangeKind::Modified;
    std::optional<std::string> raw_path = {};      // only when path is not the file's bytes
    std::optional<std::string> raw_old_path = {};  // only when old_path is not the old side's bytes
    std::optional<ConflictKind> conflict = {};  // set in the Conflicts section only

    bool operator==(const FileEntry&) const = default;
};

// The path's bytes as git stores them: what operations and diff lookups take.
inline const std::string& path_bytes(const FileEntry& entry) { return entry.raw_path ? *entry.raw_path : entry.path; }
// The old side's bytes of a rename; absent for anything else.
inline std::optional<std::string> old_path_bytes(const FileEntry& entry) {
    return entry.raw_old_path ? entry.raw_old_path : entry.old_path;
}

// A path made into text that names exactly those bytes, for action arguments, resource and
// accessibility identifiers that must be valid UTF-8. A path that is valid UTF-8 stands for
// itself. Any other becomes "/" followed by its bytes with "%" written "%25" and each byte of an
// invalid sequence written "%XX": git never records a path that starts with "/", so the two forms
// cannot meet.
std::string path_token(std::string_view bytes);
// The bytes a token names; absent for a "/" form with a broken escape.
std::optional<std::string> path_from_token(std::string_view token);

// A FileEntry's path fields (path, raw_path) or old path fields from a path's bytes.
void set_entry_path(FileEntry& entry, std::string_view bytes);
void set_entry_old_path(FileEntry& entry, std::string_view bytes);

enum class RefLabelKind : uint8_t { Head = 0, LocalBranch = 1, RemoteBranch = 2, Tag = 3 };

struct RefLabel {
    std::string text;
    RefLabelKind kind = RefLabelKind::Head;

    bool operator==(const RefLabel&) const = default;
};

struct CommitRecord {
    std::string id;
    std::string summary;
    std::string body;
    std::string author_name;
    std::string author_email;
    std::string relative_time;
    std::vector<std::string> parents;
    std::vector<RefLabel> labels;
    std::vector<FileEntry> files;
    size_t lane = 0;
    int64_t time = 0;
    int time_offset = 0;  // minutes east of UTC where the commit was made, as recorded in it
};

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
// would be wrong without it. Any later libgit2 failure empties that part alone. The parts are
// read side by side when the machine has more than one core.
Result<std::pair<RepoSnapshot, DiffMap>> load_snapshot(const std::filesystem::path& path);
// Only the named parts; the fields of the others stay empty.
Result<std::pair<RepoSnapshot, DiffMap>> load_snapshot_parts(const std::filesystem::path& path, SnapshotParts parts);
// Puts the fields of `parts` read into `from` (the diffs with the work part) in place of those of
// `into`; the other fields of `into` stay as they are.
void merge_snapshot_parts(RepoSnapshot& into, DiffMap& into_diffs, RepoSnapshot from, DiffMap from_diffs,
                          SnapshotParts parts);

// Brings the work part of `snapshot` and `diffs`, read earlier from the same repository, up to
// date after only the work-tree `paths` changed (relative to the work tree's root, '/'-separated
// bytes, as RepositoryChange lists them); the index, HEAD and everything else under the git
// directory must be as they were. The result is what load_snapshot_parts(repository, WORK_PART)
// would read now, but only what those paths can affect is read again. A change that may affect
// any path (ignore or attribute rules), or one that would need too many paths looked at again,
// falls back to reading the whole work part.
// Fails when the repository cannot be read, leaving `snapshot` and `diffs` as they were; the
// caller should then read the whole work part itself.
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
