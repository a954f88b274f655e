/*
 * Compares what the program does with git filter drivers against the git CLI, and checks that a
 * driver that fails leaves the repository as it was. Scripts are installed under .git and named in
 * the repository's config; tests then run an operation through the program and look at files,
 * index and references. The matching tests repeat the operation with git, either in the same
 * repository after undoing the first result or in a twin built by the same steps. The failing
 * tests build their history first and arm the broken driver afterwards, because the CLI would run
 * into it too.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "operations/branches.hpp"
#include "operations/index_operations.hpp"
#include "operations/stash.hpp"
#include "repository/filter_drivers.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using test::TempRepo;

// Git ends a printed object id with a newline, which must go before ids are compared with each
// other.
std::string chomp(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The executable bit is needed because git and the program start these scripts by path, through
// their "#!" line.
void write_executable(const std::filesystem::path& file, std::string_view text) {
    test::write_all(file, text);
    ::chmod(file.c_str(), 0755);
}

// clean: a first line naming the path it was given, then the content in upper case.
// smudge: drops that line and lowers the case. Run with "%f", so quoting reaches it.
constexpr std::string_view CASE_FILTER = R"(#!/bin/sh
case "$1" in
clean) printf 'path=%s\n' "$2"; tr a-z A-Z ;;
smudge) sed 1d | tr A-Z a-z ;;
esac
)";

// Upper case without arguments: a command line git runs without a shell.
constexpr std::string_view UPPER_FILTER = "#!/bin/sh\ntr a-z A-Z\n";

// A long-running filter: clean uppers, smudge lowers. A path containing "refused" gets
// "status=error"; content containing "DIE" makes it exit in the middle of a request. It notes
// its start and its end (its input closed) in events.log beside itself.
constexpr std::string_view PROCESS_FILTER = R"(#!/usr/bin/env python3
import os, sys
inp, out = sys.stdin.buffer, sys.stdout.buffer
log_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "events.log")
def log(event):
    with open(log_path, "a") as f: f.write(event + "\n")
FLUSH = object()
def read_packet(eof_ok=False):
    head = inp.read(4)
    if not head:
        if eof_ok:
            log("exit"); sys.exit(0)
        sys.exit(2)
    n = int(head, 16)
    return FLUSH if n == 0 else inp.read(n - 4)
def write_packet(data): out.write(b"%04x" % (len(data) + 4) + data)
def flush(): out.write(b"0000"); out.flush()
def read_lines(eof_ok=False):
    lines = []
    while True:
        p = read_packet(eof_ok and not lines)
        if p is FLUSH: return lines
        lines.append(p.decode().rstrip("\n"))
assert read_lines() == ["git-filter-client", "version=2"]
write_packet(b"git-filter-server\n"); write_packet(b"version=2\n"); flush()
read_lines()
write_packet(b"capability=clean\n"); write_packet(b"capability=smudge\n"); flush()
log("start")
while True:
    headers = dict(line.split("=", 1) for line in read_lines(eof_ok=True))
    content = b""
    while True:
        p = read_packet()
        if p is FLUSH: break
        content += p
    if "refused" in headers["pathname"]:
        write_packet(b"status=error\n"); flush(); continue
    if b"DIE" in content:
        sys.exit(3)
    result = content.upper() if headers["command"] == "clean" else content.lower()
    write_packet(b"status=success\n"); flush()
    for i in range(0, len(result), 65516): write_packet(result[i:i + 65516])
    flush(); flush()
)";

// Files under .git are neither committed nor reported as untracked, so the script does not disturb
// status or the staged set. The process filter's events.log lands there too, as it is written
// beside the script.
std::filesystem::path install_script(const TempRepo& repo, std::string_view name, std::string_view text) {
    const auto file = repo.path() / ".git" / name;
    write_executable(file, text);
    return file;
}

// The drivers every test repository knows: "case" (one-file commands with %f), "upper"
// (clean only, no shell), "proc" (long-running process).
void configure_drivers(const TempRepo& repo) {
    const auto case_filter = install_script(repo, "case-filter", CASE_FILTER).string();
    const auto upper_filter = install_script(repo, "upper-filter", UPPER_FILTER).string();
    const auto process_filter = install_script(repo, "process-filter", PROCESS_FILTER).string();
    repo.git({"config", "filter.case.clean", case_filter + " clean %f"});
    repo.git({"config", "filter.case.smudge", case_filter + " smudge %f"});
    // With no smudge, a checkout writes the blob as it is: "quiet words" is stored as "QUIET
    // WORDS" and comes back in capitals. Cleaning that again gives the same blob, so status stays
    // empty.
    repo.git({"config", "filter.upper.clean", upper_filter});
    repo.git({"config", "filter.proc.process", process_filter});
}

// Returns the object id of the entry, not its content, with the newline git prints. ":path" names
// the index entry rather than the one in HEAD.
std::string index_blob(const TempRepo& repo, std::string_view path) {
    return repo.git({"rev-parse", std::string(":") + std::string(path)});
}

// The raw file also holds the stat data of each entry, so even a mere refresh of the index shows
// up as a difference.
std::string index_bytes(const TempRepo& repo) { return test::read_all(repo.path() / ".git" / "index"); }

TEST(ExpandFilterCommand, QuotesThePathAsGitDoes) {
    struct Case {
        std::string_view command, path, expected;
    };
    // The path is put in single quotes, and ' and ! are moved outside them behind a backslash:
    // it's becomes 'it'\''s'. "%%" gives one percent sign, while an unknown "%x" and a lone "%" at
    // the end stay as they are.
    const Case cases[] = {
        {"f %f", "a b.txt", "f 'a b.txt'"},
        {"f %f", "it's", "f 'it'\\''s'"},
        {"f %f", "wow!", "f 'wow'\\!''"},
        {"f %%f %f", "x", "f %f 'x'"},
        {"f %x 100%", "x", "f %x 100%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expand_filter_command(c.command, c.path), c.expected) << c.command << " with " << c.path;
    }
}

// One path with its attributes and work tree content, handled once by the program and once by git.
// The views point at string literals; a case built from a temporary string would dangle.
struct DifferentialCase {
    std::string_view name;
    std::string_view attributes;
    std::string_view path;
    std::string_view content;
    bool filtered;  // the index must hold something other than the work tree's bytes
};

// In the first case the path holds a quote and a space, and the clean script writes the path it
// received into the blob, so a quoting mistake changes the object id. The CRLF case shows the
// order of steps: a driver that ran after the line ending or ident conversion would see other
// bytes.
const DifferentialCase DIFFERENTIAL_CASES[] = {
    {"one-file commands, %f quoted", "*.txt filter=case\n", "dir/it's here.txt", "hello\nworld\n", true},
    {"command without a shell", "*.txt filter=upper\n", "a.txt", "quiet words\n", true},
    {"long-running process", "*.txt filter=proc\n", "a.txt", "processed text\n", true},
    {"clean before CRLF and ident", "*.txt filter=case text eol=crlf ident\n", "c.txt", "$Id$ one\r\ntwo\r\n", true},
    {"driver not configured", "*.txt filter=nowhere\n", "a.txt", "left as is\n", false},
};

// Staging through the program and through git give the same blob.
TEST(FilterDrivers, StagingPutsTheBlobGitAddPuts) {
    for (const DifferentialCase& c : DIFFERENTIAL_CASES) {
        SCOPED_TRACE(c.name);
        TempRepo repo;
        configure_drivers(repo);
        repo.write(".gitattributes", c.attributes);
        repo.git({"add", ".gitattributes"});
        repo.write(c.path, c.content);

        const Status staged = stage_file(repo.path(), c.path);
        ASSERT_TRUE(staged) << full_text(staged.error());
        const std::string ours = index_blob(repo, c.path);
        // This is the id the untouched bytes would have. Comparing with it below proves that the
        // filter really ran, since two equal ids alone could also mean that neither side filtered.
        const std::string raw = chomp(repo.git({"hash-object", "--no-filters", std::string(c.path)}));

        // The entry is dropped so that git has to compute the blob itself; otherwise `git add`
        // could find the file up to date and keep the entry the program wrote.
        repo.git({"rm", "-q", "--cached", std::string(c.path)});
        repo.git({"add", std::string(c.path)});
        EXPECT_EQ(ours, index_blob(repo, c.path));
        EXPECT_EQ(chomp(ours) != raw, c.filtered);
    }
}

// Discarding through the program and `git checkout -- file` write the same bytes.
TEST(FilterDrivers, DiscardWritesWhatGitCheckoutWrites) {
    for (const DifferentialCase& c : DIFFERENTIAL_CASES) {
        SCOPED_TRACE(c.name);
        TempRepo repo;
        configure_drivers(repo);
        repo.write(".gitattributes", c.attributes);
        repo.write(c.path, c.content);
        repo.commit_all("base");

        repo.write(c.path, "changed\n");
        const Status discarded = discard_file(repo.path(), c.path);
        ASSERT_TRUE(discarded) << full_text(discarded.error());
        const std::string ours = repo.read(c.path);

        // The file is dirtied again so that git has something to restore; otherwise the second
        // read could just return the program's own output.
        repo.write(c.path, "changed\n");
        repo.git({"checkout", "--", std::string(c.path)});
        EXPECT_EQ(ours, repo.read(c.path));
        EXPECT_EQ(repo.status(), "");
    }
}

// Two repositories alike; one stashes through the program, the other through git.
TEST(FilterDrivers, StashRoundTripsAsGitDoes) {
    // Both repositories are built by the same steps, with one file for the command driver and one
    // for the process driver, so a single stash goes through both kinds.
    auto make = [] {
        auto repo = std::make_unique<TempRepo>();
        configure_drivers(*repo);
        repo->write(".gitattributes", "*.txt filter=case\n*.up filter=proc\n");
        repo->write("notes.txt", "first\n");
        repo->write("data.up", "data\n");
        repo->commit_all("base");
        repo->write("notes.txt", "first\nsecond\n");
        repo->write("data.up", "data\nmore\n");
        return repo;
    };
    const auto ours = make();
    const auto theirs = make();

    const Status saved = save_stash(ours->path(), "work");
    ASSERT_TRUE(saved) << full_text(saved.error());
    theirs->git({"stash", "push", "-q", "-m", "work"});
    // Trees are compared rather than the stash commits, whose ids also depend on the time they
    // were made.
    EXPECT_EQ(ours->git({"rev-parse", "stash@{0}^{tree}"}), theirs->git({"rev-parse", "stash@{0}^{tree}"}));
    EXPECT_EQ(ours->read("notes.txt"), theirs->read("notes.txt"));

    const Status applied = apply_stash(ours->path(), 0);
    ASSERT_TRUE(applied) << full_text(applied.error());
    theirs->git({"stash", "apply", "-q"});
    for (const char* file : {"notes.txt", "data.up"}) {
        EXPECT_EQ(ours->read(file), theirs->read(file)) << file;
        EXPECT_EQ(index_blob(*ours, file), index_blob(*theirs, file)) << file;
    }
    EXPECT_EQ(ours->read("notes.txt"), "first\nsecond\n");
    ours->expect_fsck_clean();
}

// One process serves every file of one operation and ends with it.
TEST(FilterDrivers, OneProcessPerOperationEndsWithIt) {
    TempRepo repo;
    configure_drivers(repo);
    repo.write(".gitattributes", "*.txt filter=proc\n");
    for (const char* file : {"a.txt", "b.txt", "c.txt"}) repo.write(file, std::string(file) + " text\n");

    const Status staged = stage_all(repo.path());

    ASSERT_TRUE(staged) << full_text(staged.error());
    EXPECT_EQ(repo.git({"cat-file", "-p", ":b.txt"}), "B.TXT TEXT\n");
    // Three files but one "start" means that one process served them all. The process logs "exit"
    // when its input closes between requests, and the log is read without waiting, so the
    // operation has to close the pipe and let the process finish before it returns. Reading the
    // blob with cat-file runs no filter and adds no events.
    EXPECT_EQ(test::read_all(repo.path() / ".git" / "events.log"), "start\nexit\n");
}

// One way for the driver "gone" to fail. An empty config stands for the working process filter,
// which then fails because of the path ("refused") or the content ("DIE").
struct FailureCase {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> config;
    std::string_view path;
    std::string_view content;
    std::vector<std::string_view> reason;  // each must appear in the error text
};

// The one-file commands set "required", since git otherwise passes the content through when such a
// command fails. The process cases do not set it and are still expected to fail. Status 127 is
// what a shell returns for a command it cannot find.
std::vector<FailureCase> failure_cases() {
    return {
        {"required, program missing",
         {{"filter.gone.clean", "no-such-filter-program --clean %f"},
          {"filter.gone.smudge", "no-such-filter-program --smudge %f"},
          {"filter.gone.required", "true"}},
         "f.txt",
         "text\n",
         {"filter gone", "f.txt", "no-such-filter-program", "status 127"}},
        {"process program missing",
         {{"filter.gone.process", "no-such-filter-program"}},
         "f.txt",
         "text\n",
         {"filter gone", "f.txt", "cannot run no-such-filter-program", "No such file or directory"}},
        {"required without a command", {{"filter.gone.required", "true"}}, "f.txt", "text\n", {"filter gone", "f.txt", "required"}},
        {"process reports an error", {}, "refused.txt", "text\n", {"filter gone", "refused.txt", "reported an error"}},
        {"process dies mid-request", {}, "f.txt", "DIE\n", {"filter gone", "f.txt", "it ended its output"}},
    };
}

// Points the driver "gone" at the failing setup. The process cases reuse the working process
// filter under that name, so whatever the test commits or stashes with the CLI beforehand goes
// through no driver at all.
void arm_failure(const TempRepo& repo, const FailureCase& c) {
    const auto process_filter = install_script(repo, "process-filter", PROCESS_FILTER).string();
    if (c.config.empty()) repo.git({"config", "filter.gone.process", process_filter});
    // This loop does nothing when the config is empty, so a case gets either the process filter or
    // its own keys, not both.
    for (const auto& [key, value] : c.config) repo.git({"config", key, value});
}

// The failing driver "gone" over a committed file.
void configure_failure(const TempRepo& repo, const FailureCase& c, std::string_view content) {
    repo.write(".gitattributes", "*.txt filter=gone\n");
    repo.write(c.path, content);
    repo.commit_all("base");
    arm_failure(repo, c);
}

// The ASSERT leaves only this helper, so a caller still goes on to check its files when the
// operation wrongly succeeded. The parts may appear in any order in the text.
void expect_reason(const Status& result, const FailureCase& c) {
    ASSERT_FALSE(result) << "the operation succeeded";
    const std::string text = full_text(result.error());
    for (std::string_view part : c.reason) EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
}

TEST(FilterDrivers, FailingCleanLeavesIndexAndFilesAlone) {
    for (const FailureCase& c : failure_cases()) {
        SCOPED_TRACE(c.name);
        TempRepo repo;
        configure_failure(repo, c, "committed\n");
        repo.write(c.path, c.content);
        const std::string index_before = index_bytes(repo);

        // The new content reaches the clean command here, so "DIE" has to be in the work tree
        // file; the committed text is harmless.
        expect_reason(stage_file(repo.path(), c.path), c);

        EXPECT_EQ(index_bytes(repo), index_before);
        EXPECT_EQ(repo.read(c.path), c.content);
        repo.expect_fsck_clean();
    }
}

TEST(FilterDrivers, FailingSmudgeLeavesIndexAndFilesAlone) {
    for (const FailureCase& c : failure_cases()) {
        SCOPED_TRACE(c.name);
        TempRepo repo;
        // Here the failing content is committed instead, because a smudge reads the blob. With
        // "DIE" only in the work tree, the process would not die.
        configure_failure(repo, c, c.content);
        repo.write(c.path, "work in progress\n");
        const std::string index_before = index_bytes(repo);

        expect_reason(discard_file(repo.path(), c.path), c);

        EXPECT_EQ(index_bytes(repo), index_before);
        // Keeping the edited text means that the smudge has to succeed before the file is opened
        // for writing.
        EXPECT_EQ(repo.read(c.path), "work in progress\n");
        repo.expect_fsck_clean();
    }
}

// Everything an operation may change, read without running git, whose own filters would fail.
struct Snapshot {
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> git_dir;  // index, HEAD, references, stash log

    bool operator==(const Snapshot&) const = default;
};

// Adds the regular files below root, keyed by their path relative to it. A missing root adds
// nothing, and an empty directory leaves no trace in the map.
void read_tree_into(std::map<std::string, std::string>& into, const std::filesystem::path& root,
                    const std::filesystem::path& skip = {}) {
    if (!std::filesystem::exists(root)) return;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
         ++it) {
        if (!skip.empty() && it->path() == skip) {
            // Without this the iterator would still descend into the skipped directory, since
            // `continue` only passes over its own entry.
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) into[it->path().lexically_relative(root).string()] = test::read_all(it->path());
    }
}

// Objects are left out on purpose of the comparison: a refused operation may leave loose objects
// behind without counting as a change. Config and the installed scripts are not recorded either.
Snapshot snapshot(const TempRepo& repo) {
    Snapshot taken;
    const auto git_dir = repo.path() / ".git";
    read_tree_into(taken.files, repo.path(), git_dir);
    for (const char* file : {"index", "HEAD", "packed-refs", "logs/refs/stash", "ORIG_HEAD"}) {
        taken.git_dir[file] = test::read_all(git_dir / file);
    }
    std::map<std::string, std::string> refs;
    read_tree_into(refs, git_dir / "refs");
    // The keys are relative to .git/refs, so "heads/main" is stored as "refs/heads/main" beside
    // the other names.
    for (auto& [name, value] : refs) taken.git_dir["refs/" + name] = std::move(value);
    return taken;
}

// The line break `content` uses.
std::string_view eol_of(std::string_view content) {
    // A single CRLF anywhere decides for the whole text; content without a line break gets "\n".
    return content.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

// Twelve numbered lines after `content`; lines 2 and 11 differ when `changed`, which makes two
// hunks.
std::string numbered_lines(std::string_view content, bool changed) {
    std::string text(content);
    const std::string_view eol = eol_of(content);
    for (int line = 1; line <= 12; ++line) {
        text += fmt::format("line {}{}", line, changed && (line == 2 || line == 11) ? " changed" : "");
        text += eol;
    }
    return text;
}

// `git diff` of one file cut down to its header and hunk `wanted`.
std::string one_hunk_patch(const std::string& diff, size_t wanted) {
    std::string header, hunk;
    size_t seen = 0;
    bool in_hunks = false;
    for (size_t at = 0; at < diff.size();) {
        // When the last line has no newline, find gives npos and the minimum picks the last byte,
        // so end becomes the size of the diff. An empty diff never gets here, which keeps size() -
        // 1 from wrapping around.
        const size_t end = std::min(diff.find('\n', at), diff.size() - 1) + 1;
        const std::string_view line(diff.data() + at, end - at);
        // Lines inside a hunk start with a space, a sign or a backslash, so "@@" can only open a
        // new one. The first leaves seen at 0 and the second raises it to 1; with wanted 1 the
        // result is the header and the second hunk. A number past the last hunk gives the header
        // alone.
        if (line.starts_with("@@")) {
            if (in_hunks) ++seen;
            in_hunks = true;
        }
        if (!in_hunks) header += line;
        else if (seen == wanted) hunk += line;
        at = end;
    }
    return header + hunk;
}

// An operation through the program and through the git CLI, from the same starting state.
struct TwinOperation {
    // The steps are plain function pointers, so the lambdas in the table can't capture and must
    // take all they need from their arguments. setup runs on both repositories, ours and theirs on
    // one each.
    std::string_view name;
    void (*setup)(const TempRepo&, const DifferentialCase&);
    Status (*ours)(const TempRepo&, const DifferentialCase&);
    void (*theirs)(const TempRepo&, const DifferentialCase&);
};

// Keeps the line ending of the content, so "hello\nworld\n" gains "more\n" and a CRLF file does
// not end up with mixed line breaks.
std::string more(const DifferentialCase& c) { return std::string(c.content) + "more" + std::string(eol_of(c.content)); }
// "a.txt" becomes "a.txt.txt", which still matches "*.txt" and so goes through the same driver.
std::string sibling(const DifferentialCase& c) { return std::string(c.path) + ".txt"; }

void commit_base(const TempRepo& repo, const DifferentialCase& c) {
    repo.write(".gitattributes", c.attributes);
    repo.write(c.path, c.content);
    repo.commit_all("base");
}

const TwinOperation TWIN_OPERATIONS[] = {
    {"check out a branch",
     [](const TempRepo& repo, const DifferentialCase& c) {
         commit_base(repo, c);
         repo.git({"switch", "-q", "-c", "other"});
         repo.write(c.path, more(c));
         repo.write(sibling(c), c.content);
         repo.commit_all("other");
         repo.git({"switch", "-q", "main"});
     },
     [](const TempRepo& repo, const DifferentialCase&) { return checkout_branch(repo.path(), "other"); },
     [](const TempRepo& repo, const DifferentialCase&) { repo.git({"checkout", "-q", "other"}); }},
    {"check out a branch that brings the attributes",
     [](const TempRepo& repo, const DifferentialCase& c) {
         repo.write(c.path, "before\n");
         repo.commit_all("base");
         repo.git({"switch", "-q", "-c", "other"});
         commit_base(repo, c);
         repo.git({"switch", "-q", "main"});
     },
     [](const TempRepo& repo, const DifferentialCase&) { return checkout_branch(repo.path(), "other"); },
     [](const TempRepo& repo, const DifferentialCase&) { repo.git({"checkout", "-q", "other"}); }},
    {"save a stash",
     [](const TempRepo& repo, const DifferentialCase& c) {
         commit_base(repo, c);
         repo.write(c.path, more(c));
     },
     [](const TempRepo& repo, const DifferentialCase&) { return save_stash(repo.path(), "work"); },
     [](const TempRepo& repo, const DifferentialCase&) { repo.git({"stash", "push", "-q", "-m", "work"}); }},
    {"apply a stash",
     [](const TempRepo& repo, const DifferentialCase& c) {
         commit_base(repo, c);
         repo.write(c.path, more(c));
         repo.git({"stash", "push", "-q", "-m", "work"});
     },
     [](const TempRepo& repo, const DifferentialCase&) { return apply_stash(repo.path(), 0); },
     [](const TempRepo& repo, const DifferentialCase&) { repo.git({"stash", "apply", "-q"}); }},
    {"discard a hunk",
     [](const TempRepo& repo, const DifferentialCase& c) {
         repo.write(".gitattributes", c.attributes);
         repo.write(c.path, numbered_lines(c.content, false));
         repo.commit_all("base");
         repo.write(c.path, numbered_lines(c.content, true));
     },
     [](const TempRepo& repo, const DifferentialCase& c) { return discard_hunk(repo.path(), c.path, 1); },
     [](const TempRepo& repo, const DifferentialCase& c) {
         const std::string patch = one_hunk_patch(repo.git({"diff", "--", std::string(c.path)}), 1);
         const auto applied = test::run_command({"git", "apply", "-R"}, repo.path(), patch);
         EXPECT_EQ(applied.status, 0) << applied.err << patch;
     }},
};

// What git shows of a repository after an operation, beside the files themselves.
std::string git_view(const TempRepo& repo) {
    // Shows modes and blob ids of the index, tree and message of each stash, and the tree and
    // branch HEAD stands for. Commit ids are left out, as two repositories built at different
    // moments need not share them.
    return repo.git({"ls-files", "-s"}) + repo.git({"stash", "list", "--format=%T %s"}) +
           repo.git({"rev-parse", "HEAD^{tree}", "--symbolic-full-name", "HEAD"});
}

// With working drivers each operation leaves the files, the index and the stash git leaves.
TEST(FilterDrivers, WritingOperationsMatchGit) {
    for (const TwinOperation& operation : TWIN_OPERATIONS) {
        for (const DifferentialCase& c : DIFFERENTIAL_CASES) {
            SCOPED_TRACE(fmt::format("{}, {}", operation.name, c.name));
            TempRepo ours, theirs;
            for (const TempRepo* repo : {&ours, &theirs}) {
                configure_drivers(*repo);
                operation.setup(*repo, c);
            }
            const Status done = operation.ours(ours, c);
            ASSERT_TRUE(done) << full_text(done.error());
            operation.theirs(theirs, c);
            // Only the files are compared directly. The index files of two repositories differ in
            // their stat data, so git_view compares the entries instead.
            EXPECT_EQ(snapshot(ours).files, snapshot(theirs).files);
            EXPECT_EQ(git_view(ours), git_view(theirs));
            ours.expect_fsck_clean();
        }
    }
}

// The checkout takes the smudges run ahead of it instead of running the driver again.
TEST(FilterDrivers, CheckoutRunsEachSmudgeOnce) {
    TempRepo repo;
    const auto log = repo.path() / ".git" / "smudges.log";
    // The driver notes each path it is run for and passes the content through with cat. It has no
    // clean command, so commits store the text unchanged and do not write to the log.
    repo.git({"config", "filter.counted.smudge", "echo %f >> '" + log.string() + "'; cat"});
    repo.write(".gitattributes", "*.txt filter=counted\n");
    repo.write("a.txt", "one\n");
    repo.write("b.txt", "two\n");
    repo.commit_all("base");
    repo.git({"switch", "-q", "-c", "other"});
    repo.write("a.txt", "one more\n");
    repo.write("b.txt", "two more\n");
    repo.commit_all("other");
    repo.git({"switch", "-q", "main"});
    // Switching back to main above ran the smudges as well, so their entries have to go before the
    // counted checkout.
    std::filesystem::remove(log);

    const Status done = checkout_branch(repo.path(), "other");

    ASSERT_TRUE(done) << full_text(done.error());
    // A second run of the driver for either file would add another line, and running them out of
    // path order would swap the two.
    EXPECT_EQ(test::read_all(log), "a.txt\nb.txt\n");
    EXPECT_EQ(repo.read("b.txt"), "two more\n");
}

// An operation that must run the failing driver "gone" on the case's file, and write a.txt,
// which has no driver, before it. The committed text is in capitals, which the process filter's
// clean leaves as it is, so the files stay unchanged in git's eyes once it is armed.
struct GuardedOperation {
    std::string_view name;
    // Runs before the driver is armed, so the CLI can build the state.
    void (*setup)(const TempRepo&, const FailureCase&);
    Status (*run)(const TempRepo&, const FailureCase&);
};

void commit_two(const TempRepo& repo, const FailureCase& c, std::string_view content) {
    // "!filter" makes the attribute unspecified again for a.txt, and it wins over "*.txt" because
    // the later line decides. The name sorts before f.txt and refused.txt, so an operation that
    // wrote files as it went would have changed a.txt before meeting the failure.
    repo.write(".gitattributes", "*.txt filter=gone\na.txt !filter\n");
    repo.write("a.txt", "ALPHA\n");
    repo.write(c.path, content);
    repo.commit_all("base");
}

// Each setup puts the failing content where the operation will smudge it: in the target branch, in
// the stash, or in the base commit. Saving a stash and discarding a hunk use the base, because
// both write committed text back; cleaning "WORK IN PROGRESS" succeeds in the process that dies on
// "DIE", so only the way back fails there. In the second case the filter attribute exists only in
// the target, so it has to be read from there before anything is written.
const GuardedOperation GUARDED_OPERATIONS[] = {
    {"check out a branch",
     [](const TempRepo& repo, const FailureCase& c) {
         commit_two(repo, c, "COMMITTED\n");
         repo.git({"switch", "-q", "-c", "other"});
         repo.write("a.txt", "ALPHA TWO\n");
         repo.write(c.path, c.content);
         repo.commit_all("other");
         repo.git({"switch", "-q", "main"});
     },
     [](const TempRepo& repo, const FailureCase&) { return checkout_branch(repo.path(), "other"); }},
    {"check out a branch that brings the attributes",
     [](const TempRepo& repo, const FailureCase& c) {
         repo.write("a.txt", "ALPHA\n");
         repo.write(c.path, "COMMITTED\n");
         repo.commit_all("base");
         repo.git({"switch", "-q", "-c", "other"});
         repo.write(".gitattributes", "*.txt filter=gone\na.txt !filter\n");
         repo.write("a.txt", "ALPHA TWO\n");
         repo.write(c.path, c.content);
         repo.commit_all("other");
         repo.git({"switch", "-q", "main"});
     },
     [](const TempRepo& repo, const FailureCase&) { return checkout_branch(repo.path(), "other"); }},
    {"apply a stash",
     [](const TempRepo& repo, const FailureCase& c) {
         commit_two(repo, c, "COMMITTED\n");
         repo.write("a.txt", "ALPHA TWO\n");
         repo.write(c.path, c.content);
         repo.git({"stash", "push", "-q"});
     },
     [](const TempRepo& repo, const FailureCase&) { return apply_stash(repo.path(), 0); }},
    {"save a stash",
     [](const TempRepo& repo, const FailureCase& c) {
         commit_two(repo, c, c.content);
         repo.write("a.txt", "ALPHA TWO\n");
         repo.write(c.path, "WORK IN PROGRESS\n");
     },
     [](const TempRepo& repo, const FailureCase&) { return save_stash(repo.path(), "work"); }},
    {"discard a hunk",
     [](const TempRepo& repo, const FailureCase& c) {
         commit_two(repo, c, c.content);
         repo.write(c.path, "WORK IN PROGRESS\n");
     },
     [](const TempRepo& repo, const FailureCase& c) { return discard_hunk(repo.path(), c.path, 0); }},
};

// A driver that cannot run refuses the operation before it writes anything: libgit2 alone
// would truncate files, or write some and not others.
TEST(FilterDrivers, FailingDriverRefusesWritingOperationsBeforeAnyChange) {
    for (const GuardedOperation& operation : GUARDED_OPERATIONS) {
        for (const FailureCase& c : failure_cases()) {
            SCOPED_TRACE(fmt::format("{}, {}", operation.name, c.name));
            TempRepo repo;
            operation.setup(repo, c);
            // Arming comes after the setup, whose commits, switches and stash would otherwise run
            // the broken driver themselves.
            arm_failure(repo, c);
            const Snapshot before = snapshot(repo);

            expect_reason(operation.run(repo, c), c);

            const Snapshot after = snapshot(repo);
            // Comparing the two maps separately tells whether a work tree file or something in
            // .git changed.
            EXPECT_EQ(after.files, before.files);
            EXPECT_EQ(after.git_dir, before.git_dir);
            repo.expect_fsck_clean();
        }
    }
}

// Creating a branch writes references only, so a driver that cannot run does not stop it.
TEST(FilterDrivers, CreatingABranchRunsNoDriver) {
    // The case is copied because the vector is a temporary that is gone after this statement; a
    // pointer or view into it would dangle.
    const FailureCase c = failure_cases().front();
    TempRepo repo;
    configure_failure(repo, c, "committed\n");
    repo.write(c.path, "work in progress\n");
    const std::string index_before = index_bytes(repo);

    const Status created = create_branch(repo.path(), "topic");

    ASSERT_TRUE(created) << full_text(created.error());
    // The new branch is also checked out, yet HEAD is all that moves: the index and the edited
    // file below stay as they were.
    EXPECT_EQ(test::read_all(repo.path() / ".git" / "HEAD"), "ref: refs/heads/topic\n");
    EXPECT_EQ(index_bytes(repo), index_before);
    EXPECT_EQ(repo.read(c.path), "work in progress\n");
}

// Git LFS through its own configuration (`git lfs install --local`): the pointer in the index
// is the one `git add` makes, and discarding brings the content back from the local store.
TEST(FilterDrivers, GitLfsPointerAndContentMatchGit) {
    TempRepo repo;
    // This needs git-lfs on the machine. "--local" keeps the driver settings in this repository's
    // config.
    repo.git({"lfs", "install", "--local"});
    repo.git({"lfs", "track", "*.bin"});
    repo.git({"add", ".gitattributes"});
    std::string content;
    // Grows line by line until it holds at least 102400 bytes, far more than the 200 the pointer
    // must stay under, so a blob with the real content can't pass for a pointer.
    for (int i = 0; content.size() < 100 * 1024; ++i) content += "line " + std::to_string(i) + " of the large file\n";
    repo.write("big.bin", content);

    const Status staged = stage_file(repo.path(), "big.bin");
    ASSERT_TRUE(staged) << full_text(staged.error());
    const std::string ours = index_blob(repo, "big.bin");
    const std::string pointer = repo.git({"cat-file", "-p", ":big.bin"});
    EXPECT_TRUE(pointer.starts_with("version https://git-lfs.github.com/spec/v1\n")) << pointer;
    EXPECT_LT(pointer.size(), 200u);
    EXPECT_NE(pointer.find("size " + std::to_string(content.size())), std::string::npos) << pointer;
    // As in the staging test, the entry is removed so that git makes its own pointer instead of
    // keeping the one already there.
    repo.git({"rm", "-q", "--cached", "big.bin"});
    repo.git({"add", "big.bin"});
    EXPECT_EQ(ours, index_blob(repo, "big.bin"));

    repo.git({"commit", "-q", "-m", "large file"});
    repo.write("big.bin", "overwritten\n");
    const Status discarded = discard_file(repo.path(), "big.bin");
    ASSERT_TRUE(discarded) << full_text(discarded.error());
    // Compared as a bool so that a mismatch does not print two texts of 100 KiB each.
    EXPECT_TRUE(repo.read("big.bin") == content);
    EXPECT_EQ(repo.status(), "");
    repo.expect_fsck_clean();
}

}  // namespace
}  // namespace gc
