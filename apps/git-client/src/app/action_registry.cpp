/*
 * Turns a repository snapshot into a tree of resources whose actions carry serialized operations,
 * and reads resource ids back into their parts. build_resource_tree calls
 * build_repository_resource, which fills one collection per kind of record and attaches the
 * collections to the repository at the end. Actions that need no text are serialized while the
 * tree is built; those that need text hold a factory that serializes it at invocation.
 * changed_file and stash_resource_id write the ids that parse_diff_resource_id and
 * parse_stash_resource_id read, so writer and parser have to change together.
 */
#include "app/action_registry.hpp"

#include <git2.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "app/git_client_app.hpp"
#include "app/settings.hpp"
#include "common/text.hpp"
#include "operations/operation.hpp"

namespace gc {

namespace {

// The type parameterised() declares up front, because its operation does not exist until the user
// has given the text. Its factory passes the same value to enforce_operation_type, so an operation
// made that way is expected to be of class Mutation.
constexpr std::uint8_t MUTATION = static_cast<std::uint8_t>(OperationClass::Mutation);
// View settings are not repository operations and have no OperationClass, so their actions carry
// this value instead.
constexpr std::uint8_t NO_OPERATION = 0;

// Ends with the separator, so that what follows the prefix starts directly with the area. Both
// changed_file and parse_diff_resource_id use it.
constexpr std::string_view DIFF_ID_PREFIX = "git_client.diff:";
constexpr std::string_view CHANGES_ID = "git_client.changes";

// The inverse of hex_segment: "2f" gives 2 * 16 + 15 = 47, the byte "/". Upper-case digits are
// refused, which leaves each byte string a single spelling. Empty input gives an empty string and
// not nullopt, so a caller that needs at least one byte has to check for it.
std::optional<std::string> from_hex(std::string_view hex) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    // The loop reads digits in pairs; an even length is what keeps hex[i + 1] inside the text.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

// These words become part of the resource id and of OpenChange, and find_changed_file compares
// them literally, so changing one changes the id format. Untracked shares the return after the
// switch, which also covers a value that matches no case.
std::string_view area_text(ChangeSection section) {
    switch (section) {
        case ChangeSection::Staged: return "staged";
        case ChangeSection::Unstaged: return "unstaged";
        case ChangeSection::Conflicts: return "conflicts";
        case ChangeSection::Untracked: break;
    }
    return "untracked";
}

// The operation's JSON text. Text that is not valid UTF-8 is refused rather than written with
// replacement characters: the operation would then name another file or carry another
// message than the one asked for.
Result<std::string> operation_json(const GitClientOperation& operation) {
    // The visitor finds text by member name: each check is compiled in only for operations that
    // have that member, and one with none of them, such as StageAll, passes. A text member with a
    // name not in this list would be written without a check, so a new name has to be added here.
    const bool valid = std::visit(
        [](const auto& value) {
            bool all = true;
            auto check = [&all](const std::string& text) { all = all && is_valid_utf8(text); };
            if constexpr (requires { value.area; }) check(value.area);
            if constexpr (requires { value.path; }) check(value.path);
            if constexpr (requires { value.id; }) check(value.id);
            if constexpr (requires { value.message; }) check(value.message);
            if constexpr (requires { value.name; }) check(value.name);
            if constexpr (requires { value.new_name; }) check(value.new_name);
            if constexpr (requires { value.remote; }) check(value.remote);
            if constexpr (requires { value.lines; }) check(value.lines);
            return all;
        },
        operation);
    if (!valid) return fail("text is not valid UTF-8");
    return write_operation(operation);
}

// Converts the class with the same cast as MUTATION, so the two numbers can be compared.
std::uint8_t operation_type(const GitClientOperation& operation) {
    return static_cast<std::uint8_t>(operation_class(operation));
}

// A destructive action throws work away: front ends ask before running it.
enum class Effect { Ordinary, Destructive };

// Adds the action carrying `operation`; an operation that cannot be written is left out.
void add_operation(toolkit::Resource& resource, std::string id, std::string label, const GitClientOperation& operation,
                   Effect effect = Effect::Ordinary) {
    // The text is written now, while the tree is being built, so the finished action depends on
    // nothing in the snapshot. A failure drops this one action and not the resource: a branch
    // whose name could not be written would still be listed, without its checkout action.
    auto arguments = operation_json(operation);
    if (!arguments) return;
    toolkit::ActionSpec spec = toolkit::ActionSpec::fixed(
        std::move(id), std::move(label),
        toolkit::EncodedAction{operation_type(operation), std::string(OPERATION_HANDLER), std::move(*arguments)});
    // Marks the spec in place, so it has to come before the spec is moved into the resource.
    if (effect == Effect::Destructive) spec.destructive();
    resource.with_action(std::move(spec));
}

// An action whose operation is made from the text the user gives at invocation. `what` names
// the operation in the error ("commit", "stash", "branch").
toolkit::ActionSpec parameterised(std::string id, std::string label, std::string parameter_label,
                                  std::string placeholder, std::string_view what,
                                  std::function<GitClientOperation(std::string)> make) {
    // The factory is kept in the action and runs after this function has returned. It therefore
    // owns a string copy of `what`, whose view might no longer be valid by then, and owns `make`
    // as well.
    auto factory = [what = std::string(what), make = std::move(make)](const toolkit::ActionArgs& args) {
        // The key has to equal the name given to TextParameter below, or the user's text would not
        // be found.
        const GitClientOperation operation = make(args.text("value"));
        auto arguments = operation_json(operation);
        if (!arguments) {
            // By now the action has been offered and chosen, so a failure is reported instead of
            // leaving the action out as add_operation does. With `what` as "commit" the message
            // starts "git commit operation could not be serialized:". Both returns go through
            // enforce_operation_type, which also gives the lambda the single return type it needs.
            return toolkit::enforce_operation_type(
                std::unexpected(toolkit::ActionError{
                    std::string(toolkit::INVALID_ARGUMENTS),
                    fmt::format("git {} operation could not be serialized: {}", what, error_text(arguments.error()))}),
                MUTATION);
        }
        return toolkit::enforce_operation_type(
            toolkit::EncodedAction{operation_type(operation), std::string(OPERATION_HANDLER), std::move(*arguments)},
            MUTATION);
    };
    return toolkit::ActionSpec::parameterised(std::move(id), std::move(label), MUTATION, std::string(OPERATION_HANDLER),
                                              toolkit::TextParameter{"value", std::move(parameter_label),
                                                                     std::move(placeholder)},
                                              std::move(factory));
}

// There is no failure path, unlike add_operation: the callers here pass only fixed words and
// booleans, not text from the repository or the user.
void add_setting(toolkit::Resource& resource, std::string id, std::string label, const GitClientAction& action) {
    resource.with_action(toolkit::ActionSpec::fixed(
        std::move(id), std::move(label),
        toolkit::EncodedAction{NO_OPERATION, std::string(ACTION_HANDLER), write_action(action)}));
}

// Each setting action carries the value to set, not a request to flip it. With split_layout on,
// the label offers "unified" and the action carries "unified", so running the same action twice
// ends in the same layout. Label and value both come from `persisted` and have to be changed
// together.
void add_repository_actions(toolkit::Resource& repository, const ViewSettings& persisted) {
    add_setting(repository, "diff-layout",
                persisted.split_layout ? "Diff layout: unified" : "Diff layout: side-by-side",
                SetDiffLayout{persisted.split_layout ? "unified" : "split"});
    add_setting(repository, "syntax-highlight",
                persisted.syntax_highlight ? "Turn off syntax highlighting" : "Turn on syntax highlighting",
                SetSyntaxHighlight{!persisted.syntax_highlight});
    add_setting(repository, "show-whitespace", persisted.show_whitespace ? "Hide whitespace" : "Show whitespace",
                SetShowWhitespace{!persisted.show_whitespace});
    add_setting(repository, "wrap-lines", persisted.wrap_lines ? "Stop wrapping long lines" : "Wrap long lines",
                SetWrapLines{!persisted.wrap_lines});

    // These get their type from operation_class, one operation at a time, so they are not bound to
    // MUTATION as the parameterised actions are.
    add_operation(repository, "show-changes", "Show changes", ShowChanges{});
    add_operation(repository, "show-history", "Show history", ShowHistory{});
    add_operation(repository, "show-branches", "Show branches and remotes", ShowBranches{});
    add_operation(repository, "stage-all", "Stage all changes", StageAll{});
    add_operation(repository, "unstage-all", "Unstage all changes", UnstageAll{});

    repository.with_action(
        parameterised("commit", "Commit staged changes", "Commit message", "summary", "commit",
                      [](std::string text) -> GitClientOperation { return Commit{std::move(text)}; })
            .with_description("Create a commit from the currently staged changes"));
    repository.with_action(parameterised("create-branch", "Create branch", "Branch name", "feature/name", "branch",
                                         [](std::string text) -> GitClientOperation {
                                             return CreateBranch{std::move(text)};
                                         }));
    repository.with_action(parameterised("save-stash", "Stash working changes", "Stash message", "work in progress",
                                         "stash", [](std::string text) -> GitClientOperation {
                                             return SaveStash{std::move(text)};
                                         }));
    add_setting(repository, "compact-history",
                persisted.compact_history ? "Show history rows in full" : "Show history rows compactly",
                SetCompactHistory{!persisted.compact_history});
    // Empty text is handed to Amend as it is. Nothing here fills in the old message; the label's
    // promise is kept by whatever carries out the operation.
    repository.with_action(parameterised("amend", "Amend the last commit", "Commit message (empty keeps the last one)",
                                         "keep the last message", "amend", [](std::string text) -> GitClientOperation {
                                             return Amend{std::move(text)};
                                         }));
    add_operation(repository, "undo-commit", "Undo the last commit, keeping its changes staged", UndoCommit{});
    repository.with_action(parameterised("create-tag", "Create tag at HEAD", "Tag name", "v1.0", "tag",
                                         [](std::string text) -> GitClientOperation {
                                             return CreateTag{std::move(text)};
                                         }));
    repository.with_action(parameterised("save-stash-untracked", "Stash working and untracked changes",
                                         "Stash message", "work in progress", "stash",
                                         [](std::string text) -> GitClientOperation {
                                             return SaveStashUntracked{std::move(text)};
                                         }));
}

// A grouping node without actions of its own. Its id is a fixed name, which is how
// find_changed_file reaches the changes by CHANGES_ID.
toolkit::Resource collection(std::string id, std::string label) {
    return toolkit::Resource{std::move(id), "git_client.collection", std::move(label), {}, {}};
}

// Paths travel as path_token text: JSON needs UTF-8, and the operation must reach exactly the
// file listed, also when its name is not UTF-8. Unmerged paths only open for now.
toolkit::Resource changed_file(const FileEntry& entry, ChangeSection section, const DiffMap* diffs) {
    const std::string area(area_text(section));
    // Whatever has to reach the file again is derived from these bytes: the diff lookup, the token
    // in the operations and the path in the id. entry.path serves only for the title.
    const std::string& bytes = path_bytes(entry);
    const std::string token = path_token(bytes);
    // Stays empty when there is no diff map or the map has no diff for this path and source. The
    // id then ends after the path, and the line actions carry an empty fingerprint.
    std::string fingerprint;
    if (diffs != nullptr) {
        if (auto it = diffs->find(DiffKey{bytes, diff_source(section)}); it != diffs->end()) {
            fingerprint = it->second.fingerprint;
        }
    }
    // A staged file named "a:b" becomes "git_client.diff:staged:613a62", followed by ":" and the
    // fingerprint if there is one. The colon in the name is hidden as 3a, so the parser can split
    // at colons.
    std::string id = fmt::format("{}{}:{}", DIFF_ID_PREFIX, area, hex_segment(bytes));
    if (!fingerprint.empty()) id += ":" + fingerprint;
    toolkit::Resource file{std::move(id), "git_client.diff", fmt::format("{} — {}", entry.path, area), {}, {}};
    add_operation(file, "open", "Open diff", OpenChange{area, token});
    if (section == ChangeSection::Conflicts) return file;
    // Conflicts have returned above, so true means unstaged or untracked here, and false means
    // staged.
    const bool worktree = section != ChangeSection::Staged;
    if (worktree) add_operation(file, "stage", "Stage file", StageFile{token});
    if (!worktree) add_operation(file, "unstage", "Unstage file", UnstageFile{token});
    if (worktree) add_operation(file, "discard", "Discard file changes", DiscardFile{token}, Effect::Destructive);
    // Lines are named as the diff shows them: +N new side, -N old side, runs as +N..M.
    // They name lines of the diff listed here, and of no later one.
    const auto lines = [&token, &fingerprint](std::string id, std::string label, std::string_view what, auto make) {
        // The inner closure copies token, fingerprint and make because it is stored in the action
        // and runs after changed_file has returned. The outer lambda may hold references, since it
        // is called only inside this function.
        return parameterised(std::move(id), std::move(label), "Lines (+N, -N, +N..M, comma-separated)", "+3..4,-7",
                             what, [token, fingerprint, make](std::string text) -> GitClientOperation {
                                 return make(token, std::move(text), fingerprint);
                             });
    };
    if (worktree) {
        // The maker takes path, text and fingerprint in that order. All three are strings, so
        // swapping two of them would still compile.
        file.with_action(lines("stage-lines", "Stage lines", "line staging",
                               [](std::string path, std::string text, std::string diff) {
                                   return StageLines{path, text, diff};
                               }));
    } else {
        file.with_action(lines("unstage-lines", "Unstage lines", "line unstaging",
                               [](std::string path, std::string text, std::string diff) {
                                   return UnstageLines{path, text, diff};
                               }));
    }
    // Untracked files do not get this action: they can be staged by line, but discarded only as a
    // whole file.
    if (section == ChangeSection::Unstaged) {
        auto discard = lines("discard-lines", "Discard lines", "line discard",
                             [](std::string path, std::string text, std::string diff) {
                                 return DiscardLines{path, text, diff};
                             });
        file.with_action(std::move(discard.destructive()));
    }
    return file;
}

toolkit::Resource commit_resource(const CommitRecord& commit) {
    toolkit::Resource resource{fmt::format("git_client.commit:{}", commit.id), "git_client.commit", commit.summary, {},
                               {}};
    add_operation(resource, "open", "Open commit", OpenCommit{commit.id});
    // The commit id is part of the child's id because the same path can occur in many commits and
    // would otherwise give the same id each time. These children have no actions.
    for (const FileEntry& file : commit.files) {
        resource.with_child(toolkit::Resource{fmt::format("git_client.commit-file:{}:{}", commit.id, hex_segment(file.path)),
                                              "git_client.commit-file", file.path, {}, {}});
    }
    return resource;
}

// The two flags decide the actions. The checked-out local branch can only be renamed, a remote
// branch can only be checked out, and any other local branch can be checked out, deleted,
// force-deleted and renamed.
toolkit::Resource branch_resource(const BranchRecord& branch) {
    toolkit::Resource resource{fmt::format("git_client.branch:{}", hex_segment(branch.name)), "git_client.branch",
                               branch.name, {}, {}};
    if (!branch.is_head) add_operation(resource, "checkout", "Check out branch", CheckoutBranch{branch.name});
    if (!branch.is_head && !branch.is_remote) {
        add_operation(resource, "delete", "Delete branch", DeleteBranch{branch.name}, Effect::Destructive);
        add_operation(resource, "force-delete", "Delete branch even if not merged", ForceDeleteBranch{branch.name},
                      Effect::Destructive);
    }
    if (!branch.is_remote) {
        // The old name is only the placeholder in the input field. The closure keeps its own copy
        // of it for the operation, because it may run after the snapshot's record is gone.
        resource.with_action(parameterised("rename", "Rename branch", "New name", branch.name, "branch",
                                           [name = branch.name](std::string text) -> GitClientOperation {
                                               return RenameBranch{name, std::move(text)};
                                           }));
    }
    return resource;
}

// The name is used in two forms: as hex in the id, where a "/" or ":" could be mistaken for a
// separator, and unchanged in the operations, which need the remote's real name.
toolkit::Resource remote_resource(const RemoteRecord& remote) {
    toolkit::Resource resource{fmt::format("git_client.remote:{}", hex_segment(remote.name)), "git_client.remote",
                               remote.name, {}, {}};
    add_operation(resource, "fetch", "Fetch remote", Fetch{remote.name});
    add_operation(resource, "pull", "Pull from remote", Pull{remote.name});
    add_operation(resource, "push", "Push to remote", Push{remote.name});
    return resource;
}

}  // namespace

// Splits at the first two colons after the prefix; whatever follows the second is the fingerprint.
// "git_client.diff:staged:612f62" gives area "staged", path "a/b" and an empty fingerprint. The
// area is not compared with the known words, so an unknown one is returned as it stands.
std::optional<DiffResourceId> parse_diff_resource_id(std::string_view id) {
    if (!id.starts_with(DIFF_ID_PREFIX)) return std::nullopt;
    id.remove_prefix(DIFF_ID_PREFIX.size());
    const size_t area_end = id.find(':');
    if (area_end == std::string_view::npos) return std::nullopt;
    const std::string_view rest = id.substr(area_end + 1);
    const size_t path_end = rest.find(':');
    // Without a second colon path_end is npos, and substr then takes the whole rest as the path.
    const auto path = from_hex(rest.substr(0, path_end));
    // from_hex accepts empty text, so an id with nothing between its colons has to be refused
    // here.
    if (!path || path->empty()) return std::nullopt;
    return DiffResourceId{.area = std::string(id.substr(0, area_end)),
                          .path = *path,
                          .fingerprint = path_end == std::string_view::npos ? std::string()
                                                                            : std::string(rest.substr(path_end + 1))};
}

// The area is needed beside the path because one file can be listed as both staged and unstaged.
// The result points into `tree`, so it must not be used once that tree is changed or destroyed. It
// is null when the changes collection is absent or no file matches.
const toolkit::Resource* find_changed_file(const toolkit::Resource& tree, std::string_view area,
                                           std::string_view path) {
    const toolkit::Resource* changes = tree.find(CHANGES_ID);
    if (changes == nullptr) return nullptr;
    for (const toolkit::Resource& file : changes->children) {
        const auto named = parse_diff_resource_id(file.id);
        if (named && named->area == area && named->path == path) return &file;
    }
    return nullptr;
}

// These have to stay the same words as the action ids given in changed_file.
bool is_line_action(std::string_view action_id) {
    return action_id == "stage-lines" || action_id == "unstage-lines" || action_id == "discard-lines";
}

std::string hex_segment(std::string_view text) {
    // Lower case is part of the format: from_hex accepts no other letters.
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(text.size() * 2);
    // The unsigned type matters: where plain char is signed, a byte such as 0xe9 would be negative
    // and index outside DIGITS. As unsigned it gives 14 and 9, written "e9".
    for (unsigned char byte : text) {
        hex.push_back(DIGITS[byte >> 4]);
        hex.push_back(DIGITS[byte & 0x0f]);
    }
    return hex;
}

// Index 2 without a commit id gives "git_client.stash:2", with no trailing colon. The parser tells
// the two forms apart by that colon.
std::string stash_resource_id(size_t index, std::string_view id) {
    if (id.empty()) return fmt::format("{}{}", STASH_RESOURCE_PREFIX, index);
    return fmt::format("{}{}:{}", STASH_RESOURCE_PREFIX, index, id);
}

std::optional<StashResourceId> parse_stash_resource_id(std::string_view resource_id) {
    if (!resource_id.starts_with(STASH_RESOURCE_PREFIX)) return std::nullopt;
    const std::string_view rest = resource_id.substr(STASH_RESOURCE_PREFIX.size());
    // Takes the text up to the colon, or all of it when there is none.
    const std::string_view place = rest.substr(0, rest.find(':'));
    StashResourceId parsed;
    // from_chars stops at the first character that is not a digit and reports success for what it
    // has read, so "2x" is refused only by comparing `end` with the end of the text. A minus sign
    // or a number too large for size_t is reported as an error.
    const auto [end, error] = std::from_chars(place.data(), place.data() + place.size(), parsed.index);
    if (place.empty() || error != std::errc() || end != place.data() + place.size()) return std::nullopt;
    // Equal sizes mean there was no colon. "2:" does not return here: it goes on with an empty id
    // and is refused by the length check.
    if (place.size() == rest.size()) return parsed;
    const std::string_view id = rest.substr(place.size() + 1);
    // The whole id, as listed: a shortened one could name another commit by the time it is used.
    const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    if (id.size() != GIT_OID_HEXSZ || !std::all_of(id.begin(), id.end(), is_hex)) return std::nullopt;
    parsed.id = std::string(id);
    return parsed;
}

// Each operation gets the index and the id together, as listed; an id that is empty is passed on
// empty.
toolkit::Resource stash_resource(const StashRecord& stash) {
    toolkit::Resource resource{stash_resource_id(stash.index, stash.id), "git_client.stash", stash.message, {}, {}};
    add_operation(resource, "apply", "Apply stash", ApplyStash{stash.index, stash.id});
    add_operation(resource, "pop", "Pop stash", PopStash{stash.index, stash.id});
    add_operation(resource, "drop", "Drop stash", DropStash{stash.index, stash.id}, Effect::Destructive);
    return resource;
}

toolkit::Resource build_repository_resource(const RepoSnapshot& snapshot, const toolkit::StateDocument& document,
                                            const DiffMap* diffs) {
    const ViewSettings persisted = read_settings(document);
    // The id comes from the working directory, and from the name only when that is empty. The
    // title falls back to "Repository" for a name that is blank after trimming, but any other name
    // is shown untrimmed.
    toolkit::Resource repository{
        fmt::format("git_client.repo:{}", hex_segment(snapshot.workdir.empty() ? snapshot.name : snapshot.workdir)),
        "git_client.repo", trim(snapshot.name).empty() ? std::string("Repository") : snapshot.name, {}, {}};
    add_repository_actions(repository, persisted);

    toolkit::Resource changes = collection(std::string(CHANGES_ID), "Changes");
    // The order of the sections is the order of the files in the tree. A file that occurs in two
    // sections gets a resource in each, kept apart by the area in the id.
    for (const ChangeSection section : CHANGE_SECTIONS_IN_ORDER) {
        for (const FileEntry& entry : section_entries(snapshot, section)) {
            changes.with_child(changed_file(entry, section, diffs));
        }
    }

    toolkit::Resource history = collection("git_client.history", "History");
    for (const CommitRecord& commit : snapshot.commits) history.with_child(commit_resource(commit));

    toolkit::Resource branches = collection("git_client.branches", "Branches");
    for (const BranchRecord& branch : snapshot.branches) branches.with_child(branch_resource(branch));

    toolkit::Resource tags = collection("git_client.tags", "Tags");
    for (const TagRecord& tag : snapshot.tags) {
        toolkit::Resource resource{fmt::format("git_client.tag:{}", hex_segment(tag.name)), "git_client.tag", tag.name,
                                   {}, {}};
        add_operation(resource, "delete", "Delete tag", DeleteTag{tag.name}, Effect::Destructive);
        tags.with_child(std::move(resource));
    }

    toolkit::Resource stashes = collection("git_client.stashes", "Stashes");
    for (const StashRecord& stash : snapshot.stashes) stashes.with_child(stash_resource(stash));

    toolkit::Resource remotes = collection("git_client.remotes", "Remotes");
    for (const RemoteRecord& remote : snapshot.remotes) remotes.with_child(remote_resource(remote));

    // Each collection is moved, so it has to be complete by this point. Empty ones are attached
    // too: with a clean working tree the changes collection still exists, without children. The
    // order of the calls is the order in the tree.
    repository.with_child(std::move(changes))
        .with_child(std::move(history))
        .with_child(std::move(branches))
        .with_child(std::move(tags))
        .with_child(std::move(stashes))
        .with_child(std::move(remotes));
    return repository;
}

// Passing the application's diffs is what puts fingerprints into the ids and line actions. The map
// is only read during the call; the tree keeps copies of the fingerprints and no pointer to the
// map.
std::optional<toolkit::Resource> build_resource_tree(const GitClientApp& app, const toolkit::StateDocument& document) {
    if (app.no_repository()) return std::nullopt;
    return build_repository_resource(app.snapshot(), document, &app.diff_map());
}

}  // namespace gc
