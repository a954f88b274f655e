// `git-client actions list|run`, run as a real process without a display: the JSON tree, the
// repository choice, actions carried out end to end and checked with the git CLI, and the exit
// statuses with their one line on standard error.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/action_registry.hpp"
#include "broken_work_trees.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using Json = nlohmann::ordered_json;

// Runs the built git-client binary as a child process for both `actions` commands and checks what
// a script would see: exit status, standard output, standard error and the resulting repository.
// Fixtures make temporary repositories with the git CLI, run_cli starts the program with a
// controlled environment and a private state directory, and git is then asked what changed.
// Listings are parsed as ordered JSON and searched recursively, and resource ids are either
// rebuilt from names and blob ids or taken from an earlier listing. Exit status 1 stands for an
// operation that was refused or failed, 2 for a command line or id that could not be accepted.
// Multi-step tests share one repository between steps, so their order matters.
const std::string SAMPLE_REPO = "git_client.repo:" + hex_segment("/var/workspace/renderer");

// One run of the program: no display, no launch variables, the state document under `state`.
// `variables` are NAME=VALUE pairs added to that environment.
test::CommandResult run_cli(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                            const std::filesystem::path& state, const std::vector<std::string>& variables = {}) {
    // The vector starts as a command prefix that sets up the environment; NAME=VALUE words may
    // follow it up to the program's own name. That is why the variables are appended before the
    // binary and the arguments after it.
    std::vector<std::string> argv = test::env_without_display_or_launch_variables();
    argv.push_back("XDG_STATE_HOME=" + state.string());
    // Added after XDG_STATE_HOME so that a test can replace even that one: with two assignments of
    // the same name, the later one holds. The test of an unsavable view setting depends on this to
    // pass a relative directory.
    argv.insert(argv.end(), variables.begin(), variables.end());
    argv.push_back(GIT_CLIENT_BINARY);
    argv.push_back("actions");
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_command(argv, cwd);
}

// Keeps the listing's order, so comparing the result with a vector checks order and completeness
// together. An entry without an `id` makes at() throw, which fails the test instead of skipping
// the entry.
std::vector<std::string> ids_of(const Json& list) {
    std::vector<std::string> ids;
    for (const Json& item : list) ids.push_back(item.at("id").get<std::string>());
    return ids;
}

// Member order survives here because Json is ordered_json. With plain nlohmann::json the keys
// would come back sorted by name, and the order checks in expect_shape would no longer describe
// the program's output.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// Every resource and action of the tree has exactly the listed members, in that order.
void expect_shape(const Json& resource) {
    const std::vector<std::string> resource_keys = {"id", "type", "label", "actions", "children"};
    const std::vector<std::string> action_keys = {"id",          "label",       "operation_type", "handler",
                                                  "arguments",   "destructive", "description",    "parameter"};
    // A fatal check in a void function leaves that call alone. A resource with the wrong members
    // is reported and its subtree skipped, since the at() calls below would throw on it, while the
    // caller goes on with the next sibling.
    ASSERT_EQ(keys_of(resource), resource_keys) << resource.dump();
    for (const Json& action : resource.at("actions")) {
        // The check after this one ties two members together: `arguments` is null exactly when
        // `parameter` is not. `commit` has a parameter object and null arguments; `diff-layout`
        // has an arguments string and a null parameter. Both null or both set is a failure.
        EXPECT_EQ(keys_of(action), action_keys) << resource.at("id") << ": " << action.dump();
        // Only parameterised actions have their arguments built later.
        EXPECT_EQ(action.at("arguments").is_null(), !action.at("parameter").is_null()) << action.dump();
    }
    for (const Json& child : resource.at("children")) expect_shape(child);
}

// Depth-first search that tests a resource before its children and returns the first match, or
// null when the id is nowhere in the tree. The pointer refers into the parsed document, so that
// Json value must outlive it and stay unmodified while the pointer is used.
const Json* find_resource(const Json& resource, const std::string& id) {
    if (resource.at("id") == id) return &resource;
    for (const Json& child : resource.at("children")) {
        if (const Json* found = find_resource(child, id)) return found;
    }
    return nullptr;
}

// Looks at the resource's own actions and not at those of its children, because the same action id
// occurs on several resources: `delete`, for example, belongs to both branches and tags. Returns
// null when the action is not offered; the pointer lives as long as the tree.
const Json* find_action(const Json& resource, const std::string& id) {
    for (const Json& action : resource.at("actions")) {
        if (action.at("id") == id) return &action;
    }
    return nullptr;
}

// Builds the short form of a diff id, without blob ids. The path is written as the hexadecimal of
// its bytes, so colons or slashes in it cannot be mistaken for separators: diff_id("unstaged",
// "u.txt") gives git_client.diff:unstaged:752e747874. Whole-file actions take this form; actions
// on lines need the longer one from listed_diff_id.
std::string diff_id(std::string_view area, std::string_view path) {
    return "git_client.diff:" + std::string(area) + ":" + hex_segment(path);
}

// The id `actions list` gives a changed file: its diff's sides named by their blob ids, as git
// names them (HEAD to index for staged, index to work tree otherwise; zeros for a missing side).
std::string listed_diff_id(const test::TempRepo& repo, std::string_view area, const std::string& path) {
    // A failing git command is an expected answer here, meaning that the side does not exist,
    // which is why try_git is used. Cutting at 40 characters drops the newline and fits SHA-1
    // object names. For the untracked n.txt, `rev-parse :n.txt` fails, so the old side becomes 40
    // zeros while hash-object supplies the new one.
    const auto id = [&](std::initializer_list<std::string_view> args) {
        const auto found = repo.try_git(args);
        return found.status == 0 ? found.out.substr(0, 40) : std::string(40, '0');
    };
    // The ids are computed from the repository as it is at the moment of the call, so a result
    // goes stale as soon as the index or the file changes. `untracked` takes the second form along
    // with `unstaged`. hash-object without -w just computes the name and stores nothing, so asking
    // does not alter the repository.
    const std::string sides = area == "staged"
                                  ? id({"rev-parse", "HEAD:" + path}) + ".." + id({"rev-parse", ":" + path})
                                  : id({"rev-parse", ":" + path}) + ".." + id({"hash-object", path});
    return diff_id(area, path) + ":" + sides;
}

// Counts newline characters, so a last line without its newline is not counted: "a\nb" gives 1.
// Expecting exactly 1 for standard error therefore also requires that the message ends in a
// newline.
size_t line_count(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// A stash "parked early" on main; then s.txt changed and staged, u.txt changed in the work
// tree, n.txt untracked, and a branch feature/x. The changed contents differ in length from the
// committed ones: git's stat check compares whole seconds, and an index written by another
// program in a later second would otherwise make a same-size change of the same second look
// clean to git.
struct Changes {
    test::TempRepo repo;
    Changes() {
        repo.write("s.txt", "s1\n");
        repo.write("u.txt", "u1\n");
        repo.commit_all("base");
        repo.git({"branch", "feature/x"});
        repo.write("u.txt", "early\n");
        repo.git({"stash", "push", "-m", "parked early"});
        repo.write("s.txt", "s2 staged\n");
        repo.git({"add", "s.txt"});
        repo.write("u.txt", "u2 changed\n");
        repo.write("n.txt", "new\n");
    }
    // The id spells the work tree with a trailing slash, and the slash is part of the encoded
    // text. Without it the hexadecimal would differ by its last two digits, 2f, and name no listed
    // resource. The demonstration repository's id has no such slash.
    std::string id() const { return "git_client.repo:" + hex_segment(repo.path().string() + "/"); }
};

TEST(ActionsList, DemonstrationRepositoryOutsideARepository) {
    test::TempDir dir;
    // No PATH and no GIT_CLIENT_REPO are given, and the current directory is an empty temporary
    // one, so the program falls back to its built-in repository. This needs the temporary
    // directory to lie outside any git work tree; otherwise that repository would be found by the
    // search upwards.
    const auto result = run_cli({"list"}, dir.path(), dir.path() / "state");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const Json tree = Json::parse(result.out);
    expect_shape(tree);

    EXPECT_EQ(tree.at("id"), SAMPLE_REPO);
    EXPECT_EQ(tree.at("type"), "git_client.repo");
    EXPECT_EQ(tree.at("label"), "renderer");
    // The whole list is compared, so adding, removing or moving an action on the repository
    // resource means changing this expectation as well. The order is what a consumer of the
    // listing sees.
    EXPECT_EQ(ids_of(tree.at("actions")),
              (std::vector<std::string>{"diff-layout", "syntax-highlight", "show-whitespace", "wrap-lines",
                                        "show-changes", "show-history", "show-branches", "stage-all", "unstage-all",
                                        "commit", "create-branch", "save-stash", "compact-history", "amend",
                                        "undo-commit", "create-tag", "save-stash-untracked"}));
    EXPECT_EQ(ids_of(tree.at("children")),
              (std::vector<std::string>{"git_client.changes", "git_client.history", "git_client.branches",
                                        "git_client.tags", "git_client.stashes", "git_client.remotes"}));

    // One complete action with a parameter, compared member by member. Its arguments stay null in
    // the listing because they depend on the message, which arrives later through --value.
    const Json commit = Json::parse(R"({"id":"commit","label":"Commit staged changes","operation_type":1,
        "handler":"git_client.operation","arguments":null,"destructive":false,
        "description":"Create a commit from the currently staged changes",
        "parameter":{"label":"Commit message","placeholder":"summary"}})");
    EXPECT_EQ(*find_action(tree, "commit"), commit);
    // `arguments` is a string that itself holds JSON text, not a nested object, hence the escaped
    // quotes. With nothing stored yet the layout is unified, so the action offers the other value:
    // the label says side-by-side and the arguments carry `split`.
    const Json layout = Json::parse(R"({"id":"diff-layout","label":"Diff layout: side-by-side","operation_type":0,
        "handler":"git_client.action","arguments":"{\"SetDiffLayout\":{\"layout\":\"split\"}}","destructive":false,
        "description":null,"parameter":null})");
    EXPECT_EQ(*find_action(tree, "diff-layout"), layout);

    // Remote ids encode the name as other ids do, so origin becomes 6f726967696e. The test makes
    // sure the pointer is not null before following it, as a missing remote would otherwise end
    // the whole test program instead of failing one test.
    const Json* remote = find_resource(tree, "git_client.remote:" + hex_segment("origin"));
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->at("label"), "origin");
    EXPECT_EQ(ids_of(remote->at("actions")), (std::vector<std::string>{"fetch", "pull", "push"}));
    EXPECT_EQ(find_action(*remote, "push")->at("arguments"), R"({"Push":{"remote":"origin"}})");
}

