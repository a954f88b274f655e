/*
 * Reads Git's commit-graph files, single or chained, and uses them to list the newest commits in
 * date order without walking the whole history. Files are mapped into memory, and their header,
 * chunk table and chunk sizes are checked once on opening; later lookups index the chunks on the
 * strength of those checks. Commits are named by position, counted through the layers from the
 * base up, and commits not yet in the graph take the positions after the last one. The walk
 * compares generation numbers to learn when all children of a commit are known, and fails when the
 * numbers contradict the parent links.
 */
#include "repository/commit_graph.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace gc {
namespace {

constexpr size_t HASH_SIZE = GIT_OID_RAWSZ;
constexpr size_t HEADER_SIZE = 8;
constexpr size_t CHUNK_ENTRY_SIZE = 12;
constexpr size_t FANOUT_SIZE = 256 * 4;
// A commit's record is 36 bytes: the tree id (20), two parent fields (4 each), then level and time
// packed into 8.
constexpr size_t COMMIT_DATA_SIZE = HASH_SIZE + 16;
constexpr uint8_t GRAPH_VERSION = 1;
constexpr uint8_t HASH_VERSION_SHA1 = 1;
constexpr uint32_t PARENT_NONE = 0x70000000;
// This and the next two constants are the same top bit in three different fields: the second
// parent, an extra edge and a generation offset. The other 31 bits hold an index, a position or
// the offset itself.
constexpr uint32_t EXTRA_EDGES_NEEDED = 0x80000000;
constexpr uint32_t LAST_EDGE = 0x80000000;
constexpr uint32_t OFFSET_OVERFLOW = 0x80000000;
// Positions at and above PARENT_NONE are markers in the parent fields, so no graph may number
// that many commits.
constexpr uint64_t MAX_COMMITS = PARENT_NONE;

// Packs four characters in the byte order of the file, so "OIDF" becomes 0x4f494446 and compares
// directly with what be32 reads. The array reference of five makes any name that is not four
// characters long a compile error.
constexpr uint32_t chunk_id(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint32_t(uint8_t(name[3]));
}

constexpr uint32_t CHUNK_FANOUT = chunk_id("OIDF");
constexpr uint32_t CHUNK_IDS = chunk_id("OIDL");
constexpr uint32_t CHUNK_DATA = chunk_id("CDAT");
constexpr uint32_t CHUNK_EXTRA_EDGES = chunk_id("EDGE");
constexpr uint32_t CHUNK_GENERATION_DATA = chunk_id("GDA2");
constexpr uint32_t CHUNK_GENERATION_OVERFLOW = chunk_id("GDO2");
constexpr uint32_t CHUNK_BASE_GRAPHS = chunk_id("BASE");

// Callers have checked that the bytes are there.
uint32_t be32(std::span<const std::byte> bytes, size_t at) {
    // Big-endian, as the file stores numbers: the bytes 00 00 01 02 give 258. Building the value
    // byte by byte also avoids an unaligned read, since chunks need not start on a four-byte
    // boundary.
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | std::to_integer<uint32_t>(bytes[at + i]);
    return value;
}

uint64_t be64(std::span<const std::byte> bytes, size_t at) {
    return uint64_t(be32(bytes, at)) << 32 | be32(bytes, at + 4);
}

git_oid oid_at(std::span<const std::byte> bytes, size_t at) {
    git_oid id;
    std::memcpy(id.id, bytes.data() + at, HASH_SIZE);
    return id;
}

// Used in error texts, where the id may come from a damaged file; bytes outside printable ASCII
// become '?' so the message stays readable.
std::string chunk_name(uint32_t id) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((id >> shift) & 0xff);
        name += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return name;
}

std::string hex(const git_oid& id) {
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &id);
    return text;
}

// Closes the descriptor on each way out of map_file, the error returns included.
struct FdOwner {
    int fd = -1;
    ~FdOwner() {
        if (fd >= 0) ::close(fd);
    }
};

// Chunks by id, as the table of contents gives them.
using ChunkTable = std::vector<std::pair<uint32_t, std::span<const std::byte>>>;

