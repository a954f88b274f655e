#pragma once
// One changed path as the lists show it, and how a path's bytes travel as text. Shared by the
// snapshot, the diff model and the history, which lists a commit's files the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gc {

// The values are stable numbers; the order the window lists the sections in is
// CHANGE_SECTIONS_IN_ORDER.
enum class ChangeSection : uint8_t { Staged = 0, Unstaged = 1, Untracked = 2, Conflicts = 3 };

// Unmerged paths come first: nothing else can be committed until they are resolved.
inline constexpr ChangeSection CHANGE_SECTIONS_IN_ORDER[] = {ChangeSection::Conflicts, ChangeSection::Staged,
                                                             ChangeSection::Unstaged, ChangeSection::Untracked};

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

}  // namespace gc
