/*
 * Builds small git repositories, each left in one particular state, for tests that need the same
 * awkward cases again and again. A builder usually commits a base, then changes the index and work
 * tree or stops an operation halfway, and returns the path to open with a sentence describing it.
 * The order of steps matters, since commit_all stages everything present and would swallow changes
 * made too early. Builders use fixed directory names under the given root, so each call needs a
 * root of its own. all_corpus_classes lists them by name.
 */
#include "repo_corpus.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>

#include "test_support.hpp"

namespace gc::test::corpus {
namespace {

namespace fs = std::filesystem;

// Puts "git" in front and copies the views into strings, so the result does not depend on how long
// the arguments live.
std::vector<std::string> argv_of(std::initializer_list<std::string_view> args) {
    std::vector<std::string> argv{"git"};
    for (auto arg : args) argv.emplace_back(arg);
    return argv;
}

std::string joined(const std::vector<std::string>& argv) {
    std::string text;
    // Adds a space before every argument but the first, so {"git", "add", "-A"} becomes "git add
    // -A". The text is for failure messages only and is not quoted for a shell.
    for (const auto& arg : argv) (text += text.empty() ? "" : " ") += arg;
    return text;
}

// git in `cwd`; a failure fails the current test and is otherwise ignored.
void git(const fs::path& cwd, std::initializer_list<std::string_view> args) {
    const auto argv = argv_of(args);
    const CommandResult result = run_command(argv, cwd);
    if (result.status != 0) ADD_FAILURE() << joined(argv) << " in " << cwd << " failed: " << result.err;
}

// git that is meant to stop with an exit status other than 0 (a merge with conflicts).
void git_stops(const fs::path& cwd, std::initializer_list<std::string_view> args) {
    const auto argv = argv_of(args);
    const CommandResult result = run_command(argv, cwd);
    if (result.status == 0) ADD_FAILURE() << joined(argv) << " in " << cwd << " did not stop: " << result.out;
}

// Callers pass paths in directories that do not exist yet, such as in/a.txt, and rely on the
// parents being created.
void write(const fs::path& file, std::string_view content) { write_all(file, content); }

// Commits with an identity given on the command line, so that submodules and clones need no
// configuration of their own.
void commit_all(const fs::path& dir, std::string_view message) {
    // Stages new, changed and deleted files alike, so whatever should stay uncommitted has to be
    // written after this call.
    git(dir, {"add", "-A"});
    git(dir, {"-c", "user.name=Corpus", "-c", "user.email=corpus@example.com", "commit", "-q", "--allow-empty", "-m",
              message});
}

// The branch name is given so that a later checkout of main works whatever default the machine
// has. The identity is stored because cherry-pick, revert and rebase need one and do not go
// through commit_all.
fs::path init_repo(const fs::path& dir) {
    fs::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    git(dir, {"config", "user.name", "Corpus"});
    git(dir, {"config", "user.email", "corpus@example.com"});
    return dir;
}

// Long enough that rename detection pairs the two sides.
std::string rename_body(std::string_view seed) {
    std::string body;
    // The seed appears in every line, so two files made from different seeds share no line and
    // cannot be paired with each other by mistake.
    for (int line = 0; line < 12; ++line) body += std::string(seed) + " line " + std::to_string(line) + "\n";
    return body;
}

// Two branches from one base that change the same line of f.txt: "ours" on main, "theirs" on
// other; the checkout stays on main.
fs::path diverged_repo(const fs::path& root) {
    const fs::path repo = init_repo(root / "repo");
    write(repo / "f.txt", "base\n");
    write(repo / "g.txt", "untouched\n");
    commit_all(repo, "base");
    git(repo, {"checkout", "-q", "-b", "other"});
    write(repo / "f.txt", "theirs\n");
    // Exists only on other, so it applies without conflict and leaves a staged addition beside the
    // conflict in f.txt.
    write(repo / "h.txt", "added by the picked commit\n");
    commit_all(repo, "theirs");
    git(repo, {"checkout", "-q", "main"});
    write(repo / "f.txt", "ours\n");
    commit_all(repo, "ours");
    return repo;
}

// Directories in/ and out/ and a top-level file, committed.
fs::path sparse_source(const fs::path& root) {
    const fs::path repo = init_repo(root / "repo");
    write(repo / "top.txt", "top\n");
    write(repo / "in/a.txt", "a\n");
    write(repo / "in/b.txt", "b\n");
    write(repo / "out/c.txt", "c\n");
    write(repo / "out/deeper/d.txt", "d\n");
    commit_all(repo, "base");
    return repo;
}

// The changes every sparse class makes once its checkout is sparse.
void change_inside_cone(const fs::path& repo) {
    // One tracked file changed and one untracked file added, both inside the part that remains
    // checked out.
    write(repo / "in/a.txt", "a changed\n");
    write(repo / "in/new.txt", "new\n");
}

}  // namespace

CorpusRepo plain_changes(const fs::path& root) {
    const fs::path repo = init_repo(root / "repo");
    write(repo / "keep.txt", "keep\n");
    write(repo / "rename_staged.txt", rename_body("staged"));
    write(repo / "rename_worktree.txt", rename_body("worktree"));
    write(repo / "becomes_link.txt", "a file\n");
    write(repo / "staged_becomes_link.txt", "a file too\n");
    fs::create_symlink("keep.txt", repo / "becomes_file");
    write(repo / "script.sh", "echo hi\n");
    write(repo / "modify.txt", "before\n");
    write(repo / "delete.txt", "gone soon\n");
    write(repo / "staged_delete.txt", "gone from the index\n");
    write(repo / "both.txt", "1\n");
    commit_all(repo, "base");

    // git mv changes the index and the work tree together, so this rename is staged. The plain
    // rename after it leaves the index alone, where it looks like a deletion plus an untracked
    // file.
    git(repo, {"mv", "rename_staged.txt", "renamed_staged.txt"});
    fs::rename(repo / "rename_worktree.txt", repo / "renamed_worktree.txt");
    fs::remove(repo / "becomes_link.txt");
    // A regular file replaced by a symbolic link under the same name, left unstaged; the next one
    // is the same change but staged, and becomes_file goes the opposite way.
    fs::create_symlink("keep.txt", repo / "becomes_link.txt");
    fs::remove(repo / "staged_becomes_link.txt");
    fs::create_symlink("keep.txt", repo / "staged_becomes_link.txt");
    git(repo, {"add", "staged_becomes_link.txt"});
    fs::remove(repo / "becomes_file");
    write(repo / "becomes_file", "now a file\n");
    // Only the executable bit changes. The content stays equal, so a comparison by content alone
    // would miss it.
    fs::permissions(repo / "script.sh", fs::perms::owner_exec, fs::perm_options::add);
    write(repo / "modify.txt", "after\n");
    fs::remove(repo / "delete.txt");
    git(repo, {"rm", "-q", "staged_delete.txt"});
    // Gives the file three versions: 1 in the commit, 2 in the index and 3 in the work tree. It
    // therefore counts as staged and as unstaged at the same time.
    write(repo / "both.txt", "2\n");
    git(repo, {"add", "both.txt"});
    write(repo / "both.txt", "3\n");
    write(repo / "added.txt", "added\n");
    git(repo, {"add", "added.txt"});
    write(repo / "untracked.txt", "u\n");
    write(repo / "dir/nested/untracked.txt", "u\n");
    // Left uncommitted, so it is itself an untracked file while it already hides ignored.log.
    write(repo / ".gitignore", "*.log\n");
    write(repo / "ignored.log", "noise\n");
    return {repo, "renames staged and in the work tree, type changes both ways, a mode change, ordinary changes"};
}

CorpusRepo crlf_attributes(const fs::path& root) {
    const fs::path repo = init_repo(root / "repo");
    // Has to exist before the first add, because the attributes decide how line endings are
    // converted on the way into the repository.
    write(repo / ".gitattributes", "* text=auto\n*.txt eol=crlf\n*.bin binary\n");
    write(repo / "a.txt", "one\r\ntwo\r\n");
    write(repo / "b.txt", "x\r\n");
    write(repo / "c.md", "lf only\n");
    // The length is given because the content starts with a zero byte; without it the string would
    // end there and the file would be empty. The 11 bytes are the zero, CR LF, six letters and CR
    // LF.
    write(repo / "d.bin", std::string("\0\r\nbinary\r\n", 11));
    commit_all(repo, "base");
    // A fresh checkout writes what the attributes say, then every file gets a new time so that
    // neither side can trust the stat data and both compare contents through the filters.
    for (const char* name : {"a.txt", "b.txt", "c.md", "d.bin"}) fs::remove(repo / name);
    git(repo, {"checkout", "--", "."});
    // An hour ahead cannot equal the times that the checkout has just recorded in the index.
    const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
    for (const char* name : {".gitattributes", "a.txt", "b.txt", "c.md", "d.bin"}) fs::last_write_time(repo / name, later);
    // The one real change to a tracked file. The others differ from the index only in their time
    // stamps and must come out as unchanged.
    write(repo / "b.txt", "x\r\ny\r\n");
    write(repo / "new.txt", "crlf\r\n");
    return {repo, "text=auto and eol=crlf, CRLF work tree with new file times, one file changed"};
}

CorpusRepo nasty_names(const fs::path& root) {
    const fs::path repo = init_repo(root / "repo");
    std::string deep;
    // Gives d0/d1/ and so on down to d39/, and then the file itself.
    for (int level = 0; level < 40; ++level) deep += "d" + std::to_string(level) + "/";
    deep += "deep.txt";
    // The two "bad" names differ only in one byte that is not valid UTF-8. Code that replaces such
    // bytes with a placeholder would make them the same name.
    const std::vector<std::string> tracked = {
        "with space.txt", "-leading-dash.txt", "quote\"d.txt", "single'quote.txt", "new\nline.txt", "tab\there.txt",
        "back\\slash.txt", "caf\xc3\xa9.txt", "bad\xe9.txt", "bad\xea.txt", deep,
    };
    for (const auto& name : tracked) write(repo / name, "before\n");
    write(repo / "moved\xe9-from.txt", rename_body("moved"));
    commit_all(repo, "base");
    for (const auto& name : tracked) write(repo / name, "after\n");
    // A staged rename whose two names both hold an invalid byte, so that pairing and showing the
    // two sides must cope with it as well.
    git(repo, {"mv", "moved\xe9-from.txt", "moved\xe9-to.txt"});
    write(repo / "untracked \xff name.txt", "u\n");
    write(repo / "-untracked", "u\n");
    write(repo / "new\nuntracked", "u\n");
    // Here the invalid byte is a directory's whole name, inside another untracked directory with
    // spaces.
    write(repo / "dir with space/\xe9/inner.txt", "u\n");
    return {repo, "spaces, leading dash, quotes, newline, tab, backslash, non-UTF-8 bytes, a path 40 deep"};
}

// HEAD names a branch without a commit, so there is no tree to compare the index with and the
// staged file can only be an addition.
CorpusRepo unborn(const fs::path& root) {
    const fs::path repo = init_repo(root / "repo");
    write(repo / "staged.txt", "staged\n");
    git(repo, {"add", "staged.txt"});
    write(repo / "untracked.txt", "u\n");
    write(repo / "dir/untracked.txt", "u\n");
    return {repo, "no commit yet, one staged and two untracked files"};
}

// Returns the clone and not the source. It has no work tree, so there can be no changes to list.
CorpusRepo bare(const fs::path& root) {
    const fs::path source = init_repo(root / "source");
    write(source / "a.txt", "a\n");
    commit_all(source, "one");
    git(root, {"clone", "-q", "--bare", source.string(), "bare.git"});
    return {root / "bare.git", "a bare clone with one commit"};
}

CorpusRepo separate_git_dir(const fs::path& root) {
    // git init creates both directories itself. The identity is not configured here, which works
    // because commit_all passes one along.
    git(root, {"init", "-q", "-b", "main", "--separate-git-dir", (root / "gitdir").string(), (root / "wt").string()});
    const fs::path repo = root / "wt";
    write(repo / "a.txt", "a\n");
    write(repo / "b.txt", "b\n");
    commit_all(repo, "base");
    write(repo / "a.txt", "changed\n");
    write(repo / "c.txt", "staged\n");
    git(repo, {"add", "c.txt"});
    write(repo / "u.txt", "u\n");
    return {repo, "git init --separate-git-dir: a .git file in the work tree"};
}

CorpusRepo linked_worktree(const fs::path& root) {
    const fs::path main = init_repo(root / "main");
    write(main / "a.txt", "a\n");
    write(main / "b.txt", "b\n");
    commit_all(main, "base");
    // The new branch is needed because main is already checked out in the first work tree, and git
    // refuses to check out one branch twice.
    git(main, {"worktree", "add", "-q", "-b", "feature", (root / "linked").string()});
    // Untracked in the main work tree only. It must not appear among the changes of the linked
    // one, which has its own files, index and HEAD.
    write(main / "only_in_main.txt", "main's own\n");
    const fs::path linked = root / "linked";
    write(linked / "a.txt", "changed in the linked tree\n");
    write(linked / "c.txt", "staged\n");
    git(linked, {"add", "c.txt"});
    fs::remove(linked / "b.txt");
    write(linked / "u.txt", "u\n");
    return {linked, "a linked work tree on branch feature, with changes of its own"};
}

CorpusRepo submodule(const fs::path& root) {
    const fs::path library = init_repo(root / "library");
    write(library / "lib.txt", "lib\n");
    write(library / "other.txt", "other\n");
    commit_all(library, "library");
    const fs::path super = init_repo(root / "super");
    write(super / "top.txt", "top\n");
    // Git may refuse to clone a submodule from a local path by default, so the file protocol is
    // allowed for this one command.
    git(super, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(), "sub"});
    commit_all(super, "with submodule");
    const fs::path inside = super / "sub";
    write(inside / "lib.txt", "new commit\n");
    // Moves the submodule past the commit that the outer repository recorded. The two edits below
    // come later, or this commit would include them.
    commit_all(inside, "moved on");
    write(inside / "other.txt", "modified inside\n");
    write(inside / "untracked_inside.txt", "u\n");
    write(super / "top.txt", "changed\n");
    return {super, "a submodule with a new commit, a modified file and an untracked file"};
}

