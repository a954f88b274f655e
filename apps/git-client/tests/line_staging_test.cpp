/*
 * Checks the staging, unstaging and discarding of single lines of a file against git itself. A
 * table case names a fixture, an operation and a selection. Two fresh repositories are prepared
 * alike: the code under test runs in one, and in the other git's own diff, cut down to the same
 * lines, goes through `git apply`. The two are then compared by index entry, staged content,
 * work-tree file and status. Refusals are checked the other way: the state and the raw index bytes
 * from before the call must still be there after it. The last test covers the text form of a
 * selection alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "operations/lines.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

using test::TempDir;
using test::TempRepo;

// Both ends are included and each line ends with a newline, so numbered(2, 4) is "l2\nl3\nl4\n". A
// `from` above `to` gives an empty string. Line n of numbered(1, N) reads "l" and n, which lets a
// selection such as -5 be matched to its text by eye.
std::string numbered(int from, int to, std::string_view prefix = "l") {
    std::string text;
    for (int n = from; n <= to; ++n) text += fmt::format("{}{}\n", prefix, n);
    return text;
}

// Each fixture leaves one changed file, f.txt, in the work tree; the staged variants of the
// cases run `git add -A` on top.
struct Fixture {
    // The key that fixture() looks up and the table cases refer to by string.
    std::string name;
    std::function<void(const TempRepo&)> prepare;
};

// Commits everything in the work tree, not f.txt alone, so a .gitattributes written beforehand
// goes into the same commit and already applies when f.txt is added.
void committed(const TempRepo& repo, std::string_view content) {
    repo.write("f.txt", content);
    repo.commit_all("base");
}

// Built on the first call and kept for the whole run, so the references that fixture() hands out
// stay valid.
const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = {
        // Changes at the first and last lines, far enough apart for two hunks in the view.
        {"ends", [](const TempRepo& repo) {
             committed(repo, numbered(1, 12));
             repo.write("f.txt", "L1\n" + numbered(2, 11) + "L12\n");
         }},
        // Only the missing final newline is added.
        {"newline-added", [](const TempRepo& repo) {
             // The text "l5" is the same on both sides, yet the diff has -5 (without a newline)
             // and +5 (with one), so each half can be chosen without the other.
             committed(repo, numbered(1, 4) + "l5");
             repo.write("f.txt", numbered(1, 5));
         }},
        // The last line is changed and loses its newline.
        {"newline-removed", [](const TempRepo& repo) {
             committed(repo, numbered(1, 5));
             repo.write("f.txt", numbered(1, 4) + "L5");
         }},
        // Lines added after an old last line that has no newline: the diff removes it and adds
        // it back with one.
        {"appended-after-unended", [](const TempRepo& repo) {
             // The diff reads: context a, -2 "b" without a newline, +2 "b", +3 "c". Choosing +3
             // without -2 would put "c" straight after the unended "b".
             committed(repo, "a\nb");
             repo.write("f.txt", "a\nb\nc\n");
         }},
        // The old last line, without a newline, replaced by two lines, the last without one.
        {"unended-replaced", [](const TempRepo& repo) {
             committed(repo, "a\nb");
             repo.write("f.txt", "a\nX\nY");
         }},
        // Neither side ends with a newline and the last line changes.
        {"unended-both", [](const TempRepo& repo) {
             committed(repo, "a\nb");
             repo.write("f.txt", "a\nB");
         }},
        // The last line lacks its newline on both sides and stays as it is.
        {"unended-context", [](const TempRepo& repo) {
             committed(repo, "a\nb\nc");
             repo.write("f.txt", "A\nb\nc");
         }},
        // A line added at the end without a newline.
        {"appended-unended", [](const TempRepo& repo) {
             committed(repo, "a\nb\n");
             repo.write("f.txt", "a\nb\nc");
         }},
        // The file shortened, its new last line without a newline.
        {"shortened-unended", [](const TempRepo& repo) {
             committed(repo, "a\nb\nc\n");
             repo.write("f.txt", "a\nb");
         }},
        // Removed and added lines interleaved in one hunk.
        {"mixed", [](const TempRepo& repo) {
             committed(repo, numbered(1, 8));
             // The new side is l1, l2, X3, X4, extra, l5, X6, l7, l8. The removals are therefore
             // -3, -4 and -6 and the additions +3, +4, +5 and +7: the extra line shifts the new
             // numbers by one from there on.
             repo.write("f.txt", numbered(1, 2) + "X3\nX4\nextra\n" + numbered(5, 5) + "X6\n" + numbered(7, 8));
         }},
        // Line endings converted on the way in and out.
        {"crlf", [](const TempRepo& repo) {
             // The attribute has to be in place before the commit, so that the index gets LF
             // endings while the work tree has CRLF. A discard then has to write CRLF back
             // although the diff is made of LF lines.
             repo.write(".gitattributes", "*.txt text eol=crlf\n");
             committed(repo, "a\r\nb\r\nc\r\nd\r\n");
             repo.write("f.txt", "a\r\nB\r\nc\r\nd\r\ne\r\n");
         }},
        {"new", [](const TempRepo& repo) {
             // Another committed file gives the repository a HEAD while f.txt itself is still
             // untracked.
             repo.write("keep.txt", "k\n");
             repo.commit_all("base");
             repo.write("f.txt", numbered(1, 5));
         }},
        {"deleted", [](const TempRepo& repo) {
             committed(repo, numbered(1, 6));
             repo.remove("f.txt");
         }},
        // A filter driver: the index holds the clean side, the work tree the smudged one.
        {"filter", [](const TempRepo& repo) {
             // The filter is configured before anything is added, because `git add` runs the clean
             // command. The index then holds "a", "b", "c" for a work tree of "S:a", "S:b", "S:c",
             // and the changes are -2 "b", +2 "B" and +4 "d".
             repo.git({"config", "filter.pre.clean", "sed -e s/^S://"});
             repo.git({"config", "filter.pre.smudge", "sed -e s/^/S:/"});
             repo.write(".gitattributes", "f.txt filter=pre\n");
             committed(repo, "S:a\nS:b\nS:c\n");
             repo.write("f.txt", "S:a\nS:B\nS:c\nS:d\n");
         }},
        // Some of the work already staged: the unstaged diff starts from the index, not HEAD.
        {"partly-staged", [](const TempRepo& repo) {
             committed(repo, numbered(1, 10));
             repo.write("f.txt", "L1\n" + numbered(2, 10));
             repo.git({"add", "f.txt"});
             repo.write("f.txt", "L1\n" + numbered(2, 9) + "L10\nl11\n");
         }},
    };
    return all;
}

const Fixture& fixture(std::string_view name) {
    for (const Fixture& candidate : fixtures()) {
        if (candidate.name == name) return candidate;
    }
    // A misspelt name in a table ends the test with an exception instead of letting the case run
    // on some other fixture.
    throw std::logic_error("no such fixture");
}

enum class Op { Stage, Unstage, Discard };

// These words are compared as well as printed: the expected refusals are built from them, as in
// "cannot stage lines of f.txt", so they must agree with the wording of the code under test.
std::string_view op_name(Op op) {
    switch (op) {
        case Op::Stage: return "stage";
        case Op::Unstage: return "unstage";
        case Op::Discard: return "discard";
    }
    return "?";
}

// The lines a valid selection names, read here independently of the code under test.
std::set<std::pair<char, int>> named_lines(std::string_view selection) {
    // Gives one (side, number) pair per line: "-3,+4..5" becomes {-,3}, {+,4}, {+,5}. Items must
    // have no spaces and no empty entries, since the first character of each is taken as the side.
    std::set<std::pair<char, int>> lines;
    std::stringstream items{std::string(selection)};
    std::string item;
    while (std::getline(items, item, ',')) {
        const char side = item[0];
        const size_t dots = item.find("..");
        // For "+12..15" the dots are at index 3, so two characters from index 1 give "12" and the
        // text after the dots gives "15". An item without dots is a run of one line.
        const int first = std::stoi(item.substr(1, dots == std::string::npos ? std::string::npos : dots - 1));
        const int last = dots == std::string::npos ? first : std::stoi(item.substr(dots + 2));
        for (int n = first; n <= last; ++n) lines.insert({side, n});
    }
    return lines;
}

// git's whole-file diff edited as one edits a hunk in `git add -p`: chosen lines stay; when
// applying forward an unchosen removal becomes context and an unchosen addition goes, and the
// other way round when the patch is to be applied in reverse. A creation or deletion that is
// only partly chosen becomes a change of the file.
std::string edited_patch(const std::string& diff, const std::set<std::pair<char, int>>& chosen, bool reverse) {
    std::vector<std::string> header, body;
    std::stringstream in(diff);
    std::string line;
    bool in_hunk = false;
    // Two kinds of count are kept apart. old_number and new_number are positions in the full diff,
    // which is what a selection refers to; old_count and new_count are the sizes of the two sides
    // of the edited patch, which its @@ line must state.
    int old_number = 0, new_number = 0, old_count = 0, new_count = 0, changes = 0, kept_changes = 0;
    bool previous_kept = true;
    while (std::getline(in, line)) {
        // Everything before the first @@ is header. Testing this first keeps "--- a/f.txt" and
        // "+++ b/f.txt" from being taken for a removed and an added line.
        if (!in_hunk && !line.starts_with("@@")) {
            header.push_back(line);
            continue;
        }
        if (line.starts_with("@@")) {
            // Both callers ask for the diff with -U100000, so the fixtures' small files come out
            // as one hunk. The @@ line is written once at the end from the totals, which would not
            // fit a body gathered from several hunks.
            EXPECT_FALSE(in_hunk) << "expected one whole-file hunk:\n" << diff;
            in_hunk = true;
            int a = 0, b = 0;
            // The pattern reads the old start, skips up to the plus sign, then reads the new
            // start. A side that does not exist starts at 0, as in "@@ -0,0 +1,5 @@"; it is raised
            // to 1 because lines are counted from 1.
            std::sscanf(line.c_str(), "@@ -%d%*[^+]+%d", &a, &b);
            old_number = std::max(a, 1);
            new_number = std::max(b, 1);
            continue;
        }
        const char origin = line.empty() ? ' ' : line[0];
        const std::string text = line.empty() ? std::string() : line.substr(1);
        // The marker belongs to the line before it. If that line was dropped the marker must go
        // too, or it would take the newline from whichever kept line now comes last.
        if (origin == '\\') {
            if (previous_kept) body.push_back(line);
            continue;
        }
        // The marker this line will have in the edited patch, with 0 meaning that the line is left
        // out.
        char becomes = origin;
        if (origin == '-' || origin == '+') {
            ++changes;
            const int number = origin == '-' ? old_number : new_number;
            if (chosen.contains({origin, number})) {
                ++kept_changes;
            } else {
                // The base is the side the patch will be applied to, where an unchosen line must
                // still be found as context. Staging +4 of "mixed" turns -3 and -4 into context
                // and drops +3. Unstaging +4 works from the new side, so +3 becomes context and -3
                // is dropped.
                const char base = reverse ? '+' : '-';
                becomes = origin == base ? ' ' : 0;
            }
        }
        // Positions move by what the line was in the full diff, even if it is dropped below.
        // Moving them by `becomes` would shift the numbers of all later lines away from those in
        // the selection.
        if (origin == ' ' || origin == '-') ++old_number;
        if (origin == ' ' || origin == '+') ++new_number;
        previous_kept = becomes != 0;
        if (becomes == 0) continue;
        // The sizes go by what the line has become, since git checks the @@ line against the body
        // that follows it.
        if (becomes == ' ' || becomes == '-') ++old_count;
        if (becomes == ' ' || becomes == '+') ++new_count;
        body.push_back(std::string(1, becomes) + text);
    }
    // With every change kept the header passes through untouched, so a full creation or deletion
    // remains one.
    const bool partial = kept_changes < changes;
    std::string patch;
    std::string path;
    for (const std::string& h : header) {
        // 13 is the length of "diff --git a/", and the path runs from there to " b/". It is needed
        // below to replace a /dev/null name.
        if (h.starts_with("diff --git a/")) path = h.substr(13, h.find(" b/") - 13);
    }
    for (const std::string& h : header) {
        // A creation undone in part, or a deletion applied in part, leaves lines behind, so the
        // file must not go away. Unstaging +1,+5 of "new" leaves l2 to l4. Without its mode line
        // and its /dev/null name the patch is a plain change. A creation applied forward in part
        // still creates the file, so its header stays.
        const std::string leaves_content = reverse ? "new file mode" : "deleted file mode";
        if (partial && h.starts_with(leaves_content)) continue;
        if (partial && h == "--- /dev/null" && reverse) {
            patch += "--- a/" + path + "\n";
        } else if (partial && h == "+++ /dev/null" && !reverse) {
            patch += "+++ b/" + path + "\n";
        } else {
            patch += h + "\n";
        }
    }
    // An empty side starts at 0, as git writes it: staging +2..3 of "new" gives "@@ -0,0 +1,2 @@".
    patch += fmt::format("@@ -{},{} +{},{} @@\n", old_count > 0 ? 1 : 0, old_count, new_count > 0 ? 1 : 0, new_count);
    for (const std::string& b : body) patch += b + "\n";
    return patch;
}

// What the index and the work tree hold for f.txt.
struct Observed {
    std::string entry;  // git ls-files -s
    // Stays empty when there is no index entry; `entry` tells that case from an empty staged file.
    std::string staged = {};
    // No value means the file is missing, which a deletion must not confuse with an empty file.
    std::optional<std::string> file = {};
    std::string status;
    bool operator==(const Observed&) const = default;
};

Observed observe(const TempRepo& repo) {
    Observed seen{.entry = repo.git({"ls-files", "-s", "--", "f.txt"}), .status = repo.status()};
    // Without an index entry `git show :f.txt` has nothing to name, which is the state once a
    // deletion is staged or while the file is untracked.
    if (!seen.entry.empty()) seen.staged = repo.git({"show", ":f.txt"});
    if (repo.exists("f.txt")) seen.file = repo.read("f.txt");
    return seen;
}

void prepare(const TempRepo& repo, std::string_view fixture_name, Op op) {
    fixture(fixture_name).prepare(repo);
    // Unstaging needs the change in the index first. -A also stages the new file and the deletion,
    // so one step serves the different fixtures.
    if (op == Op::Unstage) repo.git({"add", "-A"});
}

// What git makes of the same selection, in `twin`.
void apply_with_git(const TempRepo& twin, Op op, std::string_view selection) {
    // An empty ls-files alone does not mean untracked: after a staged deletion there is no entry
    // either, but then the file is not in the work tree.
    const bool untracked = twin.git({"ls-files", "--", "f.txt"}).empty() && twin.exists("f.txt");
    // `git diff` says nothing about an untracked file. The intent-to-add entry makes it print a
    // creation, and the entry is taken out again before the patch is applied so that the patch
    // starts from an index without f.txt.
    if (untracked) twin.git({"add", "-N", "f.txt"});
    const std::string diff = op == Op::Unstage ? twin.git({"diff", "--cached", "-U100000", "--", "f.txt"})
                                               : twin.git({"diff", "-U100000", "--", "f.txt"});
    if (untracked) twin.git({"rm", "--cached", "-q", "f.txt"});
    // The reverse flag must agree with the -R passed below: the patch is edited so that its
    // context matches the side it is applied to. Unstaging and discarding both undo a change, so
    // both go in reverse.
    const std::string patch = edited_patch(diff, named_lines(selection), op != Op::Stage);
    TempDir scratch;
    const auto patch_file = scratch.path() / "edited.patch";
    std::ofstream(patch_file, std::ios::binary) << patch;
    std::vector<std::string> argv{"git", "apply"};
    // Staging and unstaging change the index alone, discarding the work tree alone, the same split
    // the code under test is held to.
    if (op != Op::Discard) argv.push_back("--cached");
    if (op != Op::Stage) argv.push_back("-R");
    argv.push_back(patch_file.string());
    const auto applied = test::run_command(argv, twin.path());
    // The fatal assertion needs a function that returns void, so this helper cannot hand back a
    // result.
    ASSERT_EQ(applied.status, 0) << applied.err << "\n" << patch;
}

// One row of the table. In the selection, minus numbers count lines of the old side and plus
// numbers lines of the new side.
struct Case {
    std::string fixture;
    Op op;
    std::string selection;
    // Empty when the result is git's; otherwise part of the refusal, for a selection whose edited
    // patch git would apply by joining a line without its newline to the next.
    std::string refused = {};
};

// The work-tree file in the form the index would hold it (line endings and filters undone).
std::string clean_work_file(const TempRepo& repo) {
    if (!repo.exists("f.txt")) return "";
    // hash-object with a path runs the conversions `git add` would run. -w stores the blob,
    // without which cat-file could not read it back.
    std::string id = repo.git({"hash-object", "-w", "f.txt"});
    // Drops the newline git prints after the id, which would otherwise be part of the next
    // command's argument.
    id.pop_back();
    return repo.git({"cat-file", "blob", id});
}

// Every line of f.txt in HEAD, the index and the work tree, without line ends.
std::set<std::string> lines_of_every_side(const TempRepo& repo) {
    // To be called before the operation under test, as the set stands for the lines that were
    // there to begin with. A side without f.txt, such as HEAD for a new file, adds nothing.
    std::set<std::string> lines;
    for (const std::string& text :
         {repo.try_git({"show", "HEAD:f.txt"}).out, repo.try_git({"show", ":f.txt"}).out, clean_work_file(repo)}) {
        std::stringstream in(text);
        std::string line;
        while (std::getline(in, line)) lines.insert(line);
    }
    return lines;
}

// A line of f.txt in the index or the work tree that none of `sides` is.
std::optional<std::string> joined_line(const TempRepo& repo, const std::set<std::string>& sides) {
    // Staging +3 of "appended-after-unended" by plain patching puts "c" right after the unended
    // "b" and gives a line "bc", which is on none of the sides. That is the result a refusal has
    // to prevent.
    for (const std::string& text : {repo.try_git({"show", ":f.txt"}).out, clean_work_file(repo)}) {
        std::stringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            if (!sides.contains(line)) return line;
        }
    }
    return std::nullopt;
}

// Calls the operation without a fingerprint of the listing, so it works on the diff as it stands.
// `trashed` is passed on for a discard alone.
Status run(Op op, const TempRepo& repo, std::string_view path, std::string_view selection,
           std::optional<TrashedFile>* trashed = nullptr) {
    switch (op) {
        case Op::Stage: return stage_lines(repo.path(), path, selection);
        case Op::Unstage: return unstage_lines(repo.path(), path, selection);
        case Op::Discard: return discard_lines(repo.path(), path, selection, std::nullopt, trashed);
    }
    return fail("unknown operation");
}

// Each case has to end in one of two ways: the same state as git's, or the exact refusal with
// nothing changed.
TEST(LineStaging, MatchesGitApplyOfTheSameLines) {
    const std::vector<Case> cases = {
        {"ends", Op::Stage, "+1"},
        {"ends", Op::Stage, "-1"},
        {"ends", Op::Stage, "-12"},
        {"ends", Op::Stage, "+1,-12"},
        {"ends", Op::Unstage, "+12"},
        {"ends", Op::Unstage, "-1,+1"},
        {"ends", Op::Discard, "+1"},
        {"ends", Op::Discard, "-12,+12"},
        {"newline-added", Op::Stage, "-5"},
        {"newline-added", Op::Stage, "+5",
         "line -5 has no newline at its end, and +5 would follow it; choose -5 as well"},
        {"newline-added", Op::Stage, "-5,+5"},
        {"newline-added", Op::Unstage, "+5"},
        {"newline-added", Op::Unstage, "-5",
         "line -5 has no newline at its end, and +5 would follow it; choose +5 as well"},
        {"newline-added", Op::Discard, "-5",
         "line -5 has no newline at its end, and +5 would follow it; choose +5 as well"},
        {"newline-added", Op::Discard, "+5"},
        {"newline-removed", Op::Stage, "+5"},
        {"newline-removed", Op::Stage, "-5"},
        {"newline-removed", Op::Unstage, "-5"},
        {"newline-removed", Op::Discard, "+5"},
        {"newline-removed", Op::Discard, "-5"},
        {"appended-after-unended", Op::Stage, "+3",
         "line -2 has no newline at its end, and +3 would follow it; choose -2,+2 as well"},
        {"appended-after-unended", Op::Stage, "+2",
         "line -2 has no newline at its end, and +2 would follow it; choose -2 as well"},
        {"appended-after-unended", Op::Stage, "+2..3",
         "line -2 has no newline at its end, and +2..3 would follow it; choose -2 as well"},
        {"appended-after-unended", Op::Stage, "-2"},
        {"appended-after-unended", Op::Stage, "-2,+3"},
        {"appended-after-unended", Op::Stage, "-2,+2"},
        {"appended-after-unended", Op::Stage, "-2,+2..3"},
        {"appended-after-unended", Op::Unstage, "-2",
         "line -2 has no newline at its end, and +2..3 would follow it; choose +2..3 as well"},
        {"appended-after-unended", Op::Unstage, "-2,+2",
         "line -2 has no newline at its end, and +3 would follow it; choose +3 as well"},
        {"appended-after-unended", Op::Unstage, "-2,+2..3"},
        {"appended-after-unended", Op::Unstage, "+3"},
        {"appended-after-unended", Op::Unstage, "+2"},
        {"appended-after-unended", Op::Discard, "-2",
         "line -2 has no newline at its end, and +2..3 would follow it; choose +2..3 as well"},
        {"appended-after-unended", Op::Discard, "+3"},
        {"appended-after-unended", Op::Discard, "-2,+2..3"},
        {"unended-replaced", Op::Stage, "+2",
         "line -2 has no newline at its end, and +2 would follow it; choose -2 as well"},
        {"unended-replaced", Op::Stage, "-2,+3"},
        {"unended-replaced", Op::Unstage, "-2",
         "line -2 has no newline at its end, and +2..3 would follow it; choose +2..3 as well"},
        {"unended-replaced", Op::Unstage, "+3"},
        {"unended-replaced", Op::Discard, "-2,+2",
         "line -2 has no newline at its end, and +3 would follow it; choose +3 as well"},
        {"unended-replaced", Op::Discard, "+2"},
        {"unended-both", Op::Stage, "+2",
         "line -2 has no newline at its end, and +2 would follow it; choose -2 as well"},
        {"unended-both", Op::Stage, "-2"},
        {"unended-both", Op::Unstage, "-2",
         "line -2 has no newline at its end, and +2 would follow it; choose +2 as well"},
        {"unended-both", Op::Unstage, "+2"},
        {"unended-both", Op::Discard, "+2"},
        {"unended-both", Op::Discard, "-2,+2"},
        {"unended-context", Op::Stage, "-1"},
        {"unended-context", Op::Stage, "+1"},
        {"unended-context", Op::Unstage, "-1"},
        {"unended-context", Op::Discard, "+1"},
        {"appended-unended", Op::Stage, "+3"},
        {"appended-unended", Op::Unstage, "+3"},
        {"appended-unended", Op::Discard, "+3"},
        {"shortened-unended", Op::Stage, "-3"},
        {"shortened-unended", Op::Stage, "+2"},
        {"shortened-unended", Op::Stage, "-2"},
        {"shortened-unended", Op::Unstage, "-3"},
        {"shortened-unended", Op::Discard, "+2"},
        {"shortened-unended", Op::Discard, "-3"},
        {"mixed", Op::Stage, "-3,+4..5"},
        {"mixed", Op::Stage, "-6,+3"},
        {"mixed", Op::Unstage, "+5,-4"},
        {"mixed", Op::Discard, "-3..4,+7"},
        {"crlf", Op::Stage, "+5"},
        {"crlf", Op::Unstage, "-2"},
        {"crlf", Op::Discard, "+2,+5"},
        {"new", Op::Stage, "+2..3"},
        {"new", Op::Stage, "+1..5"},
        {"new", Op::Unstage, "+1,+5"},
        {"new", Op::Unstage, "+1..5"},
        {"deleted", Op::Stage, "-2,-4..5"},
        {"deleted", Op::Stage, "-1..6"},
        {"deleted", Op::Unstage, "-3"},
        {"deleted", Op::Unstage, "-1..6"},
        {"deleted", Op::Discard, "-1..6"},
        {"filter", Op::Stage, "+2"},
        {"filter", Op::Discard, "-2,+2"},
        {"filter", Op::Discard, "+4"},
        {"partly-staged", Op::Stage, "+11"},
        {"partly-staged", Op::Discard, "-10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", op_name(c.op), c.fixture, c.selection));
        // Fresh repositories for each case keep one operation's result out of the next.
        TempRepo ours, twin;
        prepare(ours, c.fixture, c.op);
        prepare(twin, c.fixture, c.op);
        const Observed before = observe(ours);
        // The raw bytes also show an index that was rewritten with the same entry for f.txt, which
        // the comparison of `observe` results would miss.
        const auto index_before = ours.read(".git/index");
        const std::set<std::string> sides = lines_of_every_side(ours);
        std::optional<TrashedFile> trashed;
        const Status done = run(c.op, ours, "f.txt", c.selection, &trashed);
        // Runs for refused cases too, since their last check looks at what git made of the
        // selection.
        apply_with_git(twin, c.op, c.selection);
        if (!c.refused.empty()) {
            ASSERT_FALSE(done);
            EXPECT_EQ(error_text(done.error()), fmt::format("cannot {} lines of f.txt: {}", op_name(c.op), c.refused));
            EXPECT_EQ(observe(ours), before);
            EXPECT_EQ(ours.read(".git/index"), index_before);
            EXPECT_FALSE(trashed.has_value());
            // Only where git's result has a line that neither side had.
            EXPECT_TRUE(joined_line(twin, sides).has_value());
            continue;
        }
        ASSERT_TRUE(done) << full_text(done.error());
        EXPECT_EQ(observe(ours), observe(twin));
        // Equal results would also come from two operations that both did nothing, so the state
        // must have moved as well.
        EXPECT_NE(observe(ours), before);
        EXPECT_EQ(joined_line(ours, sides), std::nullopt);
        if (c.op == Op::Discard) {
            // The content the discard replaced is in the trash, byte for byte.
            ASSERT_TRUE(trashed.has_value() || !before.file);
            // The trash entry may be absent only where f.txt was missing before, as in the
            // "deleted" case, where a discard brings the file back and replaces nothing.
            if (trashed) {
                std::ifstream kept(trashed->file, std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), *before.file);
            }
        }
        ours.expect_fsck_clean();
    }
}

// An intent-to-add file has an index entry without content, so it is neither untracked nor staged,
// and the chosen lines have to become its first real content.
TEST(LineStaging, StagingLinesOfAnIntentToAddFileMatchesGit) {
    TempRepo ours, twin;
    for (const TempRepo* repo : {&ours, &twin}) {
        repo->write("keep.txt", "k\n");
        repo->commit_all("base");
        repo->write("f.txt", numbered(1, 4));
        repo->git({"add", "-N", "f.txt"});
    }
    ASSERT_TRUE(stage_lines(ours.path(), "f.txt", "+2,+4"));
    // git add -p of an intent-to-add file: the edited creation patch replaces the placeholder.
    const std::string diff = twin.git({"diff", "-U100000", "--", "f.txt"});
    // The placeholder is removed after the diff is taken, because the patch still describes a
    // creation.
    twin.git({"rm", "--cached", "-q", "f.txt"});
    TempDir scratch;
    std::ofstream(scratch.path() / "p", std::ios::binary) << edited_patch(diff, named_lines("+2,+4"), false);
    twin.git({"apply", "--cached", (scratch.path() / "p").string()});
    EXPECT_EQ(observe(ours), observe(twin));
    // Also compared with the literal result, so that a mistake shared by the edited patch and the
    // code under test would show.
    EXPECT_EQ(ours.git({"show", ":f.txt"}), "l2\nl4\n");
    ours.expect_fsck_clean();
}

TEST(LineStaging, ExecutableModeIsKept) {
    TempRepo repo;
    repo.write("f.txt", numbered(1, 3));
    // Set before the commit, so that HEAD and the index record the file as executable.
    std::filesystem::permissions(repo.path() / "f.txt", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    repo.commit_all("base");
    repo.write("f.txt", numbered(1, 4));
    // Set again after the write, so the mode does not depend on how the helper writes the file and
    // the added line is the one change.
    std::filesystem::permissions(repo.path() / "f.txt", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    ASSERT_TRUE(discard_lines(repo.path(), "f.txt", "+4"));
    EXPECT_EQ(repo.read("f.txt"), numbered(1, 3));
    EXPECT_TRUE((std::filesystem::status(repo.path() / "f.txt").permissions() & std::filesystem::perms::owner_exec) !=
                std::filesystem::perms::none);
    repo.write("f.txt", numbered(1, 4));
    ASSERT_TRUE(stage_lines(repo.path(), "f.txt", "+4"));
    // `git ls-files -s` starts with the six-digit mode; 100755 is git's mode for an executable
    // file.
    EXPECT_EQ(repo.git({"ls-files", "-s", "f.txt"}).substr(0, 6), "100755");
}

TEST(LineStaging, RefusesBadSelectionsNamingTheItemAndChangesNothing) {
    struct Refusal {
        Op op;
        std::string selection;
        // Only a part is compared, mostly the quoted item, so the wording around it can change
        // without touching this table.
        std::string message;  // part of the refusal
    };
    // f.txt: l1..l20 committed; line 3 changed and line 18 removed in the work tree.
    const std::vector<Refusal> refusals = {
        {Op::Stage, "", "no lines given"},
        {Op::Stage, " , ", "an empty item"},
        {Op::Stage, "+3,", "an empty item"},
        {Op::Stage, "+", "\"+\""},
        {Op::Stage, "3", "\"3\""},
        {Op::Stage, "+a", "\"+a\""},
        {Op::Stage, "+0", "\"+0\""},
        {Op::Stage, "+03", "\"+03\""},
        {Op::Stage, "+3 ..3", "\"+3 ..3\""},
        {Op::Stage, "+1..", "\"+1..\""},
        {Op::Stage, "+99999999999", "\"+99999999999\""},
        {Op::Stage, "+4..2", "\"+4..2\" runs backwards"},
        {Op::Stage, "+3,+3", "\"+3\" overlaps \"+3\""},
        {Op::Stage, "-3, -1..5", "\"-1..5\" overlaps \"-3\""},
        {Op::Stage, "+4", "\"+4\" is a context line, not an added line"},
        {Op::Stage, "-2..3", "\"-2..3\" includes -2, which is a context line, not a removed line"},
        {Op::Stage, "+10", "\"+10\" is outside the diff"},
        {Op::Stage, "+20", "beyond the end of the new side (19 lines)"},
        {Op::Stage, "-3,-21", "\"-21\" is beyond the end of the old side (20 lines)"},
        {Op::Unstage, "+3", "has no staged changes"},
        {Op::Discard, "+3,+5", "\"+5\" is a context line"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(fmt::format("{} \"{}\"", op_name(r.op), r.selection));
        TempRepo repo;
        committed(repo, numbered(1, 20));
        std::string changed = numbered(1, 20);
        changed.replace(changed.find("l3\n"), 3, "L3\n");
        changed.erase(changed.find("l18\n"), 4);
        repo.write("f.txt", changed);
        const Observed before = observe(repo);
        const auto index_before = repo.read(".git/index");
        const Status done = run(r.op, repo, "f.txt", r.selection);
        ASSERT_FALSE(done);
        const std::string text = error_text(done.error());
        EXPECT_NE(text.find(r.message), std::string::npos) << text;
        EXPECT_NE(text.find(fmt::format("cannot {} lines of f.txt", op_name(r.op))), std::string::npos) << text;
        EXPECT_EQ(observe(repo), before);
        EXPECT_EQ(repo.read(".git/index"), index_before);
        repo.expect_fsck_clean();
    }
}

TEST(LineStaging, RefusesFilesWhoseLinesCannotBeChosen) {
    TempRepo repo;
    // The length is given because the text contains a zero byte; without it the string would stop
    // after "a". That byte is also what makes git treat the file as binary.
    repo.write("bin.dat", std::string("a\0b\n", 4));
    repo.write("u.txt", "u\n");
    repo.commit_all("base");
    repo.write("bin.dat", std::string("a\0c\n", 4));
    repo.write("new.txt", "n\n");
    const auto binary = stage_lines(repo.path(), "bin.dat", "+1");
    ASSERT_FALSE(binary);
    EXPECT_NE(error_text(binary.error()).find("binary"), std::string::npos);
    // Discarding is for what the index can restore: an untracked file has no lines to take back.
    const auto untracked = discard_lines(repo.path(), "new.txt", "+1");
    ASSERT_FALSE(untracked);
    EXPECT_NE(error_text(untracked.error()).find("no unstaged changes"), std::string::npos);
    EXPECT_TRUE(repo.exists("new.txt"));
    // u.txt is committed and left alone, so it is tracked but has no diff to choose from.
    const auto unchanged = stage_lines(repo.path(), "u.txt", "+1");
    ASSERT_FALSE(unchanged);
    EXPECT_NE(error_text(unchanged.error()).find("u.txt has no unstaged changes"), std::string::npos);
    repo.expect_fsck_clean();
}

TEST(LineStaging, ConflictedFileIsRefused) {
    TempRepo repo;
    committed(repo, "base\n");
    repo.git({"checkout", "-q", "-b", "other"});
    repo.write("f.txt", "other\n");
    repo.commit_all("other");
    repo.git({"checkout", "-q", "main"});
    repo.write("f.txt", "main\n");
    repo.commit_all("main");
    // The merge has to fail, as both branches changed the same line. Its conflict leaves several
    // stages of f.txt in the index instead of one entry, so there is no single staged side to take
    // lines from.
    EXPECT_NE(repo.try_git({"merge", "other"}).status, 0);
    const auto index_before = repo.read(".git/index");
    for (const Op op : {Op::Stage, Op::Unstage, Op::Discard}) {
        const Status done = run(op, repo, "f.txt", "+1");
        ASSERT_FALSE(done);
        EXPECT_NE(error_text(done.error()).find("merge conflict"), std::string::npos) << error_text(done.error());
    }
    EXPECT_EQ(repo.read(".git/index"), index_before);
}

TEST(LineStaging, IndexLockHeldElsewhereIsRefused) {
    TempRepo repo;
    committed(repo, numbered(1, 3));
    repo.write("f.txt", numbered(1, 4));
    repo.git({"add", "f.txt"});
    repo.write("f.txt", numbered(1, 5));
    repo.write(".git/index.lock", "");
    const auto index_before = repo.read(".git/index");
    for (const Op op : {Op::Stage, Op::Unstage}) {
        const Status done = run(op, repo, "f.txt", op == Op::Stage ? "+5" : "+4");
        ASSERT_FALSE(done);
        EXPECT_NE(full_text(done.error()).find("index.lock"), std::string::npos) << full_text(done.error());
    }
    EXPECT_EQ(repo.read(".git/index"), index_before);
    EXPECT_TRUE(repo.exists(".git/index.lock")) << "another process's lock is left alone";
}

TEST(LineStaging, DiscardRefusedWhenTheTrashCannotBeWritten) {
    TempRepo repo;
    committed(repo, numbered(1, 3));
    repo.write("f.txt", numbered(1, 4));
    TempDir blocked;
    // A file where the trash directory would go.
    std::ofstream(blocked.path() / "Trash") << "not a directory";
    // The trash belongs under $XDG_DATA_HOME/Trash, so pointing the variable at this directory
    // makes the plain file stand where the folder would have to be.
    test::ScopedEnv data_home("XDG_DATA_HOME", blocked.path().string());
    const Status done = discard_lines(repo.path(), "f.txt", "+4");
    ASSERT_FALSE(done);
    EXPECT_NE(error_text(done.error()).find("trash"), std::string::npos) << error_text(done.error());
    // The file must keep its added line: content that could not be saved first may not be thrown
    // away.
    EXPECT_EQ(repo.read("f.txt"), numbered(1, 4));
}

// The fingerprint of f.txt's diff as git names its sides: index to work tree, or HEAD to index.
std::string fingerprint_by_git(const TempRepo& repo, Op op) {
    // Gives 40 characters in either case: the id without its trailing newline, or zeros for a side
    // that does not exist. An untracked file thus reads as forty zeros, "..", and the id of its
    // content.
    const auto id = [&](std::initializer_list<std::string_view> args) {
        const auto found = repo.try_git(args);
        return found.status == 0 ? found.out.substr(0, 40) : std::string(40, '0');
    };
    if (op == Op::Unstage) return id({"rev-parse", "HEAD:f.txt"}) + ".." + id({"rev-parse", ":f.txt"});
    // hash-object on the path gives the id the content would have in the index, after line-ending
    // and filter conversion; without -w it stores nothing.
    return id({"rev-parse", ":f.txt"}) + ".." + id({"hash-object", "f.txt"});
}

// The listing's fingerprint is handed to the operation, which must refuse if either side of the
// diff has changed since, even where the chosen numbers still name valid lines.
TEST(LineStaging, RefusesLinesChosenOnADiffThatHasSinceChanged) {
    struct Stale {
        std::string name;
        Op op;
        std::string fixture;
        std::string selection;
        std::function<void(const TempRepo&)> change;  // after the listing; nullptr: nothing changes
    };
    // Another tool puts a line in front: +2 would now name a line the listing never showed.
    const auto line_in_front = [](const TempRepo& repo) { repo.write("f.txt", "secret\n" + repo.read("f.txt")); };
    const std::vector<Stale> cases = {
        {"unchanged stage", Op::Stage, "mixed", "+4..5", nullptr},
        {"unchanged unstage", Op::Unstage, "mixed", "+4..5", nullptr},
        {"unchanged discard", Op::Discard, "mixed", "+4..5", nullptr},
        {"unchanged untracked", Op::Stage, "new", "+2", nullptr},
        {"line in front, stage", Op::Stage, "mixed", "+4", line_in_front},
        {"line in front, discard", Op::Discard, "mixed", "+4", line_in_front},
        {"line in front of an untracked file", Op::Stage, "new", "+2", line_in_front},
        {"index changed under a staged diff", Op::Unstage, "mixed", "+4",
         [&](const TempRepo& repo) {
             line_in_front(repo);
             repo.git({"add", "f.txt"});
         }},
        {"index changed under an unstaged diff", Op::Stage, "mixed", "+4",
         [](const TempRepo& repo) {
             // Staging everything and then adding a line leaves an unstaged diff to work on, but
             // one that starts from a different index.
             repo.git({"add", "f.txt"});
             repo.write("f.txt", repo.read("f.txt") + "more\n");
         }},
        {"no longer changed", Op::Discard, "mixed", "+4",
         [](const TempRepo& repo) { repo.git({"checkout", "f.txt"}); }},
    };
    const auto held = [](Op op, const TempRepo& repo, std::string_view selection, std::string_view listed,
                         std::optional<TrashedFile>* trashed) {
        switch (op) {
            case Op::Stage: return stage_lines(repo.path(), "f.txt", selection, listed);
            case Op::Unstage: return unstage_lines(repo.path(), "f.txt", selection, listed);
            case Op::Discard: return discard_lines(repo.path(), "f.txt", selection, listed, trashed);
        }
        // The explicit Status keeps the return statements to one type, which a lambda without a
        // declared return type requires.
        return Status(fail("unknown operation"));
    };
    for (const Stale& c : cases) {
        SCOPED_TRACE(c.name);
        TempRepo repo;
        prepare(repo, c.fixture, c.op);
        // Taken before the change, as a user would have seen the diff; taking it later would make
        // it match and the refusal would not come.
        const std::string listed = fingerprint_by_git(repo, c.op);
        // An empty std::function tests as false, which marks the cases where the fingerprint still
        // fits and the operation must go through.
        if (!c.change) {
            TempRepo twin;
            prepare(twin, c.fixture, c.op);
            const Status done = held(c.op, repo, c.selection, listed, nullptr);
            ASSERT_TRUE(done) << full_text(done.error());
            // Held to the listing, the operation does what it does unheld.
            ASSERT_TRUE(run(c.op, twin, "f.txt", c.selection, nullptr));
            EXPECT_EQ(observe(repo), observe(twin));
            continue;
        }
        c.change(repo);
        // Recorded after the simulated change, so the comparison below shows only what the refused
        // operation did.
        const Observed before = observe(repo);
        const auto index_before = repo.read(".git/index");
        std::optional<TrashedFile> trashed;
        const Status done = held(c.op, repo, c.selection, listed, &trashed);
        ASSERT_FALSE(done);
        // The whole message is compared, and unlike the other refusals it has no "cannot ... lines
        // of" in front.
        EXPECT_EQ(error_text(done.error()), "the diff of f.txt changed since it was listed; list it again");
        EXPECT_EQ(observe(repo), before);
        EXPECT_EQ(repo.read(".git/index"), index_before);
        EXPECT_FALSE(trashed.has_value());
    }
}

TEST(LineSelectionText, FormatsRunsOldSideFirst) {
    using enum LineSide;
    // The input is out of order and has New 3 twice. The lines are sorted and the double dropped,
    // neighbours 7, 8 and 3, 4 become runs, and 9 stands alone.
    EXPECT_EQ(format_line_selection({{New, 4}, {New, 3}, {Old, 7}, {New, 9}, {Old, 8}, {New, 3}}), "-7..8,+3..4,+9");
    EXPECT_EQ(format_line_selection({}), "");
    // Parsing accepts spaces around an item and keeps the items in the order written, new side
    // first here, where the formatter would put -7 in front.
    const auto parsed = parse_line_selection(" +3..4 ,-7");
    ASSERT_TRUE(parsed);
    // A fatal check, since the lines below index the first two items.
    ASSERT_EQ(parsed->size(), 2u);
    // The item keeps its own text without the surrounding spaces, which lets a refusal quote what
    // was typed. A single number such as -7 is stored as a run from 7 to 7.
    EXPECT_EQ((*parsed)[0], (LineItem{New, 3, 4, "+3..4"}));
    EXPECT_EQ((*parsed)[1], (LineItem{Old, 7, 7, "-7"}));
}

}  // namespace
}  // namespace gc
