#include "repository/diff_model.hpp"

#include <git2.h>
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <tuple>

#include "common/text.hpp"
#include "repository/file_entry.hpp"

namespace gc {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

uint32_t parse_u32(std::string_view text, uint32_t fallback) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return fallback;
    return value;
}

struct HunkRange {
    uint32_t start = 0;
    uint32_t count = 0;
};

// "-12,9" or "+12": the start up to the first "," (0 when it is not a u32) and the line count
// after it (1 when absent, as in git's own headers).
HunkRange parse_range(std::string_view piece) {
    piece.remove_prefix(1);
    const size_t comma = piece.find(',');
    HunkRange range;
    range.start = parse_u32(piece.substr(0, comma), 0);
    range.count = comma == std::string_view::npos ? 1 : parse_u32(piece.substr(comma + 1), 0);
    return range;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Fills the hunk's starts and heading; returns the declared old and new line counts (0 and 0
// when the header has no ranges).
std::pair<uint32_t, uint32_t> parse_hunk_header(std::string_view line, Hunk& hunk) {
    uint32_t& old_start = hunk.old_start;
    uint32_t& new_start = hunk.new_start;
    uint32_t old_count = 0, new_count = 0;
    old_start = 1;
    new_start = 1;
    if (starts_with(line, "@@ ")) {
        old_start = 0;
        new_start = 0;
        std::string_view rest = line.substr(3);
        size_t i = 0;
        bool ranges_closed = false;  // counts come from the ranges only, never from the heading
        while (i < rest.size()) {
            while (i < rest.size() && is_blank(rest[i])) ++i;
            const size_t begin = i;
            while (i < rest.size() && !is_blank(rest[i])) ++i;
            if (i == begin) break;
            const std::string_view piece = rest.substr(begin, i - begin);
            if (piece == "@@") ranges_closed = true;
            if (piece[0] == '-' || piece[0] == '+') {
                const HunkRange range = parse_range(piece);
                (piece[0] == '-' ? old_start : new_start) = range.start;
                if (!ranges_closed) (piece[0] == '-' ? old_count : new_count) = range.count;
            }
        }
        if (old_start == 0) old_start = 1;
        if (new_start == 0) new_start = 1;
    }
    // Third piece of a split at "@@" (at most three pieces): everything after the second "@@".
    const size_t first = line.find("@@");
    const size_t second = first == std::string_view::npos ? first : line.find("@@", first + 2);
    if (second != std::string_view::npos) hunk.heading = std::string(trim(line.substr(second + 2)));
    return {old_count, new_count};
}

struct HeaderPrefix {
    std::string_view text;
    bool FileDiff::*flag;
};

constexpr HeaderPrefix HEADER_PREFIXES[] = {
    {"diff ", nullptr},        {"index ", nullptr},
    {"--- ", nullptr},         {"+++ ", nullptr},
    {"new file", &FileDiff::is_new}, {"deleted file", &FileDiff::is_deleted},
    {"rename ", nullptr},      {"similarity ", nullptr},
    {"Binary ", &FileDiff::is_binary}, {"old mode ", nullptr},
    {"new mode ", nullptr},
};

// An octal mode such as "100755"; absent for anything else.
std::optional<uint32_t> parse_mode(std::string_view text) {
    uint32_t mode = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mode, 8);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return mode;
}

// The modes and similarity a header line states.
void read_header_fields(FileDiff& diff, std::string_view line) {
    struct Field {
        std::string_view prefix;
        std::optional<uint32_t> FileDiff::*mode;
    };
    static constexpr Field MODES[] = {{"old mode ", &FileDiff::old_mode},
                                      {"new mode ", &FileDiff::new_mode},
                                      {"new file mode ", &FileDiff::new_mode},
                                      {"deleted file mode ", &FileDiff::old_mode}};
    for (const Field& field : MODES) {
        if (starts_with(line, field.prefix)) diff.*field.mode = parse_mode(line.substr(field.prefix.size()));
    }
    constexpr std::string_view SIMILARITY = "similarity index ";
    if (starts_with(line, SIMILARITY) && line.ends_with('%')) {
        const std::string_view number = line.substr(SIMILARITY.size(), line.size() - SIMILARITY.size() - 1);
        const uint32_t percent = parse_u32(number, 101);
        if (percent <= 100) diff.similarity = percent;
    }
}

