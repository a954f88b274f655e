/*
 * Checks the built-in sample repository against fixed expectations, so that its file lists, parsed
 * diffs, history, branches and remotes agree with one another. One fixture builds the snapshot and
 * the diff map once, and the tests then read that shared pair, looking diffs up by path and
 * source. Small helpers reduce a diff to a form that is easy to compare: a signature of its
 * changed runs, its header lines, its hunk ranges, or the patch text itself. The last test feeds
 * that rebuilt patch text to the real git program in a temporary directory, so it needs git to be
 * runnable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "repository/history.hpp"
#include "sample/sample.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using S = ChangeSection;
using K = ChangeKind;
using L = RefLabelKind;

// The suite builds its data once and shares it, so a test must treat both objects as read-only: a
// change made by one test would be seen by those that run after it. A test that needs to alter
// commits works on a copy, as HistoryRows does.
struct Sample : ::testing::Test {
    static void SetUpTestSuite() {
        auto [built_snapshot, built_diffs] = build_sample_snapshot();
        snapshot = new RepoSnapshot(std::move(built_snapshot));
        diffs = new DiffMap(std::move(built_diffs));
    }
    static void TearDownTestSuite() {
        delete snapshot;
        delete diffs;
        snapshot = nullptr;
        diffs = nullptr;
    }
    // The feature branch's name is the builder's choice; it is the second local branch.
    static std::string feature() { return snapshot->branches.at(1).name; }

    // Both pointers are null outside the span between SetUpTestSuite and TearDownTestSuite, so
    // they, and feature() which reads the snapshot, may be used only from inside a running test.
    static inline RepoSnapshot* snapshot = nullptr;
    static inline DiffMap* diffs = nullptr;
};

// The result has one more entry than the text has newlines. Empty text therefore gives one empty
// line, not zero lines, and "a\n" gives "a" and "".
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        // On the last line end is npos, and the huge count end - start is cut by substr to what is
        // left of the text.
        lines.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

// The size check comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

TEST_F(Sample, RepositoryFieldsAndPeople) {
    EXPECT_EQ(snapshot->name, "renderer");
    EXPECT_EQ(snapshot->workdir, "/var/workspace/renderer");
    EXPECT_EQ(snapshot->head_label, "main");
    // The configured user is author A, who wrote the merge at the top.
    EXPECT_EQ(snapshot->user_name, snapshot->commits.at(0).author_name);
    EXPECT_EQ(snapshot->user_email, snapshot->commits.at(0).author_email);

    // Rows by author A, B and C; three distinct fictional people at example.com.
    const std::vector<size_t> author_rows[] = {{0, 2, 4, 7}, {1, 3}, {5, 6}};
    // Sets drop duplicates, so a size of 3 after one insertion per author shows that no two
    // authors share a name or an email.
    std::set<std::string> names, emails;
    for (const auto& rows : author_rows) {
        const CommitRecord& first = snapshot->commits.at(rows[0]);
        EXPECT_FALSE(first.author_name.empty()) << first.id;
        EXPECT_TRUE(ends_with(first.author_email, "@example.com")) << first.author_email;
        names.insert(first.author_name);
        emails.insert(first.author_email);
        // Rows are compared with the author's first row, so a failure prints the row that departs
        // from it.
        for (size_t row : rows) {
            EXPECT_EQ(snapshot->commits.at(row).author_name, first.author_name) << row;
            EXPECT_EQ(snapshot->commits.at(row).author_email, first.author_email) << row;
        }
    }
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(emails.size(), 3u);
}

TEST_F(Sample, FileListsAndInitialSelection) {
    struct Case {
        S list;
        std::string path;
        K kind;
        uint32_t additions;
        uint32_t deletions;
        std::optional<std::string> old_path;
    };
    const Case cases[] = {
        {S::Staged, "src/scene.rs", K::Modified, 24, 6, {}},
        {S::Staged, "src/render/pipeline.rs", K::Added, 58, 0, {}},
        {S::Staged, "src/gpu/device.rs", K::Renamed, 3, 3, "src/gpu/adapter.rs"},
        {S::Unstaged, "src/app.rs", K::Modified, 11, 4, {}},
        {S::Unstaged, "Cargo.toml", K::Modified, 2, 1, {}},
        {S::Unstaged, "src/legacy/blit.rs", K::Deleted, 0, 41, {}},
        {S::Untracked, "docs/rendering.md", K::Untracked, 92, 0, {}},
        {S::Untracked, "shaders/blur.wgsl", K::Untracked, 37, 0, {}},
    };
    std::vector<FileEntry> expected[3];
    for (const auto& c : cases) {
        // The enum value is used as the array index, which relies on Staged, Unstaged and
        // Untracked being 0, 1 and 2, the order in which the three lists are compared below. Cases
        // keep their table order within a list, and vector equality makes that order part of the
        // check.
        expected[static_cast<size_t>(c.list)].push_back({c.path, c.old_path, c.additions, c.deletions, c.list, c.kind});
    }
    EXPECT_EQ(snapshot->staged, expected[0]);
    EXPECT_EQ(snapshot->unstaged, expected[1]);
    EXPECT_EQ(snapshot->untracked, expected[2]);
    // The Changes screen opens on the first staged file, the scene module.
    EXPECT_EQ(first_nonempty_section(*snapshot), S::Staged);
}

TEST_F(Sample, OneDiffPerFileUnderItsListsFlag) {
    // Three staged, three unstaged and two untracked files make 8. Together with the lookups below
    // this rules out a diff that belongs to no listed file.
    EXPECT_EQ(diffs->size(), 8u);
    struct List {
        const std::vector<FileEntry>* files;
        DiffSource source, other;
    };
    // Staged files have their diff under Index, the other two lists under WorkTree. The other
    // field names the source under which the same path must not appear.
    const List lists[] = {{&snapshot->staged, DiffSource::Index, DiffSource::WorkTree},
                          {&snapshot->unstaged, DiffSource::WorkTree, DiffSource::Index},
                          {&snapshot->untracked, DiffSource::WorkTree, DiffSource::Index}};
    for (const auto& [list, source, other] : lists) {
        for (const FileEntry& file : *list) {
            // This has to be an ASSERT: at() below throws when the key is absent, which would hide
            // the path that failed.
            ASSERT_TRUE(diffs->contains({file.path, source})) << file.path;
            EXPECT_FALSE(diffs->contains({file.path, other})) << file.path;
            const FileDiff& diff = diffs->at({file.path, source});
            EXPECT_EQ(diff.path, file.path);
            EXPECT_EQ(diff.language, language_for_path(file.path)) << file.path;
            EXPECT_EQ(diff.old_path, file.old_path) << file.path;
            EXPECT_FALSE(diff.is_binary) << file.path;
        }
    }
    // The loop only shows that the diff and language_for_path agree. These literals pin the actual
    // names, so a mistake common to both is still noticed.
    EXPECT_EQ(diffs->at({"src/scene.rs", DiffSource::Index}).language, "rust");
    EXPECT_EQ(diffs->at({"Cargo.toml", DiffSource::WorkTree}).language, "toml");
    EXPECT_EQ(diffs->at({"docs/rendering.md", DiffSource::WorkTree}).language, "markdown");
}

// The changed lines of a diff as a compact signature: "@" for each hunk header, then each run
// of additions or deletions as "+n" or "-n"; context lines only separate runs.
std::string change_runs(const FileDiff& diff) {
    std::string out;
    char run_kind = 0;
    size_t run_length = 0;
    // Writes the finished run, if it is one of additions or deletions, and resets the state.
    // Context runs are dropped here without output, yet they still split the changes around them:
    // two additions, a context line and one addition give "+2+1".
    auto close_run = [&] {
        if (run_kind == '+' || run_kind == '-') out += run_kind + std::to_string(run_length);
        run_kind = 0;
        run_length = 0;
    };
    for (const DiffLine& line : diff.lines) {
        char c = 0;
        switch (line.kind) {
            case DiffLineKind::HunkHeader: c = '@'; break;
            case DiffLineKind::Addition: c = '+'; break;
            case DiffLineKind::Deletion: c = '-'; break;
            case DiffLineKind::Context: c = ' '; break;
            // This continues the for loop, not just the switch, so file header lines neither
            // appear in the signature nor end a run.
            case DiffLineKind::FileHeader: continue;
        }
        // run_kind never holds '@', so a hunk header always closes the run before it. Runs thus
        // cannot join across hunks, even when one ends and the next begins with the same kind of
        // line.
        if (c != run_kind) close_run();
        if (c == '@') {
            out += c;
            continue;
        }
        run_kind = c;
        ++run_length;
    }
    // The last run has no following line to close it, so without this call the final "+2" of
    // "@-1+8@-1+2" would be lost.
    close_run();
    return out;
}

// Looks for an exact match among file header lines only, so the same text inside a hunk does not
// count.
bool has_header(const FileDiff& diff, std::string_view text) {
    for (const DiffLine& line : diff.lines) {
        if (line.kind == DiffLineKind::FileHeader && line.text == text) return true;
    }
    return false;
}

TEST_F(Sample, PatchesParseIntoTheirShapes) {
    struct Case {
        std::string path;
        DiffSource source;
        std::string runs;  // change_runs of the parsed diff
        bool is_new;
        bool is_deleted;
        std::vector<std::string> headers;  // file header lines that must be present
    };
    // The runs describe the lines present in the patch, and need not add up to the counts in the
    // file lists: src/render/pipeline.rs is listed with 58 additions while its patch holds 20.
    const Case cases[] = {
        {"src/scene.rs", DiffSource::Index, "@-1+8@-1+2", false, false, {"--- a/src/scene.rs", "+++ b/src/scene.rs"}},
        {"src/render/pipeline.rs", DiffSource::Index, "@+20", true, false,
         {"new file mode 100644", "--- /dev/null", "+++ b/src/render/pipeline.rs"}},
        {"src/gpu/device.rs", DiffSource::Index, "@-2+2", false, false,
         {"diff --git a/src/gpu/adapter.rs b/src/gpu/device.rs", "similarity index 92%",
          "rename from src/gpu/adapter.rs", "rename to src/gpu/device.rs", "--- a/src/gpu/adapter.rs",
          "+++ b/src/gpu/device.rs"}},
        {"src/app.rs", DiffSource::WorkTree, "@-2+4-1+1", false, false, {"--- a/src/app.rs", "+++ b/src/app.rs"}},
        {"Cargo.toml", DiffSource::WorkTree, "@-1+2", false, false, {"--- a/Cargo.toml", "+++ b/Cargo.toml"}},
        {"src/legacy/blit.rs", DiffSource::WorkTree, "@-41", false, true,
         {"deleted file mode 100644", "--- a/src/legacy/blit.rs", "+++ /dev/null"}},
        {"docs/rendering.md", DiffSource::WorkTree, "@+12", true, false,
         {"new file mode 100644", "+++ b/docs/rendering.md"}},
        {"shaders/blur.wgsl", DiffSource::WorkTree, "@+37", true, false,
         {"new file mode 100644", "+++ b/shaders/blur.wgsl"}},
    };
    for (const auto& c : cases) {
        const FileDiff& diff = diffs->at({c.path, c.source});
        EXPECT_EQ(change_runs(diff), c.runs) << c.path;
        EXPECT_EQ(diff.is_new, c.is_new) << c.path;
        EXPECT_EQ(diff.is_deleted, c.is_deleted) << c.path;
        for (const auto& header : c.headers) EXPECT_TRUE(has_header(diff, header)) << c.path << ": " << header;
        // Every patch opens with git's header and names its index line.
        ASSERT_FALSE(diff.lines.empty()) << c.path;
        // The parser must keep git's opening line as the first entry, with its text unchanged. The
        // check on its end uses the current path, which for the renamed file is the new one.
        EXPECT_TRUE(diff.lines[0].text.starts_with("diff --git a/")) << c.path;
        EXPECT_TRUE(ends_with(diff.lines[0].text, " b/" + c.path)) << c.path;
        const bool has_index = std::any_of(diff.lines.begin(), diff.lines.end(), [](const DiffLine& line) {
            return line.kind == DiffLineKind::FileHeader && line.text.starts_with("index ");
        });
        EXPECT_TRUE(has_index) << c.path;
    }
    // The scene module's first hunk is headed by the type its methods belong to.
    const FileDiff& scene = diffs->at({"src/scene.rs", DiffSource::Index});
    ASSERT_EQ(scene.hunks.size(), 2u);
    EXPECT_EQ(scene.hunks[0].heading, "impl Scene {");
    // end_line is exclusive, so the first hunk stops exactly at the header line of the second,
    // with no line between them.
    EXPECT_EQ(scene.hunks[0].end_line, scene.hunks[1].first_line);
    // New files start at line 1 on the new side even though their headers say -0,0.
    const FileDiff& pipeline = diffs->at({"src/render/pipeline.rs", DiffSource::Index});
    ASSERT_EQ(pipeline.hunks.size(), 1u);
    EXPECT_EQ(pipeline.lines[pipeline.hunks[0].first_line].text, "@@ -0,0 +1,20 @@");
    EXPECT_EQ(pipeline.lines[pipeline.hunks[0].first_line + 1].new_line, 1u);
}

// The defaults serve parse_range: a piece without a comma leaves count at 1, so "+3" becomes start
// 3, count 1.
struct Range {
    uint32_t start = 0;
    uint32_t count = 1;
};

// "-12,9" or "+3": git omits the count when it is 1.
Range parse_range(std::string_view piece) {
    Range range;
    // Drops the sign without looking at it. The piece must not be empty, which the caller ensures
    // by first asserting that it starts with '-' or '+'.
    piece.remove_prefix(1);
    const size_t comma = piece.find(',');
    // Without a comma the position is npos and substr takes the whole rest, so "12,9" gives "12"
    // and "3" gives "3".
    const std::string_view start = piece.substr(0, comma);
    std::from_chars(start.data(), start.data() + start.size(), range.start);
    if (comma != std::string_view::npos) {
        const std::string_view count = piece.substr(comma + 1);
        std::from_chars(count.data(), count.data() + count.size(), range.count);
    }
    return range;
}

// Recounts each hunk's body and compares it with the numbers in its header, so editing a sample
// patch by hand without adjusting its "@@" line fails here.
TEST_F(Sample, EveryHunkHeaderCountsItsOwnLines) {
    size_t hunks_seen = 0;
    for (const auto& [key, diff] : *diffs) {
        for (size_t h = 0; h < diff.hunks.size(); ++h) {
            const Hunk& hunk = diff.hunks[h];
            const std::string& header = diff.lines.at(hunk.first_line).text;
            std::istringstream words(header);
            std::string at, old_piece, new_piece, close;
            // Splitting at blanks reads just the first four words. A heading after the second
            // "@@", such as "impl Scene {", is left unread.
            words >> at >> old_piece >> new_piece >> close;
            ASSERT_EQ(at, "@@") << key.path << ": " << header;
            ASSERT_EQ(close, "@@") << key.path << ": " << header;
            ASSERT_TRUE(old_piece.starts_with("-") && new_piece.starts_with("+")) << key.path << ": " << header;
            const Range old_range = parse_range(old_piece), new_range = parse_range(new_piece);
            uint32_t old_lines = 0, new_lines = 0;
            std::optional<uint32_t> first_old, first_new;
            // first_line is the header itself, so the body runs from the line after it up to, but
            // not including, end_line.
            for (size_t i = hunk.first_line + 1; i < hunk.end_line; ++i) {
                const DiffLine& line = diff.lines[i];
                ASSERT_TRUE(line.kind == DiffLineKind::Context || line.kind == DiffLineKind::Addition ||
                            line.kind == DiffLineKind::Deletion)
                    << key.path << ": " << line.text;
                EXPECT_EQ(line.hunk, h) << key.path;
                // A context line passes both this test and the next one and is counted on both
                // sides. Three context lines, one deletion and two additions make 4 old and 5 new
                // lines.
                if (line.kind != DiffLineKind::Addition) {
                    if (!first_old) first_old = line.old_line;
                    ++old_lines;
                }
                if (line.kind != DiffLineKind::Deletion) {
                    if (!first_new) first_new = line.new_line;
                    ++new_lines;
                }
            }
            EXPECT_EQ(old_lines, old_range.count) << key.path << ": " << header;
            EXPECT_EQ(new_lines, new_range.count) << key.path << ": " << header;
            // A side with lines starts where the header says it does.
            if (old_lines > 0) {
                // A new file's header says -0,0 and its hunk has no old lines, so first_old stays
                // empty. Comparing it with the start 0 would fail, hence the condition.
                EXPECT_EQ(first_old, old_range.start) << key.path << ": " << header;
            }
            if (new_lines > 0) {
                EXPECT_EQ(first_new, new_range.start) << key.path << ": " << header;
            }
            ++hunks_seen;
        }
    }
    // Two hunks in src/scene.rs and one in each of the other seven files. The total also keeps the
    // test from passing when diffs or hunks are missing and the loops have nothing to check.
    EXPECT_EQ(hunks_seen, 9u);
}

TEST_F(Sample, HistoryRows) {
    const std::string f = feature();
    // "feature/" is 8 characters long, so the size check demands at least one character after the
    // slash.
    EXPECT_TRUE(f.starts_with("feature/") && f.size() > 8) << f;
    struct Case {
        std::string id;
        std::string relative_time;
        int64_t time;
        std::vector<std::string> parents;
        std::vector<RefLabel> labels;
        size_t lane;
    };
    // Rows run from newest to oldest, and each parent stands below its child. The relative times
    // are fixed texts that must fit the timestamps: the first two rows are 11000 seconds apart,
    // about three hours, matching "2 hours ago" and "5 hours ago".
    const Case cases[] = {
        {"a1b2c3d", "2 hours ago", 1719750000, {"b2c3d4e", "9f8e7d6"}, {{"HEAD", L::Head}, {"main", L::LocalBranch}}, 0},
        {"9f8e7d6", "5 hours ago", 1719739000, {"3a2b1c0"}, {{f, L::LocalBranch}}, 1},
        {"b2c3d4e", "yesterday", 1719660000, {"7d6e5f4"}, {}, 0},
        {"3a2b1c0", "yesterday", 1719655000, {"7d6e5f4"}, {{"origin/" + f, L::RemoteBranch}}, 1},
        {"7d6e5f4", "2 days ago", 1719570000, {"5c4b3a2"}, {{"origin/main", L::RemoteBranch}, {"v0.4.0", L::Tag}}, 0},
        {"5c4b3a2", "3 days ago", 1719480000, {"2c3d4e5"}, {{"fix/scene-leak", L::LocalBranch}}, 0},
        {"2c3d4e5", "4 days ago", 1719400000, {"8a9b0c1"}, {{"v0.3.2", L::Tag}}, 0},
        {"8a9b0c1", "1 week ago", 1719000000, {}, {{"v0.3.0", L::Tag}}, 0},
    };
    // The loop indexes commits by the table's rows, so the sizes must match before it starts.
    ASSERT_EQ(snapshot->commits.size(), std::size(cases));
    for (size_t row = 0; row < std::size(cases); ++row) {
        const Case& c = cases[row];
        const CommitRecord& commit = snapshot->commits[row];
        EXPECT_EQ(commit.id, c.id) << row;
        EXPECT_EQ(commit.relative_time, c.relative_time) << c.id;
        EXPECT_EQ(commit.time, c.time) << c.id;
        EXPECT_EQ(commit.parents, c.parents) << c.id;
        EXPECT_EQ(commit.labels, c.labels) << c.id;
        EXPECT_EQ(commit.lane, c.lane) << c.id;
        if (row > 0) {
            EXPECT_TRUE(commit.files.empty()) << c.id;
        }
    }
    EXPECT_EQ(snapshot->graph_width, 2u);

    // The stored lanes are exactly what the graph layout gives for these parents.
    std::vector<CommitRecord> copy = snapshot->commits;
    // 99 is no valid lane here. It shows that the layout works from the parents and does not hand
    // back lanes that were already stored.
    for (auto& commit : copy) commit.lane = 99;
    const HistoryGraph graph = build_history_graph(copy);
    // The merge at row 0 has its first parent in lane 0 and its second in lane 1. Both lines lead
    // to 7d6e5f4 at row 4, after which lane 0 suffices, so the graph is 2 wide.
    EXPECT_EQ(graph.lanes, (std::vector<size_t>{0, 1, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(graph.lane_count, snapshot->graph_width);

    // The merge lists the new pipeline file it brought in.
    EXPECT_EQ(snapshot->commits[0].files,
              (std::vector<FileEntry>{{"src/render/pipeline.rs", std::nullopt, 58, 0, S::Staged, K::Added}}));
}

TEST_F(Sample, HistoryMessages) {
    const auto& commits = snapshot->commits;
    const std::string f = feature();
    struct Case {
        size_t row;
        std::string summary;  // empty: checked by the prefix below
        std::string body;
        size_t body_lines;  // when `body` is empty and the row has one
    };
    const Case cases[] = {
        {0, "Merge branch '" + f + "'", "", 4},
        {1, "Add compute blur pass", "", 2},
        {2, "Cache bind groups per material", "", 0},
        {3, "Sketch the pipeline builder", "", 0},
        {4, "", "", 1},
        {5, "Fix scene memory leak on resize",
         "The encoded scene wasn't reset between frames when the\nsurface was reconfigured.", 2},
        {6, "Hotfix: text shaping advance", "", 0},
        {7, "Initial renderer skeleton", "First commit. Window, surface, clear color.", 1},
    };
    for (const auto& c : cases) {
        const CommitRecord& commit = commits.at(c.row);
        // An empty summary or body in the table means that the text is not compared literally. It
        // does not mean that the commit's own text is empty; for the body, body_lines 0 says that.
        if (!c.summary.empty()) {
            EXPECT_EQ(commit.summary, c.summary) << c.row;
        }
        if (!c.body.empty()) {
            EXPECT_EQ(commit.body, c.body) << c.row;
        }
        if (c.body_lines == 0) {
            EXPECT_EQ(commit.body, "") << c.row;
            // Leaving early is necessary because split_lines returns one line for an empty body,
            // which would not match a count of 0.
            continue;
        }
        const std::vector<std::string> lines = split_lines(commit.body);
        EXPECT_EQ(lines.size(), c.body_lines) << c.row << ": " << commit.body;
        for (size_t i = 0; i < lines.size(); ++i) {
            // Only the merge has a paragraph break, after its first line.
            EXPECT_EQ(lines[i].empty(), c.row == 0 && i == 1) << c.row << ": line " << i;
        }
    }
    const std::string release_prefix = "Release 0.4.0 \u2014 ";
    EXPECT_TRUE(commits[4].summary.starts_with(release_prefix)) << commits[4].summary;
    // The prefix alone is not enough: some title text has to follow the dash.
    EXPECT_GT(commits[4].summary.size(), release_prefix.size());
}

TEST_F(Sample, BranchesTagsStashesRemotes) {
    const std::string f = feature();
    struct Branch {
        std::string name, short_id;
        std::optional<std::string> upstream;
        uint32_t ahead, behind;
        bool is_head, is_remote;
    };
    // The order matters beyond this test: feature() takes the entry at index 1. The short ids are
    // those of the commits that carry the matching labels in HistoryRows. The ahead and behind
    // numbers are compared as given, not derived from the graph.
    const Branch branches[] = {
        {"main", "a1b2c3d", "origin/main", 2, 0, true, false},
        {f, "9f8e7d6", "origin/" + f, 4, 1, false, false},
        {"fix/scene-leak", "5c4b3a2", std::nullopt, 1, 0, false, false},
        {"origin/main", "7d6e5f4", std::nullopt, 0, 0, false, true},
        {"origin/" + f, "3a2b1c0", std::nullopt, 0, 0, false, true},
    };
    ASSERT_EQ(snapshot->branches.size(), std::size(branches));
    for (size_t i = 0; i < std::size(branches); ++i) {
        const Branch& want = branches[i];
        const BranchRecord& got = snapshot->branches[i];
        EXPECT_EQ(got.name, want.name) << i;
        EXPECT_EQ(got.short_id, want.short_id) << want.name;
        EXPECT_EQ(got.upstream, want.upstream) << want.name;
        EXPECT_EQ(got.ahead, want.ahead) << want.name;
        EXPECT_EQ(got.behind, want.behind) << want.name;
        EXPECT_EQ(got.is_head, want.is_head) << want.name;
        EXPECT_EQ(got.is_remote, want.is_remote) << want.name;
    }

    ASSERT_EQ(snapshot->tags.size(), 3u);
    // A tag without a message holds nullopt, as opposed to an empty string. The message of v0.4.0
    // is taken from the commit at row 4, the one it labels, so the two texts have to change
    // together.
    const std::tuple<std::string, std::string, std::optional<std::string>> tags[] = {
        {"v0.4.0", "7d6e5f4", snapshot->commits.at(4).summary},
        {"v0.3.2", "2c3d4e5", "Hotfix: text shaping"},
        {"v0.3.0", "8a9b0c1", std::nullopt},
    };
    for (size_t i = 0; i < std::size(tags); ++i) {
        const auto& [name, short_id, message] = tags[i];
        EXPECT_EQ(snapshot->tags[i].name, name) << i;
        EXPECT_EQ(snapshot->tags[i].short_id, short_id) << name;
        EXPECT_EQ(snapshot->tags[i].message, message) << name;
    }

    ASSERT_EQ(snapshot->stashes.size(), 2u);
    EXPECT_EQ(snapshot->stashes[0].message, "WIP on main: experiment with msaa");
    EXPECT_EQ(snapshot->stashes[0].branch, "main");
    EXPECT_EQ(snapshot->stashes[0].index, 0u);
    EXPECT_EQ(snapshot->stashes[1].message, "WIP on " + f + ": bind group cache");
    EXPECT_EQ(snapshot->stashes[1].branch, f);
    EXPECT_EQ(snapshot->stashes[1].index, 1u);

    ASSERT_EQ(snapshot->remotes.size(), 2u);
    const RemoteRecord& origin = snapshot->remotes[0];
    const RemoteRecord& upstream = snapshot->remotes[1];
    EXPECT_EQ(origin.name, "origin");
    EXPECT_EQ(upstream.name, "upstream");
    // scp-like: user@host:path, no scheme, on a reserved example domain.
    const size_t at = origin.url.find('@'), colon = origin.url.find(':');
    // Both positions go into the substr arithmetic below, so the test stops here if either
    // character is absent.
    ASSERT_NE(at, std::string::npos) << origin.url;
    ASSERT_NE(colon, std::string::npos) << origin.url;
    EXPECT_LT(0u, at) << origin.url;
    EXPECT_LT(at, colon) << origin.url;
    EXPECT_EQ(origin.url.find("://"), std::string::npos) << origin.url;
    // The host is what lies between the two marks: with '@' at 3 and ':' at 19 it is the 15
    // characters from position 4. The leading dot in the suffix requires a subdomain.
    EXPECT_TRUE(ends_with(origin.url.substr(at + 1, colon - at - 1), ".example.com")) << origin.url;
    EXPECT_GT(origin.url.size(), colon + 1) << origin.url;
    EXPECT_TRUE(upstream.url.starts_with("https://")) << upstream.url;
    const std::string upstream_host = upstream.url.substr(8, upstream.url.find('/', 8) - 8);
    EXPECT_TRUE(ends_with(upstream_host, "example.org") || ends_with(upstream_host, "example.com")) << upstream.url;
}

// The patch text back from its parsed lines: the parser keeps every line of these patches.
std::string patch_text(const FileDiff& diff) {
    std::string text;
    for (const DiffLine& line : diff.lines) {
        if (line.kind == DiffLineKind::Addition) text += '+';
        if (line.kind == DiffLineKind::Deletion) text += '-';
        if (line.kind == DiffLineKind::Context) text += ' ';
        text += line.text + '\n';
    }
    return text;
}

// Binary mode keeps newlines as they are, which matters because git compares and hashes exact
// bytes. The stream is a temporary, so the file is flushed and closed when the statement ends,
// before git is started.
void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened gives an empty string, just like an empty file, so the caller
// checks for existence first.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The abbreviated blob ids of the "index a..b" line.
std::pair<std::string, std::string> index_ids(const FileDiff& diff) {
    for (const DiffLine& line : diff.lines) {
        if (line.kind != DiffLineKind::FileHeader || !line.text.starts_with("index ")) continue;
        // The ids start at 6, after "index ", and end at the blank before the file mode. New and
        // deleted files have no mode on this line; find then returns npos and substr takes the
        // rest. With two 7-character ids the piece is 16 characters long.
        const std::string ids = line.text.substr(6, line.text.find(' ', 6) - 6);
        const size_t dots = ids.find("..");
        return {ids.substr(0, dots), ids.substr(dots + 2)};
    }
    // Without an index line both ids are empty, which the caller must reject.
    return {};
}

// git itself must accept every built-in patch. The pre-image of each file is rebuilt from the
// patch's old side (context and deleted lines at their line numbers, filler elsewhere); the
// files that the patch shows whole are then compared with git's own blob ids.
TEST_F(Sample, GitAppliesEveryPatch) {
    test::TempDir dir;
    std::string all_patches;
    for (const auto& [key, diff] : *diffs) {
        all_patches += patch_text(diff);
        // A new file has no old side, and git refuses to create a file that already exists, so
        // nothing may be written for it.
        if (diff.is_new) continue;
        std::vector<std::string> old_lines;
        for (const DiffLine& line : diff.lines) {
            // Headers and additions have no old line number and contribute nothing to the
            // pre-image.
            if (!line.old_line) continue;
            // Growing the vector fills the gap before a hunk. If the first old line is number 12,
            // the size becomes 12, entries 0 to 10 hold filler, and entry 11 receives the text.
            // Line numbers count from 1, hence the - 1 below.
            if (old_lines.size() < *line.old_line) old_lines.resize(*line.old_line, "// unchanged");
            old_lines[*line.old_line - 1] = line.text;
        }
        std::string content;
        for (const auto& line : old_lines) content += line + '\n';
        // A renamed file has to exist under its old path, since git apply performs the move
        // itself.
        write_file(dir.path() / diff.old_path.value_or(diff.path), content);
    }
    // The dry run changes no files, so a rejected patch is reported together with the full patch
    // text while the directory is still as it was prepared.
    const test::CommandResult check = test::run_command({"git", "apply", "--check", "-"}, dir.path(), all_patches);
    ASSERT_EQ(check.status, 0) << check.err << "\n" << all_patches;
    const test::CommandResult apply = test::run_command({"git", "apply", "-"}, dir.path(), all_patches);
    ASSERT_EQ(apply.status, 0) << apply.err;

    // Returns git's output with the full hash, which callers compare by prefix because the patches
    // hold abbreviated ids. EXPECT is used since a gtest ASSERT returns without a value and cannot
    // stand in a lambda that returns a string.
    auto blob_id = [&](const std::string& content) {
        const test::CommandResult hashed = test::run_command({"git", "hash-object", "--stdin"}, dir.path(), content);
        EXPECT_EQ(hashed.status, 0) << hashed.err;
        return hashed.out;
    };
    size_t whole_files = 0;
    for (const auto& [key, diff] : *diffs) {
        const auto [old_id, new_id] = index_ids(diff);
        // Each string starts with the empty string, so the prefix comparisons below would pass for
        // a patch without an index line if this did not stop them.
        ASSERT_FALSE(old_id.empty()) << key.path;
        if (diff.old_path) {
            EXPECT_FALSE(std::filesystem::exists(dir.path() / *diff.old_path)) << key.path;
        }
        if (diff.is_deleted) {
            EXPECT_FALSE(std::filesystem::exists(dir.path() / key.path)) << key.path;
            EXPECT_EQ(new_id, "0000000") << key.path;
            // A deletion patch lists the entire old file, so its deleted lines joined together
            // must hash to the old id. Git writes zeros for the side that does not exist, here the
            // new one.
            std::string removed;
            for (const DiffLine& line : diff.lines) {
                if (line.kind == DiffLineKind::Deletion) removed += line.text + '\n';
            }
            EXPECT_TRUE(blob_id(removed).starts_with(old_id)) << key.path;
            ++whole_files;
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(dir.path() / key.path)) << key.path;
        if (diff.is_new) {
            EXPECT_EQ(old_id, "0000000") << key.path;
            // Reads what git wrote, not the text of the patch, so the hash covers the applied
            // result.
            const std::string content = read_file(dir.path() / key.path);
            EXPECT_TRUE(blob_id(content).starts_with(new_id)) << key.path;
            ++whole_files;
        }
    }
    // The three new files and the deleted one. Modified and renamed files are not hashed, because
    // their pre-images may contain filler that would change the id.
    EXPECT_EQ(whole_files, 4u);
}

}  // namespace
}  // namespace gc