// The table ends with a zero id whose offset closes the last chunk; chunks are contiguous and in
// order, so each one's size is the distance to the next offset.
Result<ChunkTable> read_chunk_table(std::span<const std::byte> file, size_t chunk_count) {
    // The closing entry counts as well: 3 chunks need 4 entries, so the table ends at 8 + 4 * 12 =
    // 56. The subtraction below cannot wrap because parse_layer has already refused files too
    // short for a trailing checksum.
    const size_t table_end = HEADER_SIZE + (chunk_count + 1) * CHUNK_ENTRY_SIZE;
    const size_t body_end = file.size() - HASH_SIZE;
    if (table_end > body_end) return fail("chunk table runs past the end of the file");
    std::vector<std::pair<uint32_t, uint64_t>> entries;
    for (size_t i = 0; i <= chunk_count; ++i) {
        const size_t at = HEADER_SIZE + i * CHUNK_ENTRY_SIZE;
        const uint32_t id = be32(file, at);
        const uint64_t offset = be64(file, at + 4);
        // The zero id must stand exactly at the index the header gives: one that comes early, or a
        // real id in the last place, means the header and the table disagree.
        if ((id == 0) != (i == chunk_count)) {
            return fail(fmt::format("chunk table does not end after the header's chunk count of {}", chunk_count));
        }
        if (offset < table_end || offset > body_end) {
            return fail(fmt::format("chunk {} starts at {}, outside {}..{}", chunk_name(id), offset, table_end, body_end));
        }
        // Equal offsets are allowed and mean an empty chunk. Refusing a falling offset keeps the
        // size subtraction below from wrapping.
        if (!entries.empty() && offset < entries.back().second) {
            return fail(fmt::format("chunk {} starts before the chunk ahead of it", chunk_name(id)));
        }
        for (const auto& entry : entries) {
            if (entry.first == id) return fail(fmt::format("chunk {} appears twice", chunk_name(id)));
        }
        entries.emplace_back(id, offset);
    }
    ChunkTable table;
    for (size_t i = 0; i < chunk_count; ++i) {
        const size_t offset = entries[i].second;
        table.emplace_back(entries[i].first, file.subspan(offset, entries[i + 1].second - offset));
    }
    return table;
}

std::span<const std::byte> find_chunk(const ChunkTable& table, uint32_t id) {
    for (const auto& [chunk, bytes] : table) {
        if (chunk == id) return bytes;
    }
    // An absent chunk and an empty one look the same to callers, and the size checks in
    // parse_layer decide which chunks may be empty.
    return {};
}

Status check_size(std::span<const std::byte> chunk, uint32_t id, uint64_t expected) {
    // An absent chunk passes when nothing is expected of it, as with the id chunk of a layer
    // without commits.
    if (chunk.empty() && expected != 0) return fail(fmt::format("chunk {} is missing", chunk_name(id)));
    if (chunk.size() != expected) {
        return fail(fmt::format("chunk {} has {} bytes instead of {}", chunk_name(id), chunk.size(), expected));
    }
    return ok();
}

Status check_multiple(std::span<const std::byte> chunk, uint32_t id, size_t unit) {
    if (chunk.size() % unit != 0) {
        return fail(fmt::format("chunk {} has {} bytes, not a multiple of {}", chunk_name(id), chunk.size(), unit));
    }
    return ok();
}

// The fanout's last entry is the commit count; every entry counts the ids whose first byte is at
// most its index, so the entries never fall.
Result<uint32_t> read_fanout(std::span<const std::byte> fanout) {
    uint32_t previous = 0;
    for (size_t i = 0; i < 256; ++i) {
        const uint32_t value = be32(fanout, i * 4);
        // For ids starting with bytes 00, 00 and 02 the entries are 2, 2, 3 and then 3 to the end.
        // Since they do not fall and the last one is the count, the ranges CommitGraph::position
        // takes from them stay inside the id chunk.
        if (value < previous) return fail(fmt::format("fanout falls from {} to {} at byte {:02x}", previous, value, i));
        previous = value;
    }
    return previous;
}