CorpusRepo merge_clean(const fs::path& root) {
    const fs::path repo = init_repo(root / "repo");
    write(repo / "a.txt", "a\n");
    write(repo / "b.txt", "b\n");
    commit_all(repo, "base");
    git(repo, {"checkout", "-q", "-b", "other"});
    write(repo / "b.txt", "b from other\n");
    write(repo / "c.txt", "c from other\n");
    commit_all(repo, "other");
    git(repo, {"checkout", "-q", "main"});
    // Gives main a commit of its own in a file that other does not touch, so the histories diverge
    // and still merge without conflict.
    write(repo / "a.txt", "a on main\n");
    commit_all(repo, "main");
    // Leaves the merge open with b.txt and c.txt from other already staged; --no-commit is what
    // keeps git from finishing it.
    git(repo, {"merge", "-q", "--no-commit", "--no-ff", "other"});
    write(repo / "untracked.txt", "u\n");
    return {repo, "merge of other stopped before its commit, no conflicts"};
}

CorpusRepo merge_conflicts(const fs::path& root) {
    const fs::path repo = init_repo(root / "repo");
    write(repo / "both.txt", "base\n");
    write(repo / "deleted_by_us.txt", "base\n");
    write(repo / "deleted_by_them.txt", "base\n");
    write(repo / "clean.txt", "base\n");
    write(repo / "untouched.txt", "base\n");
    commit_all(repo, "base");
    git(repo, {"checkout", "-q", "-b", "other"});
    // What the merge makes of each path: both.txt was changed on both sides (UU), added.txt was
    // added on both with different content (AA), deleted_by_us.txt is DU and deleted_by_them.txt
    // is UD. clean.txt changed only here, so it is merged and staged.
    write(repo / "both.txt", "theirs\n");
    write(repo / "deleted_by_us.txt", "theirs\n");
    fs::remove(repo / "deleted_by_them.txt");
    write(repo / "added.txt", "theirs\n");
    write(repo / "clean.txt", "theirs\n");
    commit_all(repo, "theirs");
    git(repo, {"checkout", "-q", "main"});
    write(repo / "both.txt", "ours\n");
    fs::remove(repo / "deleted_by_us.txt");
    write(repo / "deleted_by_them.txt", "ours\n");
    write(repo / "added.txt", "ours\n");
    commit_all(repo, "ours");
    git_stops(repo, {"merge", "-q", "other"});
    // Written after the merge stopped, to a file that neither side changed, so it is an ordinary
    // unstaged change among the conflicts.
    write(repo / "untouched.txt", "changed during the merge\n");
    write(repo / "untracked.txt", "u\n");
    return {repo, "merge stopped on UU, AA, DU and UD conflicts, one path merged cleanly"};
}

