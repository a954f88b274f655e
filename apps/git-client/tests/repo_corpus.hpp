#pragma once
// A corpus of unusual repositories, one generator per class, made with the git CLI under the
// hermetic HOME of test_support. Differential tests walk all_corpus_classes() and compare what the
// program reads or does with what git says about the same repository.
//
// Each generator builds inside `root`, an empty directory the caller owns and removes, and
// returns where to point the program. A git command that fails where it should not fails the
// current test (gtest) and the generator carries on, so one broken class shows as its own row.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gc::test::corpus {

struct CorpusRepo {
    std::filesystem::path path;  // the work tree; a bare repository's git directory
    std::string description;     // what is in it, for failure messages
};

using Generator = CorpusRepo (*)(const std::filesystem::path& root);

// Renames staged and in the work tree, a file that became a link and a link that became a file,
// a mode change, and the ordinary added, modified, deleted and untracked files.
CorpusRepo plain_changes(const std::filesystem::path& root);
// .gitattributes with text=auto and eol=crlf: CRLF work-tree files, all touched so that the
// comparison runs through the filters, one of them really changed.
CorpusRepo crlf_attributes(const std::filesystem::path& root);
// Names with spaces, a leading dash, quotes, a newline, a tab, a backslash, bytes that are not
// UTF-8 (two names differing only there), non-ASCII text and a path 40 directories deep.
CorpusRepo nasty_names(const std::filesystem::path& root);
// No commit yet: one staged file and untracked ones.
CorpusRepo unborn(const std::filesystem::path& root);
// A bare repository with one commit (the git directory is the path).
CorpusRepo bare(const std::filesystem::path& root);
// `git init --separate-git-dir`: the work tree has a .git file pointing elsewhere.
CorpusRepo separate_git_dir(const std::filesystem::path& root);
// A linked work tree (`git worktree add`) with changes of its own; the path is the linked one.
CorpusRepo linked_worktree(const std::filesystem::path& root);
// A superproject whose submodule has a new commit, a modified file and an untracked file.
CorpusRepo submodule(const std::filesystem::path& root);
// `git merge --no-commit` of a branch that merges cleanly: MERGE_HEAD and staged changes.
CorpusRepo merge_clean(const std::filesystem::path& root);
// A merge stopped on conflicts of every kind git can make in one merge: both modified, both
// added, deleted by us, deleted by them; plus a path that merged cleanly.
CorpusRepo merge_conflicts(const std::filesystem::path& root);
CorpusRepo cherry_pick_conflict(const std::filesystem::path& root);
CorpusRepo revert_conflict(const std::filesystem::path& root);
// A rebase stopped on a conflict, with the merge backend and with the apply backend.
CorpusRepo rebase_merge_backend(const std::filesystem::path& root);
CorpusRepo rebase_apply_backend(const std::filesystem::path& root);
// `git sparse-checkout set` in cone and non-cone mode. Both write extensions.worktreeConfig and
// core.sparseCheckout into config.worktree (repository format version 0).
CorpusRepo sparse_cone(const std::filesystem::path& root);
CorpusRepo sparse_non_cone(const std::filesystem::path& root);
// The same as sparse_non_cone with only core.sparseCheckout in .git/config and
// .git/info/sparse-checkout written by hand, then `git read-tree -mu HEAD`: no extension.
CorpusRepo sparse_by_hand(const std::filesystem::path& root);
// A sparse checkout whose repository format version is 1, where libgit2 1.5 checks extensions
// and knows no worktreeConfig.
CorpusRepo worktree_config_v1(const std::filesystem::path& root);
// `git update-index --skip-worktree` on a modified and a deleted file, --assume-unchanged on a
// modified, a deleted and a newly added file.
CorpusRepo index_flags(const std::filesystem::path& root);
// `git clone --depth 3 file://...` with a change in the clone.
CorpusRepo shallow_clone(const std::filesystem::path& root);
// .git/index.lock exists, as while another git process holds the index, beside changes.
CorpusRepo index_lock_held(const std::filesystem::path& root);
// A repository missing objects: the blob of an unchanged file (HEAD's and the index's) and the
// blob of an older version of another, beside ordinary changes.
CorpusRepo broken_objects(const std::filesystem::path& root);

struct CorpusClass {
    std::string_view name;
    Generator make;
};

// Every class above, in the order declared.
const std::vector<CorpusClass>& all_corpus_classes();

}  // namespace gc::test::corpus
