#include "operations/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace gc {

namespace {

namespace fs = std::filesystem;

// Enough for every file name a work tree repeats; past this something is wrong with the trash.
constexpr int MAX_NAME_ATTEMPTS = 10000;
// A file name may have 255 bytes; NAME.trashinfo must fit too.
constexpr size_t MAX_TRASH_NAME = 255 - std::string_view(".trashinfo").size();
// Longer "extensions" are more likely part of the name than a kind of file.
constexpr size_t MAX_KEPT_EXTENSION = 32;

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~' || c == '/';
}

std::string local_time_value(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

Status make_private_directory(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error) return std::unexpected(add_context(os_error(error), fmt::format("create {}", path.string())));
    if (!fs::is_directory(path, error)) return fail(fmt::format("{} is not a directory", path.string()));
    return ok();
}

// Writes all of `bytes` to a file created anew; EEXIST comes back as the error code so that the
// caller can try the next name.
std::error_code create_exclusive(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {errno, std::generic_category()};
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::error_code error(errno, std::generic_category());
            ::close(fd);
            ::unlink(path.c_str());
            return error;
        }
        written += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        std::error_code error(errno, std::generic_category());
        ::unlink(path.c_str());
        return error;
    }
    return {};
}

// The name for the `attempt`th try at trashing a file called `base`. A long name is cut so that
// NAME.trashinfo still fits in a file name; its extension stays so file managers show the kind.
std::string trash_name(const std::string& base, int attempt) {
    const std::string counter = attempt == 1 ? std::string() : fmt::format(".{}", attempt);
    if (base.size() + counter.size() <= MAX_TRASH_NAME) return base + counter;
    const size_t dot = base.rfind('.');
    const bool short_extension = dot != std::string::npos && dot > 0 && base.size() - dot <= MAX_KEPT_EXTENSION;
    const std::string extension = short_extension ? base.substr(dot) : std::string();
    std::string stem = base.substr(0, MAX_TRASH_NAME - extension.size() - counter.size());
    // Never half a UTF-8 character: a sequence the cut left short goes whole.
    size_t lead = stem.size();
    while (lead > 0 && (static_cast<unsigned char>(stem[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
        const auto first = static_cast<unsigned char>(stem[lead - 1]);
        const size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (stem.size() - (lead - 1) < length) stem.resize(lead - 1);
    }
    return stem + counter + extension;
}

// Reserves a name in the trash by writing its .trashinfo, then lets `copy` put the content at
// files/NAME; a failed copy takes the reservation back.
template <class Copy>
Result<TrashedFile> reserve_and_copy(const fs::path& original, std::chrono::system_clock::time_point when, Copy copy) {
    const fs::path trash = TRY(home_trash());
    TRY(with_context(make_private_directory(trash / "files"), "cannot use the trash"));
    TRY(with_context(make_private_directory(trash / "info"), "cannot use the trash"));
    const std::string info_text =
        fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", trash_path_value(original), local_time_value(when));

    // The info file is made first and exclusively: it reserves the name against another program
    // trashing a file of the same name at the same moment, as freedesktop.org's trash asks.
    const std::string base = original.filename().string();
    std::error_code error;
    for (int attempt = 1; attempt <= MAX_NAME_ATTEMPTS; ++attempt) {
        const std::string name = trash_name(base, attempt);
        TrashedFile trashed{original, trash / "files" / name, trash / "info" / (name + ".trashinfo")};
        if (fs::exists(fs::symlink_status(trashed.file, error))) continue;
        const std::error_code created = create_exclusive(trashed.info, info_text);
        if (created == std::errc::file_exists) continue;
        if (created) {
            return std::unexpected(add_context(os_error(created), fmt::format("cannot write {}", trashed.info.string())));
        }
        if (auto copied = copy(trashed.file); !copied) {
            std::error_code ignored;  // the copy's own error is the one worth reporting
            fs::remove(trashed.info, ignored);
            fs::remove(trashed.file, ignored);
            return std::unexpected(copied.error());
        }
        return trashed;
    }
    return fail(fmt::format("cannot find a free name for {} in {}", base, trash.string()));
}


// Writes the trashed copy back beneath its work tree, then takes it out of the trash.
Status restore_beneath(const TrashedFile& trashed) {
    const std::string relative = trashed.original.lexically_relative(trashed.work_tree).string();
    const auto refuse = [&](Error error) {
        return std::unexpected(add_context(std::move(error), fmt::format("restore {}", trashed.original.string())));
    };
    auto tree = WorkTreeDir::open(trashed.work_tree);
    if (!tree) return refuse(tree.error());
    auto trash_dir = WorkTreeDir::open(trashed.file.parent_path());
    if (!trash_dir) return refuse(trash_dir.error());
    auto copy = trash_dir->read(trashed.file.filename().string());
    if (!copy) return refuse(copy.error());
    const Status written = S_ISLNK(copy->info.st_mode)
                               ? tree->replace_link(relative, copy->bytes)
                               : tree->replace(relative, copy->bytes, copy->info.st_mode, Permissions::Exactly);
    if (!written) return refuse(written.error());
    std::error_code error;
    fs::remove(trashed.file, error);
    if (error) return refuse(os_error(error));
    return ok();
}

}  // namespace

Result<fs::path> home_trash() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return fs::path(data) / "Trash";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return fail("no trash: neither XDG_DATA_HOME nor HOME names a directory");
    return fs::path(home) / ".local" / "share" / "Trash";
}

std::string trash_path_value(const fs::path& absolute) {
    std::string out;
    for (const unsigned char c : absolute.native()) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

Result<TrashedFile> trash_copy(const fs::path& file, std::chrono::system_clock::time_point when) {
    std::error_code error;
    const fs::path original = fs::absolute(file, error);
    if (error) return std::unexpected(add_context(os_error(error), fmt::format("locate {}", file.string())));
    return reserve_and_copy(original, when, [&](const fs::path& copy) {
        std::error_code copied;
        if (fs::is_symlink(fs::symlink_status(original, error))) {
            fs::copy_symlink(original, copy, copied);
        } else {
            fs::copy_file(original, copy, fs::copy_options::none, copied);
        }
        if (copied) {
            return Status(std::unexpected(
                add_context(os_error(copied), fmt::format("cannot copy {} into the trash", original.string()))));
        }
        return ok();
    });
}

Result<TrashedFile> trash_copy(const WorkTreeDir& tree, std::string_view path,
                               std::chrono::system_clock::time_point when) {
    // Read before a name is reserved, so a refusal leaves the trash as it was.
    const EntryContent entry = TRY(with_contextf(tree.read(path), "cannot copy {} into the trash", path));
    const fs::path original = tree.root() / path;
    auto trashed = TRY(reserve_and_copy(original, when, [&](const fs::path& copy) -> Status {
        if (S_ISLNK(entry.info.st_mode)) {
            if (::symlink(entry.bytes.c_str(), copy.c_str()) != 0) {
                return std::unexpected(add_context(os_error({errno, std::generic_category()}),
                                                   fmt::format("cannot copy {} into the trash", original.string())));
            }
            return ok();
        }
        const std::error_code written = create_exclusive(copy, entry.bytes);
        if (!written && ::chmod(copy.c_str(), entry.info.st_mode & 07777) == 0) return ok();
        const std::error_code cause = written ? written : std::error_code(errno, std::generic_category());
        return std::unexpected(
            add_context(os_error(cause), fmt::format("cannot copy {} into the trash", original.string())));
    }));
    trashed.work_tree = tree.root();
    return trashed;
}

Result<std::optional<TrashedFile>> trash_what_restore_replaces(const TrashedFile& trashed) {
    if (trashed.work_tree.empty()) {
        std::error_code error;
        if (!fs::exists(fs::symlink_status(trashed.original, error))) return std::nullopt;
        return TRY(trash_copy(trashed.original));
    }
    const std::string relative = trashed.original.lexically_relative(trashed.work_tree).string();
    const WorkTreeDir tree = TRY(WorkTreeDir::open(trashed.work_tree));
    const auto info = TRY(tree.lstat(relative));
    if (!info || S_ISDIR(info->st_mode)) return std::nullopt;
    return TRY(trash_copy(tree, relative));
}

Status restore_from_trash(const TrashedFile& trashed) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(trashed.file, error))) {
        return fail(fmt::format("{} is no longer in the trash", trashed.original.filename().string()));
    }
    if (!trashed.work_tree.empty()) {
        TRY(restore_beneath(trashed));
    } else {
        fs::create_directories(trashed.original.parent_path(), error);
        if (error) {
            return std::unexpected(add_context(os_error(error), fmt::format("restore {}", trashed.original.string())));
        }
        // A rename replaces what is there in one step.
        fs::rename(trashed.file, trashed.original, error);
        if (error == std::errc::cross_device_link) {
            error.clear();
            fs::copy(trashed.file, trashed.original,
                     fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing, error);
            if (!error) fs::remove(trashed.file, error);
        }
        if (error) {
            return std::unexpected(add_context(os_error(error), fmt::format("restore {}", trashed.original.string())));
        }
    }
    std::error_code ignored;  // the content is back; a stale info file only lists a missing entry
    fs::remove(trashed.info, ignored);
    return ok();
}

}  // namespace gc
