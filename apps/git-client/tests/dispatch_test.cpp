/*
 * Checks how a request made of an operation type, a handler name and JSON arguments is turned into
 * a change of the open app, and compares the result with what git says about the repository. A
 * typical test builds a temporary repository, opens an app or window on it, dispatches a request,
 * and then looks at the outcome, the app's snapshot and git's own output. A dispatched mutation
 * refreshes the snapshot itself, whereas a change made with git behind the app needs `reload()`
 * before the app knows of it. The in-memory sample app covers the requests that must work, or be
 * refused, without a repository.
 */
#include "app/dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <optional>
#include <string>

#include "app/action_registry.hpp"
#include "app/git_client_app.hpp"
#include "sample/sample.hpp"
#include "app_fixtures.hpp"
#include "test_support.hpp"
#include "toolkit/actions.hpp"
#include "toolkit/state_document.hpp"

namespace gc {
namespace {

using Kind = DispatchOutcome::Kind;

// The type travels beside the JSON and has to agree with the operation named there: `StageFile`
// sent as 2 and `ShowHistory` sent as 1 are both refused, and so are the types 0 and 3.
constexpr std::uint8_t MUTATION = 1;
constexpr std::uint8_t NAVIGATION = 2;
// Matched as a whole: the same name with a space after it belongs to another handler.
constexpr const char* OP = "git_client.operation";
// Passed to the lifecycle-aware entry, and used again to poll for the progress of a remote
// operation.
const InvocationId INVOCATION{1, 2, 3};

// The unstaged diff of a.txt in Changes: the blob ids of "a1\n" (index) and "a2\n" (work tree).
const std::string A_TXT_DIFF = "da0f8ed91a8f2f0f067b3bdf26265d5ca48cf82c..c1827f07e114c20547dc6a7296588870a4b5b62c";

// main with a.txt and b.txt committed and a branch "topic"; then b.txt changed and staged,
// a.txt changed in the work tree only and c.txt untracked.
struct Changes {
    test::TempRepo repo;
    // Id of the first commit, without a newline, which is why comparisons with git's output add
    // one. Both `main` and `topic` point at it.
    std::string base;
    // The order puts each path into exactly one section. The branch is made while the tree is
    // clean, `b.txt` is added before `a.txt` changes, and `c.txt` is never added, so the sections
    // hold b staged, a unstaged and c untracked.
    Changes() {
        repo.write("a.txt", "a1\n");
        repo.write("b.txt", "b1\n");
        base = repo.commit_all("base");
        repo.git({"branch", "topic"});
        repo.write("b.txt", "b2\n");
        repo.git({"add", "b.txt"});
        repo.write("a.txt", "a2\n");
        repo.write("c.txt", "c\n");
    }
    // Everything a refused request must leave alone.
    std::string state() const {
        // Status alone would not do: it prints "M  b.txt" whatever text is staged, so the cached
        // diff is added to catch a changed index entry. The refs, the stash list and the HEAD id
        // catch a branch, tag, stash or commit made by a request that then reported an error.
        return repo.status() + repo.git({"for-each-ref"}) + repo.git({"stash", "list"}) + repo.head_id() +
               repo.git({"diff", "--cached"});
    }
};

using test::open_app;

using test::sample_app;

// Keeps the order of the entries, so a comparison with a literal list checks their order too.
std::vector<std::string> paths(const std::vector<FileEntry>& entries) {
    std::vector<std::string> result;
    for (const FileEntry& entry : entries) result.push_back(entry.path);
    return result;
}

// The name is looked up by the enumerator's number, so the array must follow the order in which
// `Kind` is declared. A success without text comes out as "Done " with the space, which the tests
// on file names expect.
std::string describe(const DispatchOutcome& outcome) {
    static const char* const NAMES[] = {"Done", "Started", "NotMine", "Error"};
    return std::string(NAMES[static_cast<int>(outcome.kind)]) + " " + outcome.text;
}

// Each case must give an error, leave the screen and the repository as they were, and fill the
// notice only where the table says so. The last point separates requests turned down beforehand
// from operations that were tried and failed.
TEST(Dispatch, RefusalsLeaveTheRepositoryAlone) {
    struct Case {
        std::uint8_t type;
        // The arguments exactly as a caller would send them, malformed ones included.
        std::string json;
        std::string text;           // the refusal, or the start of the reader's message when `prefix`
        bool prefix = false;
        bool sets_notice = false;   // a failed operation also shows in the notice line
        bool lifecycle = false;     // through dispatch_operation instead of the plain entry
    };
    // Paths must match an entry of the right section exactly. `b.txt` is staged only, so staging
    // it finds no unstaged entry, and "A.txt" or "./a.txt" do not stand for `a.txt`. Line choices
    // are checked against the diff they were made on: with the current diff ids, "+2" fails
    // because the new side of `a.txt` has the single line "a2", while with other ids or none the
    // request is refused as out of date.
    const Case cases[] = {
        {MUTATION, R"({"StageFile":)", "syntax error", true},
        {MUTATION, R"({"Frobnicate":{"path":"a.txt"}})", "unknown variant `Frobnicate`", true},
        {MUTATION, R"({"StageFile":{"file":"a.txt"}})", "missing field `path`", true},
        {MUTATION, R"({"ApplyStash":{"index":-1}})", "invalid value: integer `-1`", true},
        {MUTATION, R"({"ApplyStash":{"index":"0"}})", "invalid type: string \"0\"", true},
        {NAVIGATION, R"({"StageFile":{"path":"a.txt"}})", "operation kind does not match Git operation"},
        {MUTATION, R"("ShowHistory")", "operation kind does not match Git operation"},
        {0, R"("StageAll")", "operation kind does not match Git operation"},
        {3, R"("ShowChanges")", "operation kind does not match Git operation"},
        {NAVIGATION, R"({"OpenChange":{"area":"Staged","path":"b.txt"}})", "unknown change area"},
        {NAVIGATION, R"({"OpenChange":{"area":"staged","path":"a.txt"}})", "changed file no longer exists"},
        {NAVIGATION, R"({"OpenChange":{"area":"unstaged","path":"A.txt"}})", "changed file no longer exists"},
        {NAVIGATION, R"({"OpenCommit":{"id":"0000000000000000000000000000000000000000"}})",
         "commit is outside the current history window"},
        {MUTATION, R"({"StageFile":{"path":"b.txt"}})", "file is no longer unstaged"},
        {MUTATION, R"({"StageFile":{"path":"./a.txt"}})", "file is no longer unstaged"},
        {MUTATION, R"({"UnstageFile":{"path":"a.txt"}})", "file is no longer staged"},
        {MUTATION, R"({"DiscardFile":{"path":"b.txt"}})", "file has no worktree changes"},
        {MUTATION, R"({"Commit":{"message":" \n\t "}})", "commit message cannot be empty"},
        {MUTATION, R"({"CreateBranch":{"name":""}})", "branch name cannot be empty"},
        // A blank name is not trimmed to nothing here: the branch check refuses it as given.
        {MUTATION, R"({"CreateBranch":{"name":"  "}})", "empty branch name", false, true},
        {MUTATION, R"({"CheckoutBranch":{"name":"nope"}})", "no such branch nope", false, true},
        {MUTATION, R"({"DeleteBranch":{"name":"nope"}})", "no such local branch nope", false, true},
        {MUTATION, R"({"DeleteBranch":{"name":"main"}})", "cannot delete the checked-out branch main", false, true},
        {MUTATION, R"({"ApplyStash":{"index":3}})", "missing field `id`", true},
        {MUTATION, R"({"ApplyStash":{"index":3,"id":""}})", "cannot apply stash@{3}: reference 'refs/stash' not found",
         false, true},
        {MUTATION, R"({"PopStash":{"index":0,"id":""}})", "cannot apply stash@{0}: reference 'refs/stash' not found",
         false, true},
        {MUTATION, R"({"DropStash":{"index":0,"id":"0123456789012345678901234567890123456789"}})",
         "the stash list changed: stash@{0} (0123456) no longer exists; refresh and try again", false, true},
        {MUTATION, R"({"RenameBranch":{"name":"topic","new_name":"main"}})", "a branch named 'main' already exists",
         false, true},
        {MUTATION, R"({"RenameBranch":{"name":"topic","new_name":"a b"}})",
         "'a b' is not a valid branch name: it contains a space", false, true},
        {MUTATION, R"({"ForceDeleteBranch":{"name":"nope"}})", "no such local branch nope", false, true},
        {MUTATION, R"({"CreateTag":{"name":"a..b"}})", "'a..b' is not a valid tag name", false, true},
        {MUTATION, R"({"DeleteTag":{"name":"nope"}})", "tag 'nope' not found", false, true},
        {MUTATION, R"({"StageLines":{"path":"b.txt","lines":"+1","diff":""}})", "file is no longer unstaged"},
        {MUTATION, R"({"UnstageLines":{"path":"a.txt","lines":"+1","diff":""}})", "file is no longer staged"},
        {MUTATION, R"({"DiscardLines":{"path":"c.txt","lines":"+1","diff":""}})", "file is no longer unstaged"},
        {MUTATION, R"({"StageLines":{"path":"a.txt","lines":"+1"}})", "missing field `diff`", true},
        {MUTATION, R"({"StageLines":{"path":"a.txt","lines":"+2","diff":")" + A_TXT_DIFF + R"("}})",
         "cannot stage lines of a.txt: line item \"+2\" is beyond the end of the new side (1 line)", false, true},
        {MUTATION, R"({"DiscardLines":{"path":"a.txt","lines":"+1,","diff":")" + A_TXT_DIFF + R"("}})",
         "cannot discard lines of a.txt: an empty item in the line list", false, true},
        // Lines chosen on another diff of a.txt than the one it has: a1 to a new "a3".
        {MUTATION,
         R"({"StageLines":{"path":"a.txt","lines":"+1","diff":"da0f8ed91a8f2f0f067b3bdf26265d5ca48cf82c..)"
         R"(0000000000000000000000000000000000000003"}})",
         "the diff of a.txt changed since it was listed; list it again", false, true},
        {MUTATION, R"({"DiscardLines":{"path":"a.txt","lines":"+1","diff":""}})",
         "the diff of a.txt changed since it was listed; list it again", false, true},
        {MUTATION, R"({"Fetch":{"remote":"origin"}})", "remote operations require lifecycle-aware action dispatch"},
        {MUTATION, R"({"Push":{"remote":"nope"}})", "remote operations require lifecycle-aware action dispatch"},
        {NAVIGATION, R"({"Fetch":{"remote":"origin"}})", "operation kind does not match Git operation", false, false,
         true},
        {MUTATION, R"({"StageFile":)", "syntax error", true, false, true},
    };
    // One repository serves all cases, which works because no case may change it. A case that did
    // would fail its own comparison of the state before and after.
    Changes changes;
    for (const Case& c : cases) {
        const std::string before = changes.state();
        // A new app for each case, so that a notice left by one failure cannot pass for the notice
        // of the next.
        auto app = open_app(changes.repo.path());
        ASSERT_TRUE(app);
        const Screen screen = app->screen();
        // Two entry points are covered: the plain one has to turn remote operations away, while
        // the lifecycle-aware one accepts them but still checks the JSON and the operation type
        // first.
        const DispatchOutcome outcome = c.lifecycle ? dispatch_operation(*app, INVOCATION, c.type, OP, c.json)
                                                    : dispatch_operation_plain(*app, c.type, OP, c.json);
        ASSERT_EQ(outcome.kind, Kind::Error) << c.json << " gave " << describe(outcome);
        // The reader of the JSON may put more around its message, such as a position, so the
        // expected text is searched for. The program's own refusals are compared in full.
        if (c.prefix) {
            EXPECT_NE(outcome.text.find(c.text), std::string::npos) << c.json << " gave " << outcome.text;
        } else {
            EXPECT_EQ(outcome.text, c.text) << c.json;
        }
        if (c.sets_notice) {
            EXPECT_EQ(app->notice(), outcome.text) << c.json;
        } else {
            EXPECT_EQ(app->notice(), std::nullopt) << c.json;
        }
        // A refused navigation must not switch the screen either, for example when `OpenChange`
        // names a file that is gone.
        EXPECT_EQ(app->screen(), screen) << c.json;
        EXPECT_EQ(changes.state(), before) << c.json;
        changes.repo.expect_fsck_clean();
    }
}

