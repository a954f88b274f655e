#pragma once
// One immutable read of a repository. The views never talk to libgit2: after every change the
// application reads a whole new snapshot and replaces the old one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/git_handles.hpp"
#include "repository/diff_model.hpp"
#include "repository/discovery.hpp"

namespace gc {

enum class ChangeSection : uint8_t { Staged = 0, Unstaged = 1, Untracked = 2 };

enum class ChangeKind : uint8_t { Added = 0, Modified = 1, Deleted = 2, Renamed = 3, Untracked = 4, Conflicted = 5 };

// Status letters indexed by ChangeKind.
inline constexpr std::string_view CHANGE_KIND_LETTERS = "AMDR?!";

inline char status_letter(ChangeKind kind) { return CHANGE_KIND_LETTERS[static_cast<size_t>(kind)]; }

struct FileEntry {
    std::string path;
    std::optional<std::string> old_path;
    uint32_t additions = 0;
    uint32_t deletions = 0;
    ChangeSection section = ChangeSection::Staged;
    ChangeKind kind = ChangeKind::Modified;

    bool operator==(const FileEntry&) const = default;
};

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
};

struct BranchRecord {
    std::string name;
    std::string short_id;
    std::optional<std::string> upstream;
    uint32_t ahead = 0;
    uint32_t behind = 0;
    bool is_head = false;
    bool is_remote = false;
};

struct TagRecord {
    std::string name;
    std::string short_id;
    std::optional<std::string> message;
};

struct StashRecord {
    std::string message;
    std::string branch;
    size_t index = 0;
};

struct RemoteRecord {
    std::string name;
    std::string url;
};

struct RepoSnapshot {
    std::string name;
    std::string head_label;
    std::string workdir;
    std::vector<FileEntry> staged;
    std::vector<FileEntry> unstaged;
    std::vector<FileEntry> untracked;
    std::vector<CommitRecord> commits;
    std::vector<BranchRecord> branches;
    std::vector<TagRecord> tags;
    std::vector<StashRecord> stashes;
    std::vector<RemoteRecord> remotes;
    std::string user_name;
    std::string user_email;
    size_t graph_width = 0;
};

// Absent only when no repository is found; any later libgit2 failure empties that part alone.
std::optional<std::pair<RepoSnapshot, DiffMap>> load_snapshot(const std::filesystem::path& path);

RepoSnapshot empty_snapshot();

std::optional<ChangeSection> first_nonempty_section(const RepoSnapshot& snapshot);

// The file list of one section.
std::vector<FileEntry>& section_entries(RepoSnapshot& snapshot, ChangeSection section);
const std::vector<FileEntry>& section_entries(const RepoSnapshot& snapshot, ChangeSection section);

}  // namespace gc
