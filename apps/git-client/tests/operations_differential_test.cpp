// The local operations against the git commands that do the same work, on every class of the
// corpus. Each class is made once, given two extra branches and copied aside; every row then runs
// on a fresh copy at the same path (absolute paths inside .git files stay right), once through the
// program and once through git. Either both succeed and leave the same repository, or both refuse
// and the program's copy is exactly as it was, index file bytes included, and `git fsck --strict`
// is clean. A success of the program where git refuses passes only when it changed nothing.
//
// Commits made during a row carry the time they were made, so their ids differ between the two
// sides: a commit that did not exist before the row is compared by its content (tree, parents
// compared the same way, author and committer without the time, message).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "operations/branches.hpp"
#include "operations/commit.hpp"
#include "operations/index_operations.hpp"
#include "operations/stash.hpp"
#include "repo_corpus.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::corpus::CorpusClass;
using test::corpus::CorpusRepo;

// ---------------------------------------------------------------------------------------------
// The table

enum class OpKind : uint8_t {
    StageFile,
    UnstageFile,
    DiscardFile,
    StageAll,
    UnstageAll,
    StageHunk,
    UnstageHunk,
    DiscardHunk,
    CommitStaged,
    CreateBranch,
    CheckoutBranch,
    DeleteBranch,
    SaveStash,
    ApplyStash,
};

struct Op {
    OpKind kind;
    std::string arg = {};  // the path, message or branch name; "" for the operations without one
};

Op stage(std::string path) { return {OpKind::StageFile, std::move(path)}; }
Op unstage(std::string path) { return {OpKind::UnstageFile, std::move(path)}; }
Op discard(std::string path) { return {OpKind::DiscardFile, std::move(path)}; }
Op stage_hunk(std::string path) { return {OpKind::StageHunk, std::move(path)}; }
Op unstage_hunk(std::string path) { return {OpKind::UnstageHunk, std::move(path)}; }
Op discard_hunk_of(std::string path) { return {OpKind::DiscardHunk, std::move(path)}; }
Op checkout(std::string name) { return {OpKind::CheckoutBranch, std::move(name)}; }
Op remove_branch(std::string name) { return {OpKind::DeleteBranch, std::move(name)}; }

// Every class gets these rows. "side" adds side-only.txt at the top of the tree; "clash" changes
// the class's modified file, so checking it out must not overwrite the local change.
std::vector<Op> common_ops() {
    return {
        {OpKind::StageAll},
        {OpKind::UnstageAll},
        {OpKind::CommitStaged, "Record the change"},
        {OpKind::CreateBranch, "topic"},
        checkout("side"),
        checkout("clash"),
        remove_branch("side"),
        {OpKind::SaveStash, "saved"},
        // Runs after `git stash push --include-untracked` on both copies (see needs_stash).
        {OpKind::ApplyStash, "0"},
    };
}

enum class Opening : uint8_t {
    Opens,
    // libgit2 1.5 cannot honour extensions.worktreeConfig (where `git sparse-checkout` keeps the
    // sparse settings), and working as if the checkout were not sparse would destroy the files
    // left out of it, so the program refuses the whole repository. A refusal that says so, and
    // changes nothing, is accepted where git goes ahead.
    RefusedForWorktreeConfig,
};

struct ClassPlan {
    std::string_view name;
    std::string modified;  // a tracked file changed in the work tree; "" when there is none
    std::vector<Op> ops;   // the rows particular to this class
    Opening opening = Opening::Opens;
};

// Where git goes ahead but the program refuses on purpose, because libgit2 1.5 would do the work
// unsoundly: the row holds only when the refusal is this one (its text starts so) and the
// repository is left exactly as it was.
struct SoundRefusal {
    std::string_view row;
    std::string_view starts_with;
    std::string_view why;
};
constexpr SoundRefusal SOUND_REFUSALS[] = {
    {"plain_changes/save_stash(saved)", "cannot stash: these files changed between a file and a symbolic link",
     "libgit2's stash resets such a path through the link and overwrites the link's target"},
    {"sparse_by_hand/checkout_branch(side)", "cannot check out side: the work tree is a sparse checkout",
     "libgit2 ignores the sparse patterns and would write every path they leave out"},
    {"sparse_by_hand/save_stash(saved)", "cannot stash: the work tree is a sparse checkout",
     "the stash's reset would bring back the paths left out and clear their skip-worktree bits"},
    {"sparse_by_hand/apply_stash(0)", "cannot apply a stash: the work tree is a sparse checkout",
     "as for the stash's reset"},
    {"bare/delete_branch(main)", "cannot delete main: it is the bare repository's HEAD",
     "git leaves HEAD naming a branch that no longer exists"},
};