// The handler name is looked at before the arguments: "{not json" under another name gives
// `not_mine`, not a syntax error. A caller can thus offer a request to several handlers in turn
// without one of them failing on arguments meant for another.
TEST(Dispatch, AnotherHandlerIsNotMineWhateverTheArguments) {
    auto app = sample_app();
    const std::string arguments[] = {R"("StageAll")", "{not json", R"({"StageFile":{"path":"src/app.rs"}})"};
    for (const std::string& json : arguments) {
        EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, "git_client.action", json), DispatchOutcome::not_mine())
            << json;
        EXPECT_EQ(dispatch_operation(*app, INVOCATION, MUTATION, "", json), DispatchOutcome::not_mine()) << json;
        EXPECT_EQ(execute_operation(*app, MUTATION, "git_client.operation ", json), DispatchOutcome::not_mine())
            << json;
    }
    // `StageAll` was among the arguments, so the three unstaged sample files would be gone from
    // this list if a foreign handler name had got through.
    EXPECT_EQ(app->snapshot().unstaged.size(), 3u);
}

TEST(Dispatch, StagesAndUnstagesFilesOfARealRepository) {
    Changes changes;
    auto app = open_app(changes.repo.path());
    ASSERT_TRUE(app);

    // `a.txt` comes from the unstaged section and `c.txt` below from the untracked one.
    // `StageFile` looks in both, and the second request goes through the other entry point to show
    // that local operations work there too.
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"StageFile":{"path":"a.txt"}})"),
              DispatchOutcome::done());
    EXPECT_EQ(dispatch_operation(*app, INVOCATION, MUTATION, OP, R"({"StageFile":{"path":"c.txt"}})"),
              DispatchOutcome::done());
    // `b.txt` is in the list because the fixture had staged it already.
    EXPECT_EQ(changes.repo.git({"diff", "--cached", "--name-only"}), "a.txt\nb.txt\nc.txt\n");
    // The snapshot was read again.
    EXPECT_EQ(paths(app->snapshot().staged), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"UnstageFile":{"path":"b.txt"}})"),
              DispatchOutcome::done());
    EXPECT_EQ(changes.repo.git({"diff", "--cached", "--name-only"}), "a.txt\nc.txt\n");
    // Unstaging resets the index entry alone, and the edited text stays in the work tree.
    EXPECT_EQ(changes.repo.read("b.txt"), "b2\n");

    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"("UnstageAll")"), DispatchOutcome::done());
    EXPECT_EQ(changes.repo.git({"diff", "--cached", "--name-only"}), "");
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"("StageAll")"), DispatchOutcome::done());
    // With everything staged the letters stand in the first column: M for the two tracked files, A
    // for `c.txt`, which HEAD does not have.
    EXPECT_EQ(changes.repo.status(), "M  a.txt\nM  b.txt\nA  c.txt\n");
    changes.repo.expect_fsck_clean();
}

