/*
 * Carries out reads, writes and removals on work tree entries relative to an open directory
 * descriptor rather than by full path. An operation first splits its path into components and
 * refuses bad ones, then usually has open_parent turn the leading directories into one descriptor
 * and a leaf name, and acts on that leaf with an *at call that does not follow it. The checking
 * methods walk the same way but change nothing. Writes go to a temporary name in the same
 * directory and are renamed over the leaf, so a failure before the rename leaves the old entry as
 * it was. UniqueFd owns the descriptors, so early returns close them.
 */
#include "operations/work_tree_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <set>
#include <system_error>

#include <fmt/format.h>

namespace gc {
namespace {

Error errno_error(int code, std::string context) {
    return add_context(os_error({code, std::generic_category()}), std::move(context));
}

// The components of a relative path; refuses what could leave the work tree or name it whole.
Result<std::vector<std::string_view>> components(std::string_view path) {
    if (path.empty()) return fail("empty path");
    if (path.front() == '/') return fail(fmt::format("path {} is outside the work tree", path));
    std::vector<std::string_view> parts;
    size_t start = 0;
    // `<=` rather than `<` lets a trailing slash yield one last empty part: for "a/", start
    // becomes 2, equal to the size, and the empty part is refused below. With `<` the path would
    // pass as "a".
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (part == "..") return fail(fmt::format("path {} is outside the work tree", path));
        if (part.empty() || part == ".") return fail(fmt::format("path {} is not a plain relative path", path));
        parts.push_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

// The kernel's strict resolution, when it has it; -1 with errno otherwise (ENOSYS on older
// kernels, EPERM under some sandboxes).
int open_beneath(int dir, const std::string& path, uint64_t flags) {
    // Zeroed as a whole because openat2 refuses a nonzero mode when no file is being created.
    open_how how{};
    how.flags = flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how));
}

int open_directory_at(int dir, std::string_view name) {
    // The view need not end in a null byte, so the name is copied into a string first. With
    // O_NOFOLLOW a link in place of the directory makes the open fail.
    return ::openat(dir, std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Any failure gives none, not just a missing entry; errno still holds the cause for a caller that
// reports it, as read() does.
std::optional<struct stat> lstat_at(int dir, std::string_view name) {
    struct stat info {};
    if (::fstatat(dir, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return info;
}

// The permissions git creates a file of `mode` with; the kernel takes the umask off them. The
// umask is never read by setting it: that would change it for every thread meanwhile.
mode_t git_creation_permissions(uint32_t mode) { return mode == 0100755 ? 0777 : 0666; }

// A name for a temporary file beside `leaf`, short enough for any leaf.
std::string temporary_name(std::string_view leaf) {
    std::random_device random;
    // At most 1 + 200 + 1 + 8 + 4 = 214 bytes, under the usual limit of 255 for a file name. The
    // random part makes a clash unlikely, and callers try another name on EEXIST.
    return fmt::format(".{}.{:08x}{:04x}", leaf.substr(0, 200), random(), random() & 0xffffu);
}

// A write may take fewer bytes than asked: if 4 of 10 are taken, the next call starts at offset 4
// with the remaining 6. Empty content makes no call at all.
Status write_all(int fd, std::string_view bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_error(errno, "write"));
        written += static_cast<size_t>(n);
    }
    return ok();
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test, assigning an object to itself would close its descriptor and then keep
    // the stale number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

// Hands the descriptor to the caller, who must now close it; the -1 left behind keeps the
// destructor from closing it a second time.
int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

std::string beyond_link_text(std::string_view path) { return fmt::format("'{}' is beyond a symbolic link", path); }

// The descriptor fixes which directory later operations work in, even if the path comes to name
// another one; root_ is kept as text for building paths.
Result<WorkTreeDir> WorkTreeDir::open(const std::filesystem::path& root) {
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errno_error(errno, fmt::format("open {}", root.string())));
    // libgit2 names the work tree with a trailing slash; paths made from root() should not
    // carry an empty component.
    std::filesystem::path clean = root.lexically_normal();
    // "/home/u/repo/" has no file name, so its parent path "/home/u/repo" is taken. "/" has no
    // relative part and stays as it is.
    if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
    return WorkTreeDir(std::move(fd), std::move(clean));
}

// Tries the whole directory path in one openat2 and, on any failure, walks it again step by step
// to create directories or find the exact cause. `absent` is written only when a directory cannot
// be opened and is no link, so the caller must set it to false beforehand.
Result<WorkTreeDir::Parent> WorkTreeDir::open_parent(std::string_view path, MissingDirectories missing,
                                                     bool* absent) const {
    const auto parts = TRY(components(path));
    Parent parent{.dir = {}, .leaf = std::string(parts.back())};
    if (parts.size() == 1) {
        // A duplicate, because Parent closes its descriptor when it goes and the work tree's own
        // must stay open.
        parent.dir = UniqueFd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
        if (parent.dir.get() < 0) return std::unexpected(errno_error(errno, "duplicate a descriptor"));
        return parent;
    }
    // For "a/b/c.txt" this is 9 - 5 - 1 = 3 bytes, "a/b": the leaf and the slash before it are cut
    // off.
    const std::string directories(path.substr(0, path.size() - parts.back().size() - 1));
    parent.dir = UniqueFd(open_beneath(fd_.get(), directories, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.dir.get() >= 0) return parent;
    // One directory at a time: slower, but it tells a link from a missing directory, makes the
    // missing ones, and needs nothing of the kernel beyond O_NOFOLLOW.
    UniqueFd current(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) return std::unexpected(errno_error(errno, "duplicate a descriptor"));
    // Stops before the last component, which is the entry itself and is left to the caller.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        UniqueFd next(open_directory_at(current.get(), parts[i]));
        if (next.get() < 0 && errno == ENOENT && missing == MissingDirectories::Create) {
            // EEXIST means something else made the name since the failed open. The open that
            // follows decides whether it is a real directory.
            if (::mkdirat(current.get(), std::string(parts[i]).c_str(), 0777) != 0 && errno != EEXIST) {
                return std::unexpected(errno_error(errno, fmt::format("create the directories of {}", path)));
            }
            next = UniqueFd(open_directory_at(current.get(), parts[i]));
        }
        if (next.get() < 0) {
            // Saved at once, since the lstat below may overwrite errno.
            const int cause = errno;
            const auto info = lstat_at(current.get(), parts[i]);
            // The open's error alone may not tell a link from a plain file, so the entry itself is
            // looked at. This returns before `absent` is set, so lstat() reports a link as an
            // error and not as a missing entry.
            if (info && S_ISLNK(info->st_mode)) return fail(beyond_link_text(path));
            // Other causes, such as a directory that may not be entered, give false: they do not
            // show that the entry is missing.
            if (absent != nullptr) *absent = cause == ENOENT || cause == ENOTDIR;
            return std::unexpected(errno_error(cause, fmt::format("open the directory of {}", path)));
        }
        current = std::move(next);
    }
    parent.dir = std::move(current);
    return parent;
}

// Creates nothing and fails only on a bad path, a link or a descriptor that cannot be duplicated.
// A missing directory or a file in its place passes, because an operation that needs the directory
// will hit that itself.
Status WorkTreeDir::check(std::string_view path) const {
    const auto parts = TRY(components(path));
    UniqueFd current(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) return std::unexpected(errno_error(errno, "duplicate a descriptor"));
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto info = lstat_at(current.get(), parts[i]);
        if (!info) return ok();  // missing: nothing beyond it to reach
        if (S_ISLNK(info->st_mode)) return fail(beyond_link_text(path));
        if (!S_ISDIR(info->st_mode)) return ok();
        UniqueFd next(open_directory_at(current.get(), parts[i]));
        if (next.get() < 0) {
            if (errno == ELOOP) return fail(beyond_link_text(path));
            return ok();
        }
        current = std::move(next);
    }
    return ok();
}

Status WorkTreeDir::check_all(const std::vector<std::string>& paths) const {
    // Directories already seen to be real, as paths from the top. After "a/b/x" it holds "a" and
    // "a/b", so "a/b/y" needs no further lstat. std::less<> allows lookup by string_view without a
    // copy.
    std::set<std::string, std::less<>> real_directories;
    for (const std::string& path : paths) {
        TRY(components(path));
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const std::string_view directory = std::string_view(path).substr(0, slash);
            if (real_directories.contains(directory)) continue;
            // The no-follow flag covers just the last component of `directory`. That is enough
            // because prefixes are taken shortest first, so the shorter ones have already been
            // found to be real directories.
            const auto info = lstat_at(fd_.get(), directory);
            if (!info || !S_ISDIR(info->st_mode)) {
                // The walk decides: it also tells a link from a missing directory or a file.
                TRY(check(path));
                // check() has walked the whole path, so its longer prefixes need no look of their
                // own.
                break;
            }
            real_directories.emplace(directory);
        }
    }
    return ok();
}

Result<std::optional<std::string>> WorkTreeDir::blocking_component(std::string_view path) const {
    const auto parts = TRY(components(path));
    UniqueFd current(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) return std::unexpected(errno_error(errno, "duplicate a descriptor"));
    size_t length = 0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // Length of the path up to and including this component, with a slash before all but the
        // first: for "sub/dir/f" it is 3, then 3 + 1 + 3 = 7, which cuts out "sub/dir".
        length += (i == 0 ? 0 : 1) + parts[i].size();
        const auto info = lstat_at(current.get(), parts[i]);
        if (!info) return std::nullopt;
        if (!S_ISDIR(info->st_mode)) return std::string(path.substr(0, length));
        UniqueFd next(open_directory_at(current.get(), parts[i]));
        // A directory that was replaced since the lstat, or cannot be opened, also counts as
        // blocking.
        if (next.get() < 0) return std::string(path.substr(0, length));
        current = std::move(next);
    }
    return std::nullopt;
}

