/*
 * Checks the tree of resources and actions that build_repository_resource derives from a
 * repository snapshot and a state document, and how those actions encode into an operation type, a
 * handler name and JSON arguments. Many tests take the demonstration snapshot, flatten parts of
 * the tree into text lines and compare whole lists, so a change in order, wording or arguments
 * shows up at once. Others load temporary git repositories, where object ids become part of the
 * resource ids, and read such ids back through the matching parsers. The last tests exercise the
 * toolkit below this: the check of operation types and the dispatch to named handlers. The
 * document must hold its settings before the tree is built, because toggle labels are derived from
 * them.
 */
#include "app/action_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/git_client_app.hpp"
#include "app/settings.hpp"
#include "operations/operation.hpp"
#include "sample/sample.hpp"
#include "test_support.hpp"
#include "toolkit/actions.hpp"
#include "toolkit/state_document.hpp"

namespace gc {
namespace {

using toolkit::ActionArgs;
using toolkit::ActionSpec;
using toolkit::Resource;
using toolkit::StateDocument;

// One line per action: id, label, operation type, handler, arguments, and " D" when destructive.
std::vector<std::string> action_lines(const Resource& resource) {
    std::vector<std::string> lines;
    for (const ActionSpec& action : resource.actions) {
        // An action that takes a parameter has no arguments until encode() receives a value, so
        // its line ends in an empty column, as in "commit | Commit staged changes | 1 |
        // git_client.operation | ".
        lines.push_back(action.id() + " | " + action.label() + " | " + std::to_string(action.operation_type()) +
                        " | " + action.handler() + " | " + action.arguments() + (action.is_destructive() ? " D" : ""));
    }
    return lines;
}

// Lists direct children in tree order, so comparing the result checks their number and sequence
// too.
std::vector<std::string> child_ids(const Resource& resource) {
    std::vector<std::string> ids;
    for (const Resource& child : resource.children) ids.push_back(child.id);
    return ids;
}

// Returns a reference into the given resource, which must therefore outlive the result.
const Resource& child(const Resource& resource, std::string_view id) {
    const Resource* found = resource.find(id);
    if (found == nullptr) {
        ADD_FAILURE() << "no resource " << id;
        static const Resource none;
        return none;
    }
    return *found;
}

Resource sample_tree(const StateDocument& document) {
    // The diffs are dropped and the builder is called without them, so file ids in this tree end
    // after the hex path and name no diff. The snapshot ends with this function, which means that
    // the tree must not refer back into it.
    auto [snapshot, diffs] = build_sample_snapshot();
    return build_repository_resource(snapshot, document);
}

// Handler name expected in encoded repository operations and navigation; the settings toggles go
// to "git_client.action" instead.
constexpr const char* OP = "git_client.operation";

// Works on bytes, not characters: "ü€" is two bytes followed by three and becomes ten digits. A
// slash turns into 2f and a colon into 3a, so an encoded path or name can stand between the colons
// of a resource id without being mistaken for a separator.
TEST(HexSegment, WritesEveryUtf8ByteAsTwoLowerCaseDigits) {
    struct Case {
        std::string input, expected;
    };
    // The last input is built with an explicit length of 3, because a construction from the bare
    // literal would stop at the zero byte and lose the 7f after it.
    const Case cases[] = {
        {"", ""},
        {"ab/c", "61622f63"},
        {"feature/x", "666561747572652f78"},
        {"src/app.rs", "7372632f6170702e7273"},
        {"a b:c", "6120623a63"},
        {"ü€", "c3bce282ac"},
        {std::string("\xff\x00\x7f", 3), "ff007f"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex_segment(c.input), c.expected) << c.input;
}

TEST(ActionRegistry, RepositoryResourceOfTheDemonstrationRepository) {
    StateDocument document = StateDocument::in_memory();
    const Resource tree = sample_tree(document);
    // The repository is identified by its working directory, in hex, while its label is a short
    // name; two repositories with the same label can thus still have different ids.
    EXPECT_EQ(tree.id, "git_client.repo:" + hex_segment("/var/workspace/renderer"));
    EXPECT_EQ(tree.type, "git_client.repo");
    EXPECT_EQ(tree.label, "renderer");
    EXPECT_EQ(child_ids(tree), (std::vector<std::string>{"git_client.changes", "git_client.history",
                                                         "git_client.branches", "git_client.tags",
                                                         "git_client.stashes", "git_client.remotes"}));
    const std::vector<std::string> labels = {"Changes", "History", "Branches", "Tags", "Stashes", "Remotes"};
    // Walks labels and children side by side, which relies on the list of six ids compared just
    // above. The collections merely group their children and offer no actions themselves.
    for (size_t i = 0; i < tree.children.size(); ++i) {
        EXPECT_EQ(tree.children[i].label, labels[i]);
        EXPECT_EQ(tree.children[i].type, "git_client.collection");
        EXPECT_TRUE(tree.children[i].actions.empty()) << tree.children[i].id;
    }

    // The document is empty, so the toggles start from the defaults, and each carries the value it
    // would switch to: whitespace is hidden, hence "Show whitespace" with "on":true. In this list
    // type 0 goes with the settings toggles, type 1 with operations on the repository and type 2
    // with those that show a view or page.
    EXPECT_EQ(action_lines(tree),
              (std::vector<std::string>{
                  R"(diff-layout | Diff layout: side-by-side | 0 | git_client.action | {"SetDiffLayout":{"layout":"split"}})",
                  R"(syntax-highlight | Turn off syntax highlighting | 0 | git_client.action | {"SetSyntaxHighlight":{"on":false}})",
                  R"(show-whitespace | Show whitespace | 0 | git_client.action | {"SetShowWhitespace":{"on":true}})",
                  R"(wrap-lines | Wrap long lines | 0 | git_client.action | {"SetWrapLines":{"on":true}})",
                  R"(show-changes | Show changes | 2 | git_client.operation | "ShowChanges")",
                  R"(show-history | Show history | 2 | git_client.operation | "ShowHistory")",
                  R"(show-branches | Show branches and remotes | 2 | git_client.operation | "ShowBranches")",
                  R"(stage-all | Stage all changes | 1 | git_client.operation | "StageAll")",
                  R"(unstage-all | Unstage all changes | 1 | git_client.operation | "UnstageAll")",
                  R"(commit | Commit staged changes | 1 | git_client.operation | )",
                  R"(create-branch | Create branch | 1 | git_client.operation | )",
                  R"(save-stash | Stash working changes | 1 | git_client.operation | )",
                  R"(compact-history | Show history rows compactly | 0 | git_client.action | {"SetCompactHistory":{"on":true}})",
                  R"(amend | Amend the last commit | 1 | git_client.operation | )",
                  R"(undo-commit | Undo the last commit, keeping its changes staged | 1 | git_client.operation | "UndoCommit")",
                  R"(create-tag | Create tag at HEAD | 1 | git_client.operation | )",
                  R"(save-stash-untracked | Stash working and untracked changes | 1 | git_client.operation | )",
              }));
    struct Parameter {
        std::string id, label, placeholder;
    };
    const Parameter parameters[] = {{"commit", "Commit message", "summary"},
                                    {"create-branch", "Branch name", "feature/name"},
                                    {"save-stash", "Stash message", "work in progress"},
                                    {"amend", "Commit message (empty keeps the last one)", "keep the last message"},
                                    {"create-tag", "Tag name", "v1.0"},
                                    {"save-stash-untracked", "Stash message", "work in progress"}};
    // These are the actions whose argument column was empty in the list above. Each asks for one
    // text under the key "value", the same key that callers pass to with_text before encoding.
    for (const Parameter& p : parameters) {
        const ActionSpec* action = tree.find_action(p.id);
        // Fatal, since the pointer and then the optional parameter are dereferenced in the lines
        // that follow.
        ASSERT_NE(action, nullptr) << p.id;
        ASSERT_TRUE(action->parameter()) << p.id;
        EXPECT_EQ(*action->parameter(), (toolkit::TextParameter{"value", p.label, p.placeholder})) << p.id;
    }
    EXPECT_EQ(tree.find_action("commit")->description(), "Create a commit from the currently staged changes");
    // An action without a description answers nullopt rather than an empty string.
    EXPECT_EQ(tree.find_action("create-branch")->description(), std::nullopt);
    // The arguments of "stage-all" are complete when the tree is built, so there is nothing left
    // to ask for.
    EXPECT_FALSE(tree.find_action("stage-all")->parameter());
}

TEST(ActionRegistry, ChangedFilesCarryTheirAreaAndOnlyTheActionsThatApply) {
    StateDocument document = StateDocument::in_memory();
    const Resource tree = sample_tree(document);
    // Refers into the tree, which has to stay alive and unchanged for as long as this and the file
    // references below are used.
    const Resource& changes = child(tree, "git_client.changes");
    // Staged, then unstaged, then untracked, each in snapshot order.
    EXPECT_EQ(child_ids(changes),
              (std::vector<std::string>{
                  "git_client.diff:staged:" + hex_segment("src/scene.rs"),
                  "git_client.diff:staged:" + hex_segment("src/render/pipeline.rs"),
                  "git_client.diff:staged:" + hex_segment("src/gpu/device.rs"),
                  "git_client.diff:unstaged:7372632f6170702e7273",
                  "git_client.diff:unstaged:" + hex_segment("Cargo.toml"),
                  "git_client.diff:unstaged:" + hex_segment("src/legacy/blit.rs"),
                  "git_client.diff:untracked:" + hex_segment("docs/rendering.md"),
                  "git_client.diff:untracked:" + hex_segment("shaders/blur.wgsl"),
              }));

    // The hex text of "src/app.rs" is written out here on purpose-built ids, so the lookup does
    // not depend on hex_segment agreeing with itself.
    const Resource& app_rs = child(changes, "git_client.diff:unstaged:7372632f6170702e7273");
    EXPECT_EQ(app_rs.type, "git_client.diff");
    EXPECT_EQ(app_rs.label, "src/app.rs — unstaged");
    // Both discards are marked destructive, staging is not. The two line actions have no arguments
    // yet because the lines are still to be given, but "discard-lines" already carries its mark.
    EXPECT_EQ(action_lines(app_rs),
              (std::vector<std::string>{
                  R"(open | Open diff | 2 | git_client.operation | {"OpenChange":{"area":"unstaged","path":"src/app.rs"}})",
                  R"(stage | Stage file | 1 | git_client.operation | {"StageFile":{"path":"src/app.rs"}})",
                  R"(discard | Discard file changes | 1 | git_client.operation | {"DiscardFile":{"path":"src/app.rs"}} D)",
                  R"(stage-lines | Stage lines | 1 | git_client.operation | )",
                  R"(discard-lines | Discard lines | 1 | git_client.operation |  D)",
              }));

    // Staged files come first, so the front child is one. It can be unstaged, whole or by lines,
    // but offers neither stage nor discard.
    const Resource& scene = changes.children.front();
    EXPECT_EQ(scene.label, "src/scene.rs — staged");
    EXPECT_EQ(action_lines(scene),
              (std::vector<std::string>{
                  R"(open | Open diff | 2 | git_client.operation | {"OpenChange":{"area":"staged","path":"src/scene.rs"}})",
                  R"(unstage | Unstage file | 1 | git_client.operation | {"UnstageFile":{"path":"src/scene.rs"}})",
                  R"(unstage-lines | Unstage lines | 1 | git_client.operation | )",
              }));

    // Index 6 is the first untracked file, after three staged and three unstaged ones.
    const Resource& docs = changes.children[6];
    EXPECT_EQ(docs.label, "docs/rendering.md — untracked");
    std::vector<std::string> ids;
    for (const ActionSpec& action : docs.actions) ids.push_back(action.id());
    // An untracked file has lines to stage but none the index could restore.
    EXPECT_EQ(ids, (std::vector<std::string>{"open", "stage", "discard", "stage-lines"}));
}

TEST(ActionRegistry, BranchesTagsStashesRemotesAndCommits) {
    StateDocument document = StateDocument::in_memory();
    const Resource tree = sample_tree(document);

    const Resource& branches = child(tree, "git_client.branches");
    // Fatal, because the checks below index this list up to element 3.
    ASSERT_EQ(branches.children.size(), 5u);
    const Resource& main = branches.children[0];
    EXPECT_EQ(main.id, "git_client.branch:" + hex_segment("main"));
    EXPECT_EQ(action_lines(main), (std::vector<std::string>{R"(rename | Rename branch | 1 | git_client.operation | )"}))
        << "the current branch can only be renamed";
    const Resource& feature = branches.children[1];
    EXPECT_EQ(feature.id, "git_client.branch:" + hex_segment("feature/render-pipeline"));
    EXPECT_EQ(feature.label, "feature/render-pipeline");
    // A local branch that is not checked out has all four actions. Both ways of deleting are
    // destructive, and they differ in the operation they send, not in a flag. The rename has no
    // arguments until the new name is given.
    EXPECT_EQ(action_lines(feature),
              (std::vector<std::string>{
                  R"(checkout | Check out branch | 1 | git_client.operation | {"CheckoutBranch":{"name":"feature/render-pipeline"}})",
                  R"(delete | Delete branch | 1 | git_client.operation | {"DeleteBranch":{"name":"feature/render-pipeline"}} D)",
                  R"(force-delete | Delete branch even if not merged | 1 | git_client.operation | {"ForceDeleteBranch":{"name":"feature/render-pipeline"}} D)",
                  R"(rename | Rename branch | 1 | git_client.operation | )",
              }));
    // The rename carries the branch it was listed for and the name given, both unchanged.
    const ActionSpec* rename = feature.find_action("rename");
    ASSERT_NE(rename, nullptr);
    ASSERT_TRUE(rename->parameter());
    EXPECT_EQ(rename->parameter()->label, "New name");
    // The value passed in holds a real tab character. The expected text is a raw string, so its \t
    // is the two-character JSON escape for that tab.
    EXPECT_EQ(rename->encode(ActionArgs().with_text("value", "feature/\tnew")),
              (toolkit::EncodedAction{1, OP, R"({"RenameBranch":{"name":"feature/render-pipeline","new_name":"feature/\tnew"}})"}));
    const Resource& remote_main = branches.children[3];
    EXPECT_EQ(remote_main.label, "origin/main");
    // A remote-tracking branch is listed beside the local ones but can only be checked out, not
    // renamed or deleted.
    EXPECT_EQ(action_lines(remote_main),
              (std::vector<std::string>{
                  R"(checkout | Check out branch | 1 | git_client.operation | {"CheckoutBranch":{"name":"origin/main"}})",
              }));

    const Resource& tags = child(tree, "git_client.tags");
    EXPECT_EQ(child_ids(tags), (std::vector<std::string>{"git_client.tag:" + hex_segment("v0.4.0"),
                                                         "git_client.tag:" + hex_segment("v0.3.2"),
                                                         "git_client.tag:" + hex_segment("v0.3.0")}));
    EXPECT_EQ(action_lines(tags.children[1]),
              (std::vector<std::string>{R"(delete | Delete tag | 1 | git_client.operation | {"DeleteTag":{"name":"v0.3.2"}} D)"}));
    EXPECT_EQ(tags.children[0].type, "git_client.tag");

    const Resource& stashes = child(tree, "git_client.stashes");
    // The demonstration stashes have no commit id, so their resource ids consist of the list
    // position alone.
    EXPECT_EQ(child_ids(stashes), (std::vector<std::string>{"git_client.stash:0", "git_client.stash:1"}));
    EXPECT_EQ(stashes.children[0].label, "WIP on main: experiment with msaa");
    // The missing commit id appears as an empty "id" in the arguments instead of being left out,
    // so the three operations keep the same shape. Only the drop is marked destructive; the pop is
    // not.
    EXPECT_EQ(action_lines(stashes.children[1]),
              (std::vector<std::string>{
                  R"(apply | Apply stash | 1 | git_client.operation | {"ApplyStash":{"index":1,"id":""}})",
                  R"(pop | Pop stash | 1 | git_client.operation | {"PopStash":{"index":1,"id":""}})",
                  R"(drop | Drop stash | 1 | git_client.operation | {"DropStash":{"index":1,"id":""}} D)",
              }));

    const Resource& remotes = child(tree, "git_client.remotes");
    // The first id is the hex text of "origin" written out, the second goes through hex_segment.
    EXPECT_EQ(child_ids(remotes), (std::vector<std::string>{"git_client.remote:6f726967696e",
                                                            "git_client.remote:" + hex_segment("upstream")}));
    EXPECT_EQ(action_lines(remotes.children[0]),
              (std::vector<std::string>{
                  R"(fetch | Fetch remote | 1 | git_client.operation | {"Fetch":{"remote":"origin"}})",
                  R"(pull | Pull from remote | 1 | git_client.operation | {"Pull":{"remote":"origin"}})",
                  R"(push | Push to remote | 1 | git_client.operation | {"Push":{"remote":"origin"}})",
              }));

    const Resource& history = child(tree, "git_client.history");
    ASSERT_FALSE(history.children.empty());
    const Resource& merge = history.children[0];
    // Commit ids are used as they are, unlike names and paths, which are written in hex.
    EXPECT_EQ(merge.id, "git_client.commit:a1b2c3d");
    EXPECT_EQ(merge.label, "Merge branch 'feature/render-pipeline'");
    EXPECT_EQ(action_lines(merge), (std::vector<std::string>{
                                       R"(open | Open commit | 2 | git_client.operation | {"OpenCommit":{"id":"a1b2c3d"}})"}));
    // The demonstration's newest commit carries its file list.
    ASSERT_EQ(merge.children.size(), 1u);
    const Resource& file = merge.children.front();
    // Joins the commit id and the hex path, so the same path listed under two commits gets two
    // different ids.
    EXPECT_EQ(file.id, "git_client.commit-file:a1b2c3d:" + hex_segment("src/render/pipeline.rs"));
    EXPECT_EQ(file.type, "git_client.commit-file");
    EXPECT_EQ(file.label, "src/render/pipeline.rs");
    EXPECT_TRUE(file.actions.empty());
}

TEST(ActionRegistry, ActionIdentifiersAreUniqueWithinEachResource) {
    StateDocument document = StateDocument::in_memory();
    const Resource tree = sample_tree(document);
    // Walks the whole tree with an explicit stack of pointers. The order of the visits does not
    // matter, as each resource is judged by itself; the tree must not change while the pointers
    // are in use.
    std::vector<const Resource*> pending = {&tree};
    while (!pending.empty()) {
        const Resource* resource = pending.back();
        pending.pop_back();
        // Starts afresh for each resource, because an identifier such as "open" or "delete" is
        // meant to recur on different resources and has to be unique within one.
        std::set<std::string> seen;
        for (const ActionSpec& action : resource->actions) {
            // insert() reports false in its second member when the identifier was already there,
            // which is how a duplicate shows up.
            EXPECT_TRUE(seen.insert(action.id()).second) << resource->id << " " << action.id();
            // Exactly the discards, the branch and tag deletions and the stash drops are destructive.
            const bool destructive = action.arguments().starts_with(R"({"DiscardFile")") ||
                                     action.arguments().starts_with(R"({"DeleteBranch")") ||
                                     action.arguments().starts_with(R"({"ForceDeleteBranch")") ||
                                     action.arguments().starts_with(R"({"DeleteTag")") ||
                                     action.arguments().starts_with(R"({"DropStash")") ||
                                     action.id() == "discard-lines";
            // Checked in both directions, so a missing mark fails as well as a superfluous one.
            // "discard-lines" has to be recognised by its identifier above, since its arguments
            // stay empty until it is encoded.
            EXPECT_EQ(action.is_destructive(), destructive) << resource->id << " " << action.id();
        }
        for (const Resource& c : resource->children) pending.push_back(&c);
    }
}

// Stores the opposite of every default and expects each toggle to offer the way back. With "split"
// stored, for example, the layout action reads "Diff layout: unified" and sends "unified".
TEST(ActionRegistry, ToggleLabelsFollowThePersistedSettingsNotTheWindow) {
    StateDocument document = StateDocument::in_memory();
    // The settings go in before the tree is built, because labels and arguments are fixed at that
    // moment. The layout is stored as text, the other four as booleans.
    document.put_text(SETTINGS_SECTION, "diff_layout", "split");
    document.put_bool(SETTINGS_SECTION, "syntax_highlight", false);
    document.put_bool(SETTINGS_SECTION, "show_whitespace", true);
    document.put_bool(SETTINGS_SECTION, "wrap_lines", true);
    document.put_bool(SETTINGS_SECTION, "compact_history", true);
    const Resource tree = sample_tree(document);
    const std::vector<std::string> lines = action_lines(tree);
    // Guards the reads of elements 0 to 3 below.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], R"(diff-layout | Diff layout: unified | 0 | git_client.action | {"SetDiffLayout":{"layout":"unified"}})");
    EXPECT_EQ(lines[1],
              R"(syntax-highlight | Turn on syntax highlighting | 0 | git_client.action | {"SetSyntaxHighlight":{"on":true}})");
    EXPECT_EQ(lines[2], R"(show-whitespace | Hide whitespace | 0 | git_client.action | {"SetShowWhitespace":{"on":false}})");
    EXPECT_EQ(lines[3], R"(wrap-lines | Stop wrapping long lines | 0 | git_client.action | {"SetWrapLines":{"on":false}})");
    // Searched by its identifier because this toggle stands further down the list, after the stash
    // action, and not with the first four.
    const auto compact = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& line) { return line.starts_with("compact-history |"); });
    ASSERT_NE(compact, lines.end());
    EXPECT_EQ(*compact,
              R"(compact-history | Show history rows in full | 0 | git_client.action | {"SetCompactHistory":{"on":false}})");
}

TEST(ActionRegistry, ParameterFactoriesBuildTheOperationFromTheValue) {
    StateDocument document = StateDocument::in_memory();
    const Resource tree = sample_tree(document);
    struct Case {
        std::string action;
        // Empty when the caller supplies no value at all, which is a different case from supplying
        // an empty text.
        std::optional<std::string> value;
        std::string arguments;
    };
    const Case cases[] = {
        {"commit", std::nullopt, R"({"Commit":{"message":""}})"},
        {"commit", "Fix \"it\"\n\nbody", R"({"Commit":{"message":"Fix \"it\"\n\nbody"}})"},
        {"create-branch", "feature/x", R"({"CreateBranch":{"name":"feature/x"}})"},
        {"save-stash", "wip ü", R"({"SaveStash":{"message":"wip ü"}})"},
        // Values reach the operation as given: tabs, CR, control characters and outer spaces.
        {"commit", "Subject\t \r\n", R"({"Commit":{"message":"Subject\t \r\n"}})"},
        {"create-branch", " feature\x01x ", R"({"CreateBranch":{"name":" feature\u0001x "}})"},
        {"amend", std::nullopt, R"({"Amend":{"message":""}})"},
        {"amend", "Reworded\t", R"({"Amend":{"message":"Reworded\t"}})"},
        {"create-tag", "v1.0", R"({"CreateTag":{"name":"v1.0"}})"},
    };
    for (const Case& c : cases) {
        ActionArgs args;
        if (c.value) args.with_text("value", *c.value);
        const ActionSpec* action = tree.find_action(c.action);
        ASSERT_NE(action, nullptr) << c.action;
        auto encoded = action->encode(args);
        ASSERT_TRUE(encoded) << c.action << ": " << encoded.error().message;
        // Compares the operation type and handler along with the arguments, so an action that
        // encodes the right JSON for the wrong handler fails too.
        EXPECT_EQ(*encoded, (toolkit::EncodedAction{1, OP, c.arguments})) << c.action;
    }
}

