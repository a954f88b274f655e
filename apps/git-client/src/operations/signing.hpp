#pragma once
// Signing commits and tags as git does: the same configuration (commit.gpgSign, tag.gpgSign,
// gpg.format, the gpg and ssh-keygen programs, user.signingKey) and the same detached signature
// made by running gpg or ssh-keygen over the object's bytes. The programs run through the bounded
// command runner, so a signer that hangs is killed rather than holding the locks forever.

#include <git2.h>

#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace gc {

// Whether `key` (commit.gpgSign, tag.gpgSign) asks for signing: false when unset, refused when
// set to something that is not a boolean, as git refuses it rather than guessing.
Result<bool> signing_requested(git_repository* repository, const char* key);

// A detached signature of `payload` as git's sign_buffer makes it, for the object kind `what`
// ("commit", "tag"), which only names the object in the refusal: "cannot sign the {what}: …".
// `signer` supplies the default OpenPGP key ("Name <email>") when user.signingKey is unset. The
// signature ends with a line feed.
Result<std::string> sign_payload(git_repository* repository, std::string_view payload, const git_signature* signer,
                                 std::string_view what);

// Writes a commit object as git commit does; when commit.gpgSign is true the object carries the
// signature in a "gpgsig" header, laid out as git lays it out. Nothing is written when signing
// fails. The caller moves the branch.
Result<git_oid> create_commit_object(git_repository* repository, const git_signature* author,
                                     const git_signature* committer, const char* message, const git_tree* tree,
                                     std::span<const git_commit* const> parents);

}  // namespace gc