CorpusRepo cherry_pick_conflict(const fs::path& root) {
    const fs::path repo = diverged_repo(root);
    // The picked commit turns "base" into "theirs", but main already holds "ours" on that line.
    // h.txt applies cleanly and is staged.
    git_stops(repo, {"cherry-pick", "other"});
    return {repo, "cherry-pick of other stopped on a conflict in f.txt"};
}

CorpusRepo revert_conflict(const fs::path& root) {
    const fs::path repo = init_repo(root / "repo");
    write(repo / "f.txt", "1\n");
    commit_all(repo, "one");
    write(repo / "f.txt", "2\n");
    write(repo / "g.txt", "g\n");
    commit_all(repo, "two");
    write(repo / "f.txt", "3\n");
    commit_all(repo, "three");
    // HEAD~1 is commit "two". Undoing it means turning 2 back into 1, but the line is 3 by now,
    // hence the conflict; g.txt, which the same commit added, is removed without one.
    git_stops(repo, {"revert", "--no-edit", "HEAD~1"});
    return {repo, "revert of the middle commit stopped on a conflict in f.txt"};
}

namespace {

// Replays the commit of other on top of main and stops at its first and only commit. HEAD is
// detached during the stop, so no branch is checked out.
CorpusRepo rebase_stopped(const fs::path& root, std::string_view backend) {
    const fs::path repo = diverged_repo(root);
    git(repo, {"checkout", "-q", "other"});
    git_stops(repo, {"rebase", backend, "main"});
    return {repo, "rebase of other onto main (" + std::string(backend) + ") stopped on a conflict in f.txt"};
}

}  // namespace

