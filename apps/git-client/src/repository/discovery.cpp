#include "common/text.hpp"
#include "repository/filter_drivers.hpp"
#include "repository/snapshot.hpp"

namespace gc {
namespace {

Result<RepositoryPtr> discover_and_open(const std::filesystem::path& path) {
    ensure_libgit2();
    Buf git_dir;
    TRY(git_check(git_repository_discover(&git_dir.value, path.c_str(), 1, nullptr)));
    git_repository* raw = nullptr;
    TRY(git_check(git_repository_open(&raw, git_dir.value.ptr)));
    return RepositoryPtr(raw);
}

}  // namespace

Result<RepositoryPtr> open_repository(const std::filesystem::path& path) {
    TRY(register_filter_drivers());
    return with_contextf(discover_and_open(path), "no git repository at or above {}", path.string());
}

std::optional<std::filesystem::path> discover_workdir(const std::filesystem::path& path) {
    auto repository = discover_and_open(path);
    if (!repository) return std::nullopt;
    const char* workdir = git_repository_workdir(repository->get());
    if (workdir == nullptr) return std::nullopt;
    return std::filesystem::path(workdir);
}

std::string oid_text(const git_oid& id) {
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &id);
    return hex;
}

std::string short_id(const git_oid& id) { return oid_text(id).substr(0, 7); }

}  // namespace gc