// The byte ff cannot occur in UTF-8, and JSON text has to be Unicode, so encoding must return an
// error instead of dropping or replacing the byte.
TEST(ActionRegistry, TextThatIsNotUtf8CannotBeSerialized) {
    StateDocument document = StateDocument::in_memory();
    const Resource tree = sample_tree(document);
    struct Case {
        std::string action, message;
    };
    const Case cases[] = {
        {"commit", "git commit operation could not be serialized: "},
        {"create-branch", "git branch operation could not be serialized: "},
        {"save-stash", "git stash operation could not be serialized: "},
        {"create-tag", "git tag operation could not be serialized: "},
    };
    for (const Case& c : cases) {
        auto encoded = tree.find_action(c.action)->encode(ActionArgs().with_text("value", "bad \xff byte"));
        ASSERT_FALSE(encoded) << c.action;
        EXPECT_EQ(encoded.error().code, "vemo.invalid_arguments") << c.action;
        // Checks just the leading part, which says which kind of operation failed; whatever
        // follows the colon is left open.
        EXPECT_TRUE(encoded.error().message.starts_with(c.message)) << encoded.error().message;
    }

}

// A file whose name is not UTF-8 keeps its actions: they carry the name as a path token, which
// is valid UTF-8 and names exactly its bytes, so two names that differ only there stay apart.
TEST(ActionRegistry, PathsThatAreNotUtf8TravelAsTokens) {
    StateDocument document = StateDocument::in_memory();
    RepoSnapshot snapshot = empty_snapshot();
    // The two names differ in a single byte, fe against ff, and neither byte is valid in UTF-8.
    // Any step that replaced such bytes would make the names equal.
    for (std::string_view bytes : {"odd\xfe.txt", "odd\xff.txt"}) {
        FileEntry entry;
        set_entry_path(entry, bytes);
        entry.section = ChangeSection::Unstaged;
        snapshot.unstaged.push_back(entry);
    }
    const Resource tree = build_repository_resource(snapshot, document);
    std::vector<std::string> tokens;
    for (std::string_view bytes : {"odd\xfe.txt", "odd\xff.txt"}) {
        // The id holds the raw bytes in hex, so each file is found separately even though the
        // labels of both are the same.
        const Resource& file = child(tree, "git_client.diff:unstaged:" + hex_segment(bytes));
        // The label is for display: the invalid byte is shown as the replacement character, ef bf
        // bd in UTF-8, and e2 80 94 is the dash before the area.
        EXPECT_EQ(file.label, "odd\xef\xbf\xbd.txt \xe2\x80\x94 unstaged");
        for (const char* action : {"open", "stage", "discard"}) {
            auto encoded = file.find_action(action)->encode({});
            ASSERT_TRUE(encoded) << action;
            // Reads the encoded JSON back into an operation, so the name is followed through the
            // full round trip and not just through the encoder.
            auto operation = read_operation(encoded->arguments);
            ASSERT_TRUE(operation) << encoded->arguments;
            // The operation is a variant, and the lambda returns the path of those alternatives
            // that have one. The others yield an empty string, which would fail the comparison
            // with the original bytes below.
            const std::string token = std::visit(
                [](const auto& value) -> std::string {
                    if constexpr (requires { value.path; }) return value.path;
                    return {};
                },
                *operation);
            EXPECT_EQ(path_from_token(token), std::string(bytes)) << action << " " << encoded->arguments;
            tokens.push_back(token);
        }
    }
    // The first token belongs to the first file and the last to the second, so this shows that the
    // two names stay distinct as tokens.
    EXPECT_NE(tokens.front(), tokens.back());
}