// This backend keeps the state of the stopped rebase in .git/rebase-merge.
CorpusRepo rebase_merge_backend(const fs::path& root) { return rebase_stopped(root, "--merge"); }

// This backend keeps its state in .git/rebase-apply, so code that looks for only one of the two
// directories misses a case.
CorpusRepo rebase_apply_backend(const fs::path& root) { return rebase_stopped(root, "--apply"); }

CorpusRepo sparse_cone(const fs::path& root) {
    const fs::path repo = sparse_source(root);
    // In cone mode the files at the top level stay as well, so top.txt remains without being
    // named.
    git(repo, {"sparse-checkout", "set", "in"});
    change_inside_cone(repo);
    return {repo, "git sparse-checkout set in (cone): out/ is absent"};
}

CorpusRepo sparse_non_cone(const fs::path& root) {
    const fs::path repo = sparse_source(root);
    // Without cone mode the arguments are patterns as in .gitignore, and top.txt has to be listed
    // or it would vanish too.
    git(repo, {"sparse-checkout", "set", "--no-cone", "/in/", "/top.txt"});
    change_inside_cone(repo);
    return {repo, "git sparse-checkout set --no-cone /in/ /top.txt: out/ is absent"};
}

CorpusRepo sparse_by_hand(const fs::path& root) {
    const fs::path repo = sparse_source(root);
    git(repo, {"config", "core.sparseCheckout", "true"});
    write(repo / ".git/info/sparse-checkout", "/in/\n/top.txt\n");
    // Writing the setting and the patterns changes nothing by itself. This command applies them:
    // it marks the excluded entries in the index and takes out/ away from the work tree.
    git(repo, {"read-tree", "-mu", "HEAD"});
    change_inside_cone(repo);
    return {repo, "core.sparseCheckout and info/sparse-checkout written by hand: out/ is absent"};
}