// One file's header, chunk table and chunk sizes. `base_layers` is how many layers a chain puts
// below this file (0 for a file on its own); `base_count` how many commits they hold.
Result<GraphLayer> parse_layer(MappedFile file, size_t base_layers, uint32_t base_count) {
    GraphLayer layer;
    const std::span<const std::byte> bytes = file.bytes();
    // The least a file can hold is the header, one closing table entry and the checksum: 8 + 12 +
    // 20 = 40 bytes. The fixed offsets read below rely on this.
    if (bytes.size() < HEADER_SIZE + CHUNK_ENTRY_SIZE + HASH_SIZE) {
        return fail(fmt::format("file of {} bytes is too short for a commit-graph", bytes.size()));
    }
    if (std::memcmp(bytes.data(), "CGPH", 4) != 0) return fail("signature is not CGPH");
    const auto version = std::to_integer<uint8_t>(bytes[4]);
    if (version != GRAPH_VERSION) return fail(fmt::format("commit-graph version {} is not 1", version));
    const auto hash_version = std::to_integer<uint8_t>(bytes[5]);
    if (hash_version != HASH_VERSION_SHA1) {
        return fail(fmt::format("commit-graph hash version {} is not supported, only SHA-1 (1)", hash_version));
    }
    const auto chunk_count = std::to_integer<uint8_t>(bytes[6]);
    const auto base_graph_count = std::to_integer<uint8_t>(bytes[7]);
    // A file from a chain thus cannot be opened as a single graph: it names base graphs while the
    // caller passes 0.
    if (base_graph_count != base_layers) {
        return fail(fmt::format("header names {} base graphs, the chain {}", base_graph_count, base_layers));
    }
    const ChunkTable table = TRY(read_chunk_table(bytes, chunk_count));

    layer.fanout = find_chunk(table, CHUNK_FANOUT);
    layer.ids = find_chunk(table, CHUNK_IDS);
    layer.data = find_chunk(table, CHUNK_DATA);
    layer.extra_edges = find_chunk(table, CHUNK_EXTRA_EDGES);
    layer.generation_data = find_chunk(table, CHUNK_GENERATION_DATA);
    layer.generation_overflow = find_chunk(table, CHUNK_GENERATION_OVERFLOW);
    layer.base_graphs = find_chunk(table, CHUNK_BASE_GRAPHS);

    TRY(check_size(layer.fanout, CHUNK_FANOUT, FANOUT_SIZE));
    const uint32_t count = TRY(read_fanout(layer.fanout));
    // Added in 64 bits so the sum cannot wrap. The limit keeps positions below the parent markers
    // and lets them fit in 32 bits across a whole chain.
    if (uint64_t(base_count) + count >= MAX_COMMITS) return fail(fmt::format("{} commits are too many", count));
    TRY(check_size(layer.ids, CHUNK_IDS, uint64_t(count) * HASH_SIZE));
    TRY(check_size(layer.data, CHUNK_DATA, uint64_t(count) * COMMIT_DATA_SIZE));
    TRY(check_multiple(layer.extra_edges, CHUNK_EXTRA_EDGES, 4));
    // Corrected dates are optional, so an absent chunk is accepted here and the CommitGraph
    // constructor falls back to topological levels. When present, the chunk needs one entry per
    // commit.
    if (!layer.generation_data.empty()) TRY(check_size(layer.generation_data, CHUNK_GENERATION_DATA, uint64_t(count) * 4));
    TRY(check_multiple(layer.generation_overflow, CHUNK_GENERATION_OVERFLOW, 8));
    TRY(check_size(layer.base_graphs, CHUNK_BASE_GRAPHS, base_layers * HASH_SIZE));

    // The checksum is only copied, not recomputed over the contents; open_chain compares it with
    // the file's name.
    layer.checksum = oid_at(bytes, bytes.size() - HASH_SIZE);
    layer.base_count = base_count;
    layer.count = count;
    // The spans stored above point into the mapping, not into the MappedFile object. Moving the
    // object hands over the same address, so they stay valid as long as the layer keeps the file.
    layer.file = std::move(file);
    return layer;
}

Result<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(os_error(std::error_code(errno, std::generic_category())));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Result<std::vector<git_oid>> parse_chain(const std::string& text) {
    std::vector<git_oid> hashes;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline is accepted. A blank line is not: its length is not 40, so
        // it fails the test below.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        git_oid hash;
        if (line.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&hash, line.data(), line.size()) != 0) {
            return fail(fmt::format("line {} is not a hash", hashes.size() + 1));
        }
        hashes.push_back(hash);
        start = end + 1;
    }
    return hashes;
}

