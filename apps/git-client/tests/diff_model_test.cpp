/*
 * Checks how git patch text becomes the lines, hunks and flags of a FileDiff, and how a
 * repository's changes become diffs and entry counts. The first tests hand literal patches to
 * parse_unified_diff and compare kinds, texts and line numbers. The MergeDiff tests change files
 * after a commit in a temporary repository and read what load_snapshot returns, where a diff is
 * found by path plus DiffSource, so one file can have both a staged and an unstaged diff. The last
 * tests turn quoted header paths back into readable text.
 */
#include <gtest/gtest.h>

#include "repository/diff_model.hpp"
#include "repository/snapshot.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

// Keeps only the kinds, in order, so one comparison covers both the classification and the number
// of lines.
std::vector<DiffLineKind> kinds(const FileDiff& diff) {
    std::vector<DiffLineKind> out;
    for (const auto& line : diff.lines) out.push_back(line.kind);
    return out;
}

using K = DiffLineKind;

TEST(LanguageForPath, Table) {
    struct Case {
        std::string path;
        std::string language;
    };
    // The text after the last dot decides, and case counts: archive.tar.py is python while LOUD.RS
    // falls back to text. A name with no dot is matched whole, so sh is shell. The dot in
    // dir.rs/file belongs to the directory and does not make the file rust.
    const Case cases[] = {
        {"src/main.rs", "rust"},   {"Cargo.toml", "toml"},    {"README.md", "markdown"}, {"x.markdown", "markdown"},
        {"a.json", "json"},        {"a.js", "js"},            {"a.ts", "js"},            {"a.jsx", "js"},
        {"a.tsx", "js"},           {"a.py", "python"},        {"a.c", "c"},              {"a.h", "c"},
        {"a.cpp", "c"},            {"a.hpp", "c"},            {"a.cc", "c"},             {"run.sh", "shell"},
        {"run.bash", "shell"},     {"ci.yaml", "yaml"},       {"ci.yml", "yaml"},        {"notes.txt", "text"},
        {"LOUD.RS", "text"},       {"sh", "shell"},           {"archive.tar.py", "python"}, {"Makefile", "text"},
        {"dir.rs/file", "text"},   {".bashrc", "text"},       {"", "text"},
    };
    for (const auto& c : cases) EXPECT_EQ(language_for_path(c.path), c.language) << c.path;
}

TEST(ParseUnifiedDiff, NewFileOfFiveLines) {
    const std::string patch =
        "diff --git a/n.txt b/n.txt\n"
        "new file mode 100644\n"
        "index 0000000..8a1218a\n"
        "--- /dev/null\n"
        "+++ b/n.txt\n"
        "@@ -0,0 +1,5 @@\n"
        "+1\n+2\n+3\n+4\n+5\n";
    const FileDiff diff = parse_unified_diff("n.txt", "text", patch);
    EXPECT_TRUE(diff.is_new);
    EXPECT_FALSE(diff.is_deleted);
    ASSERT_EQ(diff.hunks.size(), 1u);
    // The header gives 0 for the absent old side, but the model expects 1, since lines are counted
    // from 1.
    EXPECT_EQ(diff.hunks[0].old_start, 1u);
    EXPECT_EQ(diff.hunks[0].new_start, 1u);
    // Both are indices into diff.lines, with end_line one past the hunk: five file header lines
    // put the hunk header at 5, and the header plus five additions end at 11.
    EXPECT_EQ(diff.hunks[0].first_line, 5u);
    EXPECT_EQ(diff.hunks[0].end_line, 11u);
    EXPECT_EQ(kinds(diff), (std::vector<K>{K::FileHeader, K::FileHeader, K::FileHeader, K::FileHeader, K::FileHeader,
                                           K::HunkHeader, K::Addition, K::Addition, K::Addition, K::Addition,
                                           K::Addition}));
    for (uint32_t n = 1; n <= 5; ++n) {
        const DiffLine& line = diff.lines[5 + n];
        EXPECT_EQ(line.text, std::to_string(n));
        EXPECT_EQ(line.new_line, n);
        EXPECT_EQ(line.old_line, std::nullopt);
        EXPECT_EQ(line.hunk, 0u);
    }
    EXPECT_EQ(diff.lines[0].text, "diff --git a/n.txt b/n.txt");
    EXPECT_EQ(count_additions(diff), 5u);
    EXPECT_EQ(count_deletions(diff), 0u);
}