TEST(ActionRegistry, RepositoryLabelAndIdentifierFallBacks) {
    StateDocument document = StateDocument::in_memory();
    RepoSnapshot snapshot = empty_snapshot();
    // A name of blanks counts as no name, so the label falls back to "Repository". With the
    // working directory empty too, the id is built from the name as it stands: two spaces, 20 and
    // 20 in hex, give "2020".
    snapshot.name = "  ";
    snapshot.workdir = "";
    const Resource blank = build_repository_resource(snapshot, document);
    EXPECT_EQ(blank.label, "Repository");
    EXPECT_EQ(blank.id, "git_client.repo:2020");
    // The collections are present even when the snapshot has nothing to put in them.
    for (const Resource& c : blank.children) EXPECT_TRUE(c.children.empty()) << c.id;
}

TEST(ActionRegistry, NoTreeWithoutARepository) {
    auto app = GitClientApp::without_repository();
    StateDocument document = StateDocument::in_memory();
    // No repository gives no tree at all, whereas an empty snapshot, on the next line, still gives
    // one.
    EXPECT_EQ(build_resource_tree(*app, document), std::nullopt);
    EXPECT_TRUE(build_resource_tree(GitClientApp(empty_snapshot(), DiffMap{}), document));
}

// A changed file's id names the sides of the diff it was listed with, and its line actions hold
// the operation to that diff; without the diffs the id names none.
TEST(ActionRegistry, ChangedFilesNameTheDiffTheirLinesAreChosenOn) {
    test::TempRepo repo;
    // The file ends up in three versions: one line in HEAD, two in the index and three in the
    // working tree. It therefore has a staged and an unstaged diff at once, each with different
    // sides. The order matters, because git add records the content of the moment.
    repo.write("f.txt", "a\n");
    repo.commit_all("base");
    repo.write("f.txt", "a\nb\n");
    repo.git({"add", "f.txt"});
    repo.write("f.txt", "a\nb\nc\n");
    auto loaded = load_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    StateDocument document = StateDocument::in_memory();
    // Handing over the diffs as the third argument is what adds the two sides to the file ids and
    // line actions.
    const Resource tree = build_repository_resource(loaded->first, document, &loaded->second);
    // git ends its answer with a newline; taking 40 characters keeps the hex object id and drops
    // the rest.
    const auto blob = [&](std::string_view spec) { return repo.git({"rev-parse", spec}).substr(0, 40); };
    const std::string staged_sides = blob("HEAD:f.txt") + ".." + blob(":f.txt");
    // The working tree version is not stored as an object, so its id is computed with hash-object,
    // which without -w writes nothing to the repository.
    const std::string unstaged_sides = blob(":f.txt") + ".." + repo.git({"hash-object", "f.txt"}).substr(0, 40);
    const std::string hex_path = hex_segment("f.txt");
    EXPECT_EQ(child_ids(child(tree, "git_client.changes")),
              (std::vector<std::string>{"git_client.diff:staged:" + hex_path + ":" + staged_sides,
                                        "git_client.diff:unstaged:" + hex_path + ":" + unstaged_sides}));

    struct LineCase {
        std::string area, sides, action, json;
    };
    const std::vector<LineCase> cases = {
        {"staged", staged_sides, "unstage-lines", "UnstageLines"},
        {"unstaged", unstaged_sides, "stage-lines", "StageLines"},
        {"unstaged", unstaged_sides, "discard-lines", "DiscardLines"},
    };
    // Each action is encoded with the same line text, "+2", and must return it unchanged next to
    // the path and the sides of the diff that its file was listed with.
    for (const LineCase& c : cases) {
        const std::string id = "git_client.diff:" + c.area + ":" + hex_path + ":" + c.sides;
        // Searches from the root, although the file lies two levels down, so find() looks through
        // the whole subtree.
        const Resource* file = tree.find(id);
        ASSERT_NE(file, nullptr) << c.action;
        // This lookup needs just the area and the path, so a caller that does not know the sides
        // still gets the same node, here compared by address.
        EXPECT_EQ(find_changed_file(tree, c.area, "f.txt"), file) << c.action;
        ActionArgs args;
        args.with_text("value", "+2");
        const auto encoded = file->find_action(c.action)->encode(args);
        ASSERT_TRUE(encoded) << c.action;
        EXPECT_EQ(encoded->arguments,
                  R"({")" + c.json + R"(":{"path":"f.txt","lines":"+2","diff":")" + c.sides + R"("}})")
            << c.action;
        // The id must read back into the parts it was built from: area, decoded path, and the
        // sides as one text with ".." between them.
        const auto parsed = parse_diff_resource_id(id);
        ASSERT_TRUE(parsed) << id;
        EXPECT_EQ(parsed->area, c.area);
        EXPECT_EQ(parsed->path, "f.txt");
        EXPECT_EQ(parsed->fingerprint, c.sides);
    }

    // The same snapshot without its diffs gives shorter ids that end after the path, and these
    // still parse, with an empty fingerprint.
    const Resource bare = build_repository_resource(loaded->first, document);
    EXPECT_NE(bare.find("git_client.diff:unstaged:" + hex_path), nullptr);
    EXPECT_EQ(parse_diff_resource_id("git_client.diff:unstaged:" + hex_path)->fingerprint, "");
    // The colon in this name is 3a inside the id, so splitting at colons does not cut the path
    // short, and the byte e9 comes back unchanged.
    EXPECT_EQ(parse_diff_resource_id("git_client.diff:unstaged:" + hex_segment("bad\xe9:x"))->path, "bad\xe9:x");
    // Refused in turn: no path part, an empty path, an odd number of hex digits, digits that are
    // not hex, and a resource of another type.
    for (const std::string id : {"git_client.diff:unstaged", "git_client.diff:unstaged:", "git_client.diff:unstaged:6",
                                 "git_client.diff:unstaged:zz", "git_client.commit:66"}) {
        EXPECT_EQ(parse_diff_resource_id(id), std::nullopt) << id;
    }
    EXPECT_TRUE(is_line_action("discard-lines"));
    EXPECT_FALSE(is_line_action("discard"));
}

