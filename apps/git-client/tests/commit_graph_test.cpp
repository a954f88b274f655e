/*
 * Tests the commit-graph reader and the newest-first walk by using git as the reference. Planned
 * histories are turned into fast-import streams, git writes the graph files in several layouts,
 * and what the reader returns is compared with git's own log output. Commits are named by index in
 * a plan, by hex id in git's output and by position in the graph, and small helpers translate
 * between the three. Further tests edit single bytes or fields of a good graph file and expect a
 * particular error text. Imports into one repository share a marks file, so they have to run in
 * history order.
 */
#include "repository/commit_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "test_support.hpp"

namespace gc {
namespace {

using test::TempRepo;

// A commit of a made-up history: parents by index into the same list, an exact commit time.
struct PlannedCommit {
    // The first entry becomes the first parent. An index has to be smaller than the commit's own,
    // because fast-import can refer only to marks it has already seen.
    std::vector<size_t> parents;
    int64_t time = 0;
};

struct History {
    std::vector<PlannedCommit> commits;
    // Branch name to the index of its tip.
    std::map<std::string, size_t> branches;
};

// fast-import commands for commits [from, to) of `history`, marked by index + 1. Each commit
// is made on a scratch ref reset first, so a commit without parents really is a root.
std::string commit_stream(const History& history, size_t from, size_t to) {
    // The header fields have to come in fast-import's order: mark, committer, message, then
    // parents. The range is half open, and parents may lie before `from` if an earlier import
    // saved their marks.
    std::string stream;
    for (size_t i = from; i < to; ++i) {
        const PlannedCommit& c = history.commits[i];
        const std::string message = fmt::format("commit {}\n", i);
        // Marks start at 1 because fast-import reserves :0, so index 0 is mark :1 here and in
        // branch_stream().
        stream += fmt::format("reset refs/scratch\ncommit refs/scratch\nmark :{}\n", i + 1);
        stream += fmt::format("committer Test User <test@example.com> {} +0000\n", c.time);
        // The length counts bytes, the newline included: "commit 7\n" is announced as "data 9". A
        // wrong count would make fast-import read the following commands as message text.
        stream += fmt::format("data {}\n{}", message.size(), message);
        for (size_t p = 0; p < c.parents.size(); ++p) {
            // Parent order survives the import: parents {1, 2, 3, 4} become "from :2", "merge :3",
            // "merge :4", "merge :5". The tests compare parents in order, so this must not be
            // sorted.
            stream += fmt::format("{} :{}\n", p == 0 ? "from" : "merge", c.parents[p] + 1);
        }
        stream += "\n";
    }
    return stream;
}

std::string branch_stream(const std::map<std::string, size_t>& branches) {
    std::string stream;
    // A reset with a "from" line points the branch at an existing mark without making a commit.
    // The marks must already be known, so this text goes after the commits in a stream.
    for (const auto& [name, tip] : branches) stream += fmt::format("reset refs/heads/{}\nfrom :{}\n\n", name, tip + 1);
    return stream;
}

// Runs git fast-import (empty trees: only the commit graph matters here). Marks are kept in a
// file so that a second import can name the first one's commits.
void fast_import(const TempRepo& repo, const std::string& stream) {
    // The "if-exists" form lets the first import in a repository start without a marks file, while
    // a later one reads what the earlier one exported.
    const test::CommandResult imported = test::run_command(
        {"git", "fast-import", "--quiet", "--import-marks-if-exists=marks", "--export-marks=marks"}, repo.path(), stream);
    // A fatal check leaves only this helper; the calling helper or test carries on after it.
    ASSERT_EQ(imported.status, 0) << imported.err;
    // The scratch ref would otherwise count as one more tip for "--all" and "--reachable" and
    // change both the walk's starts and the graph's contents.
    repo.git({"update-ref", "-d", "refs/scratch"});
}

void import(const TempRepo& repo, const History& history) {
    fast_import(repo, commit_stream(history, 0, history.commits.size()) + branch_stream(history.branches));
}

// Imports the first `split` commits, with a branch "part" at the last of them, runs `between`,
// then imports the rest and the real branches.
void import_in_two(const TempRepo& repo, const History& history, size_t split, const std::function<void()>& between) {
    // `split` must be at least 1, as the branch goes to commit split - 1. Commits of the first
    // half that this one commit does not reach are left out of a graph that `between` writes with
    // --reachable, and fall to a later layer.
    fast_import(repo, commit_stream(history, 0, split) + branch_stream({{"part", split - 1}}));
    between();
    fast_import(repo, commit_stream(history, split, history.commits.size()) + branch_stream(history.branches));
    // By now the real branches exist, so dropping the helper branch keeps it from showing up as a
    // start in the comparisons with git.
    repo.git({"update-ref", "-d", "refs/heads/part"});
}

History linear(size_t count) {
    History h;
    for (size_t i = 0; i < count; ++i) {
        // One commit a minute, each on top of the one before. Commit 0 is the root, so linear(40)
        // has its tip at index 39 with topological level 40. A count of 0 is not supported, since
        // the tip's index would wrap around.
        h.commits.push_back({i == 0 ? std::vector<size_t>{} : std::vector<size_t>{i - 1}, 1'600'000'000 + int64_t(i) * 60});
    }
    h.branches["main"] = count - 1;
    return h;
}

// Several branches that fork, merge, octopus-merge and sometimes carry a clock set wrong. Times
// come in steps of `step` seconds with `jitter` of noise; step 0 makes every time equal.
History branchy(size_t count, unsigned seed, int64_t step, int64_t jitter) {
    History h;
    // A small linear congruential generator, so a seed gives the same history on every run and
    // platform. The result is taken from the high bits because the low bits of such a generator
    // repeat after short periods.
    uint64_t state = seed;
    auto next = [&](uint64_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % bound;
    };
    std::vector<size_t> tips;
    for (size_t i = 0; i < count; ++i) {
        PlannedCommit c;
        // With jitter 300 the noise runs from -300 to 300. At a step of 60 a commit can thus be
        // dated up to 540 seconds before the one made just ahead of it, which may be its parent.
        // With jitter 0 no random number is drawn.
        c.time = 1'600'000'000 + int64_t(i) * step + (jitter ? int64_t(next(2 * jitter + 1)) - jitter : 0);
        if (i == 0 || (i == count / 3 && count > 10)) {
            tips.push_back(i);  // a root, and later a second unrelated root
        } else {
            // Kinds 0 and 1 fork, 2 and 3 merge, and the remaining six extend a tip. A kind that
            // does not fit falls through: a fork with six tips already open becomes a merge, and a
            // merge with a single tip extends it.
            const uint64_t kind = next(10);
            if (kind < 2 && tips.size() < 6) {
                // Fork: a new tip from an existing one.
                c.parents.push_back(tips[next(tips.size())]);
                // The parent stays in the list as a tip of its own, so two lines continue from
                // here.
                tips.push_back(i);
            } else if (kind < 4 && tips.size() >= 2) {
                // Picks two different tips without retrying: b is drawn from one value fewer and
                // stepped over a. With four tips and a = 1, the draws 0, 1, 2 become 0, 2, 3, so a
                // commit does not list one parent twice.
                const size_t a = next(tips.size());
                size_t b = next(tips.size() - 1);
                if (b >= a) ++b;
                c.parents = {tips[a], tips[b]};
                if (kind == 3 && tips.size() >= 3) {
                    // Octopus: every other tip joins too.
                    for (size_t t = 0; t < tips.size(); ++t) {
                        if (t != a && t != b) c.parents.push_back(tips[t]);
                    }
                    // Every open line has just been joined, so the new commit is the sole tip
                    // left.
                    tips = {i};
                } else {
                    // The larger index is erased first, which leaves the smaller one valid. With a
                    // = 3 and b = 1, slot 3 goes away and slot 1 then takes the merge.
                    tips.erase(tips.begin() + std::ptrdiff_t(std::max(a, b)));
                    tips[std::min(a, b)] = i;
                }
            } else {
                const size_t t = next(tips.size());
                c.parents.push_back(tips[t]);
                tips[t] = i;
            }
        }
        h.commits.push_back(c);
    }
    // Each remaining tip gets a branch, so every planned commit is reachable and git's "--all"
    // lists the whole history.
    h.branches["main"] = tips[0];
    for (size_t t = 1; t < tips.size(); ++t) h.branches[fmt::format("topic{}", t)] = tips[t];
    return h;
}

// A 5-parent octopus and 34-bit commit times: a parent dated after 2106 and a child dated 2001,
// whose corrected date lies more than 2^31 seconds past its own time.
History octopus_and_far_dates() {
    History h;
    // Commit 5 shows the overflow: its parent 4 is dated 5'000'000'000, so its corrected date is
    // 5'000'000'001, which is 3'999'999'801 past its own time and more than 31 bits hold. Commits
    // 6 and 7 inherit the large date and overflow as well. They also share one commit time, so
    // ordering them takes more than comparing dates.
    h.commits = {
        {{}, 1'000'000'000},
        {{0}, 1'000'000'100},
        {{0}, 1'000'000'100},
        {{0}, 1'000'000'050},
        {{0}, 5'000'000'000},
        {{1, 2, 3, 4}, 1'000'000'200},
        {{5}, 1'000'000'300},
        {{6, 5}, 1'000'000'300},
    };
    h.branches["main"] = 7;
    // Commit 3 is also a parent of the octopus, so this branch is a start that lies inside the
    // history of main.
    h.branches["side"] = 3;
    return h;
}

// Git's view of a commit, with ids kept as hex text so they compare directly with hex() and serve
// as map keys.
struct GitCommit {
    std::string id;
    std::string tree;
    int64_t time = 0;
    std::vector<std::string> parents;
};

std::vector<GitCommit> git_commits(const TempRepo& repo) {
    std::vector<GitCommit> commits;
    // Parsed line by line because the number of parents varies: a root's line ends after the time,
    // and reading fields across line ends would take the next commit's id for a parent.
    std::istringstream lines(repo.git({"log", "--all", "--format=%H %T %ct %P"}));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        GitCommit c;
        fields >> c.id >> c.tree >> c.time;
        std::string parent;
        while (fields >> parent) c.parents.push_back(parent);
        commits.push_back(c);
    }
    return commits;
}

// Empty text gives an empty list, so callers that take element 0 rely on git having printed
// something.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

git_oid oid(const std::string& hex) {
    git_oid id;
    // A non-fatal check, because GoogleTest's fatal ones cannot be used in a function that returns
    // a value.
    EXPECT_EQ(git_oid_fromstr(&id, hex.c_str()), 0) << hex;
    return id;
}

std::string hex(const git_oid& id) {
    // One character more than the digits, for the terminator; with a smaller buffer
    // git_oid_tostr() would cut the id short.
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &id);
    return text;
}

std::filesystem::path objects(const TempRepo& repo) { return repo.path() / ".git" / "objects"; }

// The layouts differ in what the reader has to cope with: one file or a chain, corrected dates
// present, absent or present in part of a chain, and the additional chunks git writes for changed
// paths.
enum class Layout { Single, SingleV1, SingleChangedPaths, ChainOfTwo, ChainV1ThenV2 };

const char* layout_name(Layout layout) {
    switch (layout) {
        case Layout::Single: return "single";
        case Layout::SingleV1: return "single, generation v1";
        case Layout::SingleChangedPaths: return "single, changed paths";
        case Layout::ChainOfTwo: return "chain of two";
        case Layout::ChainV1ThenV2: return "chain, v1 base under a v2 layer";
    }
    return "?";
}

// Imports `history` and writes its graph the way `layout` says.
void make_repository(const TempRepo& repo, const History& history, Layout layout) {
    // Generation version 1 makes git leave the corrected dates out, so those files hold
    // topological levels alone. The setting is passed for a single command and does not carry over
    // to later writes in the same repository.
    switch (layout) {
        case Layout::Single:
            import(repo, history);
            repo.git({"commit-graph", "write", "--reachable"});
            break;
        case Layout::SingleV1:
            import(repo, history);
            repo.git({"-c", "commitGraph.generationVersion=1", "commit-graph", "write", "--reachable"});
            break;
        case Layout::SingleChangedPaths:
            import(repo, history);
            repo.git({"commit-graph", "write", "--reachable", "--changed-paths"});
            break;
        case Layout::ChainOfTwo:
            // The first layer is written between the two imports and the second after them, so the
            // upper file holds just what the lower one lacks. "no-merge" keeps git from folding
            // both into one file, which would turn the chain into a single layer.
            import_in_two(repo, history, history.commits.size() / 2,
                          [&] { repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"}); });
            repo.git({"commit-graph", "write", "--reachable", "--split=no-merge", "--changed-paths"});
            break;
        case Layout::ChainV1ThenV2:
            // The old generation version applies to the base layer's write alone; the layer above
            // is written with git's default.
            import_in_two(repo, history, history.commits.size() / 2, [&] {
                repo.git({"-c", "commitGraph.generationVersion=1", "commit-graph", "write", "--reachable",
                          "--split=no-merge"});
            });
            repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
            break;
    }
}

// Generation numbers from their definitions, over git's own view of the parents.
struct Generations {
    // Both maps are keyed by hex id. A root has level 1 and its own commit time; any other commit
    // has at least one more than the largest value among its parents.
    std::map<std::string, uint32_t> level;
    std::map<std::string, uint64_t> corrected;
};

Generations expected_generations(const std::vector<GitCommit>& commits) {
    std::map<std::string, const GitCommit*> by_id;
    for (const GitCommit& c : commits) by_id[c.id] = &c;
    Generations g;
    // Fills parents before the commit itself, so their values can be read with operator[] without
    // inserting zeros. In the far-dates history the root has level 1, its four children 2, the
    // octopus 3, and the two commits on top 4 and 5. The early return keeps shared ancestors from
    // being computed again for each path that leads to them.
    std::function<void(const std::string&)> fill = [&](const std::string& id) {
        if (g.level.contains(id)) return;
        const GitCommit& c = *by_id.at(id);
        uint32_t level = 1;
        auto corrected = uint64_t(c.time);
        for (const std::string& p : c.parents) {
            fill(p);
            level = std::max(level, g.level[p] + 1);
            corrected = std::max(corrected, g.corrected[p] + 1);
        }
        g.level[id] = level;
        g.corrected[id] = corrected;
    };
    for (const GitCommit& c : commits) fill(c.id);
    return g;
}

struct Repository {
    const char* name;
    std::function<History()> history;
};

// Each entry builds its history on demand. The equal-times entry is there for ties, where git's
// order depends on more than dates, and the skewed one for children dated before their parents.
const Repository REPOSITORIES[] = {
    {"linear", [] { return linear(40); }},
    {"branches and merges", [] { return branchy(160, 7, 60, 0); }},
    {"skewed clocks", [] { return branchy(120, 11, 60, 300); }},
    {"equal times", [] { return branchy(90, 3, 0, 0); }},
    {"octopus and far dates", [] { return octopus_and_far_dates(); }},
};

const Layout LAYOUTS[] = {Layout::Single, Layout::SingleV1, Layout::SingleChangedPaths, Layout::ChainOfTwo,
                          Layout::ChainV1ThenV2};

TEST(CommitGraph, EveryCommitMatchesGit) {
    for (const Repository& r : REPOSITORIES) {
        for (const Layout layout : LAYOUTS) {
            SCOPED_TRACE(fmt::format("{}, {}", r.name, layout_name(layout)));
            TempRepo repo;
            make_repository(repo, r.history(), layout);
            auto opened = open_commit_graph(objects(repo));
            ASSERT_TRUE(opened.has_value()) << full_text(opened.error());
            // Opening has three outcomes: an error, success with no graph, and success with a
            // graph. Both levels are checked before the double dereference below.
            ASSERT_TRUE(opened->has_value());
            const CommitGraph& graph = **opened;
            const bool chain = layout == Layout::ChainOfTwo || layout == Layout::ChainV1ThenV2;
            EXPECT_EQ(graph.layer_count(), chain ? 2u : 1u);
            // git reads corrected dates only when every layer has them.
            EXPECT_EQ(graph.has_corrected_dates(), layout != Layout::SingleV1 && layout != Layout::ChainV1ThenV2);

            const std::vector<GitCommit> commits = git_commits(repo);
            const Generations generations = expected_generations(commits);
            // Equal sizes, together with finding every commit of git's list below, mean the graph
            // holds no commit that git does not list.
            EXPECT_EQ(graph.size(), commits.size());
            for (const GitCommit& c : commits) {
                const std::optional<uint32_t> position = graph.position(oid(c.id));
                ASSERT_TRUE(position.has_value()) << c.id;
                auto commit = graph.commit(*position);
                ASSERT_TRUE(commit.has_value()) << c.id << ": " << full_text(commit.error());
                EXPECT_EQ(hex(commit->id), c.id);
                EXPECT_EQ(hex(commit->tree), c.tree) << c.id;
                EXPECT_EQ(commit->commit_time, c.time) << c.id;
                std::vector<std::string> parents;
                for (const uint32_t p : commit->parents) parents.push_back(hex(graph.commit(p).value().id));
                // Compared as sequences, so a swapped first and second parent fails as well as a
                // missing one.
                EXPECT_EQ(parents, c.parents) << c.id;
                EXPECT_EQ(commit->topological_level, generations.level.at(c.id)) << c.id;
                if (graph.has_corrected_dates()) {
                    EXPECT_EQ(commit->corrected_commit_date, generations.corrected.at(c.id)) << c.id;
                } else {
                    // Without corrected dates in every layer the field must be empty, rather than
                    // hold a level or a zero that a caller could mistake for a date.
                    EXPECT_EQ(commit->corrected_commit_date, std::nullopt) << c.id;
                }
            }
        }
    }
}

TEST(CommitGraph, IdsNotInTheGraphHaveNoPosition) {
    TempRepo repo;
    make_repository(repo, linear(5), Layout::ChainOfTwo);
    auto opened = open_commit_graph(objects(repo));
    ASSERT_TRUE(opened.has_value()) << full_text(opened.error());
    ASSERT_TRUE(opened->has_value());
    // The tree's id names a real object that is not a commit. The other two ids are the lowest and
    // highest possible, which test both ends of the search. With a chain of two, each miss has to
    // pass through both layers.
    const std::string tree = words(repo.git({"log", "-1", "--format=%T"}))[0];
    for (const std::string& id : {tree, std::string(40, '0'), std::string(40, 'f')}) {
        EXPECT_EQ((*opened)->position(oid(id)), std::nullopt) << id;
    }
    // Positions run from 0 to size() - 1, so size() is the first invalid one and must give an
    // error.
    EXPECT_FALSE((*opened)->commit(uint32_t((*opened)->size())).has_value());
}

TEST(CommitGraph, NoGraphIsAbsentNotBroken) {
    TempRepo repo;
    import(repo, linear(3));
    // No graph was written here, and that is reported as a success without a value. A caller can
    // then fall back to other means without treating the repository as damaged.
    auto opened = open_commit_graph(objects(repo));
    ASSERT_TRUE(opened.has_value()) << full_text(opened.error());
    EXPECT_FALSE(opened->has_value());
}

TEST(CommitGraph, Sha256GraphIsRefused) {
    test::TempDir dir;
    const TempRepo repo(dir.path());
    // The object format is chosen at init, so the test sets this repository up itself. The name
    // and address are passed to the single commit, which then needs no configuration.
    repo.git({"init", "-q", "-b", "main", "--object-format=sha256"});
    repo.git({"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "--allow-empty", "-m", "one"});
    repo.git({"commit-graph", "write", "--reachable"});
    auto opened = open_commit_graph(objects(repo));
    ASSERT_FALSE(opened.has_value());
    EXPECT_NE(full_text(opened.error()).find("only SHA-1"), std::string::npos) << full_text(opened.error());
}

// The commits git shows first for --all: its refs in refname order, then HEAD.
std::vector<uint32_t> all_starts(const TempRepo& repo, const CommitGraph& graph) {
    // The order is part of the input: commits with equal dates come out in the order of their
    // starts, so a different order could disagree with git. HEAD can repeat a branch's commit, and
    // the duplicate is kept on purpose for the walk to handle.
    std::vector<uint32_t> starts;
    std::vector<std::string> tips = words(repo.git({"for-each-ref", "--format=%(objectname)"}));
    tips.push_back(words(repo.git({"rev-parse", "HEAD"}))[0]);
    for (const std::string& tip : tips) {
        const std::optional<uint32_t> position = graph.position(oid(tip));
        EXPECT_TRUE(position.has_value()) << tip;
        if (position) starts.push_back(*position);
    }
    return starts;
}

TEST(NewestInDateOrder, MatchesGitLogDateOrder) {
    for (const Repository& r : REPOSITORIES) {
        for (const Layout layout : {Layout::Single, Layout::SingleV1, Layout::ChainOfTwo}) {
            TempRepo repo;
            make_repository(repo, r.history(), layout);
            auto opened = open_commit_graph(objects(repo));
            ASSERT_TRUE(opened.has_value()) << full_text(opened.error());
            ASSERT_TRUE(opened->has_value());
            const CommitGraph& graph = **opened;
            const std::vector<uint32_t> starts = all_starts(repo, graph);
            // The counts cover a single commit, cuts partway through, the exact size and more than
            // there is. A count beyond the size must give the whole history and no error; for the
            // eight-commit history 10 and 37 already do that.
            for (const size_t n : {size_t(1), size_t(3), size_t(10), size_t(37), graph.size(), graph.size() + 5}) {
                const std::string row = fmt::format("{}, {}, n={}", r.name, layout_name(layout), n);
                auto walked = newest_in_date_order(graph, starts, n);
                ASSERT_TRUE(walked.has_value()) << row << ": " << full_text(walked.error());
                std::vector<std::string> ours;
                for (const uint32_t p : *walked) ours.push_back(hex(graph.commit(p).value().id));
                const std::string count = fmt::format("-n{}", n);
                EXPECT_EQ(ours, words(repo.git({"log", "--date-order", "--all", count, "--format=%H"}))) << row;
            }
        }
    }
}

TEST(NewestInDateOrder, StartsInsideTheHistoryWaitForTheirChildren) {
    // A start that another start reaches is shown after its children, and only once.
    TempRepo repo;
    make_repository(repo, linear(6), Layout::Single);
    auto opened = open_commit_graph(objects(repo));
    ASSERT_TRUE(opened.has_value() && opened->has_value());
    const CommitGraph& graph = **opened;
    // Newest first, so ids[0] is the tip and ids[2] lies two commits below it.
    const std::vector<std::string> ids = words(repo.git({"rev-list", "main"}));
    const uint32_t tip = *graph.position(oid(ids[0]));
    const uint32_t middle = *graph.position(oid(ids[2]));
    // The older commit is given first and twice. Showing starts as they come would print it ahead
    // of its children, and printing it per start would repeat it; the result must equal git's
    // plain list of six.
    const std::vector<uint32_t> starts = {middle, tip, middle};
    auto walked = newest_in_date_order(graph, starts, 100);
    ASSERT_TRUE(walked.has_value()) << full_text(walked.error());
    std::vector<std::string> ours;
    for (const uint32_t p : *walked) ours.push_back(hex(graph.commit(p).value().id));
    EXPECT_EQ(ours, ids);
    // Asking for nothing is valid and gives an empty list, whereas a start outside the graph is an
    // error.
    EXPECT_EQ(newest_in_date_order(graph, starts, 0).value(), std::vector<uint32_t>{});
    const uint32_t outside[] = {uint32_t(graph.size())};
    EXPECT_FALSE(newest_in_date_order(graph, outside, 3).has_value());
}


// The commits git has that `graph` lacks, as loose commits numbered after the graph in the
// order git lists them (children first, so a commit's loose parents come after it), and a map
// from every commit's id to its position.
struct LooseView {
    // Entry i has position graph.size() + i. In a graph of 26 commits loose[0] is position 26, so
    // one number tells both where a commit lives and which one it is.
    std::vector<LooseCommit> loose;
    std::map<std::string, uint32_t> position;
};

LooseView loose_view(const TempRepo& repo, const CommitGraph& graph) {
    const std::vector<GitCommit> commits = git_commits(repo);
    LooseView view;
    for (const GitCommit& c : commits) {
        if (const std::optional<uint32_t> p = graph.position(oid(c.id))) {
            view.position[c.id] = *p;
        } else {
            view.position[c.id] = uint32_t(graph.size() + view.loose.size());
            view.loose.push_back({c.time, {}});
        }
    }
    // Parents need a second pass: git lists children first, so during the first pass a parent
    // usually has no position yet. Commits inside the graph are skipped, as the graph already
    // records their parents.
    for (const GitCommit& c : commits) {
        const uint32_t p = view.position.at(c.id);
        if (p < graph.size()) continue;
        for (const std::string& parent : c.parents) view.loose[p - graph.size()].parents.push_back(view.position.at(parent));
    }
    return view;
}

// The graph answers for its own positions, and the rest are found by searching the map, which is
// fast enough for these sizes. An unknown position gives "?", so it shows up as a mismatch in the
// comparison.
std::string id_at(const CommitGraph& graph, const LooseView& view, uint32_t position) {
    if (position < graph.size()) return hex(graph.commit(position).value().id);
    for (const auto& [id, p] : view.position) {
        if (p == position) return id;
    }
    return "?";
}

// The first `cut` commits go in before a graph is written the way `layout` says (a chain gets
// one layer at a third and one at two thirds); the rest come after it.
void import_past_the_graph(const TempRepo& repo, const History& history, Layout layout) {
    const size_t n = history.commits.size();
    auto part = [&](size_t from, size_t to) {
        // fast-import moves a branch only forwards, and each part is an unrelated cut.
        (void)repo.try_git({"update-ref", "-d", "refs/heads/part"});
        // The branch sits at the last commit of the cut, and the graph takes in what that commit
        // reaches. In the far-dates history a cut after five commits puts just commits 0 and 4 in
        // a single graph; 1, 2 and 3 end up loose beside the later ones.
        fast_import(repo, commit_stream(history, from, to) + branch_stream({{"part", to - 1}}));
    };
    switch (layout) {
        case Layout::SingleV1:
            part(0, n * 2 / 3);
            repo.git({"-c", "commitGraph.generationVersion=1", "commit-graph", "write", "--reachable"});
            break;
        case Layout::ChainOfTwo:
            part(0, n / 3);
            repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
            part(n / 3, n * 2 / 3);
            repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
            break;
        default:
            part(0, n * 2 / 3);
            repo.git({"commit-graph", "write", "--reachable"});
            break;
    }
    // No graph is written after this import, which is what leaves these commits outside it.
    fast_import(repo, commit_stream(history, n * 2 / 3, n) + branch_stream(history.branches));
    repo.git({"update-ref", "-d", "refs/heads/part"});
}

TEST(NewestInDateOrder, CommitsPastTheGraphJoinInGitLogDateOrder) {
    for (const Repository& r : REPOSITORIES) {
        for (const Layout layout : {Layout::Single, Layout::SingleV1, Layout::ChainOfTwo}) {
            TempRepo repo;
            import_past_the_graph(repo, r.history(), layout);
            auto opened = open_commit_graph(objects(repo));
            ASSERT_TRUE(opened.has_value()) << full_text(opened.error());
            ASSERT_TRUE(opened->has_value());
            const CommitGraph& graph = **opened;
            const LooseView view = loose_view(repo, graph);
            // Guards the fixture: with no loose commits the comparisons below would still pass
            // while testing only what the graph holds.
            ASSERT_FALSE(view.loose.empty()) << r.name << ": nothing past the graph";
            std::vector<uint32_t> starts;
            std::vector<std::string> tips = words(repo.git({"for-each-ref", "--format=%(objectname)"}));
            tips.push_back(words(repo.git({"rev-parse", "HEAD"}))[0]);
            // Starts are looked up in the view rather than the graph, because a branch tip may be
            // a loose commit.
            for (const std::string& tip : tips) starts.push_back(view.position.at(tip));
            const size_t total = graph.size() + view.loose.size();
            for (const size_t n : {size_t(1), size_t(4), size_t(25), total, total + 3}) {
                const std::string row = fmt::format("{}, {}, n={}", r.name, layout_name(layout), n);
                auto walked = newest_in_date_order(graph, view.loose, starts, n);
                ASSERT_TRUE(walked.has_value()) << row << ": " << full_text(walked.error());
                std::vector<std::string> ours;
                for (const uint32_t p : *walked) ours.push_back(id_at(graph, view, p));
                const std::string count = fmt::format("-n{}", n);
                EXPECT_EQ(ours, words(repo.git({"log", "--date-order", "--all", count, "--format=%H"}))) << row;
            }
        }
    }
}

TEST(NewestInDateOrder, BadLooseCommitsGiveErrors) {
    TempRepo repo;
    make_repository(repo, linear(4), Layout::Single);
    auto opened = open_commit_graph(objects(repo));
    ASSERT_TRUE(opened.has_value() && opened->has_value());
    const CommitGraph& graph = **opened;
    // The first loose position. With one loose commit, base is valid and base + 1 is the first
    // position past the end.
    const auto base = uint32_t(graph.size());
    const uint32_t tip = *graph.position(oid(words(repo.git({"rev-parse", "main"}))[0]));
    struct Case {
        const char* name;
        std::vector<LooseCommit> loose;
        std::vector<uint32_t> starts;
        const char* message;
    };
    // The first row has loose commits at base and base + 1, so its parent base + 2 is one too far.
    // In the cycle, base leads to base + 1, then base + 2 and back to base; the link to the
    // graph's tip shows that a way out does not hide the loop.
    const Case cases[] = {
        {"parent past the loose commits", {{1, {tip}}, {2, {base + 2}}}, {base + 1}, "past"},
        {"its own parent", {{1, {base}}}, {base}, "reach themselves"},
        {"a cycle of three", {{1, {base + 1}}, {1, {base + 2}}, {1, {tip, base}}}, {base}, "reach themselves"},
        {"start past the loose commits", {{1, {tip}}}, {base + 1}, "past"},
    };
    for (const Case& c : cases) {
        auto walked = newest_in_date_order(graph, c.loose, c.starts, 10);
        ASSERT_FALSE(walked.has_value()) << c.name;
        EXPECT_NE(full_text(walked.error()).find(c.message), std::string::npos)
            << c.name << " gave \"" << full_text(walked.error()) << "\"";
    }
    // The same commits, well formed: a merge of a loose commit and the graph's tip, with a
    // clock set behind its parents, still comes first.
    const std::vector<LooseCommit> good = {{1, {base + 1, tip}}, {2'000'000'000, {tip}}};
    const uint32_t starts[] = {base, tip};
    auto walked = newest_in_date_order(graph, good, starts, 3);
    ASSERT_TRUE(walked.has_value()) << full_text(walked.error());
    // The merge at base has time 1 and its parent at base + 1 a date decades later, yet the merge
    // comes first because a commit is shown ahead of its parents. The count of 3 stops the walk at
    // the graph's tip.
    EXPECT_EQ(*walked, (std::vector<uint32_t>{base, base + 1, tip}));
}

// Where each chunk of a graph file starts, from its table of contents; "end" is where the last
// one ends.
std::map<std::string, size_t> chunk_offsets(const std::string& file) {
    std::map<std::string, size_t> offsets;
    // Byte 6 of the header is the number of chunks. The table starts at byte 8 with 12 bytes a
    // row: a 4-byte id and an 8-byte big-endian offset. One more row follows to mark the end,
    // hence the "<=" below; with 5 chunks it sits at byte 68. The casts to uint8_t keep bytes
    // above 0x7f from turning negative where char is signed.
    const size_t count = uint8_t(file[6]);
    for (size_t i = 0; i <= count; ++i) {
        const size_t at = 8 + i * 12;
        size_t offset = 0;
        for (size_t b = 4; b < 12; ++b) offset = offset << 8 | uint8_t(file[at + b]);
        offsets[i == count ? "end" : file.substr(at, 4)] = offset;
    }
    return offsets;
}

// Where the chunk after `id` starts, which is where `id` ends.
size_t chunk_end(const std::map<std::string, size_t>& offsets, const std::string& id) {
    // The map is sorted by id and not by place in the file, so the next chunk is found as the
    // smallest offset greater than this one's.
    size_t end = offsets.at("end");
    for (const auto& [name, offset] : offsets) {
        if (offset > offsets.at(id)) end = std::min(end, offset);
    }
    return end;
}

// Writes big-endian, the graph file's byte order: 1000 is stored as 00 00 03 E8. The four bytes
// must already exist, since the string is not grown.
void put32(std::string& file, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) file[at + i] = char(value >> (24 - 8 * i));
}

uint32_t get32(const std::string& file, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | uint8_t(file[at + i]);
    return value;
}

TEST(NewestInDateOrder, ReadsOnlyTheTopOfTheHistory) {
    // The root's record is broken; a walk that shows only the newest commits never reads it,
    // one that shows everything must.
    for (const Layout layout : {Layout::Single, Layout::SingleV1}) {
        SCOPED_TRACE(layout_name(layout));
        TempRepo repo;
        make_repository(repo, linear(40), layout);
        const std::filesystem::path file = objects(repo) / "info" / "commit-graph";
        std::string bytes = test::read_all(file);
        auto opened = open_commit_graph(objects(repo));
        ASSERT_TRUE(opened.has_value() && opened->has_value());
        const uint32_t root = *(*opened)->position(oid(words(repo.git({"rev-list", "--max-parents=0", "main"}))[0]));
        const uint32_t tip[] = {*(*opened)->position(oid(words(repo.git({"rev-parse", "main"}))[0]))};
        const size_t cdat = chunk_offsets(bytes).at("CDAT");
        // A commit's record is 36 bytes: a 20-byte tree id, two 4-byte parent fields, then 8 bytes
        // of generation and time. Offset 20 is therefore the first parent, and 1000 is far past
        // the 40 commits. With a single layer the position is also the record's row.
        put32(bytes, cdat + root * 36 + 20, 1000);
        test::write_all(file, bytes);

        auto reopened = open_commit_graph(objects(repo));
        ASSERT_TRUE(reopened.has_value() && reopened->has_value());
        // Thirty of forty commits stay well clear of the root, so this must succeed despite the
        // broken record, while asking for all forty has to read it and fail. Running it with both
        // generation versions covers stopping early by corrected date and by level.
        auto newest = newest_in_date_order(**reopened, tip, 30);
        ASSERT_TRUE(newest.has_value()) << full_text(newest.error());
        EXPECT_EQ(newest->size(), 30u);
        EXPECT_FALSE(newest_in_date_order(**reopened, tip, 40).has_value());
    }
}

// The first error anything in the graph gives: opening it, reading each commit, walking it all.
std::string first_error(const std::filesystem::path& objects_dir) {
    // The stages run from cheap to thorough, since some damage shows only when a record is read or
    // when the walk compares commits. "absent" stands for no graph and an empty string for no
    // error at all.
    auto opened = open_commit_graph(objects_dir);
    if (!opened) return full_text(opened.error());
    if (!opened->has_value()) return "absent";
    const CommitGraph& graph = **opened;
    std::vector<uint32_t> all;
    for (uint32_t p = 0; p < graph.size(); ++p) {
        auto commit = graph.commit(p);
        if (!commit) return full_text(commit.error());
        all.push_back(p);
    }
    // Every position is a start, so the walk cannot miss a commit that broken parent links have
    // cut off.
    auto walked = newest_in_date_order(graph, all, graph.size());
    if (!walked) return full_text(walked.error());
    return "";
}

struct Corruption {
    const char* name;
    std::function<void(std::string&)> change;
    const char* message;
};

TEST(CommitGraph, CorruptFilesGiveErrors) {
    TempRepo source;
    make_repository(source, octopus_and_far_dates(), Layout::Single);
    const std::string good = test::read_all(objects(source) / "info" / "commit-graph");
    const std::map<std::string, size_t> at = chunk_offsets(good);
    // The rows below look these chunks up by name. They exist because of the octopus, the
    // corrected dates and the dates too far apart for 31 bits.
    ASSERT_TRUE(at.contains("EDGE") && at.contains("GDA2") && at.contains("GDO2")) << "fixture lost its chunks";
    // The fanout has 256 running totals, one for each first byte of an id, so the last one is the
    // number of commits.
    const uint32_t count = get32(good, at.at("OIDF") + 255 * 4);
    const size_t cdat = at.at("CDAT");
    // The octopus: the commit whose second parent field points into the extra edge list.
    size_t octopus = count;
    for (size_t i = 0; i < count; ++i) {
        if ((get32(good, cdat + i * 36 + 24) & 0x80000000U) != 0) octopus = i;
    }
    ASSERT_LT(octopus, count);
    size_t with_parent = count;
    for (size_t i = 0; i < count; ++i) {
        // 0x70000000 is the format's mark for no parent, so any other value means the commit has
        // at least one.
        if (get32(good, cdat + i * 36 + 20) != 0x70000000U) with_parent = i;
    }
    ASSERT_LT(with_parent, count);
    size_t overflowing = count;
    for (size_t i = 0; i < count; ++i) {
        // A set top bit in a GDA2 entry means the remaining bits index the overflow list in GDO2
        // instead of being the offset itself.
        if ((get32(good, at.at("GDA2") + i * 4) & 0x80000000U) != 0) overflowing = i;
    }
    ASSERT_LT(overflowing, count);
    // The 64-bit offset is stored as two 32-bit halves, high half first. For 1 << 40 the high half
    // is 256 and the low half 0, so a reader that looked only at the low half would see offset 0.
    auto set_chunk_offset = [](std::string& file, const std::string& id, uint64_t offset) {
        for (size_t i = 0; i < size_t(uint8_t(file[6])); ++i) {
            if (file.substr(8 + i * 12, 4) != id) continue;
            put32(file, 8 + i * 12 + 4, uint32_t(offset >> 32));
            put32(file, 8 + i * 12 + 8, uint32_t(offset));
        }
    };

    // Each change is kept small so that the expected check is the one to fail. Cutting to 40 bytes
    // leaves the header and two and a half table rows. The duplicate is made by copying the second
    // row's id, at byte 20, over the first row's at byte 8. The parent 0x6fffffff lies just below
    // the no-parent mark, so it must be read as a position.
    const Corruption cases[] = {
        {"empty file", [](std::string& f) { f.clear(); }, "file is empty"},
        {"truncated in the header", [](std::string& f) { f.resize(6); }, "too short"},
        {"truncated in the chunk table", [](std::string& f) { f.resize(40); }, "chunk table runs past"},
        {"truncated in the chunks", [](std::string& f) { f.resize(f.size() / 2); }, "outside"},
        {"truncated by one byte", [](std::string& f) { f.pop_back(); }, "outside"},
        {"bad signature", [](std::string& f) { f[0] = 'X'; }, "signature is not CGPH"},
        {"version 2", [](std::string& f) { f[4] = 2; }, "version 2 is not 1"},
        {"hash version 2", [](std::string& f) { f[5] = 2; }, "only SHA-1"},
        {"base graphs in a single file", [](std::string& f) { f[7] = 1; }, "base graphs"},
        // One more entry moves the table's end past where the first chunk starts.
        {"more chunks than the table", [](std::string& f) { f[6] = char(f[6] + 1); }, "outside"},
        {"fewer chunks than the table", [](std::string& f) { f[6] = char(f[6] - 1); }, "chunk count"},
        {"chunk past the end", [&](std::string& f) { set_chunk_offset(f, "OIDL", f.size()); }, "outside"},
        {"chunk offset past 2^32", [&](std::string& f) { set_chunk_offset(f, "CDAT", 1ULL << 40); }, "outside"},
        {"chunks out of order",
         [&](std::string& f) { set_chunk_offset(f, "CDAT", at.at("OIDF")); }, "before the chunk ahead"},
        {"duplicate chunk", [](std::string& f) { f.replace(8, 4, f.substr(20, 4)); }, "appears twice"},
        {"missing fanout", [](std::string& f) { f.replace(f.find("OIDF"), 4, "XXXX"); }, "OIDF is missing"},
        {"fanout not monotonic", [&](std::string& f) { put32(f, at.at("OIDF") + 100 * 4, count + 1); },
         "fanout falls"},
        {"fanout count too large for the ids",
         [&](std::string& f) {
             // The top totals are raised together, so the fanout still does not fall. What is left
             // to notice is the id list, which has 160 bytes for eight ids where nine would need
             // 180.
             for (size_t b = 250; b < 256; ++b) put32(f, at.at("OIDF") + b * 4, count + 1);
         },
         "OIDL has"},
        {"parent position past the count", [&](std::string& f) { put32(f, cdat + 5 * 36 + 20, count); },
         "past"},
        {"second parent past the count", [&](std::string& f) { put32(f, cdat + with_parent * 36 + 24, 0x6fffffff); }, "past"},
        {"extra edge list entry past the count",
         [&](std::string& f) { put32(f, at.at("EDGE"), 0x80000000U | count); }, "past"},
        {"extra edges past the list",
         [&](std::string& f) { put32(f, cdat + octopus * 36 + 24, 0x80000000U | 1000); }, "extra edge list"},
        {"extra edges without an end",
         [&](std::string& f) {
             for (size_t e = at.at("EDGE"); e < chunk_end(at, "EDGE"); e += 4) {
                 // The top bit marks the last edge of a commit's list. With it cleared throughout,
                 // a reader must stop at the end of the chunk instead of running into the next
                 // one.
                 put32(f, e, get32(f, e) & 0x7fffffffU);
             }
         },
         "extra edge list"},
        {"overflow entry past the list",
         [&](std::string& f) { put32(f, at.at("GDA2") + overflowing * 4, 0x80000000U | 50); }, "overflow"},
        {"generations against the edges",
         [&](std::string& f) { put32(f, at.at("GDA2") + octopus * 4, 0); }, "generations contradict"},
        {"a commit its own parent",
         [&](std::string& f) { put32(f, cdat + 6 * 36 + 20, 6); }, "generations contradict"},
    };
    for (const Corruption& c : cases) {
        test::TempDir dir;
        std::string bytes = good;
        c.change(bytes);
        test::write_all(dir.path() / "info" / "commit-graph", bytes);
        const std::string error = first_error(dir.path());
        // Matching on the message as well as on failure keeps a row from passing because some
        // other check happened to reject the file.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << " gave \"" << error << "\"";
    }
    // The fixture itself is fine, so the rows above fail for their change alone.
    test::TempDir dir;
    test::write_all(dir.path() / "info" / "commit-graph", good);
    EXPECT_EQ(first_error(dir.path()), "");
}

TEST(CommitGraph, BrokenChainsGiveErrors) {
    TempRepo source;
    make_repository(source, linear(8), Layout::ChainOfTwo);
    const std::filesystem::path graphs = objects(source) / "info" / "commit-graphs";
    // The chain file names one layer per line, base first, so hashes[0] is the lower layer and
    // hashes[1] the one on top.
    const std::vector<std::string> hashes = words(test::read_all(graphs / "commit-graph-chain"));
    ASSERT_EQ(hashes.size(), 2u);
    auto layer = [&](size_t i) { return test::read_all(graphs / fmt::format("graph-{}.graph", hashes[i])); };

    struct Case {
        const char* name;
        std::vector<std::string> chain;
        std::vector<std::string> files;  // in chain order, written under the chain's names
        const char* message;
    };
    // Each layer records the layers it was built on, which is what most rows upset: the top layer
    // alone expects a base it does not get, and a copy of the base in the upper place names none
    // although one lies below it.
    const Case cases[] = {
        {"missing layer", {hashes[0], hashes[1]}, {layer(0)}, "cannot read"},
        {"layers swapped", {hashes[1], hashes[0]}, {layer(1), layer(0)}, "base graphs"},
        {"top layer alone", {hashes[1]}, {layer(1)}, "base graphs"},
        {"layer under another's name", {hashes[0], hashes[1]}, {layer(0), layer(0)}, "base graphs"},
        {"line not a hash", {hashes[0], "not-a-hash"}, {layer(0)}, "not a hash"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        std::string chain;
        for (const std::string& line : c.chain) chain += line + "\n";
        test::write_all(dir.path() / "info" / "commit-graphs" / "commit-graph-chain", chain);
        // Runs over the files and not the chain, so a row may supply fewer files than names; that
        // is how the missing layer is made.
        for (size_t i = 0; i < c.files.size(); ++i) {
            test::write_all(dir.path() / "info" / "commit-graphs" / fmt::format("graph-{}.graph", c.chain[i]), c.files[i]);
        }
        const std::string error = first_error(dir.path());
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << " gave \"" << error << "\"";
    }
    // A base layer whose trailing checksum is not the name the chain gives it.
    test::TempDir dir;
    std::string renamed = layer(0);
    // A graph file ends with its own checksum, so flipping one bit of the last byte leaves all
    // chunks intact and makes just the trailer differ from the name in the chain.
    renamed.back() = char(renamed.back() ^ 1);
    test::write_all(dir.path() / "info" / "commit-graphs" / "commit-graph-chain", hashes[0] + "\n");
    test::write_all(dir.path() / "info" / "commit-graphs" / fmt::format("graph-{}.graph", hashes[0]), renamed);
    const std::string error = first_error(dir.path());
    EXPECT_NE(error.find("checksum does not match"), std::string::npos) << error;
    // An empty chain is no graph, as git reads it.
    test::TempDir empty;
    test::write_all(empty.path() / "info" / "commit-graphs" / "commit-graph-chain", "");
    EXPECT_EQ(first_error(empty.path()), "absent");
}

}  // namespace
}  // namespace gc
