#pragma once
// The application's persistent state: a JSON object whose members are sections, each a map from
// key to text or boolean, kept in one file under the XDG state directory
// ($XDG_STATE_HOME/<app>/state.json, else ~/.local/state/<app>/state.json).
//
// Reading never fails: a missing file is an empty document, and a file that cannot be read or
// parsed is renamed to "state.json.corrupt-<UTC time>" with one line on standard error, so the
// program starts from defaults and the old bytes stay on disk for whoever wants them. Members
// the program does not know (other sections, other keys, numbers, arrays) are kept as they were
// and written back unchanged.
//
// Not thread-safe: one owner, normally the UI thread.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace toolkit {

// What identifies one version of a state file: a replacement by rename changes the inode, an
// edit in place the size or the modification time.
struct FileStamp {
    unsigned long long device = 0, inode = 0, size = 0;
    long long modified_seconds = 0, modified_nanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

class StateDocument {
public:
    // Opens the document of `app_name` (one path component, e.g. "org.example.App"). When no
    // state directory can be found (no XDG_STATE_HOME, no HOME, or an unusable app name) the
    // document lives in memory only and save() says why.
    static StateDocument open(std::string app_name);
    // Opens the document stored at `file`; open() resolves the path and calls this.
    static StateDocument open_file(std::filesystem::path file);
    // A document that is never read from or written to disk.
    static StateDocument in_memory();

    StateDocument(StateDocument&&) noexcept;
    StateDocument& operator=(StateDocument&&) noexcept;
    ~StateDocument();

    // Values of another JSON type than asked for read as absent, as does a section that is not
    // an object.
    std::optional<std::string> get_text(std::string_view section, std::string_view key) const;
    std::optional<bool> get_bool(std::string_view section, std::string_view key) const;

    // Create the section when it is missing, or replace it with an empty one when it is not an
    // object; other keys of the section are left alone.
    void put_text(std::string_view section, std::string_view key, std::string_view value);
    void put_bool(std::string_view section, std::string_view key, bool value);

    // True after a put changed a value and before the next successful save.
    bool modified() const { return modified_; }

    // Replaces the file atomically: a temporary file in the same directory is written and
    // flushed to disk, renamed over the old one, and the directory is flushed too, so a crash
    // leaves either the old or the new document, never a torn one. The error is one line.
    std::expected<void, std::string> save();

    // Where the document is stored; empty for an in-memory document.
    const std::filesystem::path& path() const { return path_; }

    // Reads the file again when another writer replaced or changed it since this document last
    // read or saved it, with the same rules as open_file (a vanished file is an empty document).
    // A document with unsaved changes is left alone, so the program's own changes are never
    // dropped for another writer's. True when the content was re-read.
    bool reload();

private:
    StateDocument();
    nlohmann::json& section_for_put(std::string_view section);

    std::unique_ptr<nlohmann::json> root_;  // always an object
    std::filesystem::path path_;
    std::string no_path_reason_;  // why path_ is empty
    std::optional<FileStamp> stamp_;  // of the version last read or saved; absent: no file
    bool modified_ = false;
};

// $XDG_STATE_HOME/<app_name> (only an absolute XDG_STATE_HOME counts, as the XDG base directory
// rules say), else $HOME/.local/state/<app_name>; absent when neither gives a directory or
// app_name is not a single plain path component.
std::optional<std::filesystem::path> state_directory(std::string_view app_name);

}  // namespace toolkit