// The message arrives as given, never through the window's input: a draft typed there stays.
TEST(Dispatch, CommitsTheGivenMessageAndShowsTheNewCommit) {
    Changes changes;
    auto window = test::open_window(changes.repo.path());
    ASSERT_TRUE(window);
    GitClientApp* app = &window->app;
    // Scrolled away from the top on purpose, so that the reset to 0 after the commit can be seen.
    window->history_scroll = 40;
    window->commit_message_input.set_text("a draft");
    // The same message twice: here with real newlines, below as JSON escapes inside a raw string.
    // The two have to be changed together.
    const std::string message = "Change b\n\nWith a body.\n";
    const std::string json = R"({"Commit":{"message":"Change b\n\nWith a body.\n"}})";
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, json), DispatchOutcome::done());

    // `git log` adds a newline after the body, and the message already ends with one, hence the
    // extra newline expected here.
    EXPECT_EQ(changes.repo.git({"log", "-1", "--format=%B"}), message + "\n");
    EXPECT_EQ(changes.repo.git({"rev-parse", "HEAD~1"}), changes.base + "\n");
    // Only the staged `b.txt` went into the commit. The edit of `a.txt` and the untracked `c.txt`
    // are still waiting.
    EXPECT_EQ(changes.repo.status(), " M a.txt\n?? c.txt\n");
    EXPECT_EQ(app->screen(), Screen::History);
    EXPECT_EQ(app->selected_commit(), 0u);
    // Scroll positions belong to the window, not the app. The window takes over the app's new
    // selection in this call, and only then is the scroll expected to be back at the top.
    window->follow_app();
    EXPECT_EQ(window->history_scroll, 0);
    EXPECT_EQ(window->commit_message_input.text(), "a draft");
    ASSERT_FALSE(app->snapshot().commits.empty());
    EXPECT_EQ(app->snapshot().commits[0].id, changes.repo.head_id());

    // Nothing staged any more.
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"Commit":{"message":"again"}})"),
              DispatchOutcome::error("there are no staged changes to commit"));
    changes.repo.expect_fsck_clean();
}

