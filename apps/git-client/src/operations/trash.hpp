#pragma once
// The desktop's trash, in the freedesktop.org layout file managers share: a discard puts the
// content it is about to overwrite there first, so it can be restored from a file manager.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "operations/work_tree_files.hpp"

namespace gc {

struct TrashedFile {
    std::filesystem::path original;  // where the content came from, absolute
    std::filesystem::path file;      // the copy: <trash>/files/NAME
    std::filesystem::path info;      // <trash>/info/NAME.trashinfo
    // The work tree `original` lies in when it was copied from one: a restore then writes
    // beneath it, never through a link among its directories. Empty for any other file.
    std::filesystem::path work_tree = {};
};

// The home trash: $XDG_DATA_HOME/Trash, or ~/.local/share/Trash without it.
Result<std::filesystem::path> home_trash();

// Copies `file` (a regular file or a symbolic link) into the home trash with its .trashinfo
// (original path and `when`, local time). The copy leaves `file` in place: the caller then
// overwrites or removes it. Fails, leaving the trash as it was, when either cannot be written.
Result<TrashedFile> trash_copy(const std::filesystem::path& file,
                               std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// trash_copy of the entry `path` of a work tree (relative to its top), read beneath it: a link
// among the path's directories is refused, a link as the entry itself is copied as a link.
Result<TrashedFile> trash_copy(const WorkTreeDir& tree, std::string_view path,
                               std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// NAME is the original's file name, made unique with ".N", and shortened (keeping its extension
// where that fits) when NAME.trashinfo would be longer than a file name may be.

// Copies what is at `trashed.original` now into the trash, so that restoring `trashed` over it
// loses nothing; none when nothing is there. Read beneath the work tree when `trashed` came
// from one, so a link among the path's directories is refused rather than followed.
Result<std::optional<TrashedFile>> trash_what_restore_replaces(const TrashedFile& trashed);

// Puts a trashed copy back at its original path (replacing what is there) and takes it out of
// the trash.
Status restore_from_trash(const TrashedFile& trashed);

// The .trashinfo "Path" value: the path with every byte outside the unreserved characters and
// "/" written as %XX.
std::string trash_path_value(const std::filesystem::path& absolute);

}  // namespace gc
