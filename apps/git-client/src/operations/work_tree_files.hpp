#pragma once
// Files of one work tree, reached only beneath a directory descriptor of its top: every path is
// relative, and each of its leading components must be a real directory of the work tree, not a
// symbolic link, as git requires ("'sub/f' is beyond a symbolic link"). The last component may
// be a link; it is then the entry itself and is never followed. Directories are opened one
// descriptor at a time with O_NOFOLLOW (or in one openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS), so a link swapped in after a check cannot redirect a read or a write
// either: the operation fails instead.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace gc {

// Owns one open file descriptor; -1 for none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release();

private:
    int fd_ = -1;
};

// An entry's bytes: a regular file's content, or a link's target.
struct EntryContent {
    std::string bytes;
    struct stat info;  // lstat of the entry
};

// How replace() sets the permissions of the file it writes.
enum class Permissions {
    KeepExisting,  // an existing file keeps its own; a new one gets `mode`'s
    FromMode,      // git's for `mode` (0666 or 0777 less the umask), as a checkout writes them
    Exactly,       // `mode`'s own permission bits (mode & 07777), as a restore puts them back
};

// Whether a walk may make the directories a path needs.
enum class MissingDirectories { Fail, Create };

class WorkTreeDir {
public:
    // Opens `root`, the top of the work tree. `root` itself may be reached through links.
    static Result<WorkTreeDir> open(const std::filesystem::path& root);

    const std::filesystem::path& root() const { return root_; }

    // Every leading component of `path` is a real directory (or missing). Refuses absolute
    // paths, "..", "." and empty components.
    Status check(std::string_view path) const;
    // check() for many paths, each directory looked at once.
    Status check_all(const std::vector<std::string>& paths) const;
    // The first leading component of `path` that exists but is no directory (a link, a file),
    // as a path relative to the top; none when the path's directories are real or missing.
    Result<std::optional<std::string>> blocking_component(std::string_view path) const;

    // lstat of the entry; none when it does not exist.
    Result<std::optional<struct stat>> lstat(std::string_view path) const;
    // A regular file's content or a link's target; other kinds are refused.
    Result<EntryContent> read(std::string_view path) const;
    // Writes `content` to a temporary file beside `path` and renames it over `path` in one step,
    // so readers see the old bytes or the new ones. `mode` is git's file mode (100644, 100755).
    Status replace(std::string_view path, std::string_view content, uint32_t mode, Permissions permissions,
                   MissingDirectories missing = MissingDirectories::Create) const;
    // Makes `path` a symbolic link to `target`, replacing what is there in one rename.
    Status replace_link(std::string_view path, std::string_view target,
                        MissingDirectories missing = MissingDirectories::Create) const;
    // Removes the entry itself (a file, a link, an empty directory); never what a link names.
    Status remove(std::string_view path) const;

private:
    WorkTreeDir(UniqueFd fd, std::filesystem::path root) : fd_(std::move(fd)), root_(std::move(root)) {}
    struct Parent {
        UniqueFd dir;
        std::string leaf;
    };
    // `absent`, when given, is set when the walk failed on a missing directory or a file in a
    // directory's place, which lstat reports as no entry.
    Result<Parent> open_parent(std::string_view path, MissingDirectories missing, bool* absent = nullptr) const;

    UniqueFd fd_;
    std::filesystem::path root_;
};

// git's words for a path with a link among its leading components.
std::string beyond_link_text(std::string_view path);

}  // namespace gc
