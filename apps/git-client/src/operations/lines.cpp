#include "operations/lines.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/git_handles.hpp"
#include "operations/index_lock.hpp"
#include "operations/repository_steps.hpp"
#include "operations/trash.hpp"
#include "repository/diff_model.hpp"
#include "operations/work_tree_files.hpp"
#include "repository/discovery.hpp"

namespace gc {
namespace {

using PatchPtr = std::unique_ptr<git_patch, Deleter<git_patch_free>>;

// As the diff view shows the file: a context line further than this from every change is
// outside the diff.
constexpr uint32_t VIEW_CONTEXT = 3;
// The whole file as one hunk, so the new content is made from the diff's own lines alone.
constexpr uint32_t WHOLE_FILE_CONTEXT = 1u << 30;

constexpr std::string_view ITEM_FORMS = "+N, +N..M, -N or -N..M";

std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Digits only: no sign, no spaces, no leading zero, nothing beyond 32 bits.
std::optional<uint32_t> line_number(std::string_view text) {
    if (text.empty() || text.front() == '0') return std::nullopt;
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Result<LineItem> parse_item(std::string_view given) {
    const std::string_view item = trim_spaces(given);
    if (item.empty()) return fail("an empty item in the line list");
    const auto malformed = [&] {
        return fail(fmt::format("malformed line item \"{}\" (expected {})", item, ITEM_FORMS));
    };
    if (item.front() != '+' && item.front() != '-') return malformed();
    LineItem parsed{.side = item.front() == '+' ? LineSide::New : LineSide::Old, .text = std::string(item)};
    const std::string_view numbers = item.substr(1);
    const size_t dots = numbers.find("..");
    const auto first = line_number(numbers.substr(0, dots));
    const auto last = dots == std::string_view::npos ? first : line_number(numbers.substr(dots + 2));
    if (!first || !last) return malformed();
    if (*last < *first) return fail(fmt::format("line item \"{}\" runs backwards", item));
    parsed.first = *first;
    parsed.last = *last;
    return parsed;
}

std::string_view side_noun(LineSide side) { return side == LineSide::New ? "an added" : "a removed"; }

// One line of the whole-file diff. The "\ No newline at end of file" markers are not kept: the
// line before one already lacks its newline.
struct Line {
    char origin = GIT_DIFF_LINE_CONTEXT;
    int old_number = -1;
    int new_number = -1;
    std::string content = {};
    bool chosen = false;
};

bool is_change(const Line& line) { return line.origin == GIT_DIFF_LINE_ADDITION || line.origin == GIT_DIFF_LINE_DELETION; }

struct FileLines {
    std::vector<Line> lines = {};
    git_delta_t status = GIT_DELTA_UNMODIFIED;
    uint32_t old_mode = 0;
    uint32_t new_mode = 0;
    uint32_t old_count = 0;
    uint32_t new_count = 0;
};

enum class Which { Unstaged, Staged, Discardable };

git_diff_options whole_file_options(std::string& path, char** strings, Which which) {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    strings[0] = path.data();
    options.pathspec = {strings, 1};
    options.context_lines = WHOLE_FILE_CONTEXT;
    options.flags = GIT_DIFF_DISABLE_PATHSPEC_MATCH | GIT_DIFF_INCLUDE_TYPECHANGE;
    // Untracked files are offered for staging only: discarding is for what the index can restore.
    if (which == Which::Unstaged) {
        options.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_SHOW_UNTRACKED_CONTENT | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
    }
    return options;
}

Result<DiffPtr> file_diff(git_repository* repo, git_index* index, std::string path, Which which) {
    char* strings[1];
    const git_diff_options options = whole_file_options(path, strings, which);
    git_diff* raw = nullptr;
    if (which == Which::Staged) {
        const auto head = TRY(peeled_head(repo, GIT_OBJECT_TREE));
        auto* tree = head ? reinterpret_cast<git_tree*>(head->get()) : nullptr;
        TRY(with_reasonf(git_check(git_diff_tree_to_index(&raw, repo, tree, index, &options)),
                         "cannot read the staged changes of {}", path));
    } else {
        TRY(with_reasonf(git_check(git_diff_index_to_workdir(&raw, repo, index, &options)),
                         "cannot read the changes of {}", path));
    }
    return DiffPtr(raw);
}

// The patch of the one file `diff` holds.
Result<PatchPtr> file_patch(git_diff* diff, std::string_view path, std::string_view area) {
    if (git_diff_num_deltas(diff) != 1) return fail(fmt::format("{} has no {} changes", path, area));
    git_patch* raw = nullptr;
    TRY(git_check(git_patch_from_diff(&raw, diff, 0)));
    return PatchPtr(raw);
}

// The patch's delta knows both sides' ids once the patch is made: the work-tree side is hashed
// as its content is read.
std::string patch_fingerprint(git_patch* patch) {
    const git_diff_delta* delta = git_patch_get_delta(patch);
    return diff_fingerprint(delta->old_file.id, delta->new_file.id);
}

Result<FileLines> read_lines(git_patch* patch, std::string_view path, std::string_view area) {
    const git_diff_delta* delta = git_patch_get_delta(patch);
    FileLines file{.status = delta->status, .old_mode = delta->old_file.mode, .new_mode = delta->new_file.mode};
    if (delta->status == GIT_DELTA_TYPECHANGE) {
        return fail(fmt::format("{} changed its type; its lines cannot be chosen", path));
    }
    for (const uint32_t mode : {file.old_mode, file.new_mode}) {
        if (mode == GIT_FILEMODE_LINK || mode == GIT_FILEMODE_COMMIT) {
            return fail(fmt::format("{} is not a regular file; its lines cannot be chosen", path));
        }
    }
    if (delta->flags & GIT_DIFF_FLAG_BINARY) return fail(fmt::format("{} is a binary file; its lines cannot be chosen", path));
    const size_t hunks = git_patch_num_hunks(patch);
    for (size_t h = 0; h < hunks; ++h) {
        const int count = git_patch_num_lines_in_hunk(patch, h);
        for (int l = 0; l < count; ++l) {
            const git_diff_line* line = nullptr;
            TRY(git_check(git_patch_get_line_in_hunk(&line, patch, h, static_cast<size_t>(l))));
            if (line->origin != GIT_DIFF_LINE_CONTEXT && !is_change(Line{.origin = line->origin})) continue;
            file.lines.push_back(Line{.origin = line->origin,
                                      .old_number = line->old_lineno,
                                      .new_number = line->new_lineno,
                                      .content = std::string(line->content, line->content_len)});
            if (line->old_lineno > 0) file.old_count = std::max<uint32_t>(file.old_count, line->old_lineno);
            if (line->new_lineno > 0) file.new_count = std::max<uint32_t>(file.new_count, line->new_lineno);
        }
    }
    if (std::none_of(file.lines.begin(), file.lines.end(), is_change)) {
        return fail(fmt::format("{} has no {} line changes", path, area));
    }
    return file;
}

// Marks the lines `items` name, refusing the first item that names anything but an added or
// removed line, or a line an earlier item named.
Status choose(FileLines& file, const std::vector<LineItem>& items) {
    // Where each numbered line sits in `file.lines`, per side.
    std::vector<int> old_at(file.old_count + 1, -1), new_at(file.new_count + 1, -1);
    for (size_t i = 0; i < file.lines.size(); ++i) {
        const Line& line = file.lines[i];
        if (line.old_number > 0) old_at[static_cast<size_t>(line.old_number)] = static_cast<int>(i);
        if (line.new_number > 0) new_at[static_cast<size_t>(line.new_number)] = static_cast<int>(i);
    }
    // How far each line is from the nearest change, in lines of the diff.
    std::vector<size_t> distance(file.lines.size(), SIZE_MAX);
    size_t since = SIZE_MAX;
    for (size_t i = 0; i < file.lines.size(); ++i) {
        since = is_change(file.lines[i]) ? 0 : (since == SIZE_MAX ? SIZE_MAX : since + 1);
        distance[i] = since;
    }
    since = SIZE_MAX;
    for (size_t i = file.lines.size(); i-- > 0;) {
        since = is_change(file.lines[i]) ? 0 : (since == SIZE_MAX ? SIZE_MAX : since + 1);
        distance[i] = std::min(distance[i], since);
    }
    for (size_t k = 0; k < items.size(); ++k) {
        const LineItem& item = items[k];
        for (size_t j = 0; j < k; ++j) {
            if (items[j].side == item.side && items[j].first <= item.last && item.first <= items[j].last) {
                return fail(fmt::format("line item \"{}\" overlaps \"{}\"", item.text, items[j].text));
            }
        }
        const bool added = item.side == LineSide::New;
        const uint32_t count = added ? file.new_count : file.old_count;
        if (item.last > count) {
            return fail(fmt::format("line item \"{}\" is beyond the end of the {} side ({} {})", item.text,
                                    added ? "new" : "old", count, count == 1 ? "line" : "lines"));
        }
        for (uint32_t n = item.first; n <= item.last; ++n) {
            const int at = (added ? new_at : old_at)[n];
            const std::string named = item.first == item.last ? fmt::format("\"{}\"", item.text)
                                                               : fmt::format("\"{}\" includes {}{}, which", item.text,
                                                                             static_cast<char>(item.side), n);
            const char wanted = added ? GIT_DIFF_LINE_ADDITION : GIT_DIFF_LINE_DELETION;
            if (at < 0 || (file.lines[static_cast<size_t>(at)].origin != wanted &&
                           distance[static_cast<size_t>(at)] > VIEW_CONTEXT)) {
                return fail(fmt::format("line item {} is outside the diff", named));
            }
            Line& line = file.lines[static_cast<size_t>(at)];
            if (line.origin != wanted) {
                return fail(fmt::format("line item {} is a context line, not {} line", named, side_noun(item.side)));
            }
            line.chosen = true;
        }
    }
    return ok();
}

ChosenLine numbered(const Line& line) {
    return line.origin == GIT_DIFF_LINE_ADDITION ? ChosenLine{LineSide::New, static_cast<uint32_t>(line.new_number)}
                                                 : ChosenLine{LineSide::Old, static_cast<uint32_t>(line.old_number)};
}

// The content with the chosen changes made (Forward: on the old side) or taken back (Reverse:
// on the new side), every other change left out.
enum class Direction { Forward, Reverse };

// Refused where a kept line lacks its newline and another kept line would follow it. Only the
// old side's last line can be followed that way (a removed line comes before the added ones):
// going forward it stays because it is not chosen, so choosing it lets the rest through; going
// back it returns because it is chosen, and the added lines after it must go with it.
Result<std::string> rebuild(const FileLines& file, Direction direction) {
    const char base = direction == Direction::Forward ? GIT_DIFF_LINE_DELETION : GIT_DIFF_LINE_ADDITION;
    std::string content = {};
    const Line* unended = nullptr;
    bool followed = false;
    std::vector<ChosenLine> following;
    for (const Line& line : file.lines) {
        const bool keep = !is_change(line) || (line.origin == base ? !line.chosen : line.chosen);
        if (!keep) continue;
        if (unended != nullptr) {
            followed = true;
            if (is_change(line)) following.push_back(numbered(line));
            continue;
        }
        content += line.content;
        if (!line.content.ends_with('\n')) unended = &line;
    }
    if (followed) {
        const ChosenLine last = numbered(*unended);
        const std::string name = format_line_selection({last});
        const std::string after = format_line_selection(following);
        std::string also = after;
        if (direction == Direction::Forward && is_change(*unended)) {
            // Taking the old line out alone would lose its text: where the new side has it again
            // with a newline, that added line is named too, so following the advice keeps it.
            std::vector<ChosenLine> needed{last};
            for (const Line& line : file.lines) {
                if (line.origin == GIT_DIFF_LINE_ADDITION && !line.chosen && line.content == unended->content + '\n') {
                    needed.push_back(numbered(line));
                    break;
                }
            }
            also = format_line_selection(needed);
        }
        return fail(fmt::format("line {} has no newline at its end, and {} would follow it; choose {} as well", name,
                                after, also));
    }
    return content;
}

bool all_chosen(const FileLines& file) {
    return std::all_of(file.lines.begin(), file.lines.end(),
                       [](const Line& line) { return !is_change(line) || line.chosen; });
}

Status refuse_if_unmerged(git_index* index, const std::string& path, std::string_view what) {
    const git_index_entry* ancestor = nullptr;
    const git_index_entry* ours = nullptr;
    const git_index_entry* theirs = nullptr;
    if (git_index_conflict_get(&ancestor, &ours, &theirs, index, path.c_str()) == 0) {
        return fail(ErrorKind::Refused,
                    fmt::format("cannot {} lines of {}: it has a merge conflict (resolve it first)", what, path));
    }
    return ok();
}

Status write_entry(git_index* index, const std::string& path, uint32_t mode, const std::string& content) {
    git_index_entry entry{};
    entry.mode = mode;
    entry.path = path.c_str();
    return git_check(git_index_add_from_buffer(index, &entry, content.data(), content.size()));
}

std::unexpected<Error> refused(Error error, std::string_view what, std::string_view path) {
    return std::unexpected(add_reason(std::move(error), fmt::format("cannot {} lines of {}", what, path)));
}

// The file's diff with the lines `items` name chosen. A diff other than the one listed is
// refused before anything else is said of it: its numbers name other lines.
Result<FileLines> chosen_lines(git_diff* diff, std::string_view path, std::string_view area, std::string_view what,
                               std::optional<std::string_view> listed, const std::vector<LineItem>& items) {
    auto patch = file_patch(diff, path, area);
    if (listed && (!patch || patch_fingerprint(patch->get()) != *listed)) return fail(listed_diff_changed(path));
    if (!patch) return refused(patch.error(), what, path);
    auto file = read_lines(patch->get(), path, area);
    if (!file) return refused(file.error(), what, path);
    if (auto chosen = choose(*file, items); !chosen) {
        return refused(chosen.error(), what, path);
    }
    return file;
}

// The shared path of stage and unstage: the index entry of `path` becomes the rebuilt content.
Status change_index(const std::filesystem::path& repository, std::string_view path, std::string_view selection,
                    std::optional<std::string_view> listed, Which which) {
    const bool staging = which == Which::Unstaged;
    const std::string_view what = staging ? "stage" : "unstage";
    const std::string owned(path);
    const auto items = parse_line_selection(selection);
    if (!items) return refused(items.error(), what, path);
    const auto repo = TRY(open_work_tree(repository));
    if (staging) {
        // As git add -p: lines of a path with a link among its directories come from wherever the
        // link points, so the path is refused before its diff is read.
        const WorkTreeDir tree =
            TRY(with_reasonf(WorkTreeDir::open(git_repository_workdir(repo.get())), "cannot stage lines of {}", path));
        TRY(with_reasonf(tree.check(owned), "cannot stage lines of {}", path));
    }
    const auto locked = TRY(LockedIndex::acquire(repo.get()));
    TRY(refuse_if_unmerged(locked->index(), owned, what));
    const DiffPtr diff = TRY(file_diff(repo.get(), locked->index(), owned, which));
    const FileLines file = TRY(chosen_lines(diff.get(), path, staging ? "unstaged" : "staged", what, listed, *items));

    const Direction direction = staging ? Direction::Forward : Direction::Reverse;
    // The side that would no longer exist once every change is taken: staging a deletion, or
    // unstaging a creation, removes the entry.
    const bool goes = staging ? file.status == GIT_DELTA_DELETED : file.status == GIT_DELTA_ADDED;
    if (goes && all_chosen(file)) {
        TRY(with_reasonf(git_check(git_index_remove_bypath(locked->index(), owned.c_str())), "cannot {} lines of {}",
                         what, path));
        return locked->commit();
    }
    // The entry keeps the mode the index gives it; a file new to the index takes the work tree's.
    const uint32_t mode = staging ? (file.old_mode != 0 ? file.old_mode : file.new_mode)
                                  : (file.new_mode != 0 ? file.new_mode : file.old_mode);
    const auto content = rebuild(file, direction);
    if (!content) return refused(content.error(), what, path);
    TRY(with_reasonf(write_entry(locked->index(), owned, mode, *content), "cannot {} lines of {}", what, path));
    return locked->commit();
}

}  // namespace

Result<std::vector<LineItem>> parse_line_selection(std::string_view text) {
    if (trim_spaces(text).empty()) return fail("no lines given");
    std::vector<LineItem> items;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        items.push_back(TRY(parse_item(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start))));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return items;
}

std::string format_line_selection(std::vector<ChosenLine> lines) {
    // Old side first: '-' sorts before '+' only by accident of ASCII, so order explicitly.
    std::sort(lines.begin(), lines.end(), [](const ChosenLine& a, const ChosenLine& b) {
        if (a.side != b.side) return a.side == LineSide::Old;
        return a.number < b.number;
    });
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    std::string text;
    for (size_t i = 0; i < lines.size();) {
        size_t j = i;
        while (j + 1 < lines.size() && lines[j + 1].side == lines[i].side && lines[j + 1].number == lines[j].number + 1) ++j;
        if (!text.empty()) text += ',';
        text += static_cast<char>(lines[i].side);
        text += std::to_string(lines[i].number);
        if (j > i) text += fmt::format("..{}", lines[j].number);
        i = j + 1;
    }
    return text;
}

std::string listed_diff_changed(std::string_view path) {
    return fmt::format("the diff of {} changed since it was listed; list it again", path);
}

Status stage_lines(const std::filesystem::path& repository, std::string_view path, std::string_view selection,
                   std::optional<std::string_view> listed) {
    return change_index(repository, path, selection, listed, Which::Unstaged);
}

Status unstage_lines(const std::filesystem::path& repository, std::string_view path, std::string_view selection,
                     std::optional<std::string_view> listed) {
    return change_index(repository, path, selection, listed, Which::Staged);
}

Status discard_lines(const std::filesystem::path& repository, std::string_view path, std::string_view selection,
                     std::optional<std::string_view> listed, std::optional<TrashedFile>* trashed) {
    const std::string owned(path);
    const auto items = parse_line_selection(selection);
    if (!items) return refused(items.error(), "discard", path);
    const auto repo = TRY(open_work_tree(repository));
    const char* workdir = git_repository_workdir(repo.get());
    if (workdir == nullptr) return fail("the repository has no work tree");
    const auto index = TRY(repository_index(repo.get()));
    TRY(refuse_if_unmerged(index.get(), owned, "discard"));
    if (const git_index_entry* entry = git_index_get_bypath(index.get(), owned.c_str(), 0);
        entry != nullptr && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) {
        return fail(fmt::format("cannot discard lines of {}: it is outside the sparse checkout (skip-worktree)", path));
    }
    const DiffPtr diff = TRY(file_diff(repo.get(), index.get(), owned, Which::Discardable));
    const FileLines file = TRY(chosen_lines(diff.get(), path, "unstaged", "discard", listed, *items));
    const auto rebuilt = rebuild(file, Direction::Reverse);
    if (!rebuilt) return refused(rebuilt.error(), "discard", path);

    // The filters run before anything is touched: a smudge that fails leaves the file and the
    // trash as they were.
    const std::string content = TRY(with_reasonf(filtered(repo.get(), owned, *rebuilt, GIT_FILTER_TO_WORKTREE),
                                                 "cannot discard lines of {}", path));
    // Written beneath the work tree: a link among the path's directories is refused, and one
    // swapped in meanwhile fails the write instead of redirecting it.
    const WorkTreeDir tree = TRY(with_reasonf(WorkTreeDir::open(workdir), "cannot discard lines of {}", path));
    TRY(with_reasonf(tree.check(owned), "cannot discard lines of {}", path));
    if (TRY(with_reasonf(tree.lstat(owned), "cannot discard lines of {}", path))) {
        auto kept = trash_copy(tree, owned);
        if (!kept) {
            return std::unexpected(add_reason(kept.error(), fmt::format("cannot discard lines of {}: its content "
                                                                        "could not be put in the trash",
                                                                        path)));
        }
        if (trashed != nullptr) *trashed = std::move(*kept);
    }
    return with_reasonf(tree.replace(owned, content, file.old_mode, Permissions::KeepExisting),
                        "cannot discard lines of {}", path);
}

}  // namespace gc