// A chain's layers, base first: layer i must list the i layers below it in its BASE chunk and end
// with the checksum its file is named by, or it was written for another chain.
Result<CommitGraph> open_chain(const std::filesystem::path& graphs_dir, const std::vector<git_oid>& hashes) {
    std::vector<GraphLayer> layers;
    uint32_t base_count = 0;
    for (size_t i = 0; i < hashes.size(); ++i) {
        const std::filesystem::path path = graphs_dir / fmt::format("graph-{}.graph", hex(hashes[i]));
        MappedFile file = TRY(with_contextf(map_file(path), "cannot read {}", path.string()));
        // `i` is the number of layers below this one, so parse_layer has made sure the base chunk
        // holds exactly i ids before the loop below reads them.
        GraphLayer layer = TRY(with_contextf(parse_layer(std::move(file), i, base_count), "{}", path.string()));
        if (!git_oid_equal(&layer.checksum, &hashes[i])) {
            return fail(fmt::format("{}: checksum does not match its name", path.string()));
        }
        for (size_t below = 0; below < i; ++below) {
            const git_oid listed = oid_at(layer.base_graphs, below * HASH_SIZE);
            if (!git_oid_equal(&listed, &hashes[below])) {
                return fail(fmt::format("{}: base graph {} is not the chain's", path.string(), below));
            }
        }
        // With layers of 100 and 20 commits, the second starts at position 100 and a third would
        // start at 120. parse_layer has bounded the sum, so this cannot overflow.
        base_count += layer.count;
        layers.push_back(std::move(layer));
    }
    return CommitGraph(std::move(layers));
}

// Anything but "no such file" counts as present, so that opening it reports what is wrong.
bool file_present(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // A permission error, for example, returns true here, and the open that follows then reports
    // it instead of the graph being taken as absent.
    if (error) return error != std::errc::no_such_file_or_directory;
    return std::filesystem::exists(status);
}

}  // namespace

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
}