TEST(ActionsList, RealRepositoryChosenAsTheWindowChoosesIt) {
    Changes changes;
    test::TempDir elsewhere;
    // Serves two purposes: it creates the `sub` directory that one case uses as its current
    // directory, and it adds a second staged file so that the order within the staged group can be
    // checked further down.
    changes.repo.write("sub/keep.txt", "k\n");
    changes.repo.git({"add", "sub/keep.txt"});
    struct Case {
        std::string input;
        std::vector<std::string> args;
        std::filesystem::path cwd;
        std::vector<std::string> variables;
    };
    const std::string path = changes.repo.path().string();
    // The first three cases start in a directory without a repository, so the current directory
    // cannot supply the right answer by accident. In the second, GIT_CLIENT_REPO names that empty
    // directory: had the variable won over PATH, the run would have failed instead of listing. The
    // last case starts below the root and still expects the root's id.
    const std::vector<Case> cases = {
        {"PATH argument", {"list", path}, elsewhere.path(), {}},
        {"PATH over GIT_CLIENT_REPO", {"list", path}, elsewhere.path(), {"GIT_CLIENT_REPO=" + elsewhere.path().string()}},
        {"GIT_CLIENT_REPO", {"list"}, elsewhere.path(), {"GIT_CLIENT_REPO=" + path}},
        {"current directory below the work tree", {"list"}, changes.repo.path() / "sub", {}},
    };
    for (const Case& c : cases) {
        const auto result = run_cli(c.args, c.cwd, elsewhere.path() / "state", c.variables);
        ASSERT_EQ(result.status, 0) << c.input << ": " << result.err;
        const Json tree = Json::parse(result.out);
        expect_shape(tree);
        EXPECT_EQ(tree.at("id"), changes.id()) << c.input;
        EXPECT_EQ(tree.at("label"), changes.repo.path().filename().string()) << c.input;
    }

    const auto result = run_cli({"list", path}, elsewhere.path(), elsewhere.path() / "state");
    const Json tree = Json::parse(result.out);
    const Json* list = find_resource(tree, "git_client.changes");
    ASSERT_NE(list, nullptr);
    const test::TempRepo& git = changes.repo;
    // Entries are grouped as staged, unstaged, untracked, with paths in order inside the staged
    // group. sub/keep.txt is new, so its old side is zeros, and so is that of n.txt, which is not
    // in the index. The positions 0 and 2 used below rely on this order.
    EXPECT_EQ(ids_of(list->at("children")),
              (std::vector<std::string>{listed_diff_id(git, "staged", "s.txt"),
                                        listed_diff_id(git, "staged", "sub/keep.txt"),
                                        listed_diff_id(git, "unstaged", "u.txt"),
                                        listed_diff_id(git, "untracked", "n.txt")}));
    const Json& staged = list->at("children").at(0);
    EXPECT_EQ(staged.at("label"), "s.txt — staged");
    // The area decides the actions. A staged entry can be taken out of the index but offers no
    // discard, while the unstaged entry below offers stage and discard, both for the whole file
    // and for chosen lines.
    EXPECT_EQ(ids_of(staged.at("actions")), (std::vector<std::string>{"open", "unstage", "unstage-lines"}));
    const Json& unstaged = list->at("children").at(2);
    EXPECT_EQ(ids_of(unstaged.at("actions")),
              (std::vector<std::string>{"open", "stage", "discard", "stage-lines", "discard-lines"}));
    // Positions follow the id list just checked: 4 is discard-lines and 2 is discard. These two
    // overwrite work-tree text that git has not stored, so a consumer must be able to tell them
    // from the rest by the `destructive` flag.
    EXPECT_EQ(unstaged.at("actions").at(4).at("destructive"), true);
    EXPECT_EQ(unstaged.at("actions").at(2).at("destructive"), true);
    EXPECT_EQ(unstaged.at("actions").at(1).at("arguments"), R"({"StageFile":{"path":"u.txt"}})");

    const std::string head = changes.repo.head_id();
    const Json* commit = find_resource(tree, "git_client.commit:" + head);
    ASSERT_NE(commit, nullptr);
    EXPECT_EQ(commit->at("label"), "base");

    const Json* main_branch = find_resource(tree, "git_client.branch:" + hex_segment("main"));
    ASSERT_NE(main_branch, nullptr);
    EXPECT_EQ(ids_of(main_branch->at("actions")), (std::vector<std::string>{"rename"}))
        << "the current branch can only be renamed";
    // The id is written out as a literal here, although other places call hex_segment, so the
    // encoding itself is pinned: lower-case hexadecimal of the bytes, with the slash of feature/x
    // as 2f. A change in hex_segment that altered both sides of the other comparisons equally
    // would still show up here.
    const Json* feature = find_resource(tree, "git_client.branch:666561747572652f78");
    ASSERT_NE(feature, nullptr);
    EXPECT_EQ(ids_of(feature->at("actions")),
              (std::vector<std::string>{"checkout", "delete", "force-delete", "rename"}));

    // A stash id carries both its place and its commit. Places shift whenever a stash is pushed or
    // dropped, so the commit is what identifies the entry. The substr call removes the newline
    // after the 40 digits.
    const std::string id = changes.repo.git({"rev-parse", "stash@{0}"}).substr(0, 40);
    const Json* stash = find_resource(tree, "git_client.stash:0:" + id);
    ASSERT_NE(stash, nullptr);
    EXPECT_EQ(stash->at("label"), "On main: parked early");
    EXPECT_EQ(ids_of(stash->at("actions")), (std::vector<std::string>{"apply", "pop", "drop"}));
    // Place and commit both travel in the arguments, which lets the operation notice that the
    // entry has moved. The raw string is closed and reopened around the id, so the quotes next to
    // it belong to the expected JSON text.
    EXPECT_EQ(find_action(*stash, "apply")->at("arguments"), R"({"ApplyStash":{"index":0,"id":")" + id + R"("}})");
    // Pop removes the entry but puts its changes into the work tree, so it is not flagged as
    // destructive; drop discards the changes and is.
    EXPECT_EQ(find_action(*stash, "pop")->at("destructive"), false);
    EXPECT_EQ(find_action(*stash, "drop")->at("destructive"), true);
}

// As `git -C PATH`: a path that holds no repository is a failure with its reason, whether it
// is given as PATH or in GIT_CLIENT_REPO, and whether the command lists or runs.
TEST(ActionsList, APathWithoutARepositoryIsRefusedWithTheReason) {
    test::TempDir plain;
    const std::string missing = (plain.path() / "missing").string();
    test::write_all(plain.path() / "file.txt", "x\n");
    const std::string file = (plain.path() / "file.txt").string();
    // The wording reflects that the search for a repository climbs through the parent directories
    // before giving up. A missing path and a plain file fail earlier, each with its own reason.
    const std::string above = "no git repository at or above " + plain.path().string() + "\n";
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> variables;
        std::string err;
    };
    // The same directory is also the current directory of each run. Without a PATH or a variable,
    // an empty current directory leads to the demonstration repository, so these cases show that a
    // location named explicitly does not fall back to it. The `run` case uses SAMPLE_REPO on
    // purpose: that id would be known if the fallback happened.
    const std::vector<Case> cases = {
        {"PATH", {"list", plain.path().string()}, {}, above},
        {"GIT_CLIENT_REPO", {"list"}, {"GIT_CLIENT_REPO=" + plain.path().string()}, above},
        {"run with GIT_CLIENT_REPO", {"run", SAMPLE_REPO, "commit"}, {"GIT_CLIENT_REPO=" + plain.path().string()},
         above},
        {"a path that does not exist", {"list", missing}, {},
         "no git repository at " + missing + ": no such file or directory\n"},
        {"a file", {"list", file}, {}, "no git repository at " + file + ": not a directory\n"},
    };
    for (const Case& c : cases) {
        const auto result = run_cli(c.args, plain.path(), plain.path() / "state", c.variables);
        EXPECT_EQ(result.status, 1) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
    }
    // git agrees that there is nothing there.
    EXPECT_NE(test::run_command({"git", "-C", plain.path().string(), "rev-parse", "--git-dir"}, plain.path()).status,
              0);
}

