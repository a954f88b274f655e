#pragma once
// The bounded history window, the age texts and the lane layout of its graph.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "repository/snapshot.hpp"

namespace gc {

inline constexpr size_t HISTORY_WINDOW = 400;

struct GraphEdge {
    size_t from_row = 0;
    size_t from_lane = 0;
    size_t to_row = 0;
    size_t to_lane = 0;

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

std::string format_relative_time(int64_t commit_time, int64_t now);

// Lays out lanes for the commits and writes each record's `lane`.
HistoryGraph build_history_graph(std::vector<CommitRecord>& commits);

}  // namespace gc
