#pragma once
// Staging, unstaging and discarding chosen lines of one file's diff, with the result `git add -p`,
// `git reset -p` and `git checkout -p` give when a hunk is edited down to those lines: a chosen
// line changes, an unchosen removed line stays as it was and an unchosen added line is left out.
//
// Lines are named the way the diff shows them: `+N` is line N of the new side, `-N` line N of
// the old side, `+N..M` and `-N..M` a run of them, several items separated by commas
// ("+3..4,-7"). Spaces around an item are allowed, none inside it. Only added and removed lines
// can be named, in the diff as it is when the operation runs (unstaged: index to work tree;
// staged: HEAD to index); naming a context line, a line the diff does not show, a line beyond
// the file or one line twice is refused, naming the item as given, and nothing changes.
//
// The content is read and written in its clean form, as the index holds it: line endings and
// filter drivers are applied on the way to the work tree only.
//
// Files with no index side: lines of an untracked file are staged as `git add -N` followed by
// `git add -p` would, so the index gains the file with only the chosen lines. Choosing every
// line of a file's creation or deletion does what answering "y" to the whole file does: the
// entry is added, removed (staging a deletion, unstaging a creation) or the file written back
// in full (discarding a deletion).
//
// A line without its newline can only end a file. A selection that would keep such a line and
// put another after it (an unchosen `-b` where b ends the old side without a newline, followed
// by a chosen `+c`) is refused, naming what to choose as well: `git apply` of the edited patch
// would join the two into one line that neither side has.
//
// The numbers name lines of one diff. `listed`, when given, is the fingerprint (diff_fingerprint
// in repository/diff_model.hpp) of the diff the lines were chosen on; when the file's diff no
// longer has it, or no longer exists, the operation is refused with listed_diff_changed(path)
// and nothing changes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "operations/trash.hpp"

namespace gc {

enum class LineSide : char { Old = '-', New = '+' };

struct LineItem {
    LineSide side = LineSide::New;
    uint32_t first = 0;
    uint32_t last = 0;
    std::string text = {};  // as given, for messages
    bool operator==(const LineItem&) const = default;
};

// Refused with a message that names the offending item; an empty list is refused too.
Result<std::vector<LineItem>> parse_line_selection(std::string_view text);

// The shortest selection text for `lines` of one side each: runs of consecutive numbers become
// ranges; old-side items come first.
struct ChosenLine {
    LineSide side = LineSide::New;
    uint32_t number = 0;
    bool operator==(const ChosenLine&) const = default;
    auto operator<=>(const ChosenLine&) const = default;
};
std::string format_line_selection(std::vector<ChosenLine> lines);

// "the diff of PATH changed since it was listed; list it again"
std::string listed_diff_changed(std::string_view path);

Status stage_lines(const std::filesystem::path& repository, std::string_view path, std::string_view selection,
                   std::optional<std::string_view> listed = std::nullopt);
Status unstage_lines(const std::filesystem::path& repository, std::string_view path, std::string_view selection,
                     std::optional<std::string_view> listed = std::nullopt);
// The file's current content goes to the desktop trash first (see trash.hpp); without that copy
// nothing is written. `trashed` receives where it went.
Status discard_lines(const std::filesystem::path& repository, std::string_view path, std::string_view selection,
                     std::optional<std::string_view> listed = std::nullopt,
                     std::optional<TrashedFile>* trashed = nullptr);

}  // namespace gc