const SoundRefusal* sound_refusal(const std::string& row, const std::string& text) {
    for (const SoundRefusal& refusal : SOUND_REFUSALS) {
        if (refusal.row == row && text.starts_with(refusal.starts_with)) return &refusal;
    }
    return nullptr;
}

bool names_worktree_config(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("extensions.worktreeconfig") != std::string::npos;
}

void PrintTo(const ClassPlan& plan, std::ostream* out) { *out << plan.name; }

std::vector<ClassPlan> plans() {
    const std::string deep = [] {
        std::string path;
        for (int level = 0; level < 40; ++level) path += "d" + std::to_string(level) + "/";
        return path + "deep.txt";
    }();
    return {
        {"plain_changes", "modify.txt",
         {stage("modify.txt"), stage("delete.txt"), stage("becomes_link.txt"), stage("script.sh"),
          stage("ignored.log"), stage("dir/nested/untracked.txt"), unstage("both.txt"), unstage("renamed_staged.txt"),
          unstage("staged_delete.txt"), unstage("staged_becomes_link.txt"), unstage("added.txt"),
          discard("modify.txt"), discard("both.txt"), discard("becomes_file"), discard("delete.txt"),
          discard("untracked.txt"), discard("renamed_worktree.txt"), stage_hunk("modify.txt"),
          unstage_hunk("both.txt"), discard_hunk_of("both.txt"), remove_branch("main")}},
        {"crlf_attributes", "b.txt",
         {stage("b.txt"), stage("a.txt"), stage("new.txt"), discard("b.txt"), discard("a.txt"), stage_hunk("b.txt"),
          discard_hunk_of("b.txt")}},
        {"nasty_names", "with space.txt",
         {stage("new\nline.txt"), stage("bad\xe9.txt"), stage("-leading-dash.txt"), stage("back\\slash.txt"),
          stage("untracked \xff name.txt"), unstage("moved\xe9-to.txt"), unstage("moved\xe9-from.txt"),
          discard("bad\xea.txt"), discard("tab\there.txt"), discard("new\nuntracked"), discard(deep),
          stage_hunk("caf\xc3\xa9.txt"), discard_hunk_of("quote\"d.txt")}},
        {"unborn", "",
         {stage("untracked.txt"), stage("dir/untracked.txt"), unstage("staged.txt"), discard("untracked.txt"),
          discard("staged.txt")}},
        {"bare", "a.txt", {stage("a.txt"), remove_branch("main")}},
        {"separate_git_dir", "a.txt",
         {stage("a.txt"), stage("u.txt"), unstage("c.txt"), discard("a.txt"), discard("u.txt"), stage_hunk("a.txt")}},
        {"linked_worktree", "a.txt",
         {stage("a.txt"), stage("b.txt"), unstage("c.txt"), discard("a.txt"), discard("b.txt"), stage_hunk("a.txt"),
          checkout("main"), remove_branch("main"), remove_branch("feature")}},
        {"submodule", "top.txt",
         {stage("sub"), stage("top.txt"), discard("sub"), discard("top.txt"), stage_hunk("top.txt")}},
        {"merge_clean", "a.txt",
         {stage("untracked.txt"), unstage("c.txt"), unstage("b.txt"), discard("b.txt"), discard("untracked.txt"),
          checkout("other"), remove_branch("other")}},
        {"merge_conflicts", "untouched.txt",
         {stage("both.txt"), stage("deleted_by_us.txt"), stage("deleted_by_them.txt"), unstage("both.txt"),
          unstage("clean.txt"), discard("both.txt"), discard("untouched.txt"), discard("clean.txt"),
          stage_hunk("untouched.txt"), discard_hunk_of("untouched.txt"), checkout("other")}},
        {"cherry_pick_conflict", "g.txt",
         {stage("f.txt"), unstage("h.txt"), unstage("f.txt"), discard("f.txt"), discard("h.txt")}},
        {"revert_conflict", "f.txt", {stage("f.txt"), unstage("g.txt"), discard("f.txt"), discard("g.txt")}},
        {"rebase_merge_backend", "g.txt",
         {stage("f.txt"), unstage("h.txt"), discard("f.txt"), checkout("other"), remove_branch("other")}},
        {"rebase_apply_backend", "g.txt",
         {stage("f.txt"), unstage("h.txt"), discard("f.txt"), checkout("other"), remove_branch("other")}},
        {"sparse_cone", "in/a.txt",
         {stage("in/new.txt"), stage("out/c.txt"), discard("in/a.txt"), discard("out/c.txt"), unstage("out/c.txt"),
          stage_hunk("in/a.txt")},
         Opening::RefusedForWorktreeConfig},
        {"sparse_non_cone", "in/a.txt",
         {stage("in/new.txt"), stage("out/c.txt"), discard("in/a.txt"), discard("out/c.txt"),
          stage_hunk("in/a.txt")},
         Opening::RefusedForWorktreeConfig},
        {"sparse_by_hand", "in/a.txt",
         {stage("in/new.txt"), stage("out/c.txt"), discard("in/a.txt"), discard("out/c.txt"),
          stage_hunk("in/a.txt")}},
        {"worktree_config_v1", "in/a.txt", {stage("in/new.txt"), stage("out/c.txt"), discard("out/c.txt")},
         Opening::RefusedForWorktreeConfig},
        {"index_flags", "normal.txt",
         {stage("skip_modified.txt"), stage("skip_deleted.txt"), stage("assume_modified.txt"),
          stage("assume_deleted.txt"), stage("normal.txt"), unstage("assumed_new.txt"), discard("skip_modified.txt"),
          discard("skip_deleted.txt"), discard("assume_modified.txt"), discard("assume_deleted.txt"),
          discard("normal.txt"), stage_hunk("skip_modified.txt"), stage_hunk("normal.txt")}},
        {"shallow_clone", "f.txt",
         {stage("f.txt"), stage("u.txt"), discard("f.txt"), checkout("origin/main"), stage_hunk("f.txt")}},
        {"index_lock_held", "a.txt",
         {stage("a.txt"), unstage("c.txt"), discard("a.txt"), discard("u.txt"), stage_hunk("a.txt"),
          remove_branch("main")}},
        {"broken_objects", "kept.txt",
         {stage("kept.txt"), stage("new.txt"), stage("lost.txt"), discard("kept.txt"), discard("lost.txt"),
          stage_hunk("kept.txt")}},
    };
}

