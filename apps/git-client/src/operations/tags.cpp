#include "operations/tags.hpp"

#include <git2.h>

#include <string>

#include "common/git_handles.hpp"
#include "common/text.hpp"
#include "operations/repository_steps.hpp"
#include "repository/discovery.hpp"

namespace gc {
namespace {

// `git check-ref-format` on refs/tags/NAME, plus git's own refusal of a leading '-' (it would
// read as an option). The control characters are checked here so that a NUL does not cut the
// name short before libgit2 sees it.
bool valid_tag_name(std::string_view name) {
    if (name.empty() || name.starts_with('-')) return false;
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    int valid = 0;
    const std::string full = "refs/tags/" + std::string(name);
    return git_reference_name_is_valid(&valid, full.c_str()) == 0 && valid != 0;
}

bool tag_exists(git_repository* repository, std::string_view name) {
    git_reference* raw = nullptr;
    const std::string full = "refs/tags/" + std::string(name);
    const int code = git_reference_lookup(&raw, repository, full.c_str());
    git_reference_free(raw);
    git_error_clear();
    return code == 0;
}

bool signing_asked(git_repository* repository) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repository) != 0) {
        git_error_clear();
        return false;
    }
    const ConfigPtr config(raw);
    int value = 0;
    const bool asked = git_config_get_bool(&value, config.get(), "tag.gpgSign") == 0 && value != 0;
    git_error_clear();
    return asked;
}

}  // namespace

Status create_tag(const std::filesystem::path& repository_path, std::string_view name) {
    if (!valid_tag_name(name)) return fail(fmt::format("'{}' is not a valid tag name", name));
    const RepositoryPtr repository = TRY(open_repository(repository_path));
    if (tag_exists(repository.get(), name)) return fail(fmt::format("tag '{}' already exists", name));
    if (signing_asked(repository.get())) return fail("signed tags are not supported yet");
    const auto head = peeled_head(repository.get(), GIT_OBJECT_COMMIT);
    if (!head) return fail(fmt::format("cannot create tag {}: HEAD has no commit yet", name));
    const std::string text(name);
    git_oid id;
    TRY(with_reasonf(git_check(git_tag_create_lightweight(&id, repository.get(), text.c_str(), head->get(), 0)),
                     "cannot create tag {}", name));
    return ok();
}

Status delete_tag(const std::filesystem::path& repository_path, std::string_view name) {
    const RepositoryPtr repository = TRY(open_repository(repository_path));
    if (name.find('\0') != std::string_view::npos || !tag_exists(repository.get(), name)) {
        return fail(fmt::format("tag '{}' not found", name));
    }
    const std::string text(name);
    TRY(with_reasonf(git_check(git_tag_delete(repository.get(), text.c_str())), "cannot delete tag {}", name));
    return ok();
}

}  // namespace gc
