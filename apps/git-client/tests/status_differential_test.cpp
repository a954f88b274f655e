// The snapshot's file lists against `git status --porcelain=v2` on every class of the corpus.
// Both sides become one sorted list of rows such as "staged R new.txt <- old.txt",
// "unstaged M a.txt", "untracked b.txt" or "conflict UU c.txt", with paths as raw bytes.
//
// git never pairs a rename in the work tree; where the program does, its row counts as git's
// deletion of the old path plus the untracked new one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "common/text.hpp"
#include "repo_corpus.hpp"
#include "repository/discovery.hpp"
#include "repository/snapshot.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

namespace fs = std::filesystem;
using test::corpus::CorpusClass;
using test::corpus::CorpusRepo;

enum class Expect : uint8_t {
    SameAsGit,
    // git refuses status in a bare repository; the program lists nothing.
    NoWorkTree,
    // What git lists, or a refusal that names the worktreeConfig extension.
    SameAsGitOrRefused,
    // Only a refusal that names the worktreeConfig extension.
    Refused,
};

struct Row {
    std::string_view name;
    Expect expect;
    std::string_view state = {};  // how the header's state label starts; empty: no state
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

constexpr Row ROWS[] = {
    {"plain_changes", Expect::SameAsGit},
    {"crlf_attributes", Expect::SameAsGit},
    {"nasty_names", Expect::SameAsGit},
    {"unborn", Expect::SameAsGit},
    {"bare", Expect::NoWorkTree},
    {"separate_git_dir", Expect::SameAsGit},
    {"linked_worktree", Expect::SameAsGit},
    {"submodule", Expect::SameAsGit},
    {"merge_clean", Expect::SameAsGit, "Merging other"},
    {"merge_conflicts", Expect::SameAsGit, "Merging other"},
    {"cherry_pick_conflict", Expect::SameAsGit, "Cherry-picking "},
    {"revert_conflict", Expect::SameAsGit, "Reverting "},
    {"rebase_merge_backend", Expect::SameAsGit, "Rebasing other onto "},
    {"rebase_apply_backend", Expect::SameAsGit, "Rebasing other onto "},
    {"sparse_cone", Expect::SameAsGitOrRefused},
    {"sparse_non_cone", Expect::SameAsGitOrRefused},
    {"sparse_by_hand", Expect::SameAsGit},
    {"worktree_config_v1", Expect::Refused},
    {"index_flags", Expect::SameAsGit},
    {"shallow_clone", Expect::SameAsGit},
    {"index_lock_held", Expect::SameAsGit},
    {"broken_objects", Expect::SameAsGit},
};

const CorpusClass& corpus_class(std::string_view name) {
    const auto& classes = test::corpus::all_corpus_classes();
    const auto found =
        std::find_if(classes.begin(), classes.end(), [&](const CorpusClass& c) { return c.name == name; });
    if (found == classes.end()) throw std::logic_error("no corpus class " + std::string(name));
    return *found;
}

std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> records;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\0', start);
        records.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return records;
}

// The rest of `record` after `fields` space-separated fields: the path, which may hold spaces.
std::string after_fields(const std::string& record, int fields) {
    size_t at = 0;
    for (int k = 0; k < fields; ++k) {
        at = record.find(' ', at);
        if (at == std::string::npos) return {};
        ++at;
    }
    return record.substr(at);
}

struct GitStatus {
    int exit_status = 0;
    std::vector<std::string> rows;
    std::string error;
};

GitStatus git_status_rows(const fs::path& repo) {
    const test::CommandResult result =
        test::run_command({"git", "status", "--porcelain=v2", "-z", "--untracked-files=all"}, repo);
    GitStatus status{result.status, {}, result.err};
    if (result.status != 0) return status;
    const std::vector<std::string> records = split_nul(result.out);
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string& record = records[i];
        if (record.size() < 2) continue;
        const char type = record[0];
        if (type == '?') {
            status.rows.push_back("untracked " + record.substr(2));
            continue;
        }
        if (type == 'u') {
            status.rows.push_back("conflict " + record.substr(2, 2) + " " + after_fields(record, 10));
            continue;
        }
        if (type != '1' && type != '2') continue;  // "!" ignored and "#" headers are not asked for
        const char x = record[2], y = record[3];
        std::string path = after_fields(record, type == '1' ? 8 : 9);
        std::string staged = std::string("staged ") + x + " " + path;
        if (type == '2' && i + 1 < records.size()) staged += " <- " + records[++i];
        if (x != '.') status.rows.push_back(staged);
        if (y != '.') status.rows.push_back(std::string("unstaged ") + y + " " + path);
    }
    std::sort(status.rows.begin(), status.rows.end());
    return status;
}