TEST(ParseUnifiedDiff, HeadingAndNumbersAcrossTwoHunks) {
    const std::string patch =
        "@@ -12,9 +12,11 @@   fn render(frame: &mut Frame)  \n"
        " context\n"
        "-gone\n"
        "+new one\n"
        "+new two\n"
        " after\n"
        "@@ -40,2 +42,2 @@\n"
        "-x\n"
        "+y\n";
    const FileDiff diff = parse_unified_diff("a.rs", "rust", patch);
    // The first header promises 9 old and 11 new lines but only five follow; the next @@ line must
    // still open its own hunk instead of being taken as content.
    ASSERT_EQ(diff.hunks.size(), 2u);
    EXPECT_EQ(diff.hunks[0].heading, "fn render(frame: &mut Frame)");
    EXPECT_EQ(diff.hunks[0].old_start, 12u);
    EXPECT_EQ(diff.hunks[0].new_start, 12u);
    EXPECT_EQ(diff.hunks[0].end_line, diff.hunks[1].first_line);
    EXPECT_EQ(diff.hunks[1].heading, "");
    EXPECT_EQ(diff.hunks[1].end_line, diff.lines.size());
    EXPECT_EQ(diff.lines[1], (DiffLine{"context", 12, 12, 0, K::Context}));
    EXPECT_EQ(diff.lines[2], (DiffLine{"gone", 13, std::nullopt, 0, K::Deletion}));
    EXPECT_EQ(diff.lines[3], (DiffLine{"new one", std::nullopt, 13, 0, K::Addition}));
    EXPECT_EQ(diff.lines[4], (DiffLine{"new two", std::nullopt, 14, 0, K::Addition}));
    EXPECT_EQ(diff.lines[5], (DiffLine{"after", 14, 15, 0, K::Context}));
    EXPECT_EQ(diff.lines[6].kind, K::HunkHeader);
    EXPECT_EQ(diff.lines[6].hunk, 1u);
    EXPECT_EQ(diff.lines[7], (DiffLine{"x", 40, std::nullopt, 1, K::Deletion}));
    EXPECT_EQ(diff.lines[8], (DiffLine{"y", std::nullopt, 42, 1, K::Addition}));
}

TEST(ParseUnifiedDiff, HunkHeaderForms) {
    struct Case {
        std::string header;
        uint32_t old_start, new_start;
        std::string heading;
    };
    // Counts may be missing, as in -3 +4. A start that is 0, not a number, or too large for
    // uint32_t, such as 99999999999, becomes 1, and a bare @@ still opens a hunk.
    const Case cases[] = {
        {"@@ -3 +4 @@", 3, 4, ""},
        {"@@ -0,0 +0,0 @@", 1, 1, ""},
        {"@@ -x,1 +7,2 @@", 1, 7, ""},
        {"@@@ -1,2 -1,2 +1,3 @@@", 1, 1, "@"},
        {"@@ -5,1 +5,1 @@ int f(int -9)", 1, 5, "int f(int -9)"},
        {"@@ -5,1 +5,1 @@ x -9 y", 9, 5, "x -9 y"},
        {"@@", 1, 1, ""},
        {"@@ -99999999999,1 +2 @@", 1, 2, ""},
    };
    for (const auto& c : cases) {
        const FileDiff diff = parse_unified_diff("f", "text", c.header + "\n");
        ASSERT_EQ(diff.hunks.size(), 1u) << c.header;
        EXPECT_EQ(diff.hunks[0].old_start, c.old_start) << c.header;
        EXPECT_EQ(diff.hunks[0].new_start, c.new_start) << c.header;
        EXPECT_EQ(diff.hunks[0].heading, c.heading) << c.header;
    }
}