Result<std::optional<struct stat>> WorkTreeDir::lstat(std::string_view path) const {
    bool absent = false;
    auto parent = open_parent(path, MissingDirectories::Fail, &absent);
    // A link among the directories is the caller's to hear; a directory missing, or a file
    // where one should be, means there is no such entry.
    if (!parent && absent) return std::nullopt;
    if (!parent) return std::unexpected(std::move(parent).error());
    return lstat_at(parent->dir.get(), parent->leaf);
}

Result<EntryContent> WorkTreeDir::read(std::string_view path) const {
    const Parent parent = TRY(open_parent(path, MissingDirectories::Fail));
    const auto info = lstat_at(parent.dir.get(), parent.leaf);
    if (!info) return std::unexpected(errno_error(errno, fmt::format("read {}", path)));
    EntryContent entry{.bytes = {}, .info = *info};
    if (S_ISLNK(info->st_mode)) {
        // One byte more than the expected length, because readlinkat cuts a long target without
        // saying so. For a size of 5 the buffer holds 6; a result of 6 means the target has grown,
        // and the read is refused.
        std::string target(static_cast<size_t>(info->st_size) + 1, '\0');
        const ssize_t n = ::readlinkat(parent.dir.get(), parent.leaf.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(errno_error(errno, fmt::format("read the link {}", path)));
        if (static_cast<size_t>(n) >= target.size()) return fail(fmt::format("the link {} changed while read", path));
        target.resize(static_cast<size_t>(n));
        entry.bytes = std::move(target);
        return entry;
    }
    if (!S_ISREG(info->st_mode)) return fail(fmt::format("{} is not a regular file", path));
    const UniqueFd file(::openat(parent.dir.get(), parent.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(errno_error(errno, fmt::format("open {}", path)));
    // The entry as opened, in case it was replaced since the lstat.
    if (::fstat(file.get(), &entry.info) != 0) return std::unexpected(errno_error(errno, fmt::format("stat {}", path)));
    // Tested again on the open file, as the earlier test was of whatever had the name before the
    // open.
    if (!S_ISREG(entry.info.st_mode)) return fail(fmt::format("{} is not a regular file", path));
    char buffer[65536];
    // Reads until end of file instead of relying on st_size, so a file that changes length
    // meanwhile is still read to its end.
    while (true) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_error(errno, fmt::format("read {}", path)));
        if (n == 0) break;
        entry.bytes.append(buffer, static_cast<size_t>(n));
    }
    return entry;
}

// The order matters: content and permissions are complete and the close has succeeded before the
// rename makes the file visible under its real name.
Status WorkTreeDir::replace(std::string_view path, std::string_view content, uint32_t mode, Permissions permissions,
                            MissingDirectories missing) const {
    const Parent parent = TRY(open_parent(path, missing));
    // Bits to set once the file exists; none where the creation mode less the umask is right.
    std::optional<mode_t> bits;
    if (permissions == Permissions::Exactly) bits = static_cast<mode_t>(mode & 07777);
    if (permissions == Permissions::KeepExisting) {
        // A link is not a regular file, so its bits are not kept: the file that replaces it gets
        // the permissions for `mode`, as a new one would.
        if (const auto existing = lstat_at(parent.dir.get(), parent.leaf); existing && S_ISREG(existing->st_mode)) {
            bits = existing->st_mode & 07777;
        }
    }
    // When exact bits are to follow, the file starts private to its owner, so nobody else can open
    // it before fchmod, which ignores the umask. Otherwise the umask acts here: 0666 under a umask
    // of 022 gives 0644.
    const mode_t creation = bits ? mode_t{0600} : git_creation_permissions(mode);
    std::string temporary;
    UniqueFd file;
    for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
        temporary = temporary_name(parent.leaf);
        file = UniqueFd(::openat(parent.dir.get(), temporary.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, creation));
        // Only a taken name is worth another try; other errors would come back with each new name.
        if (file.get() < 0 && errno != EEXIST) break;
    }
    if (file.get() < 0) return std::unexpected(errno_error(errno, fmt::format("create a temporary file for {}", path)));
    // Removes the temporary file so a failed write leaves none beside the entry. The error was
    // built before this runs, so unlinkat cannot change its cause.
    const auto give_up = [&](Error error) {
        ::unlinkat(parent.dir.get(), temporary.c_str(), 0);
        return std::unexpected(add_context(std::move(error), fmt::format("write {}", path)));
    };
    if (auto written = write_all(file.get(), content); !written) return give_up(written.error());
    if (bits && ::fchmod(file.get(), *bits) != 0) return give_up(errno_error(errno, "set the permissions"));
    // Closed by hand because some file systems report a failed write only here, and the destructor
    // would drop that error. release() comes first, so the descriptor is not closed twice.
    if (::close(file.release()) != 0) return give_up(errno_error(errno, "close"));
    if (::renameat(parent.dir.get(), temporary.c_str(), parent.dir.get(), parent.leaf.c_str()) != 0) {
        return give_up(errno_error(errno, "rename"));
    }
    return ok();
}