// A HEAD commit that cannot be read (its loose object emptied) is no empty history: the listing
// and every action fail with the object named, as git log and git commit fail there.
TEST(ActionsList, ADamagedHeadCommitIsRefusedWithTheObjectNamed) {
    test::TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.commit_all("one");
    repo.write("a.txt", "two\n");
    const std::string head = repo.commit_all("two");
    // Leaves a staged change in place so that the commit case has something to commit. Without it,
    // the refusal could come from an empty index rather than from the unreadable commit.
    repo.write("a.txt", "three\n");
    repo.git({"add", "a.txt"});
    // Loose objects are stored under the first two hexadecimal digits of their name, with the
    // other 38 as the file name. A commit made a moment ago has not been packed, so this file is
    // the one copy of the object.
    const std::filesystem::path object = repo.path() / ".git" / "objects" / head.substr(0, 2) / head.substr(2);
    // Git writes loose objects read-only, so the owner's write permission has to be added before
    // the file can be truncated.
    std::filesystem::permissions(object, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::filesystem::resize_file(object, 0);
    // Taken after the damage, so that it can be compared with later output. The format asks for
    // names alone: the default one also prints the object type, for which git would have to read
    // the emptied commit and fail.
    const std::string refs_before = repo.git({"for-each-ref", "--format=%(objectname) %(refname)"});
    // The HEAD file is read as raw text because creating a branch would check it out and rewrite
    // this file, even in a case where no existing ref moves.
    const std::string head_before = test::read_all(repo.path() / ".git" / "HEAD");
    test::TempDir state;
    const std::string repo_id = "git_client.repo:" + hex_segment(repo.path().string() + "/");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> git;  // git's command for the same
    };
    const std::vector<Case> cases = {
        {"list", {"list"}, {"log"}},
        {"commit", {"run", repo_id, "commit", "--value", "x"}, {"commit", "-q", "-m", "x"}},
        {"create a branch", {"run", repo_id, "create-branch", "--value", "new"}, {"checkout", "-q", "-b", "new"}},
    };
    // The program runs first and git's counterpart second, and the refs are compared after both. A
    // branch or commit left behind by either of them is therefore caught, and it cannot leak into
    // the next case, which uses the same repository.
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(repo.path().string());
        const auto result = run_cli(args, state.path(), state.path() / "state");
        EXPECT_EQ(result.status, 1) << c.name << ": " << result.out;
        EXPECT_EQ(result.out, "") << c.name;
        // The beginning of the message is fixed and carries the full commit id; what follows the
        // colon is the underlying reason, whose wording the test leaves open. The line count still
        // keeps that reason to a single line.
        EXPECT_TRUE(result.err.starts_with("cannot read HEAD's commit " + head + ": ")) << c.name << ": " << result.err;
        EXPECT_EQ(line_count(result.err), 1u) << c.name << ": " << result.err;
        std::vector<std::string> argv{"git"};
        argv.insert(argv.end(), c.git.begin(), c.git.end());
        EXPECT_NE(test::run_command(argv, repo.path()).status, 0) << c.name << ": git refuses it too";
        EXPECT_EQ(repo.git({"for-each-ref", "--format=%(objectname) %(refname)"}), refs_before) << c.name;
        EXPECT_EQ(test::read_all(repo.path() / ".git" / "HEAD"), head_before) << c.name;
    }
}

// A work tree that cannot be read lists nothing as if clean: the listing fails with the
// reason, as `git status` fails.
TEST(ActionsList, AWorkTreeThatCannotBeReadIsRefusedWithTheReason) {
    for (const test::BrokenWorkTree& c : test::broken_work_trees()) {
        test::TempRepo repo;
        test::commit_a_file(repo);
        // Each kind of damage gets a repository of its own, and the damage is done after a commit
        // exists, so that the repository can be opened and the failure comes from reading the work
        // tree.
        c.break_it(repo);
        test::TempDir state;
        const auto result = run_cli({"list", repo.path().string()}, state.path(), state.path() / "state");
        EXPECT_EQ(result.status, 1) << c.name << ": " << result.out;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_TRUE(result.err.starts_with("cannot read the working tree: ")) << c.name << ": " << result.err;
        // Two checks share the message: the common beginning names the operation that failed, and
        // the reason belonging to this kind of damage may stand anywhere after it. An empty
        // listing with status 0 would tell a script that there are no changes.
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.name << ": " << result.err;
        EXPECT_EQ(line_count(result.err), 1u) << c.name << ": " << result.err;
        EXPECT_NE(repo.try_git({"status"}).status, 0) << c.name << ": git refuses it too";
    }
}

// A git directory whose core.worktree names the work tree opens as `git -C GIT_DIR` opens it,
// also when the git directory sits inside the work tree under another name; its work tree alone
// holds no `.git`, so git finds nothing there and neither does the program.
TEST(ActionsList, AGitDirectoryWithCoreWorktreeOpensAsGitOpensIt) {
    struct Layout {
        std::string name;
        std::string git_dir;    // below the root
        std::string work_tree;  // below the root
        std::string core_worktree;  // as configured: absolute, or relative to the git directory
    };
    // An empty core_worktree stands for the absolute path of the work tree, filled in below. The
    // second layout sets a relative one, which git resolves from the git directory: `..` seen from
    // files/store is files.
    const std::vector<Layout> layouts = {
        {"git directory beside the work tree", "meta.git", "files", ""},
        {"git directory inside the work tree", "files/store", "files", ".."},
    };
    for (const Layout& layout : layouts) {
        test::TempDir root;
        const std::filesystem::path git_dir = root.path() / layout.git_dir;
        const std::filesystem::path work_tree = root.path() / layout.work_tree;
        test::run_command({"git", "init", "-q", "-b", "main", (root.path() / "made").string()}, root.path());
        // The work tree has to exist before the rename. In the second layout the git directory
        // moves to files/store, and a rename does not create the missing parent `files`.
        std::filesystem::create_directories(work_tree);
        std::filesystem::rename(root.path() / "made" / ".git", git_dir);
        const std::string configured = layout.core_worktree.empty() ? work_tree.string() : layout.core_worktree;
        // Names the git directory explicitly, since nothing called .git is left for git to find.
        // The lambda returns the output, so it has to use EXPECT: the fatal ASSERT macros return
        // without a value and compile only in void functions.
        const auto git = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"git", "--git-dir=" + git_dir.string()});
            const auto result = test::run_command(args, work_tree);
            EXPECT_EQ(result.status, 0) << layout.name << ": " << result.err;
            return result.out;
        };
        git({"config", "core.worktree", configured});
        git({"config", "user.name", "Tester"});
        git({"config", "user.email", "tester@example.com"});
        test::write_all(work_tree / "a.txt", "a\n");
        git({"add", "a.txt"});
        git({"commit", "-q", "-m", "base"});
        test::write_all(work_tree / "a.txt", "changed\n");
        // Makes git confirm the layout before the program is judged by it. If the configured work
        // tree were wrong, the failures below would point at the program instead of the fixture.
        // The comparison is textual, and git prints a resolved path, so the temporary root must
        // not run through a symbolic link.
        ASSERT_EQ(test::chomp(test::run_command({"git", "-C", git_dir.string(), "rev-parse", "--show-toplevel"},
                                                root.path())
                                  .out),
                  work_tree.string())
            << layout.name << ": the fixture's own claim";

        const auto listed = run_cli({"list", git_dir.string()}, root.path(), root.path() / "state");
        ASSERT_EQ(listed.status, 0) << layout.name << ": " << listed.err;
        const Json tree = Json::parse(listed.out);
        // The git directory was passed as PATH, yet the id and the label come from the work tree
        // it points to. A script thus gets an id in the same form as for an ordinary repository.
        EXPECT_EQ(tree.at("id"), "git_client.repo:" + hex_segment(work_tree.string() + "/")) << layout.name;
        EXPECT_EQ(tree.at("label"), work_tree.filename().string()) << layout.name;
        // The changed file is listed with the sides git sees: the index's blob and the work tree's.
        const std::string listed_id = diff_id("unstaged", "a.txt") + ":" + test::chomp(git({"rev-parse", ":a.txt"})) +
                                      ".." + test::chomp(git({"hash-object", "a.txt"}));
        ASSERT_NE(find_resource(tree, listed_id), nullptr) << layout.name << ": " << listed.out;

        // An action run the same way changes the repository git sees there.
        const auto staged = run_cli({"run", diff_id("unstaged", "a.txt"), "stage", git_dir.string()}, root.path(),
                                    root.path() / "state", {});
        ASSERT_EQ(staged.status, 0) << layout.name << ": " << staged.err;
        EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "a.txt\n") << layout.name;
        // The commit reaches the repository through GIT_CLIENT_REPO, whereas staging used PATH, so
        // both ways of naming a git directory are covered for `run`. It takes up the index that
        // the previous process wrote.
        const auto committed = run_cli({"run", tree.at("id").get<std::string>(), "commit", "--value", "through it"},
                                       root.path(), root.path() / "state", {"GIT_CLIENT_REPO=" + git_dir.string()});
        ASSERT_EQ(committed.status, 0) << layout.name << ": " << committed.err;
        EXPECT_EQ(git({"log", "-1", "--format=%s"}), "through it\n") << layout.name;
        EXPECT_EQ(git({"show", "HEAD:a.txt"}), "changed\n") << layout.name;

        // The opposite direction: core.worktree is recorded in the git directory, and nothing in
        // the work tree points back to it. A search starting from the work tree finds no .git on
        // its way up and has to fail, even where the git directory lies inside under another name.
        const auto from_work_tree = run_cli({"list", work_tree.string()}, root.path(), root.path() / "state");
        EXPECT_EQ(from_work_tree.status, 1) << layout.name << ": " << from_work_tree.out;
        EXPECT_EQ(from_work_tree.err, "no git repository at or above " + work_tree.string() + "\n") << layout.name;
        EXPECT_NE(test::run_command({"git", "-C", work_tree.string(), "rev-parse", "--git-dir"}, root.path()).status, 0)
            << layout.name << ": git finds nothing from the work tree either";
        EXPECT_EQ(test::run_command({"git", "--git-dir=" + git_dir.string(), "fsck", "--strict"}, root.path()).status,
                  0)
            << layout.name;
    }
}