// A message another program gives is stored as git commit -m stores it: its tabs stay, and only
// white space at line ends goes, CRs included.
TEST(Dispatch, TheCommitMessageIsStoredAsGitStoresIt) {
    Changes changes;
    auto app = open_app(changes.repo.path());
    ASSERT_TRUE(app);
    const std::string json = R"({"Commit":{"message":"Subject\twith a tab\r\n\nbody\tline\r\n"}})";
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, json), DispatchOutcome::done());
    // The raw object is read instead of `git log`, whose formatting could hide a difference in
    // white space. The headers end at the first empty line, so the message starts two characters
    // after the first "\n\n".
    const std::string object = changes.repo.git({"cat-file", "commit", "HEAD"});
    const std::string message = object.substr(object.find("\n\n") + 2);
    EXPECT_EQ(message, "Subject\twith a tab\n\nbody\tline\n");
    changes.repo.expect_fsck_clean();
}

// During a merge the commit action (window, palette, command line) is asked for even without a
// message or a staged change: unmerged files get git's refusal, a resolved merge takes MERGE_MSG.
TEST(Dispatch, CommitDuringAMergeRefusesConflictsThenConcludesIt) {
    // Two branches change the same line of one file, which makes the merge stop with a conflict in
    // `a.txt`.
    test::TempRepo repo;
    repo.write("a.txt", "base\n");
    repo.commit_all("base");
    repo.git({"checkout", "-q", "-b", "other"});
    repo.write("a.txt", "theirs\n");
    const std::string theirs = repo.commit_all("theirs");
    repo.git({"checkout", "-q", "main"});
    repo.write("a.txt", "ours\n");
    const std::string ours = repo.commit_all("ours");
    // A conflicting merge exits nonzero, so it goes through `try_git`, and the failure is itself
    // part of the fixture.
    EXPECT_NE(repo.try_git({"merge", "-q", "other"}).status, 0);
    auto app = open_app(repo.path());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->snapshot().in_progress, InProgressKind::Merge);

    // The same empty message gives "commit message cannot be empty" when no merge is going on.
    // Here it has to get past that check, so that the unmerged file is what the user hears about.
    const DispatchOutcome refused = dispatch_operation_plain(*app, MUTATION, OP, R"({"Commit":{"message":""}})");

    EXPECT_EQ(refused, DispatchOutcome::error("cannot commit: you have unmerged files (resolve the conflicts first): a.txt"));
    EXPECT_EQ(repo.head_id(), ours);

    // Resolved with our side: nothing differs from HEAD, yet the merge is still recorded.
    repo.write("a.txt", "ours\n");
    repo.git({"add", "a.txt"});
    // The conflict was resolved with git outside the app, so the old snapshot would still list it.
    app->reload();
    ASSERT_TRUE(app->snapshot().staged.empty());

    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"Commit":{"message":""}})"), DispatchOutcome::done());
    // Two parents in this order prove that a merge was recorded: first the commit that was checked
    // out, then the one merged in.
    EXPECT_EQ(repo.git({"rev-parse", "HEAD^1", "HEAD^2"}), ours + "\n" + theirs + "\n");
    EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "Merge branch 'other'\n");
    EXPECT_EQ(app->snapshot().in_progress, InProgressKind::None);
    repo.expect_fsck_clean();
}

