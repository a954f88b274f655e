#pragma once
// Staging, unstaging and discarding whole files, every file, or one hunk of one file. Each
// operation opens the repository afresh from `repository` (any path at or inside the work tree),
// does its libgit2 work, and releases every handle before returning.
//
// The index is held under `index.lock` for the whole operation and written only once it has
// succeeded (index_lock.hpp), so a failed or refused operation leaves the index as it was. Work
// tree files cannot be taken back that way: a discard first copies what it overwrites or removes
// into the trash and runs the filter drivers its checkout needs, refusing before the first write
// when either cannot be done; a failure after a file was written leaves that file written, with
// its former content in the trash.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "operations/trash.hpp"

namespace gc {

enum class HunkDirection : bool { Stage = false, Unstage = true };

Status stage_file(const std::filesystem::path& repository, std::string_view path);
Status unstage_file(const std::filesystem::path& repository, std::string_view path);
// Every discard first copies the file's current content into the desktop trash (see trash.hpp)
// and refuses, changing nothing, when it cannot; `trashed` receives where the copy went (left
// empty when there was no file to keep, as for a file deleted in the work tree).
Status discard_file(const std::filesystem::path& repository, std::string_view path,
                    std::optional<TrashedFile>* trashed = nullptr);
// A rename pairs two paths, and acting on one alone would leave half of it behind: these act on
// both in one write of the index. Staging does what `git add -A -- OLD NEW` does and unstaging
// what `git restore --staged -- OLD NEW` does. Discarding a rename made in the work tree brings
// OLD back from the index and removes NEW, and only when NEW holds exactly what OLD's entry
// does; a NEW with edits of its own is refused, since removing it would lose them.
Status stage_rename(const std::filesystem::path& repository, std::string_view old_path, std::string_view new_path);
Status unstage_rename(const std::filesystem::path& repository, std::string_view old_path,
                      std::string_view new_path);
Status discard_rename(const std::filesystem::path& repository, std::string_view old_path,
                      std::string_view new_path, std::optional<TrashedFile>* trashed = nullptr);
Status stage_all(const std::filesystem::path& repository);
Status unstage_all(const std::filesystem::path& repository);
Status apply_hunk(const std::filesystem::path& repository, std::string_view path, size_t hunk,
                  HunkDirection direction);
Status discard_hunk(const std::filesystem::path& repository, std::string_view path, size_t hunk,
                    std::optional<TrashedFile>* trashed = nullptr);

}  // namespace gc