// Stands for the id `actions list` gives stash@{0} at the time the step runs.
const std::string NEWEST_STASH_LISTED = "(stash@{0} as listed)";

// The id of the first stash `actions list` shows for `repository`.
std::string newest_stash_listed(const std::filesystem::path& repository, const std::filesystem::path& state) {
    // `state` serves as the current directory too, so the repository is found through the PATH
    // argument alone.
    const auto listed = run_cli({"list", repository.string()}, state, state / "state");
    EXPECT_EQ(listed.status, 0) << listed.err;
    const Json tree = Json::parse(listed.out);
    const Json* stashes = find_resource(tree, "git_client.stashes");
    // Gives back readable text that is no resource id, so a step that needs a stash fails with
    // that text in its message instead of an exception from at(0) on an empty list.
    if (stashes == nullptr || stashes->at("children").empty()) return "(no stash listed)";
    return stashes->at("children").at(0).at("id").get<std::string>();
}

TEST(ActionsRun, LocalOperationsEndToEnd) {
    // One repository is carried through all the steps below, starting from the stash, the staged,
    // unstaged and untracked files, and the branch that Changes sets up.
    Changes changes;
    test::TempDir state;
    const std::string repo = changes.id();
    const test::TempRepo& git = changes.repo;
    struct Step {
        std::string input;
        std::vector<std::string> args;
        std::function<void()> check;
    };
    // Every expectation follows from the steps before it, so a step cannot be moved or removed
    // alone. The checks are closures over the same repository and run after their step; nothing in
    // them is evaluated while the table is built.
    const std::vector<Step> steps = {
        {"stage an untracked file",
         {"run", diff_id("untracked", "n.txt"), "stage"},
         [&] { EXPECT_EQ(git.status(), "A  n.txt\nM  s.txt\n M u.txt\n"); }},
        {"unstage a staged file",
         {"run", diff_id("staged", "s.txt"), "unstage"},
         [&] { EXPECT_EQ(git.status(), "A  n.txt\n M s.txt\n M u.txt\n"); }},
        {"commit with a message",
         {"run", repo, "commit", "--value", "Add n"},
         [&] {
             EXPECT_EQ(git.git({"log", "-1", "--format=%s"}), "Add n\n");
             // s.txt and u.txt were changed in the work tree but not staged at this point, so
             // n.txt alone may appear in the commit. Finding another name here would mean that
             // commit takes work-tree changes along.
             EXPECT_EQ(git.git({"show", "--name-only", "--format=", "HEAD"}), "n.txt\n");
             EXPECT_EQ(git.status(), " M s.txt\n M u.txt\n");
         }},
        {"create a branch, which checks it out",
         {"run", repo, "create-branch", "--value", "topic"},
         [&] { EXPECT_EQ(git.git({"symbolic-ref", "--short", "HEAD"}), "topic\n"); }},
        {"check out another branch",
         {"run", "git_client.branch:" + hex_segment("main"), "checkout"},
         [&] {
             EXPECT_EQ(git.git({"symbolic-ref", "--short", "HEAD"}), "main\n");
             EXPECT_EQ(git.status(), " M s.txt\n M u.txt\n") << "work-tree changes travel along";
         }},
        {"save a stash with a message",
         {"run", repo, "save-stash", "--value=shelved"},
         [&] {
             EXPECT_EQ(git.status(), "");
             // Newest first: the stash just saved takes place 0 and pushes `parked early` to place
             // 1. This step also passes its message as --value=TEXT in one word, where earlier
             // steps use two.
             EXPECT_EQ(git.git({"stash", "list", "--format=%gs"}), "On main: shelved\nOn main: parked early\n");
         }},
        {"apply the newest stash",
         {"run", "git_client.stash:0", "apply"},
         [&] {
             // Apply is run with the place alone, which is enough for an action that removes
             // nothing. The entry must still be listed afterwards; the later drop step uses it.
             EXPECT_EQ(git.status(), " M s.txt\n M u.txt\n");
             EXPECT_EQ(git.read("u.txt"), "u2 changed\n");
             EXPECT_EQ(git.git({"stash", "list", "--format=%gs"}), "On main: shelved\nOn main: parked early\n");
         }},
        {"rename a branch",
         {"run", "git_client.branch:" + hex_segment("topic"), "rename", "--value", "done/topic"},
         [&] {
             EXPECT_EQ(git.git({"branch", "--list", "--format=%(refname:short)"}), "done/topic\nfeature/x\nmain\n");
         }},
        {"tag HEAD",
         {"run", repo, "create-tag", "--value", "v1"},
         [&] {
             EXPECT_EQ(git.git({"tag", "-l"}), "v1\n");
             // The suffix ^{} follows an annotated tag to the commit it marks and leaves a plain
             // tag as it is, so the check holds for either kind of tag.
             EXPECT_EQ(git.git({"rev-parse", "v1^{}"}), git.head_id() + "\n");
         }},
        {"delete the tag", {"run", "git_client.tag:" + hex_segment("v1"), "delete"}, [&] {
             EXPECT_EQ(git.git({"tag", "-l"}), "");
         }},
        {"delete a merged branch", {"run", "git_client.branch:" + hex_segment("feature/x"), "delete"}, [&] {
             // feature/x still points at the base commit, an ancestor of the checked-out main, so
             // the plain delete accepts it. An unmerged branch needs force-delete, which has its
             // own test below.
             EXPECT_EQ(git.git({"branch", "--list", "--format=%(refname:short)"}), "done/topic\nmain\n");
         }},
        {"drop the applied stash",
         {"run", NEWEST_STASH_LISTED, "drop"},
         [&] {
             // Dropping needs the listed id with its commit, which is why this step uses the
             // placeholder. `parked early` has to survive and moves back to place 0.
             EXPECT_EQ(git.git({"stash", "list", "--format=%gs"}), "On main: parked early\n");
             git.write("x.txt", "untracked\n");  // for the next step to take along
         }},
        {"save a stash with the untracked files",
         {"run", repo, "save-stash-untracked", "--value=everything"},
         [&] {
             EXPECT_EQ(git.status(), "");
             EXPECT_FALSE(git.exists("x.txt"));
             // Untracked files are kept in a separate part of a stash, and git leaves them out of
             // `stash show` unless asked. Without --include-untracked, x.txt would be missing here
             // even if it had been saved.
             EXPECT_EQ(git.git({"stash", "show", "--include-untracked", "--name-only", "stash@{0}"}),
                       "s.txt\nu.txt\nx.txt\n");
         }},
        {"pop it back",
         {"run", NEWEST_STASH_LISTED, "pop"},
         [&] {
             EXPECT_EQ(git.status(), " M s.txt\n M u.txt\n?? x.txt\n");
             EXPECT_EQ(git.git({"stash", "list", "--format=%gs"}), "On main: parked early\n");
         }},
    };
    for (const Step& step : steps) {
        std::vector<std::string> args = step.args;
        // The placeholder is replaced just before the step runs, because the stash it refers to is
        // created by an earlier step and its commit id cannot be known when the table is built.
        // The change is made in a copy, so the table stays as written.
        for (std::string& arg : args) {
            if (arg == NEWEST_STASH_LISTED) arg = newest_stash_listed(git.path(), state.path());
        }
        args.push_back(git.path().string());
        const auto result = run_cli(args, state.path(), state.path() / "state");
        ASSERT_EQ(result.status, 0) << step.input << ": " << result.err;
        EXPECT_EQ(result.out, "") << step.input;
        EXPECT_EQ(result.err, "") << step.input;
        step.check();
        // The checks use nonfatal expectations inside a closure and cannot end the test
        // themselves. Stopping here keeps one wrong result from causing a trail of follow-up
        // failures in steps that build on it.
        if (::testing::Test::HasFailure()) FAIL() << "after: " << step.input;
    }
    git.expect_fsck_clean();
}