TEST(Dispatch, BranchesAndStashesOfARealRepository) {
    test::TempRepo repo;
    repo.write("a.txt", "a1\n");
    repo.commit_all("base");
    repo.git({"branch", "topic"});
    auto window = test::open_window(repo.path());
    ASSERT_TRUE(window);
    GitClientApp* app = &window->app;
    // Stands for text the user is typing. Creating a branch by dispatch must not read this field
    // or clear it.
    window->branch_name_input.set_text("typed");

    // As git branch, surrounding spaces are part of the name, which the check then refuses.
    const DispatchOutcome spaced =
        dispatch_operation_plain(*app, MUTATION, OP, R"({"CreateBranch":{"name":"  feature/new "}})");
    EXPECT_EQ(spaced.kind, DispatchOutcome::Kind::Error);
    EXPECT_TRUE(spaced.text.starts_with("'  feature/new ' is not a valid branch name")) << spaced.text;
    EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "main\n");
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"CreateBranch":{"name":"feature/new"}})"),
              DispatchOutcome::done());
    // Creating a branch also checks it out. The later steps rely on this and switch to `topic`
    // before the new branch is deleted, since the checked-out branch cannot be deleted.
    EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "feature/new\n");
    EXPECT_EQ(window->branch_name_input.text(), "typed");
    EXPECT_EQ(app->snapshot().head_label, "feature/new");

    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"CheckoutBranch":{"name":"topic"}})"),
              DispatchOutcome::done());
    EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "topic\n");
    // The unforced delete succeeds because `feature/new` has no commit of its own: it points at
    // the same commit as `topic`.
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"DeleteBranch":{"name":"feature/new"}})"),
              DispatchOutcome::done());
    EXPECT_EQ(repo.git({"branch", "--list", "feature/new"}), "");

    // Each change is read back through the app: the snapshot shows it without another step.
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"RenameBranch":{"name":"main","new_name":"trunk"}})"),
              DispatchOutcome::done());
    EXPECT_EQ(repo.git({"branch", "--list", "--format=%(refname:short)"}), "topic\ntrunk\n");
    EXPECT_TRUE(std::ranges::any_of(app->snapshot().branches, [](const BranchRecord& b) { return b.name == "trunk"; }));
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"CreateTag":{"name":"v1"}})"), DispatchOutcome::done());
    EXPECT_EQ(repo.git({"tag", "-l"}), "v1\n");
    ASSERT_EQ(app->snapshot().tags.size(), 1u);
    EXPECT_EQ(app->snapshot().tags[0].name, "v1");
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"DeleteTag":{"name":"v1"}})"), DispatchOutcome::done());
    EXPECT_EQ(repo.git({"tag", "-l"}), "");
    EXPECT_TRUE(app->snapshot().tags.empty());

    repo.write("a.txt", "stash me\n");
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"SaveStash":{"message":"wip"}})"),
              DispatchOutcome::done());
    EXPECT_EQ(repo.read("a.txt"), "a1\n");
    EXPECT_NE(repo.git({"stash", "list"}).find("wip"), std::string::npos);
    ASSERT_EQ(app->snapshot().stashes.size(), 1u) << "the snapshot was read again";

    // Taken from the snapshot, as a user's choice would be. The number of a stash shifts when
    // others come and go, while this id stays with the entry, which is why the stash requests
    // carry both.
    const std::string listed = app->snapshot().stashes[0].id;
    EXPECT_EQ(listed + "\n", repo.git({"rev-parse", "stash@{0}"}));
    const std::string apply = R"({"ApplyStash":{"index":0,"id":")" + listed + R"("}})";
    // Applying brings the edit back but keeps the entry, so "wip" is still in the list at the next
    // stash.
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, apply), DispatchOutcome::done());
    EXPECT_EQ(repo.read("a.txt"), "stash me\n");

    // Untracked files go with the untracked stash; a pop brings them back and drops the entry.
    repo.write("new.txt", "untracked\n");
    // The work tree now holds the applied edit of `a.txt` and the untracked `new.txt`. Both must
    // go for the status to be empty.
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"SaveStashUntracked":{"message":"all"}})"),
              DispatchOutcome::done());
    EXPECT_EQ(repo.status(), "");
    EXPECT_EQ(repo.git({"stash", "list", "--format=%gs"}), "On topic: all\nOn topic: wip\n");
    ASSERT_EQ(app->snapshot().stashes.size(), 2u);
    // The newest stash has number 0, so this pops "all", and "wip" moves back from 1 to 0.
    const std::string pop = R"({"PopStash":{"index":0,"id":")" + app->snapshot().stashes[0].id + R"("}})";
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, pop), DispatchOutcome::done());
    EXPECT_EQ(repo.status(), " M a.txt\n?? new.txt\n");
    EXPECT_EQ(repo.git({"stash", "list", "--format=%gs"}), "On topic: wip\n");

    // The entry listed as stash@{0} moved to stash@{1} behind the window's back: a drop of the
    // number it was listed as is refused.
    ASSERT_EQ(app->snapshot().stashes.size(), 1u);
    const std::string drop = R"({"DropStash":{"index":0,"id":")" + app->snapshot().stashes[0].id + R"("}})";
    // Pushing a stash with git makes "wip" number 1 while the snapshot still lists it as 0.
    // Without the comparison of ids, the prepared request would drop the new stash instead.
    repo.git({"stash", "push", "-q", "-u", "-m", "behind the back"});
    const std::string list = repo.git({"stash", "list", "--format=%H %gs"});
    const auto moved = dispatch_operation_plain(*app, MUTATION, OP, drop);
    EXPECT_EQ(moved, DispatchOutcome::error("the stash list changed: stash@{0} is no longer " + listed.substr(0, 7) +
                                            "; refresh and try again"));
    EXPECT_EQ(app->notice(), moved.text);
    // The full list with ids is compared, so neither a lost entry nor a replaced one would go
    // unnoticed.
    EXPECT_EQ(repo.git({"stash", "list", "--format=%H %gs"}), list);
    app->reload();
    // With the number corrected after the reload, the same id is accepted, and the entry made
    // outside the app is the one that remains.
    const std::string drop_listed = R"({"DropStash":{"index":1,"id":")" + listed + R"("}})";
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, drop_listed), DispatchOutcome::done());
    EXPECT_EQ(repo.git({"stash", "list", "--format=%gs"}), "On topic: behind the back\n");
    repo.git({"stash", "pop", "-q"});

    // A failed stash answers its error, which the notice says too, as for every failed mutation.
    repo.git({"stash", "clear"});
    repo.git({"checkout", "-q", "--", "a.txt"});
    app->reload();
    const auto failed = dispatch_operation_plain(*app, MUTATION, OP, R"({"SaveStash":{"message":"nothing"}})");
    EXPECT_EQ(failed.kind, Kind::Error);
    EXPECT_EQ(failed.text, "cannot stash the changes: cannot stash changes - there is nothing to stash");
    EXPECT_EQ(app->notice(), failed.text);
    repo.expect_fsck_clean();
}

TEST(Dispatch, DiscardThroughDispatchRestoresTheFile) {
    Changes changes;
    auto app = open_app(changes.repo.path());
    ASSERT_TRUE(app);
    // Puts up the question that a first press in the window would ask. A dispatched discard goes
    // ahead without it, and must also take down a question that is already waiting.
    app->notices().arm({PendingConfirmation::Kind::DiscardFile, 0});
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"DiscardFile":{"path":"a.txt"}})"),
              DispatchOutcome::done());
    // `a.txt` goes back to its index text, which here is the same as in the base commit.
    EXPECT_EQ(changes.repo.read("a.txt"), "a1\n");
    EXPECT_EQ(app->pending_confirmation(), PendingConfirmation{});
    // An untracked file has no earlier text to return to, so discarding it removes the file. The
    // staged change of `b.txt` is untouched by both discards.
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"DiscardFile":{"path":"c.txt"}})"),
              DispatchOutcome::done());
    EXPECT_FALSE(changes.repo.exists("c.txt"));
    EXPECT_EQ(changes.repo.status(), "M  b.txt\n");
    changes.repo.expect_fsck_clean();
}