CorpusRepo worktree_config_v1(const fs::path& root) {
    CorpusRepo made = sparse_cone(root);
    // Only the format version is written here; the worktreeConfig extension is expected to come
    // from git sparse-checkout set in sparse_cone.
    git(made.path, {"config", "core.repositoryformatversion", "1"});
    made.description = "a cone sparse checkout with repository format version 1 and extensions.worktreeConfig";
    return made;
}

CorpusRepo index_flags(const fs::path& root) {
    const fs::path repo = init_repo(root / "repo");
    for (const char* name : {"skip_modified.txt", "skip_deleted.txt", "assume_modified.txt", "assume_deleted.txt",
                             "normal.txt"}) {
        write(repo / name, "base\n");
    }
    commit_all(repo, "base");
    // The flags belong to index entries, so the files must be committed first, and they are set
    // before the edits so that git overlooks those edits.
    git(repo, {"update-index", "--skip-worktree", "skip_modified.txt", "skip_deleted.txt"});
    git(repo, {"update-index", "--assume-unchanged", "assume_modified.txt", "assume_deleted.txt"});
    // Sizes change too, so that nothing hinges on the time stamps.
    write(repo / "skip_modified.txt", "changed behind the flag\n");
    fs::remove(repo / "skip_deleted.txt");
    write(repo / "assume_modified.txt", "changed behind the flag\n");
    fs::remove(repo / "assume_deleted.txt");
    write(repo / "assumed_new.txt", "new\n");
    git(repo, {"add", "assumed_new.txt"});
    // The flag hides only differences between index and work tree. The file is still new compared
    // with the commit and has to show as a staged addition.
    git(repo, {"update-index", "--assume-unchanged", "assumed_new.txt"});
    // The one work tree change without a flag, which shows that ordinary changes are still found.
    write(repo / "normal.txt", "changed\n");
    return {repo, "skip-worktree on a modified and a deleted file, assume-unchanged on a modified, a deleted and a "
                  "newly added file"};
}

