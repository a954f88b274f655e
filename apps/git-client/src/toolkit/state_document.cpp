#include "toolkit/state_document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

namespace toolkit {

namespace {

constexpr const char* FILE_NAME = "state.json";

std::string errno_text(int error) { return std::strerror(error); }

// Closes a descriptor on every path out of a function.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now and reports the result, which for a written file is the last chance to hear
    // of a failed write.
    int close() {
        int rc = ::close(fd);
        fd = -1;
        return rc;
    }
};

struct ReadOutcome {
    enum class Kind { Read, Missing, Unreadable, Unreachable } kind;
    std::string bytes;
    int error = 0;
    std::optional<FileStamp> stamp{};  // of the version read
};

FileStamp stamp_from(const struct stat& info) {
    return {static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
            static_cast<unsigned long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
            static_cast<long long>(info.st_mtim.tv_nsec)};
}

// Absent when the file does not exist or cannot be looked at.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return stamp_from(info);
}

// Unreachable means the file's directory itself cannot be searched (a path component is a
// regular file, a loop of links): there is nothing to move aside.
ReadOutcome read_file(const std::filesystem::path& path) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) {
        int error = errno;
        if (error == ENOENT) return {ReadOutcome::Kind::Missing, {}, error};
        if (error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG)
            return {ReadOutcome::Kind::Unreachable, {}, error};
        return {ReadOutcome::Kind::Unreadable, {}, error};
    }
    // Stamped from the open file itself, so a replacement after this point is seen as new.
    struct stat info;
    if (::fstat(file.fd, &info) != 0) return {ReadOutcome::Kind::Unreadable, {}, errno};
    std::string bytes;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {ReadOutcome::Kind::Unreadable, {}, errno};
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return {ReadOutcome::Kind::Read, std::move(bytes), 0, stamp_from(info)};
}

std::string utc_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Renames the bad file to a name no earlier copy holds, so a second bad start in the same
// second keeps both.
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path) {
    std::string base = path.string() + ".corrupt-" + utc_stamp();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        struct stat existing;
        if (::lstat(aside.c_str(), &existing) == 0) continue;
        if (::rename(path.c_str(), aside.c_str()) != 0) return std::unexpected(errno_text(errno));
        return aside;
    }
    return std::unexpected(std::string("too many earlier copies"));
}

void warn(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::string path_error(std::string_view what, const std::filesystem::path& path, int error) {
    return std::string(what) + " " + path.string() + ": " + errno_text(error);
}

// Makes the missing directories of `dir` with mode 0700, as the XDG rules ask for state that
// may be private.
std::expected<void, std::string> make_directories(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return std::unexpected(path_error("cannot create directory", partial, errno));
    }
    struct stat info;
    if (::stat(dir.c_str(), &info) != 0) return std::unexpected(path_error("cannot use directory", dir, errno));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(path_error("cannot use directory", dir, ENOTDIR));
    return {};
}

std::string unsaved(const std::filesystem::path& path, std::string_view why) {
    return "cannot save state to " + path.string() + ": " + std::string(why);
}

// Writes `bytes` to a new file next to `path` and renames it over `path`; answers the stamp of
// the version written, taken before the rename so that a later writer's version is not
// mistaken for ours.
std::expected<FileStamp, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path dir = path.parent_path();
    if (auto made = make_directories(dir); !made) return std::unexpected(unsaved(path, made.error()));

    std::string temp = path.string() + ".tmp-XXXXXX";
    Fd file(::mkostemp(temp.data(), O_CLOEXEC));
    if (file.fd < 0) return std::unexpected(unsaved(path, path_error("cannot create", temp, errno)));

    auto fail = [&](std::string why) -> std::expected<FileStamp, std::string> {
        ::unlink(temp.c_str());
        return std::unexpected(unsaved(path, why));
    };
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(path_error("cannot write", temp, errno));
        written += static_cast<size_t>(n);
    }
    if (::fsync(file.fd) != 0) return fail(path_error("cannot flush", temp, errno));
    struct stat written_info;
    if (::fstat(file.fd, &written_info) != 0) return fail(path_error("cannot look at", temp, errno));
    if (file.close() != 0) return fail(path_error("cannot close", temp, errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(path_error("cannot rename over", path, errno));

    // Without this the rename itself may be lost on a crash, leaving the old document.
    Fd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd < 0) return std::unexpected(unsaved(path, path_error("cannot open directory", dir, errno)));
    if (::fsync(directory.fd) != 0)
        return std::unexpected(unsaved(path, path_error("cannot flush directory", dir, errno)));
    return stamp_from(written_info);
}