// A stash listed earlier is acted on only while it is still where it was listed: a stash saved
// since (here by git) takes its place, and must never be the one popped or dropped.
TEST(ActionsRun, AStashSavedSinceTheListingIsNeverPoppedOrDropped) {
    struct Case {
        std::string name;
        std::string action;
    };
    // Apply is included although it loses nothing: an id that carries a commit is held to that
    // commit for every one of the three actions.
    for (const Case& c : std::vector<Case>{{"pop", "pop"}, {"drop", "drop"}, {"apply", "apply"}}) {
        test::TempRepo repo;
        repo.write("f.txt", "base\n");
        repo.commit_all("base");
        repo.write("f.txt", "listed\n");
        repo.git({"stash", "push", "-q", "-m", "listed"});
        test::TempDir state;
        const std::string listed = newest_stash_listed(repo.path(), state.path());
        const std::string listed_commit = repo.git({"rev-parse", "stash@{0}"}).substr(0, 40);
        // Confirms that the listing and git name the same commit, since the id is used below after
        // the entry has moved.
        ASSERT_EQ(listed, "git_client.stash:0:" + listed_commit) << c.name;

        // The second stash takes place 0 and moves the listed one to place 1. The old id now pairs
        // place 0 with a commit that is at place 1, which is the mismatch the run has to detect.
        repo.write("f.txt", "saved since\n");
        repo.git({"stash", "push", "-q", "-m", "saved since"});
        const std::string stashes_before = repo.git({"stash", "list", "--format=%H %gs"});
        const std::string status_before = repo.status();

        const auto moved =
            run_cli({"run", listed, c.action, repo.path().string()}, state.path(), state.path() / "state");
        EXPECT_EQ(moved.status, 1) << c.name << ": " << moved.err;
        // The message shortens the commit to seven digits, while the id given to the program holds
        // all forty. The status is 1, not 2: the id is well formed, and the refusal comes from the
        // state of the repository.
        EXPECT_EQ(moved.err, "the stash list changed: stash@{0} is no longer " + listed_commit.substr(0, 7) +
                                 "; refresh and try again\n")
            << c.name;
        EXPECT_EQ(repo.git({"stash", "list", "--format=%H %gs"}), stashes_before) << c.name;
        EXPECT_EQ(repo.status(), status_before) << c.name;
        // `git stash push` put the file back to its committed text, so anything else would show
        // that a stash was partly applied before the refusal.
        EXPECT_EQ(repo.read("f.txt"), "base\n") << c.name;

        // Listed again, the same stash is acted on at its new place, and only it.
        const std::string relisted = "git_client.stash:1:" + listed_commit;
        const auto done =
            run_cli({"run", relisted, c.action, repo.path().string()}, state.path(), state.path() / "state");
        ASSERT_EQ(done.status, 0) << c.name << ": " << done.err;
        // After a pop or drop the entry at place 0 must be the one left, which proves that the
        // action hit place 1. After apply both remain.
        EXPECT_EQ(repo.git({"stash", "list", "--format=%gs"}),
                  c.action == "apply" ? "On main: saved since\nOn main: listed\n" : "On main: saved since\n")
            << c.name;
        // Drop leaves the file alone; pop and apply bring back `listed`. The text `saved since`
        // would mean that the wrong entry had been used.
        EXPECT_EQ(repo.read("f.txt"), c.action == "drop" ? "base\n" : "listed\n") << c.name;
        repo.expect_fsck_clean();
    }
}

// A place alone names whatever entry is there when the action runs: enough to apply it, never
// to pop or drop it; and an entry the listing saw that git has dropped since is named as gone.
TEST(ActionsRun, AStashNamedByItsPlaceAloneIsOnlyApplied) {
    test::TempRepo repo;
    repo.write("f.txt", "base\n");
    repo.commit_all("base");
    repo.write("f.txt", "stashed\n");
    repo.git({"stash", "push", "-q"});
    test::TempDir state;
    const std::string listed = newest_stash_listed(repo.path(), state.path());
    const std::string commit = repo.git({"rev-parse", "stash@{0}"}).substr(0, 40);
    ASSERT_EQ(listed, "git_client.stash:0:" + commit);
    const std::string stashes_before = repo.git({"stash", "list", "--format=%H"});
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Status 2 goes to ids that are refused as given: a place without a commit for pop or drop, a
    // place that holds nothing, and a commit cut to seven digits, since prefixes are not matched.
    // A full id for an empty place is well formed, so it gets as far as the operation and fails
    // there with status 1.
    const std::vector<Case> cases = {
        {"pop by place", {"run", "git_client.stash:0", "pop"}, 2,
         "git-client: resource git_client.stash:0 names stash@{0} by its place alone; pop needs the id listed with "
         "it (git_client.stash:0:COMMIT, from actions list)\n"},
        {"drop by place", {"run", "git_client.stash:0", "drop"}, 2,
         "git-client: resource git_client.stash:0 names stash@{0} by its place alone; drop needs the id listed with "
         "it (git_client.stash:0:COMMIT, from actions list)\n"},
        {"no stash at that place", {"run", "git_client.stash:1", "apply"}, 2,
         "git-client: unknown resource git_client.stash:1\n"},
        {"a shortened commit id", {"run", "git_client.stash:0:" + commit.substr(0, 7), "drop"}, 2,
         "git-client: unknown resource git_client.stash:0:" + commit.substr(0, 7) + "\n"},
        {"a listed place that holds nothing now", {"run", "git_client.stash:1:" + commit, "drop"}, 1,
         "the stash list changed: stash@{1} (" + commit.substr(0, 7) + ") no longer exists; refresh and try again\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(repo.path().string());
        const auto result = run_cli(args, state.path(), state.path() / "state");
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
        EXPECT_EQ(result.err, c.err) << c.name;
        // Checked after every refusal, because the cases share one repository: a stash lost in one
        // would change what the next one means.
        EXPECT_EQ(repo.git({"stash", "list", "--format=%H"}), stashes_before) << c.name;
        EXPECT_EQ(repo.read("f.txt"), "base\n") << c.name;
    }
    // Comes last because it changes the work tree, which the loop above expects to hold the
    // committed text.
    const auto applied = run_cli({"run", "git_client.stash:0", "apply", repo.path().string()}, state.path(),
                                 state.path() / "state");
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(repo.read("f.txt"), "stashed\n");
    EXPECT_EQ(repo.git({"stash", "list", "--format=%H"}), stashes_before);
}

TEST(ActionsRun, LinesOfAFileEndToEnd) {
    test::TempRepo git;
    git.write("f.txt", "a\nb\nc\nd\n");
    git.commit_all("base");
    git.write("f.txt", "A\nb\nc\nd\ne\n");
    test::TempDir state;
    // Each step names the diff as a listing made just before it would.
    struct Step {
        std::string input;
        std::string area;
        std::vector<std::string> args;
        std::function<void()> check;
    };
    // An item is a sign and a line number: + counts in the new side, - in the old one. Staging +5
    // adds `e` to the index, so the staged diff then shows the same line as +5 and it can be
    // unstaged. In the last step, -1,+1 takes back the change from `a` to `A` and leaves the added
    // `e`.
    const std::vector<Step> steps = {
        {"stage the added last line alone", "unstaged",
         {"stage-lines", "--value", "+5"},
         [&] { EXPECT_EQ(git.git({"show", ":f.txt"}), "a\nb\nc\nd\ne\n"); }},
        {"unstage it again", "staged",
         {"unstage-lines", "--value", "+5"},
         [&] { EXPECT_EQ(git.git({"show", ":f.txt"}), "a\nb\nc\nd\n"); }},
        {"discard the first line's change", "unstaged",
         {"discard-lines", "--value", "-1,+1"},
         [&] {
             EXPECT_EQ(git.read("f.txt"), "a\nb\nc\nd\ne\n");
             EXPECT_EQ(git.status(), " M f.txt\n");
         }},
    };
    for (const Step& step : steps) {
        // Computed anew for each step, because the step before it changed the index or the file,
        // and with it the blob ids in the diff's id. An id reused from the first step would be
        // refused as outdated.
        std::vector<std::string> args = {"run", listed_diff_id(git, step.area, "f.txt")};
        args.insert(args.end(), step.args.begin(), step.args.end());
        args.push_back(git.path().string());
        const auto result = run_cli(args, state.path(), state.path() / "state");
        ASSERT_EQ(result.status, 0) << step.input << ": " << result.err;
        EXPECT_EQ(result.err, "") << step.input;
        step.check();
        if (::testing::Test::HasFailure()) FAIL() << "after: " << step.input;
    }
    // A context line is refused by name, on one line, and nothing changes.
    const std::string before = git.status() + git.read("f.txt") + git.git({"show", ":f.txt"});
    const auto refused =
        run_cli({"run", listed_diff_id(git, "unstaged", "f.txt"), "stage-lines", "--value", "+4", git.path().string()},
                state.path(), state.path() / "state");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "cannot stage lines of f.txt: line item \"+4\" is a context line, not an added line\n");
    EXPECT_EQ(git.status() + git.read("f.txt") + git.git({"show", ":f.txt"}), before);
    // The staged side offers no discard of lines.
    const auto not_offered =
        run_cli({"run", listed_diff_id(git, "staged", "f.txt"), "discard-lines", "--value", "+5", git.path().string()},
                state.path(), state.path() / "state");
    EXPECT_NE(not_offered.status, 0);
    git.expect_fsck_clean();
}