TEST(ActionRegistry, RealRepositoryTree) {
    test::TempRepo repo;
    repo.write("tracked.txt", "one\n");
    repo.write("staged.txt", "s\n");
    const std::string first = repo.commit_all("first commit");
    repo.git({"tag", "v1.0"});
    repo.git({"branch", "topic/ä-x"});
    repo.write("tracked.txt", "stashed\n");
    // The stash takes the change away and puts tracked.txt back to its committed content. It has
    // to come before the edits below, which would otherwise go into the stash instead of appearing
    // as changes.
    repo.git({"stash", "push", "-m", "keep this"});
    repo.git({"remote", "add", "origin", "https://example.invalid/r.git"});
    // From here on one file is staged, one is changed but not staged, and one in a new directory
    // is untracked, so each area gets exactly one entry.
    repo.write("staged.txt", "s2\n");
    repo.git({"add", "staged.txt"});
    repo.write("tracked.txt", "two\n");
    repo.write("dir/new ü.txt", "n\n");

    auto loaded = load_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    StateDocument document = StateDocument::in_memory();
    // Built without the diffs, so the file ids below end after the hex path.
    const Resource tree = build_repository_resource(loaded->first, document);
    EXPECT_EQ(tree.label, repo.path().filename().string());

    const Resource& changes = child(tree, "git_client.changes");
    EXPECT_EQ(child_ids(changes), (std::vector<std::string>{
                                      "git_client.diff:staged:" + hex_segment("staged.txt"),
                                      "git_client.diff:unstaged:" + hex_segment("tracked.txt"),
                                      "git_client.diff:untracked:" + hex_segment("dir/new ü.txt"),
                                  }));
    EXPECT_EQ(changes.children[2].label, "dir/new ü.txt — untracked");

    const Resource& history = child(tree, "git_client.history");
    // The stash is stored as commits as well, but these do not show up in the history, which holds
    // the single real commit.
    ASSERT_EQ(history.children.size(), 1u);
    EXPECT_EQ(history.children[0].id, "git_client.commit:" + first);
    EXPECT_EQ(history.children[0].label, "first commit");
    EXPECT_TRUE(history.children[0].children.empty());

    const Resource& branches = child(tree, "git_client.branches");
    const Resource& topic = child(branches, "git_client.branch:" + hex_segment("topic/ä-x"));
    // Four actions for a branch that is not checked out; its name holds a slash and a letter
    // outside ASCII, both hidden in the hex id.
    EXPECT_EQ(topic.actions.size(), 4u);
    EXPECT_EQ(child(branches, "git_client.branch:" + hex_segment("main")).actions.size(), 1u) << "rename alone";

    EXPECT_EQ(child_ids(child(tree, "git_client.tags")),
              (std::vector<std::string>{"git_client.tag:" + hex_segment("v1.0")}));
    const Resource& stashes = child(tree, "git_client.stashes");
    ASSERT_EQ(stashes.children.size(), 1u);
    // The resource and each of its actions name the commit it was listed as, so that an action
    // can tell when the list moved.
    const std::string id = repo.git({"rev-parse", "stash@{0}"});
    // With a real stash the id continues after the position with the 40-digit commit id, cut from
    // git's answer to drop the newline.
    EXPECT_EQ(stashes.children[0].id, "git_client.stash:0:" + id.substr(0, 40));
    // Looks for the message inside the label, because git puts text of its own, such as the
    // branch, in front of it.
    EXPECT_NE(stashes.children[0].label.find("keep this"), std::string::npos) << stashes.children[0].label;
    EXPECT_EQ(action_lines(stashes.children[0]),
              (std::vector<std::string>{
                  R"(apply | Apply stash | 1 | git_client.operation | {"ApplyStash":{"index":0,"id":")" +
                      id.substr(0, 40) + R"("}})",
                  R"(pop | Pop stash | 1 | git_client.operation | {"PopStash":{"index":0,"id":")" + id.substr(0, 40) +
                      R"("}})",
                  R"(drop | Drop stash | 1 | git_client.operation | {"DropStash":{"index":0,"id":")" +
                      id.substr(0, 40) + R"("}} D)",
              }));
    EXPECT_EQ(child_ids(child(tree, "git_client.remotes")),
              (std::vector<std::string>{"git_client.remote:" + hex_segment("origin")}));
}