// The header prefix the line starts with, if any. Comparing first bytes before whole prefixes
// keeps the common content lines cheap.
const HeaderPrefix* header_prefix(std::string_view line) {
    if (line.empty()) return nullptr;
    for (const auto& prefix : HEADER_PREFIXES) {
        if (prefix.text[0] == line[0] && starts_with(line, prefix.text)) return &prefix;
    }
    return nullptr;
}

// A patch of tens of megabytes needs a line list of a hundred; touching that fresh memory one
// 4 KiB page fault at a time cost more than the parsing itself. Whole 2 MiB pages inside the
// buffer are offered to the kernel as huge pages; the advice is only a hint, so its result is
// not checked.
void prefer_huge_pages(void* buffer, size_t bytes) {
    constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t end = (begin + bytes) & ~(HUGE_PAGE - 1);
    if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

std::string_view language_for_path(std::string_view path) {
    const size_t dot = path.rfind('.');
    const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    struct Entry {
        std::string_view extension;
        std::string_view language;
    };
    static constexpr Entry table[] = {
        {"rs", "rust"},   {"toml", "toml"},   {"md", "markdown"}, {"markdown", "markdown"}, {"json", "json"},
        {"js", "js"},     {"ts", "js"},       {"jsx", "js"},      {"tsx", "js"},            {"py", "python"},
        {"c", "c"},       {"h", "c"},         {"cpp", "c"},       {"hpp", "c"},             {"cc", "c"},
        {"sh", "shell"},  {"bash", "shell"},  {"yaml", "yaml"},   {"yml", "yaml"},
    };
    for (const auto& entry : table) {
        if (entry.extension == extension) return entry.language;
    }
    return "text";
}

FileDiff parse_unified_diff(std::string path, std::string language, std::string_view patch) {
    FileDiff diff;
    diff.path = std::move(path);
    diff.language = std::move(language);
    uint32_t old_counter = 1, new_counter = 1;
    size_t current_hunk = 0;
    bool inside_hunk = false;
    // Lines the current hunk header still promises. While any remain, a deleted line that reads
    // "-- x" or an added "++ x" is content, not a "--- "/"+++ " file header.
    uint32_t old_remaining = 0, new_remaining = 0;

    // One allocation for the line list instead of a chain of regrowths over large patches.
    diff.lines.reserve(static_cast<size_t>(std::count(patch.begin(), patch.end(), '\n')) + 1);
    prefer_huge_pages(diff.lines.data(), diff.lines.capacity() * sizeof(DiffLine));

    size_t position = 0;
    while (position < patch.size()) {
        size_t end = patch.find('\n', position);
        if (end == std::string_view::npos) end = patch.size();
        std::string_view line = patch.substr(position, end - position);
        position = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (starts_with(line, "@@")) {
            if (inside_hunk && !diff.hunks.empty()) diff.hunks.back().end_line = diff.lines.size();
            Hunk hunk;
            std::tie(old_remaining, new_remaining) = parse_hunk_header(line, hunk);
            hunk.first_line = hunk.end_line = diff.lines.size();
            current_hunk = diff.hunks.size();
            old_counter = hunk.old_start;
            new_counter = hunk.new_start;
            diff.hunks.push_back(std::move(hunk));
            diff.lines.push_back({std::string(line), std::nullopt, std::nullopt, current_hunk, DiffLineKind::HunkHeader});
            inside_hunk = true;
            continue;
        }
        const bool promised_content = inside_hunk && !line.empty() && (line[0] == '-' || line[0] == '+') &&
                                      (old_remaining > 0 || new_remaining > 0);
        const HeaderPrefix* prefix = promised_content ? nullptr : header_prefix(line);
        if (prefix != nullptr) {
            if (prefix->flag != nullptr) diff.*(prefix->flag) = true;
            if (!inside_hunk) read_header_fields(diff, line);
            diff.lines.push_back({std::string(line), std::nullopt, std::nullopt, current_hunk, DiffLineKind::FileHeader});
            continue;
        }
        if (!inside_hunk) continue;

        const char first = line.empty() ? '\0' : line[0];
        if (first == '\\') {
            // git's "\ No newline at end of file" marker describes the line above it; it is
            // no line of the file, so it takes no line numbers.
            diff.lines.push_back({std::string(line), std::nullopt, std::nullopt, current_hunk, DiffLineKind::Context});
            continue;
        }
        if (first != '+' && old_remaining > 0) --old_remaining;
        if (first != '-' && new_remaining > 0) --new_remaining;
        if (first == '-') {
            diff.lines.push_back({std::string(line.substr(1)), old_counter++, std::nullopt, current_hunk,
                                  DiffLineKind::Deletion});
        } else if (first == '+') {
            diff.lines.push_back({std::string(line.substr(1)), std::nullopt, new_counter++, current_hunk,
                                  DiffLineKind::Addition});
        } else {
            const std::string_view text = first == ' ' ? line.substr(1) : line;
            diff.lines.push_back({std::string(text), old_counter++, new_counter++, current_hunk, DiffLineKind::Context});
        }
    }
    if (inside_hunk && !diff.hunks.empty()) diff.hunks.back().end_line = diff.lines.size();
    return diff;
}

size_t leading_header_lines(const FileDiff& diff) {
    size_t count = 0;
    while (count < diff.lines.size() && diff.lines[count].kind == DiffLineKind::FileHeader) ++count;
    return count;
}

uint32_t count_additions(const FileDiff& diff) {
    uint32_t count = 0;
    for (const auto& line : diff.lines) count += line.kind == DiffLineKind::Addition;
    return count;
}

uint32_t count_deletions(const FileDiff& diff) {
    uint32_t count = 0;
    for (const auto& line : diff.lines) count += line.kind == DiffLineKind::Deletion;
    return count;
}

namespace {

const char* delta_path(const git_diff_delta* delta) {
    if (delta->new_file.path != nullptr) return delta->new_file.path;
    return delta->old_file.path;
}

int collect_patch_line(const git_diff_delta* delta, const git_diff_hunk*, const git_diff_line* line, void* payload) {
    auto& texts = *static_cast<std::map<std::string, std::string>*>(payload);
    const char* raw_path = delta_path(delta);
    if (raw_path == nullptr || *raw_path == '\0') return 0;
    std::string& text = texts[raw_path];
    switch (line->origin) {
        case GIT_DIFF_LINE_ADDITION: text += '+'; break;
        case GIT_DIFF_LINE_DELETION: text += '-'; break;
        case GIT_DIFF_LINE_CONTEXT_EOFNL:
        case GIT_DIFF_LINE_ADD_EOFNL:
        case GIT_DIFF_LINE_DEL_EOFNL:
        case GIT_DIFF_LINE_BINARY:
        case GIT_DIFF_LINE_FILE_HDR:
        case GIT_DIFF_LINE_HUNK_HDR: break;
        default: text += ' '; break;
    }
    // Invalid bytes become U+FFFD rather than dropping the content: dropping would also drop the
    // line break and run this line into the next, and a swallowed "@@" line would shift every
    // later hunk's index away from the hunk that staging would apply.
    const std::string_view content(line->content, line->content_len);
    if (is_valid_utf8(content)) {
        text += content;
    } else {
        text += utf8_lossy(content);
    }
    return 0;
}

}  // namespace

std::string readable_header(std::string_view line) {
    std::string shown;
    shown.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] != '"') {
            shown += line[i++];
            continue;
        }
        // A quoted path: its bytes up to the closing quote, escapes decoded.
        std::string bytes;
        size_t k = i + 1;
        bool closed = false;
        while (k < line.size()) {
            const char c = line[k];
            if (c == '"') {
                closed = true;
                ++k;
                break;
            }
            if (c != '\\' || k + 1 >= line.size()) {
                bytes += c;
                ++k;
                continue;
            }
            const char e = line[k + 1];
            if (e >= '0' && e <= '7' && k + 3 < line.size() && line[k + 2] >= '0' && line[k + 2] <= '7' &&
                line[k + 3] >= '0' && line[k + 3] <= '7') {
                bytes += static_cast<char>(((e - '0') << 6) | ((line[k + 2] - '0') << 3) | (line[k + 3] - '0'));
                k += 4;
                continue;
            }
            static constexpr std::string_view FROM = "abtnvfr\"\\";
            static constexpr std::string_view TO = "\a\b\t\n\v\f\r\"\\";
            const size_t at = FROM.find(e);
            bytes += at == std::string_view::npos ? e : TO[at];
            k += 2;
        }
        if (!closed) {
            shown.append(line.substr(i));
            break;
        }
        shown += utf8_lossy(bytes);
        i = k;
    }
    return shown;
}