// Lines are chosen on a listing; when the file's diff has changed since, the numbers may name a
// line nobody saw, and the run is refused. The file's other actions still take the id.
TEST(ActionsRun, LinesChosenOnAnEarlierListingAreRefusedWhenTheDiffChanged) {
    test::TempRepo git;
    git.write("f.txt", "a\nb\n");
    git.commit_all("base");
    git.write("f.txt", "a\nb\nc\n");
    test::TempDir state;
    // Appends the repository as the last argument, after any options, which is where PATH is
    // accepted. The explicit vector lets the calls below pass a listed id as an ordinary string.
    const auto run = [&](std::vector<std::string> args) {
        args.push_back(git.path().string());
        return run_cli(args, state.path(), state.path() / "state");
    };
    const auto listing = run({"list"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    const Json tree = Json::parse(listing.out);
    const Json* changes = find_resource(tree, "git_client.changes");
    ASSERT_NE(changes, nullptr);
    ASSERT_EQ(changes->at("children").size(), 1u);
    const std::string listed = changes->at("children").at(0).at("id").get<std::string>();
    // Ties the helper to the program: the id taken from the listing equals the one computed with
    // git. The later part of the test relies on this when it builds a fresh id without listing
    // again.
    EXPECT_EQ(listed, listed_diff_id(git, "unstaged", "f.txt"));

    // Another program puts a line in front: +3 is now "b", not the "c" that was listed.
    git.write("f.txt", "secret\na\nb\nc\n");
    const std::string before = git.status() + git.read("f.txt") + git.git({"show", ":f.txt"});
    // Both directions are tried, since discarding the wrong line loses text and staging it puts
    // unseen text into the index. Both must leave everything as it was, so the second run meets
    // the same situation as the first.
    for (const std::string action : {"stage-lines", "discard-lines"}) {
        const auto refused = run({"run", listed, action, "--value", "+3"});
        EXPECT_EQ(refused.status, 1) << action;
        EXPECT_EQ(refused.out, "") << action;
        EXPECT_EQ(refused.err, "the diff of f.txt changed since it was listed; list it again\n") << action;
        EXPECT_EQ(git.status() + git.read("f.txt") + git.git({"show", ":f.txt"}), before) << action;
    }
    // An id that names no diff cannot carry line numbers.
    const auto unnamed = run({"run", diff_id("unstaged", "f.txt"), "stage-lines", "--value", "+3"});
    EXPECT_EQ(unnamed.status, 2);
    EXPECT_NE(unnamed.err.find("names no listed diff"), std::string::npos) << unnamed.err;
    EXPECT_EQ(git.status() + git.read("f.txt") + git.git({"show", ":f.txt"}), before);

    // Listed again, the same numbers act on the diff that is there now.
    const auto staged = run({"run", listed_diff_id(git, "unstaged", "f.txt"), "stage-lines", "--value", "+1"});
    ASSERT_EQ(staged.status, 0) << staged.err;
    EXPECT_EQ(git.git({"show", ":f.txt"}), "secret\na\nb\n");
    // Staging the whole file takes the old listing's id, and the id without a fingerprint.
    const auto whole = run({"run", listed, "stage"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(git.git({"show", ":f.txt"}), "secret\na\nb\nc\n");
    const auto unstaged = run({"run", diff_id("staged", "f.txt"), "unstage"});
    ASSERT_EQ(unstaged.status, 0) << unstaged.err;
    EXPECT_EQ(git.git({"show", ":f.txt"}), "a\nb\n");
    git.expect_fsck_clean();
}

// A staged rename is listed paired with its source; its lines are the new path's, whose own
// old side is none, and they unstage as git reset -p of the path's creation does.
TEST(ActionsRun, LinesOfARenamedFileActOnTheNewPath) {
    test::TempRepo git;
    git.write("a.txt", "1\n2\n3\n4\n5\n");
    git.commit_all("base");
    // The rename keeps five lines and adds a sixth, so the two files remain similar enough for git
    // to pair them as a rename instead of reporting a deletion and a new file.
    git.git({"mv", "a.txt", "b.txt"});
    git.write("b.txt", "1\n2\n3\n4\n5\n6\n");
    git.git({"add", "b.txt"});
    test::TempDir state;
    const auto listing = run_cli({"list", git.path().string()}, state.path(), state.path() / "state");
    ASSERT_EQ(listing.status, 0) << listing.err;
    const Json tree = Json::parse(listing.out);
    const Json* changes = find_resource(tree, "git_client.changes");
    ASSERT_NE(changes, nullptr);
    const std::string listed = changes->at("children").at(0).at("id").get<std::string>();
    // HEAD has no b.txt, so the helper yields zeros for the old side, and the listing must agree.
    // The id does not mention a.txt or its blob, although the entry is shown as coming from there.
    EXPECT_EQ(listed, listed_diff_id(git, "staged", "b.txt"));
    const auto done = run_cli({"run", listed, "unstage-lines", "--value", "+6", git.path().string()}, state.path(),
                              state.path() / "state");
    ASSERT_EQ(done.status, 0) << done.err;
    // The index keeps b.txt with the first five lines: removing +6 takes out that line and does
    // not undo the rename.
    EXPECT_EQ(git.git({"show", ":b.txt"}), "1\n2\n3\n4\n5\n");
    git.expect_fsck_clean();
}

TEST(ActionsRun, AFailingHookPrintsItsOutputAndExitsNonZero) {
    Changes changes;
    test::TempDir state;
    const test::TempRepo& git = changes.repo;
    const std::filesystem::path hook = git.path() / ".git" / "hooks" / "pre-commit";
    // The script writes one line to each stream, which allows the test to see where both end up,
    // and exits with 1 so that the commit has to be abandoned.
    test::write_all(hook, "#!/bin/sh\necho checking\necho 'lint: bad style' >&2\nexit 1\n");
    // The executable permission is essential: git passes over a hook that cannot be executed, and
    // the commit would succeed.
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    const std::string head = git.head_id();

    const auto result =
        run_cli({"run", changes.id(), "commit", "--value", "Add n", git.path().string()}, state.path(), state.path() / "state");

    EXPECT_EQ(result.status, 1) << "refused";
    EXPECT_EQ(result.out, "");
    // Both of the hook's lines go to standard error, including the one it printed to standard
    // output, which leaves the program's own standard output empty. The closing line gives the
    // failure and repeats the hook's last line as the reason.
    EXPECT_EQ(result.err, "checking\nlint: bad style\npre-commit hook failed: lint: bad style\n");
    EXPECT_EQ(git.head_id(), head);
    // The index must be as it was, with s.txt still staged, so the user can correct the problem
    // and commit again.
    EXPECT_EQ(git.status(), "M  s.txt\n M u.txt\n?? n.txt\n");
    git.expect_fsck_clean();
}

TEST(ActionsRun, AFailingPrePushHookStopsThePushAndPrintsItsOutput) {
    test::TempDir dir;
    const std::filesystem::path bare = dir.path() / "remote.git";
    test::run_command({"git", "init", "-q", "--bare", "-b", "main", bare.string()}, dir.path());
    test::TempRepo mine;
    mine.write("a.txt", "a\n");
    // The newline is added so that the string can be compared directly with the output of
    // rev-parse at the end.
    const std::string published = mine.commit_all("first") + "\n";
    mine.git({"remote", "add", "origin", bare.string()});
    mine.git({"push", "-q", "-u", "origin", "main"});
    mine.write("b.txt", "b\n");
    mine.commit_all("second");
    // Installed after the first push, which git itself carried out in the fixture; with the hook
    // in place earlier, that push would have been stopped as well.
    const std::filesystem::path hook = mine.path() / ".git" / "hooks" / "pre-push";
    test::write_all(hook, "#!/bin/sh\necho 'running the tests'\necho '2 tests failed' >&2\nexit 1\n");
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);

    const auto result = run_cli({"run", "git_client.remote:" + hex_segment("origin"), "push", mine.path().string()},
                                dir.path(), dir.path() / "state");

    EXPECT_EQ(result.status, 1) << "refused";
    // The progress text is printed when the remote operation starts, before its outcome is known,
    // so it appears on standard output even for a push that fails.
    EXPECT_EQ(result.out, "Working with remote\u2026\n");
    EXPECT_EQ(result.err, "running the tests\n2 tests failed\npre-push hook failed: 2 tests failed\n");
    // Asks the bare repository itself. It must still be at the first commit, which shows that the
    // hook ran before anything was sent.
    EXPECT_EQ(test::run_command({"git", "--git-dir", bare.string(), "rev-parse", "main"}, dir.path()).out, published);
}

TEST(ActionsRun, RemoteOperationsEndToEnd) {
    test::TempDir dir;
    const std::filesystem::path bare = dir.path() / "remote.git";
    test::run_command({"git", "init", "-q", "--bare", "-b", "main", bare.string()}, dir.path());
    test::TempRepo mine;
    mine.write("a.txt", "a\n");
    mine.commit_all("first");
    mine.git({"remote", "add", "origin", "file://" + bare.string()});
    mine.git({"push", "-q", "-u", "origin", "main"});
    const std::filesystem::path other_path = dir.path() / "other";
    test::run_command({"git", "clone", "-q", bare.string(), other_path.string()}, dir.path());
    // Wraps the existing clone. The name and address set next belong to this clone's own
    // configuration, which git needs before it can commit there.
    const test::TempRepo other(other_path);
    other.git({"config", "user.name", "Other"});
    other.git({"config", "user.email", "other@example.com"});

    const std::string origin = "git_client.remote:" + hex_segment("origin");
    const std::string running = "Working with remote\u2026\n";
    // Reads main in the bare repository, not a tracking branch, so it reports what really arrived
    // there. The result keeps its newline, and the commit ids it is compared with have one added.
    auto remote_main = [&] {
        return test::run_command({"git", "--git-dir", bare.string(), "rev-parse", "main"}, dir.path()).out;
    };
    auto run = [&](const char* action) {
        return run_cli({"run", origin, action, mine.path().string()}, dir.path(), dir.path() / "state");
    };

    // Push a local commit; the remote's main follows.
    mine.write("b.txt", "b\n");
    const std::string pushed = mine.commit_all("second") + "\n";
    auto result = run("push");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, running);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(remote_main(), pushed);

    // Someone else pushes; fetch moves only the tracking branch, pull fast-forwards.
    other.git({"pull", "-q"});
    other.write("c.txt", "c\n");
    const std::string theirs = other.commit_all("third") + "\n";
    other.git({"push", "-q", "origin", "main"});
    result = run("fetch");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, running);
    // After a fetch, origin/main is at the new commit while HEAD is still at the one pushed
    // before. Checking both separates a fetch from a pull.
    EXPECT_EQ(mine.git({"rev-parse", "origin/main"}), theirs);
    EXPECT_EQ(mine.head_id() + "\n", pushed);
    result = run("pull");
    ASSERT_EQ(result.status, 0) << result.err;
    // HEAD equals the other side's commit exactly, so the branch was moved forward and no merge
    // commit was made.
    EXPECT_EQ(mine.head_id() + "\n", theirs);
    EXPECT_EQ(mine.read("c.txt"), "c\n");
    EXPECT_EQ(mine.status(), "");

    // Diverged: the refusal is the whole chain on standard error, and nothing moves.
    mine.write("d.txt", "d\n");
    const std::string local = mine.commit_all("local") + "\n";
    other.write("e.txt", "e\n");
    other.commit_all("remote");
    other.git({"push", "-q", "origin", "main"});
    result = run("pull");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, running);
    EXPECT_EQ(result.err, "non-fast-forward: main has diverged from its upstream\n");
    EXPECT_EQ(mine.head_id() + "\n", local);
    result = run("push");
    EXPECT_EQ(result.status, 1);
    // rfind with position 0 can match at the beginning alone, so this is a prefix test. The rest
    // of the line is git's own explanation, whose wording is left open, though it has to fit on
    // one line.
    EXPECT_EQ(result.err.rfind("git push origin main: ", 0), 0u) << result.err;
    EXPECT_EQ(line_count(result.err), 1u) << result.err;
    EXPECT_NE(remote_main(), local);
    mine.expect_fsck_clean();
    test::TempRepo(bare).expect_fsck_clean();
}