// symlinkat cannot overwrite an existing name, so the link is made under a temporary one and
// renamed into place. The target is stored as text and need not exist.
Status WorkTreeDir::replace_link(std::string_view path, std::string_view target, MissingDirectories missing) const {
    const Parent parent = TRY(open_parent(path, missing));
    const std::string owned_target(target);
    std::string temporary;
    int made = -1;
    for (int attempt = 0; attempt < 100 && made != 0; ++attempt) {
        temporary = temporary_name(parent.leaf);
        made = ::symlinkat(owned_target.c_str(), parent.dir.get(), temporary.c_str());
        if (made != 0 && errno != EEXIST) break;
    }
    if (made != 0) return std::unexpected(errno_error(errno, fmt::format("create the link {}", path)));
    if (::renameat(parent.dir.get(), temporary.c_str(), parent.dir.get(), parent.leaf.c_str()) != 0) {
        // Kept because the cleanup below may overwrite errno.
        const int cause = errno;
        ::unlinkat(parent.dir.get(), temporary.c_str(), 0);
        return std::unexpected(errno_error(cause, fmt::format("replace {}", path)));
    }
    return ok();
}

Status WorkTreeDir::remove(std::string_view path) const {
    const Parent parent = TRY(open_parent(path, MissingDirectories::Fail));
    if (::unlinkat(parent.dir.get(), parent.leaf.c_str(), 0) == 0) return ok();
    // Linux answers EISDIR when a plain unlink meets a directory. The second call removes it only
    // if it is empty; otherwise its own errno is what gets reported.
    if (errno == EISDIR && ::unlinkat(parent.dir.get(), parent.leaf.c_str(), AT_REMOVEDIR) == 0) return ok();
    return std::unexpected(errno_error(errno, fmt::format("remove {}", path)));
}

}  // namespace gc
