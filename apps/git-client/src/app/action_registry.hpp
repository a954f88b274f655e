#pragma once
// The repository as a tree of resources for the action framework: the repository itself, its
// changed files, commits, branches, tags, stashes and remotes, each with the actions that
// apply to it. Repository operations carry a GitClientOperation for OPERATION_HANDLER; the view
// settings carry a GitClientAction for ACTION_HANDLER (settings.hpp).
//
// The tree is rebuilt from the snapshot at every request; nothing of it is kept.

#include <optional>
#include <string>
#include <string_view>

#include "repository/snapshot.hpp"
#include "toolkit/actions.hpp"
#include "toolkit/state_document.hpp"

namespace gc {

class GitClientApp;

// The handler name of repository operations, executed by dispatch (dispatch.hpp).
inline constexpr std::string_view OPERATION_HANDLER = "git_client.operation";

// Every byte of `text` as two lower-case hex digits: names and paths go into resource
// identifiers only in this form, so ":" and "/" inside them never clash with the separators.
std::string hex_segment(std::string_view text);

// A stash's resource id names the entry as it was listed, by its place and its commit:
// "git_client.stash:{index}:{full commit id}"; the demonstration's stashes, which have no
// commit, by their place alone. Its actions carry both, and the operations refuse when
// stash@{index} is no longer that commit: a place alone would name a newer entry once another
// stash is saved.
inline constexpr std::string_view STASH_RESOURCE_PREFIX = "git_client.stash:";
std::string stash_resource_id(size_t index, std::string_view id);

// What a stash resource id names; `id` is absent for the place alone, the demonstration's form,
// which `actions run` also takes to apply whatever stash is there. Nothing for any other text, a
// shortened commit id included.
struct StashResourceId {
    size_t index = 0;
    std::optional<std::string> id;
};
std::optional<StashResourceId> parse_stash_resource_id(std::string_view resource_id);

// The resource of one stash entry with its apply, pop and drop actions.
toolkit::Resource stash_resource(const StashRecord& stash);

// A changed file's resource id is "git_client.diff:AREA:HEXPATH:FINGERPRINT": AREA one of
// "staged", "unstaged", "untracked" and "conflicts", HEXPATH the path's bytes as hex_segment
// writes them and FINGERPRINT the diff_fingerprint of the file's diff as listed. The fingerprint
// (and the ":" before it) is left out when the diff was not read from a repository. The line
// actions choose lines of exactly that diff.
struct DiffResourceId {
    std::string area;
    std::string path;         // the path's bytes
    std::string fingerprint;  // empty when the id has none
};
std::optional<DiffResourceId> parse_diff_resource_id(std::string_view id);

// The changed file of `area` and `path` (bytes) in `tree`, whatever fingerprint its id has now.
const toolkit::Resource* find_changed_file(const toolkit::Resource& tree, std::string_view area, std::string_view path);

// "stage-lines", "unstage-lines" and "discard-lines": the actions whose line numbers name lines
// of the diff their resource id names.
bool is_line_action(std::string_view action_id);

// The repository resource for `snapshot`; the four setting toggles are labelled from the
// settings persisted in `document`, not from the window's copy. The changed files' ids and line
// actions carry the fingerprints of their diffs in `diffs`; without `diffs` they carry none.
toolkit::Resource build_repository_resource(const RepoSnapshot& snapshot, const toolkit::StateDocument& document,
                                            const DiffMap* diffs = nullptr);

// Nothing while the application has no repository open.
std::optional<toolkit::Resource> build_resource_tree(const GitClientApp& app, const toolkit::StateDocument& document);

}  // namespace gc