CorpusRepo shallow_clone(const fs::path& root) {
    const fs::path origin = init_repo(root / "origin");
    for (int n = 1; n <= 6; ++n) {
        write(origin / "f.txt", std::to_string(n) + "\n");
        commit_all(origin, "commit " + std::to_string(n));
    }
    git(root, {"clone", "-q", "--depth", "3", "file://" + origin.string(), "clone"});
    const fs::path clone = root / "clone";
    write(clone / "f.txt", "changed in the clone\n");
    write(clone / "u.txt", "u\n");
    return {clone, "git clone --depth 3 of six commits, with a change"};
}

CorpusRepo broken_objects(const fs::path& root) {
    const fs::path repo = init_repo(root / "repo");
    write(repo / "kept.txt", "kept\n");
    write(repo / "lost.txt", "the blob of this file goes missing\n");
    write(repo / "history.txt", "old\n");
    commit_all(repo, "base");
    // HEAD:history.txt names the content of the file in that commit. It has to be read now, before
    // the next commit makes HEAD point at the newer version.
    const std::string old_blob = run_command({"git", "rev-parse", "HEAD:history.txt"}, repo).out;
    write(repo / "history.txt", "new\n");
    commit_all(repo, "newer");
    const std::string lost_blob = run_command({"git", "rev-parse", "HEAD:lost.txt"}, repo).out;
    // Takes a copy of each id because the loop trims the newline that git prints after it.
    for (std::string id : {old_blob, lost_blob}) {
        while (!id.empty() && id.back() == '\n') id.pop_back();
        // A loose object lies in a directory named after the first two characters of its id, in a
        // file named after the rest: ab12cd... is ab/12cd.... The few objects written here have
        // not been packed, so deleting that file loses the content.
        fs::remove(repo / ".git" / "objects" / id.substr(0, 2) / id.substr(2));
    }
    write(repo / "kept.txt", "kept, changed\n");
    write(repo / "new.txt", "new\n");
    return {repo, "the blobs of an unchanged file and of an older version are missing"};
}

CorpusRepo index_lock_held(const fs::path& root) {
    const fs::path repo = init_repo(root / "repo");
    write(repo / "a.txt", "a\n");
    write(repo / "b.txt", "b\n");
    commit_all(repo, "base");
    write(repo / "a.txt", "changed\n");
    write(repo / "c.txt", "staged\n");
    // Has to run before the lock file is written, since git add needs the index lock itself and
    // would fail.
    git(repo, {"add", "c.txt"});
    write(repo / "u.txt", "u\n");
    // A lock is only a file: this is what another git process holding the index leaves.
    write(repo / ".git/index.lock", "");
    return {repo, ".git/index.lock present beside changes"};
}

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. A new builder is reached through this list only once it has an entry here.
const std::vector<CorpusClass>& all_corpus_classes() {
    static const std::vector<CorpusClass> classes = {
        {"plain_changes", plain_changes},
        {"crlf_attributes", crlf_attributes},
        {"nasty_names", nasty_names},
        {"unborn", unborn},
        {"bare", bare},
        {"separate_git_dir", separate_git_dir},
        {"linked_worktree", linked_worktree},
        {"submodule", submodule},
        {"merge_clean", merge_clean},
        {"merge_conflicts", merge_conflicts},
        {"cherry_pick_conflict", cherry_pick_conflict},
        {"revert_conflict", revert_conflict},
        {"rebase_merge_backend", rebase_merge_backend},
        {"rebase_apply_backend", rebase_apply_backend},
        {"sparse_cone", sparse_cone},
        {"sparse_non_cone", sparse_non_cone},
        {"sparse_by_hand", sparse_by_hand},
        {"worktree_config_v1", worktree_config_v1},
        {"index_flags", index_flags},
        {"shallow_clone", shallow_clone},
        {"index_lock_held", index_lock_held},
        {"broken_objects", broken_objects},
    };
    return classes;
}

}  // namespace gc::test::corpus