TEST(ParseUnifiedDiff, BinaryModeLinesCarriageReturnsAndStrayLines) {
    const FileDiff binary = parse_unified_diff(
        "x.png", "text", "diff --git a/x.png b/x.png\nindex 1..2 100644\nBinary files a/x.png and b/x.png differ\n");
    // For binary content git prints a sentence in place of hunks; it sets the flag and is itself
    // kept as a header line.
    EXPECT_TRUE(binary.is_binary);
    EXPECT_TRUE(binary.hunks.empty());
    EXPECT_EQ(kinds(binary), (std::vector<K>{K::FileHeader, K::FileHeader, K::FileHeader}));

    const FileDiff mode = parse_unified_diff("s", "text", "diff --git a/s b/s\nold mode 100644\nnew mode 100755\n");
    EXPECT_EQ(kinds(mode), (std::vector<K>{K::FileHeader, K::FileHeader, K::FileHeader}))
        << "mode lines are header lines";
    EXPECT_EQ(mode.old_mode, 0100644u);
    EXPECT_EQ(mode.new_mode, 0100755u);
    EXPECT_EQ(leading_header_lines(mode), 3u);

    // The carriage return goes with the newline, so it never reaches the text. The last line is
    // then a lone space marker: an empty context line, numbered 2 on both sides after one deletion
    // and one addition.
    const FileDiff crlf = parse_unified_diff("w.txt", "text", "@@ -1,2 +1,2 @@\r\n-a\r\n+b\r\n \r\n");
    ASSERT_EQ(crlf.lines.size(), 4u);
    EXPECT_EQ(crlf.lines[0].text, "@@ -1,2 +1,2 @@");
    EXPECT_EQ(crlf.lines[1].text, "a");
    EXPECT_EQ(crlf.lines[2].text, "b");
    EXPECT_EQ(crlf.lines[3], (DiffLine{"", 2, 2, 0, K::Context}));

    // Unrecognised text before the first hunk is dropped. Inside it, a line without a marker keeps
    // all its characters and counts as context, and so does an empty line, even past the single
    // line the header promised. The final newline starts no further line, hence three.
    const FileDiff stray = parse_unified_diff("s", "text", "garbage before\n@@ -1 +1 @@\nodd line\n\n");
    ASSERT_EQ(stray.lines.size(), 3u);
    EXPECT_EQ(stray.lines[1], (DiffLine{"odd line", 1, 1, 0, K::Context}));
    EXPECT_EQ(stray.lines[2], (DiffLine{"", 2, 2, 0, K::Context}));
    EXPECT_TRUE(parse_unified_diff("e", "text", "").lines.empty());
}

TEST(ParseUnifiedDiff, DeletedLinesThatLookLikeFileHeadersStayContent) {
    // A deleted SQL comment "-- x" prints as "--- x"; while the hunk header promises more lines
    // it is a deletion, not a file header.
    const std::string patch =
        "--- a/q.sql\n"
        "+++ b/q.sql\n"
        "@@ -1,3 +1,3 @@\n"
        "--- old comment\n"
        "+++ new comment\n"
        " select 1;\n"
        "-x\n";
    const FileDiff diff = parse_unified_diff("q.sql", "text", patch);
    EXPECT_EQ(kinds(diff), (std::vector<K>{K::FileHeader, K::FileHeader, K::HunkHeader, K::Deletion, K::Addition,
                                           K::Context, K::Deletion}));
    EXPECT_EQ(diff.lines[3], (DiffLine{"-- old comment", 1, std::nullopt, 0, K::Deletion}));
    EXPECT_EQ(diff.lines[4], (DiffLine{"++ new comment", std::nullopt, 1, 0, K::Addition}));
}

TEST(ParseUnifiedDiff, NoNewlineMarkerTakesNoLineNumbers) {
    const FileDiff diff = parse_unified_diff(
        "f", "text", "@@ -1,2 +1,2 @@\n keep\n-old\n\\ No newline at end of file\n+new\n\\ No newline at end of file\n");
    ASSERT_EQ(diff.lines.size(), 6u);
    EXPECT_EQ(diff.lines[3], (DiffLine{"\\ No newline at end of file", std::nullopt, std::nullopt, 0, K::Context}));
    EXPECT_EQ(diff.lines[4], (DiffLine{"new", std::nullopt, 2, 0, K::Addition}));
    EXPECT_EQ(diff.lines[5].old_line, std::nullopt);
}