std::string printable(std::string_view bytes) {
    std::string text;
    for (const unsigned char c : bytes) {
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c < 0x20 || c >= 0x7f) {
            text += fmt::format("\\x{:02x}", c);
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

std::string op_name(const Op& op) {
    static constexpr std::string_view NAMES[] = {
        "stage_file",   "unstage_file",  "discard_file",  "stage_all",    "unstage_all",
        "apply_hunk(stage)", "apply_hunk(unstage)", "discard_hunk", "commit_staged", "create_branch",
        "checkout_branch", "delete_branch", "save_stash",    "apply_stash",
    };
    const std::string_view name = NAMES[static_cast<size_t>(op.kind)];
    return op.arg.empty() ? std::string(name) : fmt::format("{}({})", name, printable(op.arg));
}

// ---------------------------------------------------------------------------------------------
// git

CommandResult git(const fs::path& cwd, std::vector<std::string> args, std::string_view input = {}) {
    args.insert(args.begin(), "git");
    return test::run_command(args, cwd, input);
}

std::string first_line(std::string text) {
    text = text.substr(0, text.find('\n'));
    return text;
}

// What git said about its refusal: some commands ("nothing to commit") say it on standard output.
std::string git_says(const CommandResult& result) {
    return first_line(result.err.empty() ? result.out : result.err);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool head_is_born(const fs::path& repo) { return git(repo, {"rev-parse", "-q", "--verify", "HEAD"}).status == 0; }

// The file's header and its first hunk out of a one-file diff; "" when there is no hunk. This is
// the patch `git add -p` applies when the first hunk is taken.
std::string first_hunk(const std::string& diff) {
    const std::vector<std::string> lines = split(diff, '\n');
    std::string patch;
    bool in_hunk = false;
    for (const std::string& line : lines) {
        if (line.starts_with("@@")) {
            if (in_hunk) break;
            in_hunk = true;
        } else if (in_hunk && line.starts_with("diff ")) {
            break;
        }
        patch += line + "\n";
    }
    return in_hunk ? patch : std::string();
}

CommandResult apply_first_hunk(const fs::path& repo, std::vector<std::string> diff_args,
                               std::vector<std::string> apply_args) {
    const CommandResult diff = git(repo, std::move(diff_args));
    if (diff.status != 0) return diff;
    const std::string patch = first_hunk(diff.out);
    if (patch.empty()) return {1, "", "no hunk to apply"};
    return git(repo, std::move(apply_args), patch);
}

// The git command (or commands) doing what `op` does. Branch switches have two equivalents in
// git, and the program may match either: `git switch` and `git checkout`.
size_t git_equivalents(const Op& op) {
    return op.kind == OpKind::CreateBranch || op.kind == OpKind::CheckoutBranch ? 2 : 1;
}

CommandResult run_git(const Op& op, const fs::path& repo, size_t equivalent) {
    const std::string& a = op.arg;
    const std::string literal = "--literal-pathspecs";
    switch (op.kind) {
        case OpKind::StageFile: return git(repo, {literal, "add", "--", a});
        case OpKind::UnstageFile:
            if (head_is_born(repo)) return git(repo, {literal, "restore", "--staged", "--", a});
            return git(repo, {literal, "rm", "-q", "--cached", "--", a});
        case OpKind::DiscardFile: {
            // A path the index knows is restored from it; an untracked file is removed.
            const CommandResult known = git(repo, {literal, "ls-files", "-z", "--", a});
            if (known.status == 0 && known.out.empty()) return git(repo, {literal, "clean", "-f", "-q", "--", a});
            return git(repo, {literal, "restore", "--", a});
        }
        case OpKind::StageAll: return git(repo, {"add", "-A"});
        case OpKind::UnstageAll:
            if (head_is_born(repo)) return git(repo, {"restore", "--staged", ":/"});
            return git(repo, {"rm", "-r", "-q", "--cached", "--ignore-unmatch", "--", ":/"});
        case OpKind::StageHunk:
            return apply_first_hunk(repo, {literal, "diff", "--no-color", "--no-ext-diff", "--", a},
                                    {"apply", "--cached"});
        case OpKind::UnstageHunk:
            return apply_first_hunk(repo, {literal, "diff", "--cached", "--no-color", "--no-ext-diff", "--", a},
                                    {"apply", "--cached", "-R"});
        case OpKind::DiscardHunk:
            return apply_first_hunk(repo, {literal, "diff", "--no-color", "--no-ext-diff", "--", a},
                                    {"apply", "-R"});
        // A message given to the program is one given with -m: its last line completed, then cleaned.
        case OpKind::CommitStaged: return git(repo, {"commit", "-q", "-m", a});
        case OpKind::CreateBranch:
            if (equivalent == 0) return git(repo, {"switch", "-q", "-c", a});
            return git(repo, {"checkout", "-q", "-b", a});
        case OpKind::CheckoutBranch: {
            if (equivalent == 1) return git(repo, {"checkout", "-q", "--no-guess", a, "--"});
            const bool branch = git(repo, {"show-ref", "-q", "--verify", "refs/heads/" + a}).status == 0;
            if (branch) return git(repo, {"switch", "-q", a});
            return git(repo, {"switch", "-q", "--detach", a});
        }
        case OpKind::DeleteBranch: return git(repo, {"branch", "-D", a});
        case OpKind::SaveStash: return git(repo, {"stash", "push", "-q", "-m", a});
        case OpKind::ApplyStash: return git(repo, {"stash", "apply", "-q", "stash@{" + a + "}"});
    }
    return {1, "", "unknown operation"};
}

std::string git_command_text(const Op& op, size_t equivalent) {
    switch (op.kind) {
        case OpKind::StageFile: return "git add -- PATH";
        case OpKind::UnstageFile: return "git restore --staged -- PATH (unborn: git rm --cached -- PATH)";
        case OpKind::DiscardFile: return "git restore -- PATH (untracked: git clean -f -- PATH)";
        case OpKind::StageAll: return "git add -A";
        case OpKind::UnstageAll: return "git restore --staged :/ (unborn: git rm -r --cached :/)";
        case OpKind::StageHunk: return "first hunk of git diff -- PATH | git apply --cached";
        case OpKind::UnstageHunk: return "first hunk of git diff --cached -- PATH | git apply --cached -R";
        case OpKind::DiscardHunk: return "first hunk of git diff -- PATH | git apply -R";
        case OpKind::CommitStaged: return "git commit -m MESSAGE";
        case OpKind::CreateBranch: return equivalent == 0 ? "git switch -c NAME" : "git checkout -b NAME";
        case OpKind::CheckoutBranch:
            return equivalent == 0 ? "git switch NAME (not a branch: --detach)" : "git checkout --no-guess NAME --";
        case OpKind::DeleteBranch: return "git branch -D NAME";
        case OpKind::SaveStash: return "git stash push -m MESSAGE";
        case OpKind::ApplyStash: return "git stash apply stash@{N}";
    }
    return "?";
}

// ---------------------------------------------------------------------------------------------
// The program

struct Outcome {
    bool ok = false;
    std::string text;  // the refusal, or git's standard error
};

Outcome outcome_of(const Status& status) {
    if (status) return {true, ""};
    return {false, full_text(status.error())};
}

Outcome run_program(const Op& op, const fs::path& repo) {
    const std::string& a = op.arg;
    switch (op.kind) {
        case OpKind::StageFile: return outcome_of(stage_file(repo, a));
        case OpKind::UnstageFile: return outcome_of(unstage_file(repo, a));
        case OpKind::DiscardFile: return outcome_of(discard_file(repo, a));
        case OpKind::StageAll: return outcome_of(stage_all(repo));
        case OpKind::UnstageAll: return outcome_of(unstage_all(repo));
        case OpKind::StageHunk: return outcome_of(apply_hunk(repo, a, 0, HunkDirection::Stage));
        case OpKind::UnstageHunk: return outcome_of(apply_hunk(repo, a, 0, HunkDirection::Unstage));
        case OpKind::DiscardHunk: return outcome_of(discard_hunk(repo, a, 0));
        case OpKind::CommitStaged: {
            const auto id = commit_staged(repo, a);
            return id ? Outcome{true, ""} : Outcome{false, full_text(id.error())};
        }
        case OpKind::CreateBranch: return outcome_of(create_branch(repo, a));
        case OpKind::CheckoutBranch: return outcome_of(checkout_branch(repo, a));
        case OpKind::DeleteBranch: return outcome_of(delete_branch(repo, a, BranchDeletion::Force));
        case OpKind::SaveStash: return outcome_of(save_stash(repo, a));
        case OpKind::ApplyStash: return outcome_of(apply_stash(repo, std::stoul(a)));
    }
    return {false, "unknown operation"};
}

// ---------------------------------------------------------------------------------------------
// What a repository is, for comparison

struct Layout {
    fs::path work_tree;  // empty for a bare repository
    fs::path git_dir;
    fs::path common_dir;
    std::unordered_set<std::string> known_objects;  // every object before any row ran
};

Layout read_layout(const fs::path& repo) {
    Layout layout;
    const CommandResult dirs = git(repo, {"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir"});
    const std::vector<std::string> lines = split(dirs.out, '\n');
    if (lines.size() >= 2) {
        layout.git_dir = lines[0];
        layout.common_dir = lines[1];
    }
    if (git(repo, {"rev-parse", "--is-bare-repository"}).out != "true\n") layout.work_tree = repo;
    const CommandResult objects = git(repo, {"cat-file", "--batch-all-objects", "--batch-check=%(objectname)"});
    for (auto& id : split(objects.out, '\n')) layout.known_objects.insert(std::move(id));
    return layout;
}

enum class Message : uint8_t {
    Exact,
    // libgit2 ends the messages of the stash's commits with one more newline than git does; no
    // command shows the difference (`git stash list`, `git log -g` print the same lines).
    IgnoringFinalNewlines,
};

// A commit that existed before the row by its id; a new one by its content, time left out.
std::string describe_commit(const fs::path& repo, const Layout& layout, const std::string& id,
                            Message message = Message::Exact, int depth = 0) {
    if (layout.known_objects.contains(id) || depth > 4) return id;
    const CommandResult shown = git(repo, {"cat-file", "commit", id});
    if (shown.status != 0) return "unreadable " + id;
    std::string text = "{";
    const size_t body = shown.out.find("\n\n");
    for (const std::string& line : split(shown.out.substr(0, body), '\n')) {
        if (line.starts_with("parent ")) {
            text += "parent " + describe_commit(repo, layout, line.substr(7), message, depth + 1) + "; ";
        } else if (line.starts_with("author ") || line.starts_with("committer ")) {
            text += line.substr(0, line.rfind('>') + 1) + "; ";
        } else {
            text += line + "; ";
        }
    }
    std::string said = body == std::string::npos ? "" : shown.out.substr(body + 2);
    if (message == Message::IgnoringFinalNewlines) {
        while (said.ends_with('\n')) said.pop_back();
    }
    return text + "message " + said + "}";
}

// Each field is a sorted list of lines, so that a difference prints as the lines on each side.
struct Fingerprint {
    std::map<std::string, std::vector<std::string>> fields;
    std::string index_bytes;  // the index file itself: a refusal must not even rewrite it
};

void add_lines(Fingerprint& print, const std::string& field, std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    print.fields[field] = std::move(lines);
}

std::vector<std::string> result_lines(const CommandResult& result, char separator) {
    if (result.status != 0) return {fmt::format("exit {}: {}", result.status, first_line(result.err))};
    return split(result.out, separator);
}

std::vector<std::string> work_tree_files(const fs::path& top) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(top, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const fs::path& path = it->path();
        if (path.filename() == ".git") {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        // Lexically: fs::relative would resolve a symbolic link to the file it names.
        const std::string relative = path.lexically_relative(top).string();
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            files.push_back("link " + relative + " -> " + fs::read_symlink(path).string());
        } else if (fs::is_directory(status)) {
            files.push_back("dir " + relative);
        } else {
            const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
            files.push_back(fmt::format("file {}{} {}", relative, executable ? " (executable)" : "",
                                        std::hash<std::string>{}(test::read_all(path))));
        }
    }
    return files;
}

// Files that exist only while git is in the middle of something, and lock files anywhere in the
// git directories: an operation must neither forget state it concluded nor leave a lock behind.
std::vector<std::string> state_files(const Layout& layout) {
    std::vector<std::string> present;
    // ORIG_HEAD is left out: `git stash` writes it as a side effect of its reset.
    for (const char* name : {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE", "CHERRY_PICK_HEAD", "REVERT_HEAD",
                             "rebase-merge", "rebase-apply", "sequencer"}) {
        if (fs::exists(layout.git_dir / name)) present.emplace_back(name);
    }
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(layout.common_dir, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().extension() == ".lock") present.push_back("lock " + it->path().string());
    }
    return present;
}

Fingerprint fingerprint(const fs::path& repo, const Layout& layout) {
    Fingerprint print;
    // HEAD as the file says it: the branch it names, or the commit it is detached at.
    std::string head = test::read_all(layout.git_dir / "HEAD");
    while (head.ends_with('\n')) head.pop_back();
    add_lines(print, "HEAD",
              {head.starts_with("ref: ") ? head : "detached at " + describe_commit(repo, layout, head)});

    std::vector<std::string> refs;
    for (const std::string& line :
         result_lines(git(repo, {"for-each-ref", "--format=%(objectname) %(objecttype) %(refname)"}), '\n')) {
        const size_t space = line.find(' ');
        const std::string id = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        const Message message = rest == "commit refs/stash" ? Message::IgnoringFinalNewlines : Message::Exact;
        refs.push_back(rest + " = " + (rest.starts_with("commit ") ? describe_commit(repo, layout, id, message) : id));
    }
    add_lines(print, "refs", std::move(refs));
    // Stage entries with their tags: S for skip-worktree, lower case for assume-unchanged.
    add_lines(print, "index", result_lines(git(repo, {"ls-files", "-s", "-v", "-z"}), '\0'));

    // The stash list as `git stash list` shows it: the messages of the stash reflog, newest last.
    std::vector<std::string> stash;
    for (const std::string& entry : split(test::read_all(layout.common_dir / "logs/refs/stash"), '\n')) {
        stash.push_back(fmt::format("{:03} {}", stash.size(), entry.substr(entry.find('\t') + 1)));
    }
    add_lines(print, "stash", std::move(stash));
    if (!layout.work_tree.empty()) add_lines(print, "files", work_tree_files(layout.work_tree));
    add_lines(print, "state", state_files(layout));
    print.index_bytes = test::read_all(layout.git_dir / "index");
    return print;
}

// The fields that differ, each as the lines only the one side has.
std::string differences(const Fingerprint& a, const Fingerprint& b, std::string_view a_name,
                        std::string_view b_name, bool with_index_bytes) {
    std::string text;
    for (const auto& [field, lines] : a.fields) {
        const std::vector<std::string>& other = b.fields.at(field);
        if (lines == other) continue;
        std::vector<std::string> only_a, only_b;
        std::set_difference(lines.begin(), lines.end(), other.begin(), other.end(), std::back_inserter(only_a));
        std::set_difference(other.begin(), other.end(), lines.begin(), lines.end(), std::back_inserter(only_b));
        text += fmt::format("  {}:\n", field);
        for (const auto& line : only_a) text += fmt::format("    {}: {}\n", a_name, printable(line));
        for (const auto& line : only_b) text += fmt::format("    {}: {}\n", b_name, printable(line));
    }
    if (with_index_bytes && a.index_bytes != b.index_bytes) text += "  the index file was rewritten\n";
    return text;
}

// ---------------------------------------------------------------------------------------------
// Running the rows

const CorpusClass& corpus_class(std::string_view name) {
    const auto& classes = test::corpus::all_corpus_classes();
    const auto found =
        std::find_if(classes.begin(), classes.end(), [&](const CorpusClass& c) { return c.name == name; });
    if (found == classes.end()) throw std::logic_error("no corpus class " + std::string(name));
    return *found;
}

// An identity where the class has none (a clone), so that commits do not depend on the host's
// name; then the two branches every class's rows switch to and delete.
void prepare(const fs::path& repo, const fs::path& scratch, const std::string& modified) {
    if (git(repo, {"config", "user.email"}).status != 0) {
        git(repo, {"config", "user.name", "Corpus"});
        git(repo, {"config", "user.email", "corpus@example.com"});
    }
    if (!head_is_born(repo)) return;
    const auto branch_with = [&](const std::string& branch, const std::string& path, const std::string& content) {
        const std::string index = "GIT_INDEX_FILE=" + (scratch / (branch + ".index")).string();
        const auto with_index = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"env", index, "git"});
            return test::run_command(args, repo);
        };
        ASSERT_EQ(with_index({"read-tree", "HEAD"}).status, 0);
        const CommandResult blob = git(repo, {"hash-object", "-w", "--stdin"}, content);
        ASSERT_EQ(blob.status, 0);
        ASSERT_EQ(with_index({"update-index", "--add", "--cacheinfo", "100644," + first_line(blob.out) + "," + path})
                      .status,
                  0);
        // --missing-ok: a class may lack objects on purpose.
        const CommandResult tree = with_index({"write-tree", "--missing-ok"});
        const CommandResult commit = git(repo, {"commit-tree", first_line(tree.out), "-p", "HEAD", "-m", branch});
        ASSERT_EQ(commit.status, 0) << commit.err;
        ASSERT_EQ(git(repo, {"branch", branch, first_line(commit.out)}).status, 0);
    };
    branch_with("side", "side-only.txt", "on side\n");
    branch_with("clash", modified, "clash\n");
}