TEST(Dispatch, NavigationSelectsWhatItNames) {
    Changes changes;
    auto window = test::open_window(changes.repo.path());
    ASSERT_TRUE(window);
    GitClientApp* app = &window->app;
    // Both scroll positions start away from 0, so each reset below can be told from a value that
    // never moved.
    window->diff_scroll = 55;
    window->details_scroll = 12;

    EXPECT_EQ(dispatch_operation_plain(*app, NAVIGATION, OP, R"("ShowBranches")"), DispatchOutcome::done());
    EXPECT_EQ(app->screen(), Screen::Branches);
    // The arguments may also come as an array, read by position: the area first, then the path. It
    // means the same as the object form with the keys "area" and "path".
    EXPECT_EQ(dispatch_operation_plain(*app, NAVIGATION, OP, R"({"OpenChange":["untracked","c.txt"]})"),
              DispatchOutcome::done());
    EXPECT_EQ(app->screen(), Screen::Changes);
    EXPECT_EQ(app->selected_section(), ChangeSection::Untracked);
    EXPECT_EQ(app->selected_file(), 0u);
    window->follow_app();
    EXPECT_EQ(window->diff_scroll, 0);

    const std::string open_commit = R"({"OpenCommit":{"id":")" + changes.base + R"("}})";
    EXPECT_EQ(dispatch_operation(*app, INVOCATION, NAVIGATION, OP, open_commit), DispatchOutcome::done());
    EXPECT_EQ(app->screen(), Screen::History);
    // The base commit is the only one in this repository, so its place in the history is 0.
    EXPECT_EQ(app->selected_commit(), 0u);
    window->follow_app();
    EXPECT_EQ(window->details_scroll, 0);

    // A stale notice does not turn a navigation into an error.
    app->notices().say("earlier failure");
    EXPECT_EQ(dispatch_operation_plain(*app, NAVIGATION, OP, R"("ShowChanges")"), DispatchOutcome::done());
    EXPECT_EQ(app->screen(), Screen::Changes);
}

TEST(Dispatch, DemonstrationRepositoryMovesEntriesInMemoryAndRefusesTheRest) {
    auto app = sample_app();
    app->notices().say("shown before");
    struct Case {
        std::string json;
        std::string text;
    };
    const Case refusals[] = {
        {R"({"DiscardFile":{"path":"src/app.rs"}})", "discard is unavailable in the demonstration repository"},
        {R"({"CreateBranch":{"name":"x"}})", "branch creation requires a real repository"},
        {R"({"SaveStash":{"message":"m"}})", "stashing requires a real repository"},
        {R"({"SaveStashUntracked":{"message":"m"}})", "stashing requires a real repository"},
        {R"({"DiscardFile":{"path":"src/scene.rs"}})", "file has no worktree changes"},
        {R"({"StageLines":{"path":"src/app.rs","lines":"+1","diff":""}})", "choosing lines requires a real repository"},
    };
    for (const Case& c : refusals) {
        // Set again in each round, so the check below can tell a notice that was replaced from one
        // that was left alone.
        app->notices().say("shown before");
        EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, c.json), DispatchOutcome::error(c.text)) << c.json;
        // The refusal is said where the window says it, as a press of the same control would.
        const bool checked_first = c.text == "file has no worktree changes";
        // `src/scene.rs` is turned down because it has no unstaged entry, before the app is asked
        // to do anything, so the earlier notice stays. The other refusals replace it with their
        // own text.
        EXPECT_EQ(app->notice(), checked_first ? "shown before" : c.text) << c.json;
    }
    app->notices().say("shown before");
    // A mutation the demonstration drops still answers the notice that is up.
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"CheckoutBranch":{"name":"fix/scene-leak"}})"),
              DispatchOutcome::error("shown before"));
    app->notices().clear();
    // With the notice cleared beforehand there is nothing for the outcome to pick up, so this
    // request answers `Done`, and five branches are listed after it.
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"DeleteBranch":{"name":"fix/scene-leak"}})"),
              DispatchOutcome::done());
    EXPECT_EQ(app->snapshot().branches.size(), 5u);

    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"StageFile":{"path":"src/app.rs"}})"),
              DispatchOutcome::done());
    // An entry that is moved goes to the end of the section it joins, so `back()` finds it.
    EXPECT_EQ(paths(app->snapshot().staged).back(), "src/app.rs");
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"StageFile":{"path":"docs/rendering.md"}})"),
              DispatchOutcome::done());
    // A file that was untracked becomes an added one when staged, as it would in git.
    EXPECT_EQ(app->snapshot().staged.back().kind, ChangeKind::Added);
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"UnstageFile":{"path":"src/scene.rs"}})"),
              DispatchOutcome::done());
    EXPECT_EQ(paths(app->snapshot().unstaged).back(), "src/scene.rs");

    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"("StageAll")"), DispatchOutcome::done());
    EXPECT_TRUE(app->snapshot().unstaged.empty());
    EXPECT_TRUE(app->snapshot().untracked.empty());
    // Both counts are taken before the commit, which empties the staged section and puts a new
    // entry at the front of the history.
    const size_t staged = app->snapshot().staged.size();
    const size_t commits = app->snapshot().commits.size();
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, R"({"Commit":{"message":"Sample commit"}})"),
              DispatchOutcome::done());
    EXPECT_EQ(app->snapshot().commits.size(), commits + 1);
    EXPECT_EQ(app->snapshot().commits[0].summary, "Sample commit");
    // The new entry takes over the staged files, so its file count must equal the number staged
    // just before.
    EXPECT_EQ(app->snapshot().commits[0].files.size(), staged);
    EXPECT_TRUE(app->snapshot().staged.empty());
}

// Takes the actions from the resource tree instead of writing JSON by hand, which shows that what
// the tree encodes is what dispatch can read.
TEST(Dispatch, ActionsOfTheTreeRunThroughDispatch) {
    Changes changes;
    auto app = open_app(changes.repo.path());
    ASSERT_TRUE(app);
    toolkit::StateDocument document = toolkit::StateDocument::in_memory();
    const toolkit::Resource tree = build_repository_resource(app->snapshot(), document);

    // A file's resource is named by its section and the hex form of its path, so the name stays
    // plain text whatever characters the path contains.
    const toolkit::Resource* file = tree.find("git_client.diff:unstaged:" + hex_segment("a.txt"));
    ASSERT_NE(file, nullptr);
    // The action needs no parameters, because the path is already part of it. The encoded result
    // carries the operation type, handler and arguments, and these are passed on unchanged.
    auto stage = file->find_action("stage")->encode({});
    ASSERT_TRUE(stage);
    EXPECT_EQ(dispatch_operation_plain(*app, stage->operation_type, stage->handler, stage->arguments),
              DispatchOutcome::done());
    EXPECT_EQ(changes.repo.git({"diff", "--cached", "--name-only"}), "a.txt\nb.txt\n");

    // "commit" without a parameter carries an empty message, which dispatch refuses.
    auto commit = tree.find_action("commit")->encode({});
    ASSERT_TRUE(commit);
    EXPECT_EQ(dispatch_operation_plain(*app, commit->operation_type, commit->handler, commit->arguments),
              DispatchOutcome::error("commit message cannot be empty"));

    // The view-setting actions belong to another handler.
    auto layout = tree.find_action("diff-layout")->encode({});
    ASSERT_TRUE(layout);
    EXPECT_EQ(dispatch_operation_plain(*app, layout->operation_type, layout->handler, layout->arguments),
              DispatchOutcome::not_mine());
}