TEST(MergeDiff, RealRepositoryStagedAndUnstagedEntries) {
    test::TempRepo repo;
    repo.write("both.txt", "one\ntwo\nthree\n");
    repo.write("gone.txt", "bye\n");
    repo.commit_all("base");
    repo.write("both.txt", "one\nTWO\nthree\n");
    // Staging fixes the TWO version in the index. HEAD to index is then one line replaced, and
    // index to work tree is two lines added by the next write.
    repo.git({"add", "both.txt"});
    repo.write("both.txt", "one\nTWO\nthree\nfour\nfive\n");
    repo.remove("gone.txt");
    repo.write("new/fresh.py", "print(1)\nprint(2)\n");

    auto loaded = load_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    const auto& [snapshot, diffs] = *loaded;
    ASSERT_EQ(snapshot.staged.size(), 1u);
    EXPECT_EQ(snapshot.staged[0].additions, 1u);
    EXPECT_EQ(snapshot.staged[0].deletions, 1u);
    // The deleted gone.txt is unstaged too, so the entry is looked up by path, not by position.
    // The pointer refers into loaded, which must outlive it.
    const FileEntry* unstaged_both = nullptr;
    for (const auto& e : snapshot.unstaged) if (e.path == "both.txt") unstaged_both = &e;
    ASSERT_NE(unstaged_both, nullptr);
    EXPECT_EQ(unstaged_both->additions, 2u);
    EXPECT_EQ(unstaged_both->deletions, 0u);
    ASSERT_EQ(snapshot.untracked.size(), 1u);
    EXPECT_EQ(snapshot.untracked[0].additions, 2u);

    ASSERT_TRUE(diffs.contains({"both.txt", DiffSource::Index}));
    ASSERT_TRUE(diffs.contains({"both.txt", DiffSource::WorkTree}));
    EXPECT_EQ(diffs.at({"both.txt", DiffSource::Index}).lines.back().text, "three");
    const FileDiff& fresh = diffs.at({"new/fresh.py", DiffSource::WorkTree});
    EXPECT_TRUE(fresh.is_new);
    EXPECT_EQ(fresh.language, "python");
    EXPECT_TRUE(diffs.at({"gone.txt", DiffSource::WorkTree}).is_deleted);
    // both.txt counts twice, once per source; gone.txt and new/fresh.py have one work tree diff
    // each.
    EXPECT_EQ(diffs.size(), 4u);
}

