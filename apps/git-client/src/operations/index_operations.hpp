#pragma once
// Staging, unstaging and discarding whole files, every file, or one hunk of one file. Each
// operation opens the repository afresh from `repository` (any path at or inside the work tree),
// does its libgit2 work, and releases every handle before returning. Nothing is rolled back: a
// failed operation leaves what libgit2 already wrote.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace gc {

enum class HunkDirection : bool { Stage = false, Unstage = true };

Status stage_file(const std::filesystem::path& repository, std::string_view path);
Status unstage_file(const std::filesystem::path& repository, std::string_view path);
Status discard_file(const std::filesystem::path& repository, std::string_view path);
// A rename pairs two paths, and acting on one alone would leave half of it behind: these act on
// both in one write of the index. Staging does what `git add -A -- OLD NEW` does and unstaging
// what `git restore --staged -- OLD NEW` does. Discarding a rename made in the work tree brings
// OLD back from the index and removes NEW, and only when NEW holds exactly what OLD's entry
// does; a NEW with edits of its own is refused, since removing it would lose them.
Status stage_rename(const std::filesystem::path& repository, std::string_view old_path, std::string_view new_path);
Status unstage_rename(const std::filesystem::path& repository, std::string_view old_path,
                      std::string_view new_path);
Status discard_rename(const std::filesystem::path& repository, std::string_view old_path,
                      std::string_view new_path);
Status stage_all(const std::filesystem::path& repository);
Status unstage_all(const std::filesystem::path& repository);
Status apply_hunk(const std::filesystem::path& repository, std::string_view path, size_t hunk,
                  HunkDirection direction);
Status discard_hunk(const std::filesystem::path& repository, std::string_view path, size_t hunk);

}  // namespace gc