// Rows that need a stash entry to apply get one from git, on both copies alike.
bool needs_stash(const Op& op) { return op.kind == OpKind::ApplyStash; }

class OperationsDifferential : public ::testing::TestWithParam<ClassPlan> {};

TEST_P(OperationsDifferential, EveryOperationDoesWhatGitDoesOrRefusesAndChangesNothing) {
    const ClassPlan& plan = GetParam();
    test::TempDir root;
    const fs::path live = root.path() / "live";
    const fs::path pristine = root.path() / "pristine";
    fs::create_directories(live);
    const CorpusRepo repo = corpus_class(plan.name).make(live);
    ASSERT_FALSE(HasFailure()) << "the corpus generator failed";
    prepare(repo.path, root.path(), plan.modified);
    ASSERT_FALSE(HasFailure()) << "the branches side and clash could not be made";
    const Layout layout = read_layout(repo.path);
    const Fingerprint initial = fingerprint(repo.path, layout);
    // A class may be broken on purpose; a refusal must then leave fsck saying just what it said.
    const CommandResult fsck_before = git(repo.path, {"fsck", "--strict", "--no-progress"});
    // cp -a keeps the times, so the index's stat data means the same in every copy.
    ASSERT_EQ(test::run_command({"cp", "-a", live.string(), pristine.string()}, root.path()).status, 0);
    const auto fresh_copy = [&] {
        fs::remove_all(live);
        const CommandResult copied = test::run_command({"cp", "-a", pristine.string(), live.string()}, root.path());
        if (copied.status != 0) ADD_FAILURE() << "cp -a: " << copied.err;
    };

    std::vector<Op> ops = plan.ops;
    for (Op& op : common_ops()) ops.push_back(std::move(op));
    for (const Op& op : ops) {
        const std::string row = fmt::format("{}/{}", plan.name, op_name(op));
        const auto set_up = [&] {
            if (!needs_stash(op)) return;
            // Refused where git cannot stash (conflicts): the row then applies a stash that is not there.
            (void)git(repo.path, {"stash", "push", "-q", "--include-untracked", "-m", "set up"});
        };

        fresh_copy();
        set_up();
        const Fingerprint before = needs_stash(op) ? fingerprint(repo.path, layout) : initial;
        const Outcome program = run_program(op, repo.path);
        const Fingerprint program_after = fingerprint(repo.path, layout);
        if (!program.ok) {
            const CommandResult fsck = git(repo.path, {"fsck", "--strict", "--no-progress"});
            // Objects a refused step wrote and nothing reaches are harmless (git leaves them too).
            const auto damage = [](const CommandResult& result) {
                std::vector<std::string> kept;
                for (const std::string& line : split(result.out + result.err, '\n')) {
                    if (!line.starts_with("dangling ")) kept.push_back(line);
                }
                std::sort(kept.begin(), kept.end());  // fsck reports in no fixed order
                return kept;
            };
            if (fsck.status != 0 && damage(fsck) != damage(fsck_before)) {
                ADD_FAILURE() << row << ": git fsck --strict after the refusal: " << fsck.out << fsck.err;
            }
        }

        std::string report;
        bool matched = false;
        for (size_t equivalent = 0; equivalent < git_equivalents(op) && !matched; ++equivalent) {
            fresh_copy();
            set_up();
            const CommandResult by_git = run_git(op, repo.path, equivalent);
            const Fingerprint git_after = fingerprint(repo.path, layout);
            const std::string command = git_command_text(op, equivalent);
            if (program.ok && by_git.status == 0) {
                const std::string diff = differences(program_after, git_after, "program", "git", false);
                matched = diff.empty();
                report += fmt::format("both succeeded ({}), but the repositories differ:\n{}", command, diff);
            } else if (!program.ok && by_git.status != 0) {
                const std::string diff = differences(before, program_after, "before", "program", true);
                matched = diff.empty();
                report += fmt::format("both refused ({}: {}), but the program changed the repository: {}\n{}",
                                      command, printable(git_says(by_git)), program.text, diff);
            } else if (program.ok) {
                const std::string diff = differences(before, program_after, "before", "program", false);
                matched = diff.empty();  // git refused to do nothing; the program did nothing
                report += fmt::format("git refused ({}: {}), the program went ahead:\n{}", command,
                                      printable(git_says(by_git)), diff);
            } else if (plan.opening == Opening::RefusedForWorktreeConfig && names_worktree_config(program.text)) {
                const std::string diff = differences(before, program_after, "before", "program", true);
                matched = diff.empty();
                report += fmt::format("the program refused for extensions.worktreeConfig but changed the "
                                      "repository:\n{}", diff);
            } else if (const SoundRefusal* refusal = sound_refusal(row, program.text)) {
                const std::string diff = differences(before, program_after, "before", "program", true);
                matched = diff.empty();
                report += fmt::format("the program refused on purpose ({}) but changed the repository:\n{}",
                                      refusal->why, diff);
            } else {
                report += fmt::format("the program refused ({}), git succeeded ({})\n{}", printable(program.text),
                                      command, differences(before, program_after, "before", "program", true));
            }
        }
        if (!matched) ADD_FAILURE() << row << ": " << report;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, OperationsDifferential, ::testing::ValuesIn(plans()),
                         [](const ::testing::TestParamInfo<ClassPlan>& info) { return std::string(info.param.name); });

// The table and the corpus name the same classes, so a new class cannot go untested.
TEST(OperationsDifferentialTable, CoversEveryCorpusClass) {
    std::vector<std::string_view> table, corpus;
    for (const ClassPlan& plan : plans()) table.push_back(plan.name);
    for (const CorpusClass& c : test::corpus::all_corpus_classes()) corpus.push_back(c.name);
    EXPECT_EQ(table, corpus);
}

}  // namespace
}  // namespace gc