bool plain_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::filesystem::path> state_directory(std::string_view app_name) {
    if (!plain_component(app_name)) return std::nullopt;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / app_name;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "state" / app_name;
    return std::nullopt;
}

StateDocument::StateDocument() : root_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {}
StateDocument::StateDocument(StateDocument&&) noexcept = default;
StateDocument& StateDocument::operator=(StateDocument&&) noexcept = default;
StateDocument::~StateDocument() = default;

StateDocument StateDocument::in_memory() {
    StateDocument document;
    document.no_path_reason_ = "the document is kept in memory only";
    return document;
}

StateDocument StateDocument::open(std::string app_name) {
    auto dir = state_directory(app_name);
    if (dir) return open_file(*dir / FILE_NAME);
    StateDocument document;
    document.no_path_reason_ = plain_component(app_name)
                                   ? "no state directory (neither XDG_STATE_HOME nor HOME is an absolute path)"
                                   : "no state directory for the application name \"" + app_name + "\"";
    return document;
}

StateDocument StateDocument::open_file(std::filesystem::path file) {
    StateDocument document;
    document.path_ = std::move(file);
    const std::string shown = document.path_.string();

    ReadOutcome read = read_file(document.path_);
    std::string reason;
    switch (read.kind) {
    case ReadOutcome::Kind::Missing:
        return document;
    case ReadOutcome::Kind::Unreachable:
        warn("state document " + shown + " cannot be read (" + errno_text(read.error) + "); using defaults");
        return document;
    case ReadOutcome::Kind::Unreadable:
        reason = errno_text(read.error);
        break;
    case ReadOutcome::Kind::Read: {
        nlohmann::json parsed = nlohmann::json::parse(read.bytes, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_object()) {
            *document.root_ = std::move(parsed);
            document.stamp_ = read.stamp;
            return document;
        }
        reason = parsed.is_discarded() ? "not valid JSON" : "not a JSON object";
        break;
    }
    }

    auto aside = move_aside(document.path_);
    if (aside) {
        warn("state document " + shown + " is unusable (" + reason + "); moved it to " + aside->string() +
             " and using defaults");
    } else {
        warn("state document " + shown + " is unusable (" + reason + ") and could not be moved aside (" +
             aside.error() + "); using defaults");
        // Stamped, so reload() reads it again only once someone changes it, not on every call.
        document.stamp_ = stamp_of(document.path_);
    }
    return document;
}

std::optional<std::string> StateDocument::get_text(std::string_view section, std::string_view key) const {
    auto s = root_->find(section);
    if (s == root_->end() || !s->is_object()) return std::nullopt;
    auto v = s->find(key);
    if (v == s->end() || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> StateDocument::get_bool(std::string_view section, std::string_view key) const {
    auto s = root_->find(section);
    if (s == root_->end() || !s->is_object()) return std::nullopt;
    auto v = s->find(key);
    if (v == s->end() || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

nlohmann::json& StateDocument::section_for_put(std::string_view section) {
    nlohmann::json& s = (*root_)[std::string(section)];
    if (!s.is_object()) {
        s = nlohmann::json::object();
        modified_ = true;
    }
    return s;
}

void StateDocument::put_text(std::string_view section, std::string_view key, std::string_view value) {
    nlohmann::json& slot = section_for_put(section)[std::string(key)];
    if (slot.is_string() && slot.get_ref<const std::string&>() == value) return;
    slot = std::string(value);
    modified_ = true;
}

void StateDocument::put_bool(std::string_view section, std::string_view key, bool value) {
    nlohmann::json& slot = section_for_put(section)[std::string(key)];
    if (slot.is_boolean() && slot.get<bool>() == value) return;
    slot = value;
    modified_ = true;
}

std::expected<void, std::string> StateDocument::save() {
    if (path_.empty()) return std::unexpected("cannot save state: " + no_path_reason_);
    // Text put by the program may not be valid UTF-8; replacing such bytes with U+FFFD keeps the
    // file readable JSON instead of refusing the whole save.
    std::string bytes = root_->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    auto saved = replace_file(path_, bytes);
    if (!saved) return std::unexpected(saved.error());
    modified_ = false;
    stamp_ = *saved;
    return {};
}

bool StateDocument::reload() {
    if (path_.empty() || modified_) return false;
    if (stamp_of(path_) == stamp_) return false;
    StateDocument fresh = open_file(path_);
    root_ = std::move(fresh.root_);
    stamp_ = fresh.stamp_;
    return true;
}

}  // namespace toolkit
