#include "operations/tags.hpp"

#include <git2.h>

#include <string>

#include "common/git_handles.hpp"
#include "common/text.hpp"
#include "operations/repository_steps.hpp"
#include "operations/signing.hpp"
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

// git's way of writing an identity with its time: "Name <email> 1700000000 +0100".
std::string identity_line(const git_signature* who) {
    const int offset = who->when.offset;
    const int minutes = offset < 0 ? -offset : offset;
    const char sign = offset < 0 || who->when.sign == '-' ? '-' : '+';
    return fmt::format("{} <{}> {} {}{:02}{:02}", who->name, who->email, static_cast<long long>(who->when.time), sign,
                       minutes / 60, minutes % 60);
}

// `git tag -s NAME -m NAME`: an annotated tag object whose message ends with the signature,
// where git puts a tag's signature (not in a header, as a commit's).
Status create_signed_tag(git_repository* repository, const std::string& name, const git_object* target) {
    const SignaturePtr tagger = TRY(with_context(default_signature(repository),
                                                 "no tagger identity — set user.name and user.email"));
    std::string buffer = fmt::format("object {}\ntype {}\ntag {}\ntagger {}\n\n{}\n",
                                     git_oid_tostr_s(git_object_id(target)), git_object_type2string(git_object_type(target)),
                                     name, identity_line(tagger.get()), name);
    buffer += TRY(sign_payload(repository, buffer, tagger.get(), "tag"));
    git_oid id;
    TRY(with_reasonf(git_check(git_tag_create_from_buffer(&id, repository, buffer.c_str(), 0)),
                     "cannot create tag {}", name));
    return ok();
}

}  // namespace

Status create_tag(const std::filesystem::path& repository_path, std::string_view name) {
    if (!valid_tag_name(name)) return fail(fmt::format("'{}' is not a valid tag name", name));
    const RepositoryPtr repository = TRY(open_repository(repository_path));
    if (tag_exists(repository.get(), name)) return fail(ErrorKind::Refused, fmt::format("tag '{}' already exists", name));
    const auto head = TRY(peeled_head(repository.get(), GIT_OBJECT_COMMIT));
    if (!head) return fail(fmt::format("cannot create tag {}: HEAD has no commit yet", name));
    const std::string text(name);
    const auto signing = signing_requested(repository.get(), "tag.gpgSign");
    if (!signing) return fail(fmt::format("cannot sign the tag: {}", error_text(signing.error())));
    if (*signing) return create_signed_tag(repository.get(), text, head->get());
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