std::string diff_fingerprint(const git_oid& old_id, const git_oid& new_id) {
    char old_hex[GIT_OID_HEXSZ + 1];
    char new_hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(old_hex, sizeof old_hex, &old_id);
    git_oid_tostr(new_hex, sizeof new_hex, &new_id);
    return std::string(old_hex) + ".." + new_hex;
}

std::map<std::string, std::string> render_patch_text(git_diff* diff) {
    std::map<std::string, std::string> texts;
    // A failure part-way leaves the files printed so far; a snapshot read tolerates that.
    (void)git_diff_print(diff, GIT_DIFF_FORMAT_PATCH, collect_patch_line, &texts);
    return texts;
}

void merge_diff(git_diff* diff, std::initializer_list<std::vector<FileEntry>*> targets, DiffMap& map,
                DiffSource source) {
    // Deltas by path once, rather than a scan of every delta for every file.
    std::unordered_map<std::string, const git_diff_delta*> delta_by_path;
    const size_t delta_count = git_diff_num_deltas(diff);
    for (size_t i = 0; i < delta_count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        const char* raw_path = delta_path(delta);
        if (raw_path == nullptr) continue;
        delta_by_path.try_emplace(raw_path, delta);
    }
    // First entry of each path, so a work tree with many changed files stays linear.
    std::unordered_map<std::string_view, FileEntry*> entries;
    for (std::vector<FileEntry>* list : targets) {
        for (FileEntry& entry : *list) entries.try_emplace(path_bytes(entry), &entry);
    }
    for (auto& [bytes, text] : render_patch_text(diff)) {
        const std::string shown = utf8_lossy(bytes);
        FileDiff parsed = parse_unified_diff(shown, std::string(language_for_path(shown)), text);
        if (auto it = delta_by_path.find(bytes); it != delta_by_path.end()) {
            const git_diff_delta& delta = *it->second;
            if (delta.status == GIT_DELTA_ADDED || delta.status == GIT_DELTA_UNTRACKED) parsed.is_new = true;
            if (delta.status == GIT_DELTA_DELETED) parsed.is_deleted = true;
            if (delta.status == GIT_DELTA_RENAMED && delta.old_file.path != nullptr) {
                parsed.old_path = utf8_lossy(delta.old_file.path);
            }
            // Printing the patch read both sides, so the work-tree side's id is known. A rename
            // pairs the path with another path's old side; the path itself had none, and that is
            // what an operation on the path alone reads.
            const git_oid none{};
            const bool paired = delta.status == GIT_DELTA_RENAMED || delta.status == GIT_DELTA_COPIED;
            parsed.fingerprint = diff_fingerprint(paired ? none : delta.old_file.id, delta.new_file.id);
            // The patch text only says that binary sides differ; the delta knows their sizes.
            if (parsed.is_binary) {
                if (delta.old_file.flags & GIT_DIFF_FLAG_EXISTS) parsed.old_size = delta.old_file.size;
                if (delta.new_file.flags & GIT_DIFF_FLAG_EXISTS) parsed.new_size = delta.new_file.size;
            }
        }
        if (auto it = entries.find(bytes); it != entries.end()) {
            it->second->additions = count_additions(parsed);
            it->second->deletions = count_deletions(parsed);
        }
        map.insert_or_assign(DiffKey{bytes, source}, std::move(parsed));
    }
}

}  // namespace gc