// Two tracked and two untracked names that differ only in a byte that is not UTF-8: each action
// of the tree acts on its own file and on nothing else.
TEST(Dispatch, FilesWhoseNamesAreNotUtf8AreActedOnByTheirBytes) {
    test::TempRepo repo;
    // A lone 0xE9 or 0xEA followed by a dot is not valid UTF-8. If the bad byte were replaced
    // while decoding, both names would turn into the same text, and an action could reach the
    // wrong file.
    repo.write("bad\xe9.txt", "1\n");
    repo.write("bad\xea.txt", "1\n");
    repo.commit_all("base");
    repo.write("bad\xe9.txt", "2\n");
    repo.write("bad\xea.txt", "2\n");
    repo.write("new\xe9.txt", "n\n");
    repo.write("new\xea.txt", "n\n");
    auto app = open_app(repo.path());
    ASSERT_TRUE(app);
    ASSERT_EQ(app->snapshot().unstaged.size(), 2u);
    ASSERT_EQ(app->snapshot().untracked.size(), 2u);
    toolkit::StateDocument document = toolkit::StateDocument::in_memory();
    // Builds the tree afresh for each action, since the one before has moved entries between
    // sections. A missing resource or a failed encoding comes back as text, so the comparison with
    // "Done " fails and shows which step went wrong.
    auto run = [&](const std::string& resource, const char* action) {
        const toolkit::Resource tree = build_repository_resource(app->snapshot(), document);
        const toolkit::Resource* file = tree.find(resource);
        if (file == nullptr) return std::string("no resource ") + resource;
        auto encoded = file->find_action(action)->encode({});
        if (!encoded) return std::string("no encoding");
        return describe(dispatch_operation_plain(*app, encoded->operation_type, encoded->handler, encoded->arguments));
    };
    // With `-z` git prints the raw bytes, each name ended by a NUL. Without it the names would
    // come quoted and escaped.
    auto staged = [&] { return repo.git({"diff", "--cached", "--name-only", "-z"}); };

    EXPECT_EQ(run("git_client.diff:unstaged:" + hex_segment("bad\xe9.txt"), "stage"), "Done ");
    // Eight bytes of name and the closing NUL make 9. The length has to be given, because a string
    // built from the literal alone would stop at the NUL.
    EXPECT_EQ(staged(), std::string("bad\xe9.txt\0", 9));
    EXPECT_EQ(run("git_client.diff:staged:" + hex_segment("bad\xe9.txt"), "unstage"), "Done ");
    EXPECT_EQ(staged(), "");
    EXPECT_EQ(run("git_client.diff:untracked:" + hex_segment("new\xea.txt"), "stage"), "Done ");
    EXPECT_EQ(staged(), std::string("new\xea.txt\0", 9));
    // Discards one of the two modified files. The next two checks show that the other, whose name
    // differs in one byte, keeps its edit.
    EXPECT_EQ(run("git_client.diff:unstaged:" + hex_segment("bad\xea.txt"), "discard"), "Done ");
    EXPECT_EQ(repo.read("bad\xea.txt"), "1\n");
    EXPECT_EQ(repo.read("bad\xe9.txt"), "2\n");

    // The window's own button reaches the same bytes.
    const auto& unstaged = app->snapshot().unstaged;
    ASSERT_EQ(unstaged.size(), 1u);
    // `path_bytes` gives the name as it is on disk, which is the form to use when acting on the
    // file.
    EXPECT_EQ(path_bytes(unstaged[0]), "bad\xe9.txt");
    // For an unstaged entry the toggle stages it. `new\xea.txt` has been staged since the earlier
    // step, so the index now holds two changes, 18 bytes with both NULs.
    on_toggle_entry(*app, ChangeSection::Unstaged, 0);
    EXPECT_EQ(staged(), std::string("bad\xe9.txt\0new\xea.txt\0", 18));
    repo.expect_fsck_clean();
}

