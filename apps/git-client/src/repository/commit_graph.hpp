#pragma once
// git's commit-graph files, read by this program itself: libgit2 1.5 reads only a single file
// and answers no questions about it, while a graph turns "the newest few hundred commits" from a
// walk that parses commit objects into lookups in a few mapped arrays.
//
// Read-only and SHA-1 only. Every offset, count and position taken from a file is checked before
// it is used: a truncated, corrupt or hostile file gives an Error, never a read outside the
// mapping. What is checked when: the header, the chunk table, chunk sizes, the fanout and the
// chain's links are checked when a graph is opened; a commit's parents, extra edges and overflow
// entries when that commit is read. Checking more up front would mean reading the whole file,
// which is what the graph exists to avoid; an unsorted id list therefore gives wrong answers from
// position(), not bad reads.

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/error.hpp"

namespace gc {

// A commit as one graph records it. Parents are positions in the same CommitGraph, first parent
// first, octopus parents included; a parent may live in a lower layer of a chain.
struct GraphCommit {
    git_oid id{};
    git_oid tree{};
    std::vector<uint32_t> parents;
    // Seconds since the epoch; the file keeps 34 bits.
    int64_t commit_time = 0;
    // Generation number v1: 1 for a root, else one more than the highest parent (saturating at
    // 2^30 - 1). 0 means the writer did not compute it.
    uint32_t topological_level = 0;
    // Generation number v2, present when the whole graph carries it (see
    // CommitGraph::has_corrected_dates).
    std::optional<uint64_t> corrected_commit_date;
};

// A read-only file mapping; unmapped when the owner goes. Movable, not copyable.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // The whole file; empty files are refused by map_file, so this is never empty.
    std::span<const std::byte> bytes() const { return {data_, size_}; }

private:
    friend Result<MappedFile> map_file(const std::filesystem::path& path);
    MappedFile(const std::byte* data, size_t size) : data_(data), size_(size) {}
    const std::byte* data_ = nullptr;
    size_t size_ = 0;
};

Result<MappedFile> map_file(const std::filesystem::path& path);

// One graph file: its mapping and the chunks found in it, sizes checked against the commit
// count. The spans point into `file` and live as long as it; an optional chunk that is absent
// is an empty span.
struct GraphLayer {
    MappedFile file;
    // The file's trailing checksum, which a chain names it by.
    git_oid checksum{};
    // Commits in the layers below this one: this layer's first position.
    uint32_t base_count = 0;
    uint32_t count = 0;
    std::span<const std::byte> fanout;
    std::span<const std::byte> ids;
    std::span<const std::byte> data;
    std::span<const std::byte> extra_edges;
    std::span<const std::byte> generation_data;
    std::span<const std::byte> generation_overflow;
    std::span<const std::byte> base_graphs;
};

// A single commit-graph file or a chain of them, as one numbering: positions 0..size()-1, the
// base layer's commits first. Owns its mappings; a GraphCommit read from it holds no reference
// into it and outlives it. Const calls only read, so several threads may share one. git
// replaces graph files by renaming new ones into place, never by rewriting them, so a mapping
// stays whole while git writes a newer graph; that newer graph is seen by opening again.
class CommitGraph {
public:
    explicit CommitGraph(std::vector<GraphLayer> layers);
    CommitGraph(CommitGraph&&) noexcept = default;
    CommitGraph& operator=(CommitGraph&&) noexcept = default;

    size_t size() const;
    size_t layer_count() const { return layers_.size(); }
    // True when every layer carries corrected commit dates; git ignores them in a chain where
    // one layer lacks them, since a date and a level cannot be compared.
    bool has_corrected_dates() const { return corrected_dates_; }

    // The commit's position, from a binary search within the id's fanout bucket of each layer,
    // top layer first.
    std::optional<uint32_t> position(const git_oid& id) const;

    // The commit at `position` (< size()). Fails when the position is out of range or the
    // commit's record points outside the graph.
    Result<GraphCommit> commit(uint32_t position) const;

private:
    std::vector<GraphLayer> layers_;
    bool corrected_dates_ = false;
};

// The graph of an objects directory: `info/commit-graph` when it exists, otherwise the chain in
// `info/commit-graphs/commit-graph-chain` with its `graph-{hash}.graph` files, base first; git
// prefers them in the same order. Neither present is std::nullopt; a present but unreadable,
// corrupt, non-SHA-1 or inconsistent graph (a chain with a missing layer included) is an Error.
// Alternates are not followed.
Result<std::optional<CommitGraph>> open_commit_graph(const std::filesystem::path& objects_dir);

// Opens one graph file standing alone (no base layers). For open_commit_graph and tests.
Result<CommitGraph> open_commit_graph_file(const std::filesystem::path& path);

// The first `n` commits that `git log --date-order` shows when started from `starts`: children
// before parents; of the commits whose children have all been shown, the newest commit time
// first. Equal times go in the order the commits became ready, as in git's priority queue: a
// popped commit readies its parents in parent order, and starts that no other start reaches
// are ready from the outset in the order given. For git's `--all` give the refs in refname
// order, then HEAD (git sorts its starts by time with a stable sort, which the queue already
// does). Duplicate starts count once. Positions shown are positions in `graph`.
//
// Uses generation numbers (corrected commit dates when has_corrected_dates(), else topological
// levels) to show a commit as soon as no commit still unseen could be its child, so it reads only
// the commits at or above the lowest generation reached, not the whole history. Cost: for the V
// commits so read and their E edges, O((V + E) log V) time and O(V) memory.
//
// Fails when a start is out of range, a commit cannot be read, or the generations contradict
// the edges the walk meets (a parent not below its child); contradictions in parts of the graph
// the walk never reads go unnoticed.
Result<std::vector<uint32_t>> newest_in_date_order(const CommitGraph& graph, std::span<const uint32_t> starts,
                                                   size_t n);

// A commit the graph does not hold yet: one made since git last wrote the graph.
struct LooseCommit {
    int64_t commit_time = 0;
    // Positions, first parent first: below graph.size() a graph commit, from graph.size() on
    // the loose commit at that offset.
    std::vector<uint32_t> parents;
};

// The same walk over the graph and `loose` together, the loose commits numbered graph.size(),
// graph.size() + 1, ... in the order given; starts and results use that numbering too. Their
// generations come from their parents as git would compute them on writing the graph (a
// topological level one above the highest parent's; a corrected date past every parent's
// and no earlier than the commit's own time), so they sit above everything they reach.
// Fails as the other overload does, and when a loose commit names a position past the last
// loose one or loose commits reach each other in a cycle.
Result<std::vector<uint32_t>> newest_in_date_order(const CommitGraph& graph, std::span<const LooseCommit> loose,
                                                   std::span<const uint32_t> starts, size_t n);

}  // namespace gc