TEST(ActionRegistry, StashResourceIdsReadBackAsWritten) {
    // Has the length and lower-case hex digits of a full object id, which is all the parser can
    // check.
    const std::string commit(40, 'a');
    struct Case {
        std::string input;
        // Empty when the text must be refused. This is separate from the optional id inside the
        // result, which is empty when a valid text names a position alone.
        std::optional<StashResourceId> expected;
    };
    // Writing an empty commit id leaves that part out, and it reads back as nullopt rather than as
    // an empty string. The refused inputs cover an id of 7 digits, one in upper case, one of 41
    // digits, a colon with nothing after it, and positions that are missing, negative or followed
    // by a letter.
    const std::vector<Case> cases = {
        {stash_resource_id(3, commit), StashResourceId{3, commit}},
        {stash_resource_id(0, ""), StashResourceId{0, std::nullopt}},
        {"git_client.stash:12", StashResourceId{12, std::nullopt}},
        {"git_client.stash:0:" + commit.substr(0, 7), std::nullopt},
        {"git_client.stash:0:" + std::string(40, 'A'), std::nullopt},
        {"git_client.stash:0:" + commit + "0", std::nullopt},
        {"git_client.stash:0:", std::nullopt},
        {"git_client.stash:", std::nullopt},
        {"git_client.stash:-1", std::nullopt},
        {"git_client.stash:1x", std::nullopt},
        {"git_client.stashes", std::nullopt},
        {"git_client.tag:30", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_stash_resource_id(c.input);
        // Compares presence first and fatally, so that the fields below are read only when both
        // sides have a value.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.input;
        if (!parsed) continue;
        EXPECT_EQ(parsed->index, c.expected->index) << c.input;
        EXPECT_EQ(parsed->id, c.expected->id) << c.input;
    }
}

TEST(ActionFramework, EnforceOperationTypeRefusesAnotherKind) {
    const toolkit::EncodedAction navigation{2, OP, R"("ShowChanges")"};
    // A matching type lets the action through unchanged.
    EXPECT_EQ(toolkit::enforce_operation_type(navigation, 2), navigation);
    auto refused = toolkit::enforce_operation_type(navigation, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "vemo.invalid_arguments");
    const toolkit::ActionError earlier{"x.code", "earlier"};
    // An error from an earlier step is handed on as it is and not replaced by a complaint about
    // the type.
    EXPECT_EQ(toolkit::enforce_operation_type(std::unexpected(earlier), 1).error(), earlier);

    // A factory that changes the kind of its action is caught at invocation.
    const ActionSpec sneaky = ActionSpec::parameterised(
        "s", "S", 1, OP, toolkit::TextParameter{"value", "V", "v"},
        [](const ActionArgs&) -> toolkit::EncodeResult { return toolkit::EncodedAction{2, OP, "\"ShowChanges\""}; });
    // The specification declares type 1 while its factory returns type 2, so encode() must apply
    // the same check to what a factory produces.
    EXPECT_FALSE(sneaky.encode(ActionArgs()));
}

TEST(ActionFramework, HostRunsTheNamedHandlerAndReportsAnUnknownOne) {
    StateDocument document = StateDocument::in_memory();
    toolkit::ActionRegistry registry;
    std::string seen;
    // The handler holds a reference to "seen", which must live as long as the handler can be
    // called. It copies the argument text, since a string_view does not own what it points to, and
    // writes to the document so the test can tell which document it was given.
    registry.register_handler("h", [&seen](StateDocument& doc, std::string_view arguments)
                                       -> std::expected<void, toolkit::ActionError> {
        seen = arguments;
        doc.put_text("s", "k", "v");
        return {};
    });
    toolkit::ActionHost host(registry, document);
    const toolkit::ActionContext context{{"org.example.Test", "Test"}, "Title"};
    // Capturing spans both dispatches, and the whole text is compared below, so the successful one
    // must not log anything.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(host.dispatch_with_context({0, "h", R"({"a":1})"}, context));
    auto unknown = host.dispatch_with_context({0, "nobody", "{}"}, context);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, R"({"a":1})");
    EXPECT_EQ(document.get_text("s", "k"), "v");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, "toolkit.unknown_handler");
    // The line is put together from the context title, the application name in brackets, the error
    // code and the message, which quotes the handler that was asked for.
    EXPECT_EQ(logged, "action dispatch failed: Title (Test): toolkit.unknown_handler: no handler is registered for "
                      "\"nobody\"\n");
}

}  // namespace
}  // namespace gc
