#pragma once
// One owner type per libgit2 handle, so every path out of a function frees what it took.

#include <git2.h>

#include <memory>
#include <optional>
#include <string>

#include "common/deleter.hpp"

namespace gc {

using RepositoryPtr = std::unique_ptr<git_repository, Deleter<git_repository_free>>;
using ReferencePtr = std::unique_ptr<git_reference, Deleter<git_reference_free>>;
using ReferenceIteratorPtr = std::unique_ptr<git_reference_iterator, Deleter<git_reference_iterator_free>>;
using BranchIteratorPtr = std::unique_ptr<git_branch_iterator, Deleter<git_branch_iterator_free>>;
using ObjectPtr = std::unique_ptr<git_object, Deleter<git_object_free>>;
using CommitPtr = std::unique_ptr<git_commit, Deleter<git_commit_free>>;
using TreePtr = std::unique_ptr<git_tree, Deleter<git_tree_free>>;
using TagPtr = std::unique_ptr<git_tag, Deleter<git_tag_free>>;
using IndexPtr = std::unique_ptr<git_index, Deleter<git_index_free>>;
using ConfigPtr = std::unique_ptr<git_config, Deleter<git_config_free>>;
using StatusListPtr = std::unique_ptr<git_status_list, Deleter<git_status_list_free>>;
using DiffPtr = std::unique_ptr<git_diff, Deleter<git_diff_free>>;
using RevwalkPtr = std::unique_ptr<git_revwalk, Deleter<git_revwalk_free>>;
using RemotePtr = std::unique_ptr<git_remote, Deleter<git_remote_free>>;
using SignaturePtr = std::unique_ptr<git_signature, Deleter<git_signature_free>>;
using AnnotatedCommitPtr = std::unique_ptr<git_annotated_commit, Deleter<git_annotated_commit_free>>;
using BlobPtr = std::unique_ptr<git_blob, Deleter<git_blob_free>>;
using FilterListPtr = std::unique_ptr<git_filter_list, Deleter<git_filter_list_free>>;
using TreeEntryPtr = std::unique_ptr<git_tree_entry, Deleter<git_tree_entry_free>>;

// git_buf and git_strarray are values whose contents libgit2 allocates.
struct Buf {
    git_buf value = GIT_BUF_INIT;
    Buf() = default;
    Buf(const Buf&) = delete;
    Buf& operator=(const Buf&) = delete;
    ~Buf() { git_buf_dispose(&value); }
};

struct StrArray {
    git_strarray value{nullptr, 0};
    StrArray() = default;
    StrArray(const StrArray&) = delete;
    StrArray& operator=(const StrArray&) = delete;
    ~StrArray() { git_strarray_dispose(&value); }
};

// A configuration value as text; absent when it is not set, cannot be read, or no configuration
// is given.
inline std::optional<std::string> config_string(git_config* config, const char* key) {
    if (config == nullptr) return std::nullopt;
    Buf value;
    if (git_config_get_string_buf(&value.value, config, key) < 0) return std::nullopt;
    return std::string(value.value.ptr, value.value.size);
}

// Whether the repository's configuration sets `key` to true; false when unset or unreadable.
inline bool repository_flag(git_repository* repository, const char* key) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repository) != 0) return false;
    const ConfigPtr config(raw);
    int value = 0;
    return git_config_get_bool(&value, config.get(), key) == 0 && value != 0;
}

// libgit2 keeps global state (allocators, TLS, search paths) that must exist before any call.
// Initialised once per process and never shut down: worker threads may still use it at exit.
void ensure_libgit2();

}  // namespace gc