std::vector<std::string> snapshot_rows(const RepoSnapshot& snapshot) {
    std::vector<std::string> rows;
    for (const FileEntry& entry : snapshot.conflicts) {
        rows.push_back("conflict " + std::string(entry.conflict ? conflict_letters(*entry.conflict) : "??") + " " +
                       path_bytes(entry));
    }
    for (const FileEntry& entry : snapshot.staged) {
        std::string row = std::string("staged ") + status_letter(entry.kind) + " " + path_bytes(entry);
        if (entry.kind == ChangeKind::Renamed) row += " <- " + old_path_bytes(entry).value_or("?");
        rows.push_back(row);
    }
    for (const FileEntry& entry : snapshot.unstaged) {
        if (entry.kind == ChangeKind::Renamed) {
            rows.push_back("unstaged D " + old_path_bytes(entry).value_or("?"));
            rows.push_back("untracked " + path_bytes(entry));
            continue;
        }
        rows.push_back(std::string("unstaged ") + status_letter(entry.kind) + " " + path_bytes(entry));
    }
    for (const FileEntry& entry : snapshot.untracked) rows.push_back("untracked " + path_bytes(entry));
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Every commit git can reach from HEAD and the branches, as a sorted list (ties in commit time
// may order either way); the window holds all of them while there are fewer than 400.
std::vector<std::string> git_reachable(const fs::path& repo) {
    std::vector<std::string> argv = {"git", "rev-list", "--branches", "--remotes"};
    if (test::run_command({"git", "rev-parse", "-q", "--verify", "HEAD"}, repo).status == 0) argv.push_back("HEAD");
    const test::CommandResult result = test::run_command(argv, repo);
    std::vector<std::string> ids;
    size_t start = 0;
    while (start < result.out.size()) {
        const size_t end = result.out.find('\n', start);
        ids.push_back(result.out.substr(start, end - start));
        start = end == std::string::npos ? result.out.size() : end + 1;
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool names_worktree_config(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("worktreeconfig") != std::string::npos;
}

class StatusDifferential : public ::testing::TestWithParam<Row> {};

TEST_P(StatusDifferential, ListsWhatGitLists) {
    const Row& row = GetParam();
    test::TempDir root;
    const CorpusRepo repo = corpus_class(row.name).make(root.path());
    SCOPED_TRACE(std::string(row.name) + ": " + repo.description);
    ASSERT_FALSE(HasFailure()) << "the corpus generator failed";

    const GitStatus git = git_status_rows(repo.path);
    auto opened = open_repository(repo.path);
    if (row.expect == Expect::Refused || (row.expect == Expect::SameAsGitOrRefused && !opened)) {
        ASSERT_FALSE(opened) << "opened a repository libgit2 1.5 cannot read correctly";
        EXPECT_TRUE(names_worktree_config(full_text(opened.error()))) << full_text(opened.error());
        EXPECT_FALSE(load_snapshot(repo.path));
        return;
    }
    ASSERT_TRUE(opened) << full_text(opened.error());
    const auto loaded = load_snapshot(repo.path);
    ASSERT_TRUE(loaded);
    const RepoSnapshot& snapshot = loaded->first;
    if (row.expect == Expect::NoWorkTree) {
        EXPECT_NE(git.exit_status, 0) << "git status ran in a bare repository";
        EXPECT_EQ(snapshot_rows(snapshot), std::vector<std::string>{});
    } else {
        ASSERT_EQ(git.exit_status, 0) << git.error;
        EXPECT_EQ(snapshot_rows(snapshot), git.rows);
    }

    if (row.state.empty()) {
        EXPECT_EQ(snapshot.state_label, "");
    } else {
        EXPECT_TRUE(snapshot.state_label.starts_with(row.state)) << snapshot.state_label;
    }

    std::vector<std::string> window;
    for (const CommitRecord& commit : snapshot.commits) window.push_back(commit.id);
    std::sort(window.begin(), window.end());
    EXPECT_EQ(window, git_reachable(repo.path));
}

INSTANTIATE_TEST_SUITE_P(Corpus, StatusDifferential, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The table and the corpus name the same classes, so a new class cannot go untested.
TEST(StatusDifferentialTable, CoversEveryCorpusClass) {
    std::vector<std::string_view> table, corpus;
    for (const Row& row : ROWS) table.push_back(row.name);
    for (const CorpusClass& c : test::corpus::all_corpus_classes()) corpus.push_back(c.name);
    EXPECT_EQ(table, corpus);
}

}  // namespace
}  // namespace gc