// What the compact header shows comes from real diffs: a binary file's sizes on each side, a
// mode change, and an executable file's mode when it is new.
TEST(MergeDiff, HeaderFieldsOfRealDiffs) {
    test::TempRepo repo;
    repo.write("pic.bin", std::string(100, '\0'));
    repo.write("script.sh", "echo hi\n");
    repo.commit_all("base");
    // The NUL bytes make git treat the file as binary, and the new length, 300 + 1 bytes, tells
    // the two sizes apart.
    repo.write("pic.bin", std::string(300, '\1') + std::string(1, '\0'));
    // Git records a regular file as 100644 or 100755 only, so the owner's execute bit alone
    // changes the mode; the content stays the same, so no hunk is expected.
    std::filesystem::permissions(repo.path() / "script.sh", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    repo.write("tool.sh", "echo tool\n");
    std::filesystem::permissions(repo.path() / "tool.sh", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    repo.git({"add", "tool.sh"});

    auto loaded = load_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    const DiffMap& diffs = loaded->second;
    const FileDiff& binary = diffs.at({"pic.bin", DiffSource::WorkTree});
    EXPECT_TRUE(binary.is_binary);
    EXPECT_EQ(binary.old_size, 100u);
    EXPECT_EQ(binary.new_size, 301u);
    const FileDiff& mode = diffs.at({"script.sh", DiffSource::WorkTree});
    EXPECT_EQ(mode.old_mode, 0100644u);
    EXPECT_EQ(mode.new_mode, 0100755u);
    EXPECT_TRUE(mode.hunks.empty());
    const FileDiff& added = diffs.at({"tool.sh", DiffSource::Index});
    EXPECT_TRUE(added.is_new);
    EXPECT_EQ(added.old_mode, std::nullopt);
    EXPECT_EQ(added.new_mode, 0100755u);
    EXPECT_EQ(added.old_size, std::nullopt) << "sizes are kept for binary files only";
}

TEST(MergeDiff, InvalidUtf8IsReplacedAndLinesStayApart) {
    test::TempRepo repo;
    // Line 5 is Latin-1 and is the last context line of the first hunk, right before the
    // second hunk's header: it must not swallow that header.
    auto text = [](std::string_view second, std::string_view fifteenth) {
        std::string out;
        for (int n = 1; n <= 20; ++n) {
            // Each arm is a std::string so that the nested conditionals share one type.
            out += n == 2 ? std::string(second) : n == 5 ? std::string("caf\xe9") : n == 15 ? std::string(fifteenth)
                                                                                          : std::to_string(n);
            out += '\n';
        }
        return out;
    };
    repo.write("latin1.txt", text("2", "15"));
    repo.commit_all("base");
    repo.write("latin1.txt", text("two", "fifteen"));
    auto loaded = load_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    const FileDiff& diff = loaded->second.at({"latin1.txt", DiffSource::WorkTree});
    EXPECT_EQ(diff.hunks.size(), 2u);
    EXPECT_EQ(count_additions(diff), 2u);
    EXPECT_EQ(count_deletions(diff), 2u);
    bool replaced = false;
    for (const auto& line : diff.lines) {
        if (line.kind == DiffLineKind::Context && line.text == "caf\xef\xbf\xbd") replaced = line.old_line == 5u;
    }
    EXPECT_TRUE(replaced);
}

}  // namespace
}  // namespace gc

namespace gc {
namespace {

// Octal escapes stand for bytes, not characters: \303\251 is C3 A9, the UTF-8 form of one accented
// letter. Words outside the quotes stay as they are, and both paths of a diff --git line are
// unquoted.
TEST(ReadableHeader, QuotedPathsShowAsTheTextTheirBytesSpell) {
    const std::pair<std::string, std::string> cases[] = {
        {"diff --git a/plain.txt b/plain.txt", "diff --git a/plain.txt b/plain.txt"},
        {R"(diff --git "a/\350\250\255\345\256\232.txt" "b/\350\250\255\345\256\232.txt")",
         "diff --git a/\u8a2d\u5b9a.txt b/\u8a2d\u5b9a.txt"},
        {R"(+++ "b/caf\303\251")", "+++ b/caf\u00e9"},
        {R"(rename from "a \"quoted\" \\ name\ttab")", "rename from a \"quoted\" \\ name\ttab"},
        // A byte that is not UTF-8 shows as U+FFFD; a quote that never ends stays as written.
        {R"(--- "a/\377x")", "--- a/\ufffdx"},
        {R"(--- "a/unterminated)", R"(--- "a/unterminated)"},
    };
    for (const auto& [line, shown] : cases) EXPECT_EQ(readable_header(line), shown) << line;
}

// git itself writes the quoted form; what the header shows names the file as its bytes do.
TEST(ReadableHeader, GitsQuotingOfANonAsciiPathReadsBack) {
    test::TempRepo repo;
    const std::string name = "\u8a2d\u5b9a.txt";
    repo.write(name, "1\n");
    repo.commit_all("first");
    repo.write(name, "2\n");
    // Setting this on the command line overrides any git configuration that turns the quoting off.
    const std::string patch = repo.git({"-c", "core.quotePath=true", "diff"});
    const std::string first_line = patch.substr(0, patch.find('\n'));
    // Guards the check below: without an escape in the line, readable_header would have nothing to
    // undo and the comparison would prove nothing.
    ASSERT_NE(first_line.find('\\'), std::string::npos) << "git quotes the path: " << first_line;
    EXPECT_EQ(readable_header(first_line), "diff --git a/" + name + " b/" + name);
}

}  // namespace
}  // namespace gc
