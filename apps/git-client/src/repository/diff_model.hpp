#pragma once
// Parsed unified diffs. The diff view draws these flat line lists rather than walking libgit2
// diff objects, so the same model serves real repositories and built-in patch texts.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct git_diff;
struct git_oid;

namespace gc {

struct FileEntry;

enum class DiffLineKind : uint8_t { Context = 0, Addition = 1, Deletion = 2, HunkHeader = 3, FileHeader = 4 };

struct DiffLine {
    std::string text;
    std::optional<uint32_t> old_line;
    std::optional<uint32_t> new_line;
    size_t hunk = 0;
    DiffLineKind kind = DiffLineKind::Context;

    bool operator==(const DiffLine&) const = default;
};

struct Hunk {
    std::string heading;
    size_t first_line = 0;
    size_t end_line = 0;
    uint32_t old_start = 1;
    uint32_t new_start = 1;

    bool operator==(const Hunk&) const = default;
};

struct FileDiff {
    std::string path;
    std::string language;
    std::vector<DiffLine> lines;
    std::vector<Hunk> hunks;
    std::optional<std::string> old_path;
    bool is_new = false;
    bool is_deleted = false;
    bool is_binary = false;
    // What the header lines say besides the paths: the file modes ("old mode"/"new mode", or the
    // one mode of a new or deleted file), a rename's similarity in percent, and for a binary
    // file the size of each side in bytes when the diff knew it.
    std::optional<uint32_t> old_mode, new_mode;
    std::optional<uint32_t> similarity;
    std::optional<uint64_t> old_size, new_size;
    // diff_fingerprint of the sides this diff was read from (for a rename, of the new path's
    // own: no old side); empty for a diff that was not read from a repository's index or work
    // tree.
    std::string fingerprint;
};

// Names the content of both sides of a file's diff: their blob ids, "OLD..NEW" in full hex, the
// zero id for a side that does not exist. Line numbers chosen on one diff name the same lines
// exactly while the fingerprint stays the same.
std::string diff_fingerprint(const git_oid& old_id, const git_oid& new_id);

// How many of the diff's first lines are file header lines: the view shows them as one summary.
size_t leading_header_lines(const FileDiff& diff);

// Where a diff's new side is read from: the work tree, compared with the index (unstaged and
// untracked files, and a conflict compared with our side), or the index, compared with HEAD
// (staged files). A path can have one diff of each.
enum class DiffSource : uint8_t { WorkTree = 0, Index = 1 };

// `path` holds the path's bytes (path_bytes of the entry), so that two names that differ only
// in bytes that are not UTF-8 keep two diffs.
struct DiffKey {
    std::string path;
    DiffSource source = DiffSource::WorkTree;
    bool operator==(const DiffKey&) const = default;
};

struct DiffKeyHash {
    size_t operator()(const DiffKey& key) const noexcept {
        return std::hash<std::string>{}(key.path) ^ (key.source == DiffSource::Index ? 0x9e3779b97f4a7c15ULL : 0);
    }
};

using DiffMap = std::unordered_map<DiffKey, FileDiff, DiffKeyHash>;

// "rust", "toml", "markdown", "json", "js", "python", "c", "shell", "yaml" or "text", from the
// text after the last "." (the whole path when there is none), compared case-sensitively.
std::string_view language_for_path(std::string_view path);

FileDiff parse_unified_diff(std::string path, std::string language, std::string_view patch);

// A file header line ("diff --git", "---", "+++", "rename from", ...) as a person reads it: git
// writes a path with bytes outside printable ASCII in double quotes with C escapes ("\350\250"),
// and each such quoted path is shown as the text its bytes spell (U+FFFD for bytes that are not
// UTF-8). Text outside quotes, and a quote that does not end, stays as it is. The line stored in
// the diff is left alone: staging works from the bytes.
std::string readable_header(std::string_view line);

// Prints a libgit2 diff as patch text, one text per file path (new side, else old side), keyed
// by the path's bytes. Content bytes that are not valid UTF-8 are replaced by U+FFFD.
std::map<std::string, std::string> render_patch_text(git_diff* diff);

uint32_t count_additions(const FileDiff& diff);
uint32_t count_deletions(const FileDiff& diff);

// Renders, parses and stores every file of `diff` under (path bytes, source) and writes the line
// counts into the first entry with those path bytes, looking through `targets` in order.
void merge_diff(git_diff* diff, std::initializer_list<std::vector<FileEntry>*> targets, DiffMap& map,
                DiffSource source);

}  // namespace gc