// Unmerged paths open and do nothing else: no action stages, unstages or discards them.
TEST(Dispatch, ConflictsOnlyOpen) {
    test::TempRepo repo;
    repo.write("c.txt", "base\n");
    repo.commit_all("base");
    repo.git({"checkout", "-q", "-b", "other"});
    repo.write("c.txt", "theirs\n");
    repo.commit_all("theirs");
    repo.git({"checkout", "-q", "main"});
    repo.write("c.txt", "ours\n");
    repo.commit_all("ours");
    // Both branches changed the same line, so the merge must fail and leave `c.txt` unmerged.
    EXPECT_NE(repo.try_git({"merge", "-q", "other"}).status, 0);
    auto app = open_app(repo.path());
    ASSERT_TRUE(app);
    ASSERT_EQ(app->snapshot().conflicts.size(), 1u);
    EXPECT_EQ(app->selected_section(), ChangeSection::Conflicts);
    // The text of the file is included because the status line of an unmerged file stays the same
    // when its conflict markers are edited or lost.
    const std::string before = repo.status() + repo.read("c.txt");

    toolkit::StateDocument document = toolkit::StateDocument::in_memory();
    const toolkit::Resource tree = build_repository_resource(app->snapshot(), document);
    const toolkit::Resource* file = tree.find("git_client.diff:conflicts:" + hex_segment("c.txt"));
    ASSERT_NE(file, nullptr);
    std::vector<std::string> actions;
    for (const auto& action : file->actions) actions.push_back(action.id());
    EXPECT_EQ(actions, std::vector<std::string>{"open"});
    auto open = file->find_action("open")->encode({});
    ASSERT_TRUE(open);
    // Leaves the Changes screen first, so that the return to it can only be the work of the "open"
    // action.
    app->set_screen(Screen::History);
    EXPECT_EQ(dispatch_operation_plain(*app, open->operation_type, open->handler, open->arguments),
              DispatchOutcome::done());
    EXPECT_EQ(app->screen(), Screen::Changes);
    EXPECT_EQ(app->selected_section(), ChangeSection::Conflicts);

    const std::string stage = R"({"StageFile":{"path":"c.txt"}})";
    // An unmerged file is listed under conflicts and not under unstaged, so the lookup finds
    // nothing to stage.
    EXPECT_EQ(dispatch_operation_plain(*app, MUTATION, OP, stage), DispatchOutcome::error("file is no longer unstaged"));
    // These are the handlers behind the window's own controls. The first two are given the
    // conflict entry directly and the hunk handlers work on the selected file, which is the same
    // one, and none of the four may change it.
    on_toggle_entry(*app, ChangeSection::Conflicts, 0);
    on_discard_entry(*app, ChangeSection::Conflicts, 0);
    on_hunk_stage(*app, 0);
    on_discard_hunk(*app, 0);
    EXPECT_EQ(repo.status() + repo.read("c.txt"), before);
}

TEST(Dispatch, HunkHandlersWorkOnTheSelectedFile) {
    test::TempRepo repo;
    std::string lines;
    for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\n";
    repo.write("f.txt", lines);
    repo.commit_all("base");
    std::string changed = lines;
    changed.replace(changed.find("line 2\n"), 7, "line two\n");
    changed.replace(changed.find("line 28\n"), 8, "line twenty-eight\n");
    repo.write("f.txt", changed);

    auto app = open_app(repo.path());
    ASSERT_TRUE(app);
    ASSERT_EQ(app->selected_section(), ChangeSection::Unstaged);
    on_hunk_stage(*app, 1);
    EXPECT_EQ(app->notice(), std::nullopt);
    const std::string cached = repo.git({"diff", "--cached"});
    EXPECT_NE(cached.find("+line twenty-eight"), std::string::npos) << cached;
    EXPECT_EQ(cached.find("+line two\n"), std::string::npos) << cached;

    // The selection is the unstaged file again after the reload; discard its one hunk left.
    app->select_file(ChangeSection::Unstaged, 0);
    on_discard_hunk(*app, 0);
    EXPECT_EQ(app->notice(), std::nullopt);
    EXPECT_EQ(repo.git({"diff"}), "");
    EXPECT_EQ(repo.status(), "M  f.txt\n");

    // A staged selection never discards.
    app->select_file(ChangeSection::Staged, 0);
    on_discard_hunk(*app, 0);
    EXPECT_EQ(repo.status(), "M  f.txt\n");
    repo.expect_fsck_clean();
}

TEST(Dispatch, RemoteOperationsNeedARepository) {
    auto app = sample_app();
    for (const char* json : {R"({"Fetch":{"remote":"origin"}})", R"({"Pull":{"remote":"origin"}})",
                             R"({"Push":{"remote":"origin"}})"}) {
        // The lifecycle-aware entry is used because the plain one refuses remote operations for
        // any app, which would hide the reason tested here.
        EXPECT_EQ(dispatch_operation(*app, INVOCATION, MUTATION, OP, json),
                  DispatchOutcome::error("remote operation requires a repository"))
            << json;
        // The refusal comes before any work is started: there is no worker, and polling with the
        // same invocation reports nothing to follow.
        EXPECT_FALSE(app->remote_worker()) << json;
        EXPECT_EQ(poll_operation_invocation(*app, INVOCATION).kind, RemoteProgress::Kind::Nothing) << json;
    }
}

// A commit, amend or tag that cannot be signed fails in the notice line with the signer's reason
// and leaves the repository as it was.
TEST(Dispatch, SigningFailuresShowInTheNotice) {
    Changes changes;
    // Signing is switched on after the fixture has made its base commit, which would otherwise
    // fail for want of the signing program. The settings are local to this repository.
    changes.repo.git({"config", "commit.gpgsign", "true"});
    changes.repo.git({"config", "tag.gpgSign", "true"});
    // A path that does not exist makes signing fail in the same way on every machine, whether or
    // not gpg is installed.
    changes.repo.git({"config", "gpg.program", "/nonexistent/gpg"});
    const std::pair<std::string, std::string> cases[] = {
        {R"({"Commit":{"message":"signed"}})", "cannot sign the commit: /nonexistent/gpg not found"},
        {R"({"Amend":{"message":"signed"}})", "cannot sign the commit: /nonexistent/gpg not found"},
        {R"({"CreateTag":{"name":"v1"}})", "cannot sign the tag: /nonexistent/gpg not found"},
    };
    // The staged `b.txt` gives the commit something to record, so signing is the step that fails.
    // The compared state shows that no commit, amended HEAD or tag was left behind and that the
    // file is still staged.
    for (const auto& [json, text] : cases) {
        const std::string before = changes.state();
        auto app = open_app(changes.repo.path());
        ASSERT_TRUE(app);
        const DispatchOutcome outcome = dispatch_operation_plain(*app, MUTATION, OP, json);
        EXPECT_EQ(outcome, DispatchOutcome::error(text)) << json;
        EXPECT_EQ(app->notice(), text) << json;
        EXPECT_EQ(changes.state(), before) << json;
    }
    changes.repo.expect_fsck_clean();
}

}  // namespace
}  // namespace gc
