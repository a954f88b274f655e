#pragma once
// The bounded history window, the age texts and the lane layout of its graph.

#include <git2.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "repository/file_entry.hpp"

namespace gc {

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

inline constexpr size_t HISTORY_WINDOW = 400;

// A line from a commit to one of its parents. It leaves the child's lane for `run_lane` between
// the child's row and the next (a merge's other parents), runs straight down `run_lane`, and
// turns into the parent's lane between the row above the parent and the parent's row (a fork).
// Each turn spans one row, and the lane a line runs in holds no other commit while it runs there,
// so a line never crosses a dot that is not its own.
struct GraphEdge {
    size_t from_row = 0;
    size_t from_lane = 0;
    size_t to_row = 0;
    size_t to_lane = 0;
    size_t run_lane = 0;

    bool operator==(const GraphEdge&) const = default;
};

struct HistoryGraph {
    std::vector<size_t> lanes;
    std::vector<GraphEdge> edges;
    size_t lane_count = 1;
};

// Commit id (40 hex digits) to the labels of the references pointing at it.
using LabelMap = std::unordered_map<std::string, std::vector<RefLabel>>;

// Up to HISTORY_WINDOW commits reachable from HEAD and every branch, newest first, children
// before parents.
std::vector<CommitRecord> read_history_window(git_repository* repository, const LabelMap& labels);

// How the window's commits were found: from git's commit-graph (plus the commits made since it
// was written), by walking every commit object, or by the walk that stops at a shallow clone's
// boundary. All three give the same commits in the same order.
enum class WindowSource { CommitGraph, FullWalk, ShallowWalk };

// More commits than this outside the commit-graph, and walking them object by object costs
// about what the full walk does; the full walk is taken instead.
inline constexpr size_t MAX_COMMITS_OUTSIDE_GRAPH = 4000;

struct WindowIds {
    std::vector<git_oid> ids;
    WindowSource source = WindowSource::FullWalk;
};

// The ids read_history_window shows, in its order, and how they were found.
WindowIds history_window_ids(git_repository* repository);

std::string format_relative_time(int64_t commit_time, int64_t now);
// The date and time as the commit records them, at its own offset from UTC, as git's iso dates
// without the seconds: "2024-06-30 10:03 +0200".
std::string format_commit_date(int64_t commit_time, int offset_minutes);

// Lays out lanes for the commits and writes each record's `lane`.
HistoryGraph build_history_graph(std::vector<CommitRecord>& commits);

}  // namespace gc