TEST(ActionsRun, ViewSettingsChangeThePersistedDocument) {
    test::TempDir dir;
    const std::filesystem::path state = dir.path() / "state";
    const std::filesystem::path file = state / "dev.gitclient.GitClient" / "state.json";
    // Reads the file afresh on every call, as each run is a separate process and the file is all
    // they share. A document without a `settings` member gives an empty object.
    auto settings = [&] {
        std::ifstream in(file);
        return Json::parse(in, nullptr, /*allow_exceptions=*/false).value("settings", Json::object());
    };

    auto result = run_cli({"run", SAMPLE_REPO, "diff-layout"}, dir.path(), state);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The stored settings hold the changed value and nothing else; the other settings keep their
    // defaults without being written.
    EXPECT_EQ(settings(), Json::parse(R"({"diff_layout":"split"})"));

    result = run_cli({"run", SAMPLE_REPO, "wrap-lines"}, dir.path(), state);
    ASSERT_EQ(result.status, 0) << result.err;
    // The second process has to load the document and add to it. Had it started from defaults,
    // diff_layout would be missing here.
    EXPECT_EQ(settings(), Json::parse(R"({"diff_layout":"split","wrap_lines":true})"));

    // The next listing reads the stored values: each toggle now offers the way back.
    result = run_cli({"list"}, dir.path(), state);
    ASSERT_EQ(result.status, 0) << result.err;
    const Json tree = Json::parse(result.out);
    EXPECT_EQ(find_action(tree, "diff-layout")->at("label"), "Diff layout: unified");
    EXPECT_EQ(find_action(tree, "diff-layout")->at("arguments"), R"({"SetDiffLayout":{"layout":"unified"}})");
    EXPECT_EQ(find_action(tree, "wrap-lines")->at("label"), "Stop wrapping long lines");

    result = run_cli({"run", SAMPLE_REPO, "compact-history"}, dir.path(), state);
    ASSERT_EQ(result.status, 0) << result.err;
    // Ordered objects compare equal only when their members come in the same order, so the
    // expectation lists the names alphabetically, although compact_history was set last.
    EXPECT_EQ(settings(), Json::parse(R"({"compact_history":true,"diff_layout":"split","wrap_lines":true})"));

    result = run_cli({"run", SAMPLE_REPO, "diff-layout"}, dir.path(), state);
    ASSERT_EQ(result.status, 0) << result.err;
    // Running the same action again switches back, and the value `unified` is stored explicitly
    // rather than removed from the document.
    EXPECT_EQ(settings().at("diff_layout"), "unified");
}

