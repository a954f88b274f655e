#include <git2.h>

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/git_handles.hpp"
#include "common/text.hpp"
#include "operations/local_operations.hpp"
#include "operations/repository_steps.hpp"
#include "repository/snapshot.hpp"

namespace gc {
namespace {

Status push_stash(git_repository* repository, const git_signature* stasher, std::string_view message) {
    const std::string text = TRY(c_string(message, "message"));
    git_oid id;
    return git_check(git_stash_save(&id, repository, stasher, text.c_str(), GIT_STASH_DEFAULT));
}

}  // namespace

Status save_stash(const std::filesystem::path& repository_path, std::string_view message) {
    const RepositoryPtr repository = TRY(open_repository(repository_path));
    const SignaturePtr stasher =
        TRY(with_context(default_signature(repository.get()), "no identity — set user.name and user.email"));
    const std::string_view text = trim(message).empty() ? std::string_view("WIP") : message;
    TRY(with_context(push_stash(repository.get(), stasher.get(), text), "git stash push"));
    return ok();
}

Status apply_stash(const std::filesystem::path& repository_path, size_t index) {
    const RepositoryPtr repository = TRY(open_repository(repository_path));
    TRY(with_contextf(git_check(git_stash_apply(repository.get(), index, nullptr)), "git stash apply stash@{{{}}}",
                      index));
    return ok();
}

}  // namespace gc