// The source is left with a null pointer, which the destructor skips, so a mapping is released
// once.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    // Without this test, assigning an object to itself would unmap the memory it goes on pointing
    // to.
    if (this != &other) {
        if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

Result<MappedFile> map_file(const std::filesystem::path& path) {
    FdOwner owner{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (owner.fd < 0) return std::unexpected(os_error(std::error_code(errno, std::generic_category())));
    struct stat status {};
    if (::fstat(owner.fd, &status) != 0) return std::unexpected(os_error(std::error_code(errno, std::generic_category())));
    if (!S_ISREG(status.st_mode)) return fail("not a regular file");
    // mmap refuses a length of zero, so an empty file is caught here with a clearer message.
    if (status.st_size == 0) return fail("file is empty");
    const auto size = size_t(status.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, owner.fd, 0);
    if (data == MAP_FAILED) return std::unexpected(os_error(std::error_code(errno, std::generic_category())));
    // The mapping outlives the descriptor, which the owner closes on return.
    return MappedFile(static_cast<const std::byte*>(data), size);
}

CommitGraph::CommitGraph(std::vector<GraphLayer> layers) : layers_(std::move(layers)) {
    // Corrected dates and topological levels are on different scales and cannot be compared, so
    // one layer with commits but no dates makes the whole graph use levels. An empty layer has
    // nothing to store and does not count against it.
    corrected_dates_ = !layers_.empty() && std::ranges::all_of(layers_, [](const GraphLayer& layer) {
        return !layer.generation_data.empty() || layer.count == 0;
    });
}

size_t CommitGraph::size() const {
    if (layers_.empty()) return 0;
    // Base counts accumulate, so the top layer's base plus its own count is the total over all
    // layers.
    return size_t(layers_.back().base_count) + layers_.back().count;
}

std::optional<uint32_t> CommitGraph::position(const git_oid& id) const {
    const unsigned first = id.id[0];
    for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
        // The fanout narrows the search to ids sharing the first byte. For byte 02 with entries 2,
        // 2, 3 the range is 2 to 3, a single candidate; byte 00 has no entry before it and starts
        // at 0.
        uint32_t low = first == 0 ? 0 : be32(layer->fanout, (first - 1) * 4);
        uint32_t high = be32(layer->fanout, first * 4);
        while (low < high) {
            const uint32_t middle = low + (high - low) / 2;
            const int order = std::memcmp(layer->ids.data() + size_t(middle) * HASH_SIZE, id.id, HASH_SIZE);
            // The index is local to the layer. At base count 100, a match at index 3 is position
            // 103.
            if (order == 0) return layer->base_count + middle;
            if (order < 0) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
    }
    return std::nullopt;
}

Result<GraphCommit> CommitGraph::commit(uint32_t position) const {
    if (position >= size()) return fail(fmt::format("commit position {} is past the graph's {}", position, size()));
    // For a layer above the position the unsigned subtraction wraps to a huge number: 5 - 10 gives
    // 4294967291, which no count reaches. The size check above guarantees that some layer matches,
    // so the iterator can be dereferenced.
    const auto layer_it = std::ranges::find_if(
        layers_, [&](const GraphLayer& layer) { return position - layer.base_count < layer.count; });
    const GraphLayer& layer = *layer_it;
    const size_t index = position - layer.base_count;
    // Parents are this layer's commits or a lower layer's, never a higher one's.
    const uint32_t limit = layer.base_count + layer.count;

    GraphCommit commit;
    commit.id = oid_at(layer.ids, index * HASH_SIZE);
    const size_t at = index * COMMIT_DATA_SIZE;
    commit.tree = oid_at(layer.data, at);
    const uint32_t first_parent = be32(layer.data, at + HASH_SIZE);
    const uint32_t second_parent = be32(layer.data, at + HASH_SIZE + 4);
    const uint32_t level_and_time = be32(layer.data, at + HASH_SIZE + 8);
    const uint32_t time_low = be32(layer.data, at + HASH_SIZE + 12);
    // The upper 30 bits are the level and the lower two are bits 32 and 33 of the time. A value of
    // 13 (binary 1101) means level 3 and a time of 2^32 plus the low word.
    commit.topological_level = level_and_time >> 2;
    commit.commit_time = int64_t(uint64_t(level_and_time & 3) << 32 | time_low);

    auto add_parent = [&](uint32_t parent) -> Status {
        // Also catches marker values and damaged positions, so callers can index the graph with
        // any parent they receive.
        if (parent >= limit) {
            return fail(fmt::format("commit {} names parent position {}, past {}", hex(commit.id), parent, limit));
        }
        commit.parents.push_back(parent);
        return ok();
    };
    // Without a first parent the commit is a root and the second field is ignored. With one, the
    // second field is the no-parent marker, a position, or an index into the extra edges:
    // 0x80000002 means parents two onward are listed from entry 2.
    if (first_parent != PARENT_NONE) {
        TRY(add_parent(first_parent));
        if (second_parent != PARENT_NONE && (second_parent & EXTRA_EDGES_NEEDED) == 0) {
            TRY(add_parent(second_parent));
        } else if (second_parent != PARENT_NONE) {
            // The list runs until an entry with its top bit set; the chunk's end bounds it too.
            for (size_t edge = second_parent & ~EXTRA_EDGES_NEEDED;; ++edge) {
                if ((edge + 1) * 4 > layer.extra_edges.size()) {
                    return fail(fmt::format("commit {} runs past the extra edge list", hex(commit.id)));
                }
                const uint32_t value = be32(layer.extra_edges, edge * 4);
                // The end marker shares the word with a real parent, so the bit is stripped and
                // the parent added before the loop stops.
                TRY(add_parent(value & ~LAST_EDGE));
                if ((value & LAST_EDGE) != 0) break;
            }
        }
    }

    if (corrected_dates_ && layer.count != 0) {
        const uint32_t stored = be32(layer.generation_data, index * 4);
        uint64_t offset = stored;
        // An offset too large for 31 bits is kept as 64 bits in the overflow chunk, and the stored
        // value is then a slot there: 0x80000001 means bytes 8 to 15.
        if ((stored & OFFSET_OVERFLOW) != 0) {
            const size_t slot = stored & ~OFFSET_OVERFLOW;
            if ((slot + 1) * 8 > layer.generation_overflow.size()) {
                return fail(fmt::format("commit {} names a generation overflow entry past the list", hex(commit.id)));
            }
            offset = be64(layer.generation_overflow, slot * 8);
        }
        const auto time = uint64_t(commit.commit_time);
        if (offset > UINT64_MAX - time) return fail(fmt::format("commit {} has a corrected date past 2^64", hex(commit.id)));
        commit.corrected_commit_date = time + offset;
    }
    return commit;
}

Result<CommitGraph> open_commit_graph_file(const std::filesystem::path& path) {
    MappedFile file = TRY(with_contextf(map_file(path), "cannot read {}", path.string()));
    GraphLayer layer = TRY(with_contextf(parse_layer(std::move(file), 0, 0), "{}", path.string()));
    std::vector<GraphLayer> layers;
    layers.push_back(std::move(layer));
    return CommitGraph(std::move(layers));
}

Result<std::optional<CommitGraph>> open_commit_graph(const std::filesystem::path& objects_dir) {
    const std::filesystem::path single = objects_dir / "info" / "commit-graph";
    // A single file takes precedence over a chain. If it is present but unreadable or malformed,
    // that error is returned and the chain is not tried.
    if (file_present(single)) return TRY(open_commit_graph_file(single));
    const std::filesystem::path graphs_dir = objects_dir / "info" / "commit-graphs";
    const std::filesystem::path chain_path = graphs_dir / "commit-graph-chain";
    if (!file_present(chain_path)) return std::nullopt;
    const std::string text = TRY(with_contextf(read_text(chain_path), "cannot read {}", chain_path.string()));
    const std::vector<git_oid> hashes = TRY(with_contextf(parse_chain(text), "{}", chain_path.string()));
    // git reads an empty chain as no graph at all.
    if (hashes.empty()) return std::nullopt;
    return TRY(open_chain(graphs_dir, hashes));
}

namespace {

// One commit as the walk knows it. Node-based map: pointers stay valid as it grows.
struct WalkNode {
    // Holds a corrected date or a topological level, whichever the whole graph uses.
    uint64_t generation = 0;
    int64_t time = 0;
    std::vector<uint32_t> parents;
    // Children counted but not yet shown.
    uint32_t pending = 0;
    // `queued` keeps a commit from entering the counting queue twice, `counted` marks that its
    // parents have been told of it, and `ready` that it was put among the candidates to show,
    // where it stays set after showing.
    bool queued = false;
    bool counted = false;
    bool ready = false;
};

struct CountEntry {
    uint64_t generation = 0;
    uint32_t position = 0;
    // std::priority_queue hands out the largest entry, so the highest generation is counted first
    // and children come before their parents.
    bool operator<(const CountEntry& other) const { return generation < other.generation; }
};

// git's queue of shown-next candidates: newest first, and among equal times the one that
// became ready first.
struct ReadyEntry {
    int64_t time = 0;
    uint64_t sequence = 0;
    uint32_t position = 0;
    bool operator<(const ReadyEntry& other) const {
        if (time != other.time) return time < other.time;
        // Reversed on purpose: with equal times, sequence 1 must rank above sequence 2 for the
        // queue to give the earlier one first.
        return sequence > other.sequence;
    }
};

// Shows commits newest first but no parent before its children. One queue runs ahead by generation
// and counts children; the other holds commits whose children have all been shown, by time.
// Counting goes only as deep as the commits about to be shown need, which is what saves reading
// the full history. An object serves a single run, since its maps and queues are not reset.
class DateOrderWalk {
public:
    DateOrderWalk(const CommitGraph& graph, std::span<const LooseCommit> loose) : graph_(graph), loose_(loose) {}

    Result<std::vector<uint32_t>> run(std::span<const uint32_t> starts, size_t n) {
        std::vector<uint32_t> shown;
        if (n == 0 || starts.empty()) return shown;
        // Comes before any load, which takes a loose commit's generation from the list filled
        // here.
        TRY(compute_loose_generations());
        uint64_t lowest = UINT64_MAX;
        for (const uint32_t start : starts) {
            WalkNode* node = TRY(load(start));
            // Counting must reach the lowest start, because a start may be an ancestor of another
            // one and then has to wait for its children like any other commit.
            lowest = std::min(lowest, node->generation);
            enqueue_count(start, *node);
        }
        min_generation_ = lowest;
        TRY(count_down_to(min_generation_));
        for (const uint32_t start : starts) {
            WalkNode& node = nodes_.at(start);
            // A start with pending children becomes ready later, through them. The `ready` test
            // keeps a start given twice from being shown twice.
            if (node.pending == 0 && !node.ready) make_ready(start, node);
        }
        while (shown.size() < n && !ready_.empty()) {
            const uint32_t position = ready_.top().position;
            ready_.pop();
            shown.push_back(position);
            // Take A (generation 3) with parents B (2) and C (1), and B with parent C. Showing A
            // deepens the count to 2 and then to 1, which gives C two pending children. A's turn
            // lowers that to one, B's to zero, so C follows B even if C's date is newer.
            for (const uint32_t parent : nodes_.at(position).parents) {
                WalkNode& node = *TRY(load(parent));
                // The parent's count is final once every commit at or above its generation has
                // been counted: all its children sit higher.
                if (node.generation < min_generation_) {
                    min_generation_ = node.generation;
                    TRY(count_down_to(min_generation_));
                }
                // The count is unsigned, so taking one from zero would wrap; a zero here means
                // this child was not counted and the stored generations are wrong.
                if (node.pending == 0) return fail(generation_fault(parent));
                if (--node.pending == 0) make_ready(parent, node);
            }
        }
        return shown;
    }

private:
    Result<WalkNode*> load(uint32_t position) {
        if (auto found = nodes_.find(position); found != nodes_.end()) return &found->second;
        if (position >= graph_.size()) {
            // With 100 commits in the graph, position 103 is loose commit 3. Both kinds end up as
            // the same WalkNode, so the rest of the walk need not tell them apart.
            const size_t index = position - graph_.size();
            if (index >= loose_.size()) {
                return fail(fmt::format("commit position {} is past the graph's {} and the {} loose commits", position,
                                        graph_.size(), loose_.size()));
            }
            WalkNode node;
            node.generation = loose_generations_.at(index);
            node.time = loose_[index].commit_time;
            node.parents = loose_[index].parents;
            return &nodes_.emplace(position, std::move(node)).first->second;
        }
        GraphCommit commit = TRY(graph_.commit(position));
        WalkNode node;
        node.generation = generation_of(commit);
        node.time = commit.commit_time;
        node.parents = std::move(commit.parents);
        // Stored on first use, so a graph record is decoded once per commit and the counters in
        // its node are kept between visits.
        return &nodes_.emplace(position, std::move(node)).first->second;
    }

    uint64_t generation_of(const GraphCommit& commit) const {
        return graph_.has_corrected_dates() ? commit.corrected_commit_date.value_or(0) : commit.topological_level;
    }

    // Every loose commit's generation, parents before children. The loose commits reach each
    // other in any order, so this is a depth-first walk: a commit is finished when it comes
    // back to the top of the stack, by which time every loose parent it pushed is finished; a
    // parent still unfinished then lies on the commit's own path, a cycle.
    Status compute_loose_generations() {
        if (loose_.empty()) return ok();
        const uint64_t base = graph_.size();
        enum class State : uint8_t { Unseen, Open, Done };
        std::vector<State> state(loose_.size(), State::Unseen);
        loose_generations_.assign(loose_.size(), 0);
        std::vector<size_t> stack;
        for (size_t root = 0; root < loose_.size(); ++root) {
            if (state[root] != State::Unseen) continue;
            stack.push_back(root);
            while (!stack.empty()) {
                const size_t i = stack.back();
                if (state[i] == State::Unseen) {
                    state[i] = State::Open;
                    for (const uint32_t parent : loose_[i].parents) {
                        // Parents in the graph need no visit, as their generations are already
                        // stored. They are read when the child is finished.
                        if (parent < base) continue;
                        if (parent - base >= loose_.size()) {
                            return fail(fmt::format("loose commit {} names parent position {}, past {}", base + i,
                                                    parent, base + loose_.size()));
                        }
                        if (state[parent - base] == State::Open) {
                            return fail(fmt::format("loose commits reach themselves through position {}", parent));
                        }
                        if (state[parent - base] == State::Unseen) stack.push_back(parent - base);
                    }
                    continue;
                }
                stack.pop_back();
                // A commit can be on the stack more than once when several children pushed it
                // before it was visited; the later copies find it finished.
                if (state[i] == State::Done) continue;
                state[i] = State::Done;
                const bool dates = graph_.has_corrected_dates();
                // A time before the epoch cannot lift a generation; git's writer reads it unsigned
                // and the graph stores none.
                uint64_t generation = dates ? uint64_t(std::max<int64_t>(loose_[i].commit_time, 0)) : 1;
                for (const uint32_t parent : loose_[i].parents) {
                    uint64_t above = 0;
                    if (parent < base) {
                        above = generation_of(TRY(graph_.commit(parent)));
                    } else {
                        above = loose_generations_[parent - base];
                    }
                    // A generation must exceed those of all parents. On levels, parents at 4 and 6
                    // give 7; on dates, a commit of time 100 with a parent at 150 gets 151.
                    generation = std::max(generation, above + 1);
                }
                loose_generations_[i] = generation;
            }
        }
        return ok();
    }

    void enqueue_count(uint32_t position, WalkNode& node) {
        if (node.queued) return;
        node.queued = true;
        counting_.push({node.generation, position});
    }

    void make_ready(uint32_t position, WalkNode& node) {
        node.ready = true;
        // The sequence number records the order of becoming ready, the tie-break that ReadyEntry
        // uses for equal times.
        ready_.push({node.time, sequence_++, position});
    }

    std::string generation_fault(uint32_t position) const {
        return fmt::format("commit-graph generations contradict its edges at position {}", position);
    }

    // Counts the children of every reachable commit at or above `cutoff`.
    Status count_down_to(uint64_t cutoff) {
        while (!counting_.empty() && counting_.top().generation >= cutoff) {
            const uint32_t position = counting_.top().position;
            counting_.pop();
            // Present in the map because both callers of enqueue_count load the node before
            // queuing it. The reference survives the loads below, which may grow the map.
            WalkNode& child = nodes_.at(position);
            if (child.counted) continue;
            child.counted = true;
            for (const uint32_t parent : child.parents) {
                WalkNode* node = TRY(load(parent));
                // A parent at or above its child, or one already shown, would break the promise
                // the early showing rests on.
                if (node->generation >= child.generation || node->ready) return fail(generation_fault(parent));
                // Counts edges, not distinct children: a parent listed twice by one commit is
                // counted twice here and taken off twice in run. It is then queued so its own
                // parents can be counted when the cutoff reaches it.
                ++node->pending;
                enqueue_count(parent, *node);
            }
        }
        return ok();
    }

    // The graph and the loose commits are borrowed and must outlive the walk; newest_in_date_order
    // runs it on a temporary inside a single call.
    const CommitGraph& graph_;
    std::span<const LooseCommit> loose_;
    std::vector<uint64_t> loose_generations_;
    std::unordered_map<uint32_t, WalkNode> nodes_;
    std::priority_queue<CountEntry> counting_;
    std::priority_queue<ReadyEntry> ready_;
    uint64_t sequence_ = 0;
    // The depth counted so far. It only goes down, so a parent at or above it needs no further
    // counting.
    uint64_t min_generation_ = UINT64_MAX;
};

}  // namespace

Result<std::vector<uint32_t>> newest_in_date_order(const CommitGraph& graph, std::span<const uint32_t> starts,
                                                   size_t n) {
    return DateOrderWalk(graph, {}).run(starts, n);
}

Result<std::vector<uint32_t>> newest_in_date_order(const CommitGraph& graph, std::span<const LooseCommit> loose,
                                                   std::span<const uint32_t> starts, size_t n) {
    // Loose positions follow the graph's, so the sum has to stay below the parent markers; this
    // also makes them fit in 32 bits.
    if (graph.size() + loose.size() >= MAX_COMMITS) return fail(fmt::format("{} loose commits are too many", loose.size()));
    return DateOrderWalk(graph, loose).run(starts, n);
}

}  // namespace gc