TEST(ActionsRun, ViewSettingThatCannotBeSavedFailsWithTheSaveError) {
    test::TempDir dir;
    // Neither variable names an absolute directory: the document lives in memory and cannot be saved.
    const auto result = run_cli({"run", SAMPLE_REPO, "show-whitespace"}, dir.path(), "state",
                                {"XDG_STATE_HOME=state", "HOME=home"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "");
    // The action host logs its own line, which ends with the failure's text; that text follows
    // alone on the last line.
    const size_t first_end = result.err.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    const std::string log = result.err.substr(0, first_end);
    const std::string text = result.err.substr(first_end + 1);
    ASSERT_EQ(line_count(result.err), 2u) << result.err;
    EXPECT_TRUE(log.starts_with("action dispatch failed: ")) << log;
    // Requires more than the closing newline. An empty text would make the comparison of the two
    // endings below hold for almost any log line that ends in a colon and a space.
    ASSERT_GT(text.size(), 1u);
    EXPECT_TRUE(log.ends_with(": " + text.substr(0, text.size() - 1))) << result.err;
    EXPECT_NE(text.find("no state directory"), std::string::npos) << text;
    // The current directory is still empty, so neither `state` nor `home` was created as a
    // directory relative to it.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Messages and names reach git as typed; amend and undo-commit do what git commit --amend and
// git reset --soft HEAD~1 do, and say so when a detached HEAD moved.
TEST(ActionsRun, CommitAmendUndoAndNamesKeepTheirTextAsGiven) {
    test::TempRepo git;
    git.write("a.txt", "a\n");
    git.git({"add", "a.txt"});
    test::TempDir state;
    const std::string repo = "git_client.repo:" + hex_segment(git.path().string() + "/");
    const auto run = [&](std::vector<std::string> args) {
        args.push_back(git.path().string());
        return run_cli(args, state.path(), state.path() / "state");
    };
    // Takes the message from the commit object, where a blank line separates the headers from the
    // text. Reading the stored bytes keeps git log's formatting out of the comparison.
    const auto raw_message = [&] {
        const std::string object = git.git({"cat-file", "commit", "HEAD"});
        return object.substr(object.find("\n\n") + 2);
    };
    const std::string message = "Subject\twith a tab \r\n\r\nbody  \n\ttabbed\n";
    // As git commit -m stores it: tabs inside lines kept, white space at line ends gone.
    const std::string stored = "Subject\twith a tab\n\nbody\n\ttabbed\n";
    auto result = run({"run", repo, "commit", "--value", message});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(raw_message(), stored);

    // A control character, a leading space and a trailing space. The names have to be refused as
    // they stand: trimming the spaces would have created a branch called x, which the branch list
    // below would show.
    for (const std::string name : {"feature\x01x", " x", "x "}) {
        result = run({"run", repo, "create-branch", "--value", name});
        EXPECT_EQ(result.status, 1) << name;
        EXPECT_TRUE(result.err.starts_with(fmt::format("'{}' is not a valid branch name", name))) << result.err;
        EXPECT_EQ(git.git({"branch", "--format=%(refname:short)"}), "main\n") << name;
    }

    git.write("b.txt", "b\n");
    git.git({"add", "b.txt"});
    result = run({"run", repo, "amend"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(raw_message(), stored) << "an amend without a message keeps the last one";
    EXPECT_EQ(git.git({"ls-tree", "--name-only", "HEAD"}), "a.txt\nb.txt\n");
    // One commit, now with both files: the amended commit replaced the earlier one and did not
    // become its child.
    EXPECT_EQ(git.git({"rev-list", "--count", "HEAD"}), "1\n");
    // The reflog of main gets an entry in git's own form, with the subject on one line and its tab
    // turned into a space.
    EXPECT_EQ(git.git({"reflog", "-1", "--format=%gs", "main"}), "commit (amend): Subject with a tab\n");

    result = run({"run", repo, "amend", "--value", "Reworded\tnow\t\r\n"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The tab between the words stays, while the tab and carriage return at the end of the line
    // are removed, as they are for a new commit.
    EXPECT_EQ(raw_message(), "Reworded\tnow\n");

    git.git({"checkout", "-q", "--detach"});
    result = run({"run", repo, "amend", "--value", "Detached\n"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string detached = git.head_id();
    // Output is expected in this case and not after the amend on main, because here no branch
    // records the new commit; the printed id tells the user how to reach it.
    EXPECT_EQ(result.out, fmt::format("amended the commit at the detached HEAD, now {}; no branch moved\n",
                                      detached.substr(0, 7)));
    EXPECT_NE(git.git({"rev-parse", "main"}), detached + "\n");
    // Goes back to the reworded commit on main. The detached amend changed the message and not the
    // files, so the checkout meets no conflict.
    git.git({"checkout", "-q", "main"});

    result = run({"run", repo, "undo-commit"});
    ASSERT_EQ(result.status, 0) << result.err;
    // main has a single commit, so there is no parent to move to. Undoing it leaves HEAD on a
    // branch without commits, where --verify fails, while both files stay staged and show up as
    // added.
    EXPECT_NE(git.try_git({"rev-parse", "-q", "--verify", "HEAD"}).status, 0) << "the first commit undone";
    EXPECT_EQ(git.status(), "A  a.txt\nA  b.txt\n");

    // With no commit left, undo and amend are refused with separate messages, and the status check
    // afterwards shows that the index was not touched.
    result = run({"run", repo, "undo-commit"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "nothing to undo: the branch has no commits yet\n");
    result = run({"run", repo, "amend"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "nothing to amend: the branch has no commits yet\n");
    EXPECT_EQ(git.status(), "A  a.txt\nA  b.txt\n");
}

// delete refuses what git branch -d refuses; force-delete then deletes it.
TEST(ActionsRun, UnmergedBranchTakesForceDelete) {
    test::TempRepo git;
    git.write("a.txt", "a\n");
    git.commit_all("first");
    // Occupies the name v1 so that creating the tag again below can be refused.
    git.git({"tag", "v1"});
    // The commit on `side` is not reachable from main, which is checked out again afterwards. That
    // makes the branch unmerged and also deletable, since a checked-out branch is not.
    git.git({"checkout", "-q", "-b", "side"});
    git.write("a.txt", "side\n");
    git.commit_all("side");
    git.git({"checkout", "-q", "main"});
    test::TempDir state;
    const std::string path = git.path().string();
    const std::string repo = "git_client.repo:" + hex_segment(path + "/");
    const std::string side = "git_client.branch:" + hex_segment("side");
    // Names and ids of all refs at once. One comparison after the three refusals covers branches
    // and tags alike, including a rename that overwrote main.
    const std::string before = git.git({"for-each-ref"});

    auto result = run_cli({"run", side, "delete", path}, state.path(), state.path() / "state");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "branch side is not fully merged\n");
    result = run_cli({"run", repo, "create-tag", "--value", "v1", path}, state.path(), state.path() / "state");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tag 'v1' already exists\n");
    result = run_cli({"run", side, "rename", "--value", "main", path}, state.path(), state.path() / "state");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "a branch named 'main' already exists\n");
    EXPECT_EQ(git.git({"for-each-ref"}), before);
    git.expect_fsck_clean();

    result = run_cli({"run", side, "force-delete", path}, state.path(), state.path() / "state");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(git.git({"branch", "--list", "--format=%(refname:short)"}), "main\n");
    git.expect_fsck_clean();
}

TEST(ActionsRun, RefusalsExitOneWithTheirTextAlone) {
    Changes changes;  // something staged
    test::TempRepo clean;
    clean.write("a.txt", "a\n");
    clean.commit_all("first");
    // The remote is configured but its path does not exist, so the fetch starts and fails while
    // connecting. That separates it from the other cases, which are refused before any work
    // begins.
    clean.git({"remote", "add", "origin", (changes.repo.path() / "nowhere").string()});
    test::TempDir outside;  // the demonstration repository
    const std::string staged_repo = changes.id();
    const std::string clean_repo = "git_client.repo:" + hex_segment(clean.path().string() + "/");
    struct Case {
        std::string input;
        std::vector<std::string> args;
        std::string expected;  // empty: any single line
        std::string out = "";  // a started remote operation prints its running text first
    };
    const std::string staged_path = changes.repo.path().string();
    const std::string clean_path = clean.path().string();
    // An empty --value, a missing one and one made of white space lead to the same refusal. The
    // byte \xff fails in another place: operations are handed on as JSON text, which must be
    // UTF-8. The cases without a PATH run from `outside` and so meet the demonstration repository.
    const std::vector<Case> cases = {
        {"commit with an empty message", {"run", staged_repo, "commit", "--value", "", staged_path},
         "commit message cannot be empty"},
        {"commit without --value", {"run", staged_repo, "commit", staged_path}, "commit message cannot be empty"},
        {"commit with a blank message", {"run", staged_repo, "commit", "--value", " \n\t", staged_path},
         "commit message cannot be empty"},
        {"commit with nothing staged", {"run", clean_repo, "commit", "--value", "x", clean_path},
         "there are no staged changes to commit"},
        {"commit message that is not UTF-8", {"run", staged_repo, "commit", "--value", "bad \xff", staged_path},
         "git commit operation could not be serialized: text is not valid UTF-8"},
        {"blank branch name", {"run", staged_repo, "create-branch", "--value", "  ", staged_path},
         "empty branch name"},
        {"existing branch name", {"run", staged_repo, "create-branch", "--value", "feature/x", staged_path}, ""},
        {"discard in the demonstration repository", {"run", diff_id("unstaged", "src/app.rs"), "discard"},
         "discard is unavailable in the demonstration repository"},
        {"branch in the demonstration repository", {"run", SAMPLE_REPO, "create-branch", "--value", "x"},
         "branch creation requires a real repository"},
        {"fetch from a remote that does not exist",
         {"run", "git_client.remote:" + hex_segment("origin"), "fetch", clean_path},
         "",
         "Working with remote\u2026\n"},
    };
    const std::string staged_before = changes.repo.status() + changes.repo.head_id();
    const std::string clean_before = clean.status() + clean.head_id();
    for (const Case& c : cases) {
        const auto result = run_cli(c.args, outside.path(), outside.path() / "state");
        EXPECT_EQ(result.status, 1) << c.input << ": " << result.err;
        // Standard output is compared as well, so a refusal cannot slip its text onto the wrong
        // stream; the fetch case alone expects something there.
        EXPECT_EQ(result.out, c.out) << c.input;
        EXPECT_EQ(line_count(result.err), 1u) << c.input << ": " << result.err;
        if (!c.expected.empty()) {
            EXPECT_EQ(result.err, c.expected + "\n") << c.input;
        }
    }
    // One comparison after all the cases is enough, as any change they made would still be there.
    // The branch list is looked at separately because status and HEAD's id would not show a new
    // branch at the same commit.
    EXPECT_EQ(changes.repo.status() + changes.repo.head_id(), staged_before);
    EXPECT_EQ(changes.repo.git({"branch", "--list", "--format=%(refname:short)"}), "feature/x\nmain\n");
    EXPECT_EQ(clean.status() + clean.head_id(), clean_before);
}

TEST(ActionsRun, UnknownNamesAndBadUsageExitTwoWithOneLine) {
    test::TempDir outside;  // the demonstration repository
    struct Case {
        std::string input;
        std::vector<std::string> args;
        std::vector<std::string> variables;
        std::string expected;  // a part of the line
    };
    // The two-path cases use directories that do not exist. Opening `a` would fail with status 1,
    // so getting status 2 and a message about `b` shows that the whole command line is checked
    // before a repository is opened.
    const std::vector<Case> cases = {
        {"no command", {}, {}, "usage: git-client actions list"},
        {"unknown command", {"lists"}, {}, "unknown actions command lists"},
        {"unknown resource", {"run", "git_client.repo:00", "commit"}, {}, "unknown resource git_client.repo:00"},
        {"unknown action", {"run", SAMPLE_REPO, "frobnicate"}, {}, "has no action frobnicate"},
        {"action of another resource", {"run", "git_client.changes", "commit"}, {}, "has no action commit"},
        {"run without an action", {"run", SAMPLE_REPO}, {}, "missing RESOURCE_ID or ACTION_ID"},
        {"value for an action without a parameter", {"run", SAMPLE_REPO, "stage-all", "--value", "x"}, {},
         "action stage-all takes no --value"},
        {"--value without its text", {"run", SAMPLE_REPO, "commit", "--value"}, {}, "option --value needs a value"},
        {"--value twice", {"run", SAMPLE_REPO, "commit", "--value", "a", "--value=b"}, {}, "only once"},
        {"--value for list", {"list", "--value", "x"}, {}, "unknown option --value"},
        {"unknown option", {"run", SAMPLE_REPO, "commit", "--force"}, {}, "unknown option --force"},
        {"two paths for list", {"list", "a", "b"}, {}, "unexpected argument b"},
        {"two paths for run", {"run", SAMPLE_REPO, "commit", "a", "b"}, {}, "unexpected argument b"},
    };
    for (const Case& c : cases) {
        const auto result = run_cli(c.args, outside.path(), outside.path() / "state", c.variables);
        EXPECT_EQ(result.status, 2) << c.input << ": " << result.err;
        // Standard output stays empty even for the usage text, so a script that reads a listing
        // from it cannot take a message for data.
        EXPECT_EQ(result.out, "") << c.input;
        EXPECT_EQ(line_count(result.err), 1u) << c.input << ": " << result.err;
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << c.input << ": " << result.err;
    }
}

TEST(ActionsRun, DemonstrationActionsAnswerDoneWithoutOutput) {
    test::TempDir outside;
    // The element type is spelled out because nested braces alone give the loop no type to deduce.
    // With no PATH given, all three runs use the demonstration repository.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"run", SAMPLE_REPO, "show-history"},
             {"run", SAMPLE_REPO, "stage-all"},
             {"run", diff_id("unstaged", "src/app.rs"), "stage"},
         }) {
        const auto result = run_cli(args, outside.path(), outside.path() / "state");
        EXPECT_EQ(result.status, 0) << args[2] << ": " << result.err;
        // Joining the streams checks in one comparison that both are empty. args[2] is the
        // action's id and labels the failure.
        EXPECT_EQ(result.out + result.err, "") << args[2];
    }
}

TEST(ActionsCommandLine, HelpListsBothCommands) {
    test::TempDir dir;
    // Started directly instead of through run_cli, which would put the word `actions` before
    // --help. DISPLAY is removed to show that the help needs no display.
    const auto result = test::run_command({"env", "-u", "DISPLAY", GIT_CLIENT_BINARY, "--help"}, dir.path());
    ASSERT_EQ(result.status, 0);
    // The leading spaces and the newline are part of the search, so each command has to stand on a
    // line of its own, indented in the usage text.
    EXPECT_NE(result.out.find("       git-client actions list [PATH]\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("       git-client actions run RESOURCE_ID ACTION_ID [--value TEXT] [PATH]\n"),
              std::string::npos)
        << result.out;
}

}  // namespace
}  // namespace gc
