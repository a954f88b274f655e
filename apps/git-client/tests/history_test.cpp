/*
 * Checks how commit times are worded, how commits are given lanes, and how the history window is
 * read from a repository. The lane tests feed small hand-made commit lists to build_history_graph,
 * while the reading tests build real repositories with git or fast-import, load a snapshot and
 * compare it with what git itself lists. The longest test grows histories step by step, writes a
 * commit-graph at some point in between, and reads the window twice: first by the route the case
 * expects, then with the graph switched off. Both readings must agree, and the first must also
 * match git log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "common/git_handles.hpp"
#include "repository/commit_files.hpp"
#include "repository/history.hpp"
#include "repository/snapshot.hpp"
#include "test_support.hpp"

namespace gc {
namespace {

// The ages sit on either side of the points where the unit changes, and the division drops the
// remainder. A month counts as 30 days and a year as 365, so 31535999 seconds, 364 whole days, is
// still 12 months. At the extreme the age stops at INT64_MAX, and 9223372036854775807 / 31536000
// gives the 292471208677 years expected at the end.
TEST(FormatRelativeTime, Table) {
    struct Case {
        int64_t age;
        std::string text;
    };
    const Case cases[] = {
        {0, "just now"},           {59, "just now"},           {60, "1 minute ago"},      {119, "1 minute ago"},
        {120, "2 minutes ago"},    {3599, "59 minutes ago"},   {3600, "1 hour ago"},      {86399, "23 hours ago"},
        {86400, "1 day ago"},      {604799, "6 days ago"},     {604800, "1 week ago"},    {2591999, "4 weeks ago"},
        {2592000, "1 month ago"},  {31535999, "12 months ago"}, {31536000, "1 year ago"}, {63072000, "2 years ago"},
    };
    const int64_t now = 1'700'000'000;
    for (const auto& c : cases) EXPECT_EQ(format_relative_time(now - c.age, now), c.text) << c.age;
    // A commit time ahead of the clock gives a negative age, which is worded like a fresh commit.
    EXPECT_EQ(format_relative_time(now + 5, now), "just now") << "future";
    // Saturates instead of overflowing.
    EXPECT_EQ(format_relative_time(INT64_MIN, INT64_MAX), "292471208677 years ago");
}

// The offset is in minutes and seconds are dropped: 1'700'000'000 is 22:13:20 UTC on 14 November,
// so +330 lands at 03:43 the next day. Time -1 has to round down to 23:59 on the last day of 1969;
// rounding towards zero would give 1970. The -30 case shows that the sign must survive when the
// hour part is zero.
TEST(FormatCommitDate, AtTheCommitsOwnOffset) {
    struct Case {
        int64_t time;
        int offset;
        std::string text;
    };
    const Case cases[] = {
        {0, 0, "1970-01-01 00:00 +0000"},
        {1'700'000'000, 330, "2023-11-15 03:43 +0530"},
        {1'700'000'000, -420, "2023-11-14 15:13 -0700"},
        {951'782'400, 0, "2000-02-29 00:00 +0000"},
        {-1, 0, "1969-12-31 23:59 +0000"},
        {-31'536'000, 0, "1969-01-01 00:00 +0000"},
        {4'102'444'800, -30, "2099-12-31 23:30 -0030"},
        {253'402'300'799, 0, "9999-12-31 23:59 +0000"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_commit_date(c.time, c.offset), c.text) << c.time << " " << c.offset;
}

// Builds commits from ids and parent ids alone. The position in the list becomes the row, so
// callers give children before their parents, as the window does.
std::vector<CommitRecord> chain(std::initializer_list<std::pair<std::string, std::vector<std::string>>> rows) {
    std::vector<CommitRecord> commits;
    for (const auto& [id, parents] : rows) {
        CommitRecord record;
        record.id = id;
        record.parents = parents;
        commits.push_back(record);
    }
    return commits;
}

TEST(BuildHistoryGraph, LinearHistory) {
    auto commits = chain({{"c", {"b"}}, {"b", {"a"}}, {"a", {}}});
    const HistoryGraph graph = build_history_graph(commits);
    EXPECT_EQ(graph.lanes, (std::vector<size_t>{0, 0, 0}));
    // An edge reads from row, from lane, to row, to lane and, where a fifth value is given, the
    // lane its long run goes down.
    EXPECT_EQ(graph.edges, (std::vector<GraphEdge>{{0, 0, 1, 0}, {1, 0, 2, 0}}));
    EXPECT_EQ(graph.lane_count, 1u);
}

TEST(BuildHistoryGraph, MergeOpensSecondLaneAndForkRejoins) {
    // m merges x (row 1, first parent) and s (row 2, side branch); both fork from f (row 3).
    auto commits = chain({{"m", {"x", "s"}}, {"x", {"f"}}, {"s", {"f"}}, {"f", {}}});
    const HistoryGraph graph = build_history_graph(commits);
    // The first parent x stays in the merge's lane 0 and s opens lane 1. Both then wait for f,
    // which takes the lower lane, so the link from s runs down lane 1 and turns into lane 0 at row
    // 3.
    EXPECT_EQ(graph.lanes, (std::vector<size_t>{0, 0, 1, 0}));
    EXPECT_EQ(graph.edges, (std::vector<GraphEdge>{{0, 0, 1, 0, 0}, {0, 0, 2, 1, 1}, {1, 0, 3, 0, 0}, {2, 1, 3, 0, 1}}));
    EXPECT_EQ(graph.lane_count, 2u);
    // The builder also writes the lane into the commits it's given, which is why it needs a list
    // it may change.
    EXPECT_EQ(commits[2].lane, 1u);
    EXPECT_EQ(commits[3].lane, 0u);
}

TEST(BuildHistoryGraph, ParentsOutsideWindowAndFreedLanesReused) {
    // Two unrelated tips whose parents are outside the window, then a third tip.
    auto commits = chain({{"a", {"gone"}}, {"b", {"gone2"}}, {"c", {}}});
    const HistoryGraph graph = build_history_graph(commits);
    // A parent missing from the list gives no edge and holds no lane, so a's lane is free again by
    // the time b comes and lane 0 serves all three rows.
    EXPECT_TRUE(graph.edges.empty());
    EXPECT_EQ(graph.lanes, (std::vector<size_t>{0, 0, 0}));
    EXPECT_EQ(graph.lane_count, 1u);
    std::vector<CommitRecord> none;
    // An empty history still counts one lane, so a width worked out from the count isn't zero.
    EXPECT_EQ(build_history_graph(none).lane_count, 1u);
}

TEST(BuildHistoryGraph, ManyBranchTipsOpenManyLanes) {
    // Three tips waiting on the same base: the first claims lane 0, later tips open new lanes.
    auto commits = chain({{"t1", {"p1"}}, {"t2", {"p2"}}, {"p1", {"base"}}, {"p2", {"base"}}, {"base", {}}});
    const HistoryGraph graph = build_history_graph(commits);
    // t1 takes lane 0 to wait for p1, so t2 needs lane 1 to wait for p2. Both parents then wait
    // for base, which settles in lane 0, and the last edge goes down lane 1 before joining it.
    EXPECT_EQ(graph.lanes, (std::vector<size_t>{0, 1, 0, 1, 0}));
    EXPECT_EQ(graph.lane_count, 2u);
    EXPECT_EQ(graph.edges.back(), (GraphEdge{3, 1, 4, 0, 1}));
}

// Three kinds of refusal: an object that exists but is a tree, a well-formed id with no object
// behind it, and text that is no id. The message must contain the id asked for.
TEST(ReadCommitFiles, RefusesWhatIsNoCommitOfTheRepository) {
    test::TempRepo repo;
    repo.write("a.txt", "1\n");
    const std::string first = repo.commit_all("first");
    // rev-parse ends its output with a newline; the cut leaves the 40 hex digits of a SHA-1 id.
    const std::string tree = repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40);
    // A real commit must load, or the refusals below would also pass with a reader that refuses
    // everything.
    ASSERT_TRUE(read_commit_files(repo.path(), first));
    for (const std::string& id : {tree, std::string(40, '0'), std::string("not an id")}) {
        const auto files = read_commit_files(repo.path(), id);
        ASSERT_FALSE(files) << id;
        EXPECT_NE(error_text(files.error()).find(id), std::string::npos) << error_text(files.error());
    }
    EXPECT_FALSE(read_commit_files(repo.path() / "missing", first));
}

TEST(ReadHistoryWindow, CommitFieldsLabelsAndOrder) {
    test::TempRepo repo;
    repo.write("a.txt", "1\n");
    const std::string first = repo.commit_all("first");
    repo.write("a.txt", "2\n");
    // git itself drops the trailing blanks and surplus empty lines when committing, but keeps the
    // two spaces before "body line one". The reader has to remove those for the body expected
    // below.
    repo.git({"commit", "-qam", "Second summary\n\n  body line one\nbody line two  \n\n"});
    const std::string second = repo.head_id();
    repo.git({"tag", "v1"});
    repo.git({"tag", "-a", "v2", "-m", "annotated"});
    // Writes a remote-tracking branch directly, so the test needs no remote to fetch from.
    repo.git({"update-ref", "refs/remotes/origin/main", first});

    auto loaded = load_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    const auto& commits = loaded->first.commits;
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[0].id, second);
    EXPECT_EQ(commits[0].summary, "Second summary");
    EXPECT_EQ(commits[0].body, "body line one\nbody line two");
    EXPECT_EQ(commits[0].author_name, "Test User");
    EXPECT_EQ(commits[0].author_email, "test@example.com");
    EXPECT_EQ(commits[0].parents, (std::vector<std::string>{first}));
    // Holds as long as the snapshot is loaded within a minute of the commit.
    EXPECT_EQ(commits[0].relative_time, "just now");
    // HEAD first, then the references in iteration order; the annotated tag labels the commit it
    // leads to, as git's decorations do.
    ASSERT_FALSE(commits[0].labels.empty());
    EXPECT_EQ(commits[0].labels[0], (RefLabel{"HEAD", RefLabelKind::Head}));
    std::vector<RefLabel> rest(commits[0].labels.begin() + 1, commits[0].labels.end());
    // The count rules out extra labels, and the searches below find main, v1 and v2 without
    // depending on their order.
    EXPECT_EQ(rest.size(), 3u);
    EXPECT_NE(std::find(rest.begin(), rest.end(), RefLabel{"main", RefLabelKind::LocalBranch}), rest.end());
    EXPECT_NE(std::find(rest.begin(), rest.end(), RefLabel{"v1", RefLabelKind::Tag}), rest.end());
    EXPECT_NE(std::find(rest.begin(), rest.end(), RefLabel{"v2", RefLabelKind::Tag}), rest.end());
    EXPECT_EQ(commits[1].labels, (std::vector<RefLabel>{{"origin/main", RefLabelKind::RemoteBranch}}));
    EXPECT_EQ(commits[1].body, "");
    EXPECT_TRUE(commits[1].parents.empty());
}

TEST(ReadHistoryWindow, InvalidUtf8AuthorFallsBack) {
    test::TempRepo repo;
    repo.write("a.txt", "1\n");
    repo.git({"add", "a.txt"});
    // Declaring another commit encoding lets git store the raw byte e9, which isn't valid UTF-8
    // where it stands. The reader replaces an undecodable name with "?" and leaves the email and
    // summary empty, and the commit itself still loads.
    repo.git({"-c", "i18n.commitEncoding=latin1", "-c", "user.name=Jos\xe9", "-c", "user.email=j\xe9@x", "commit",
              "-qm", "caf\xe9 summary"});
    auto loaded = load_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->first.commits.size(), 1u);
    const CommitRecord& commit = loaded->first.commits[0];
    EXPECT_EQ(commit.author_name, "?");
    EXPECT_EQ(commit.author_email, "");
    EXPECT_EQ(commit.summary, "");
}

TEST(ReadHistoryWindow, StopsAtFourHundredNewest) {
    test::TempRepo repo;
    // fast-import makes 405 commits in one process.
    std::string stream;
    // The message is always four bytes: "c", the last two digits of n and a newline, so commit 405
    // is "c05". The file's length varies with n, hence the digits plus one. Without a `from` line,
    // fast-import continues the branch from its previous commit in the same stream.
    for (int n = 1; n <= 405; ++n) {
        stream += "commit refs/heads/main\ncommitter T <t@e> " + std::to_string(1'600'000'000 + n * 60) +
                  " +0000\ndata 4\nc" + std::to_string(n % 100 / 10) + std::to_string(n % 10) + "\n";
        stream += "M 644 inline f.txt\ndata " + std::to_string(std::to_string(n).size() + 1) + "\n" +
                  std::to_string(n) + "\n\n";
    }
    ASSERT_EQ(test::run_command({"git", "fast-import", "--quiet"}, repo.path(), stream).status, 0);
    repo.git({"reset", "-q", "--hard", "main"});
    auto loaded = load_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    const auto& commits = loaded->first.commits;
    ASSERT_EQ(commits.size(), HISTORY_WINDOW);
    EXPECT_EQ(commits.front().id, repo.head_id());
    // main~399 is 399 steps before the tip, so it's the 400th commit. The newline is added in the
    // comparison because rev-parse prints one.
    const std::string oldest_in_window = repo.git({"rev-parse", "main~399"});
    EXPECT_EQ(commits.back().id + "\n", oldest_in_window);
    // The 400th commit's parent is outside the window: 399 edges in all.
    auto copy = commits;
    // The copy is needed because the builder writes lanes into its commits and the snapshot's are
    // const here.
    EXPECT_EQ(build_history_graph(copy).edges.size(), 399u);
    EXPECT_EQ(loaded->first.graph_width, 1u);
}

TEST(ReadHistoryWindow, UnbornHeadStillListsOtherBranches) {
    test::TempRepo repo;
    repo.write("a.txt", "1\n");
    const std::string id = repo.commit_all("on main");
    repo.git({"branch", "keep"});
    // HEAD now names a branch that has no commit. main and keep both still point at the one
    // commit, which must be listed once.
    repo.git({"checkout", "-q", "--orphan", "fresh"});
    auto loaded = load_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->first.head_label, "(no commits yet)");
    ASSERT_EQ(loaded->first.commits.size(), 1u);
    EXPECT_EQ(loaded->first.commits[0].id, id);
}

// "id parent parent..." per commit, as git prints them.
std::vector<std::string> commit_lines(const std::vector<CommitRecord>& commits) {
    std::vector<std::string> lines;
    for (const auto& commit : commits) {
        std::string line = commit.id;
        // A root commit gives its id alone, with no trailing space, so split_lines has to trim
        // git's lines to match.
        for (const auto& parent : commit.parents) line += " " + parent;
        lines.push_back(line);
    }
    return lines;
}

// Turns "a b\nc \n" into "a b" and "c". A last line without a newline is kept, since substr stops
// at the end of the text when the search finds nothing, and empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();  // "%P" of a root is empty
        lines.push_back(line);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// A shallow clone's window is what git lists in it, boundary commits without parents; a full
// clone of the same history stays what it was.
TEST(ReadHistoryWindow, ShallowAndFullClonesListWhatGitLists) {
    test::TempRepo origin;
    // Eight commits with distinct times: a side branch merged back after three on main.
    std::string stream;
    int tick = 0;
    // Adds one commit whose mark and time follow the running number. The extra text holds `from`
    // and `merge` lines, which fast-import expects between the message and the file changes;
    // without them the branch continues from its last commit. A separate file per commit keeps the
    // changes apart.
    auto commit = [&](std::string_view ref, std::string_view extra) {
        ++tick;
        stream += "commit " + std::string(ref) + "\nmark :" + std::to_string(tick) + "\ncommitter T <t@e> " +
                  std::to_string(1'600'000'000 + tick * 60) + " +0000\ndata 2\nc\n" + std::string(extra) +
                  "M 644 inline f" + std::to_string(tick) + ".txt\ndata 2\nx\n\n";
    };
    commit("refs/heads/main", "");
    commit("refs/heads/main", "");
    commit("refs/heads/side", "from :2\n");
    commit("refs/heads/main", "from :2\n");
    commit("refs/heads/side", "from :3\n");
    // Commit 6 joins main's 4 with side's 5. Counting from main's tip 8, a depth of 3 ends here,
    // so the shallow clone has this merge as a boundary and must show it without parents.
    commit("refs/heads/main", "from :4\nmerge :5\n");
    commit("refs/heads/main", "");
    commit("refs/heads/main", "");
    ASSERT_EQ(test::run_command({"git", "fast-import", "--quiet"}, origin.path(), stream).status, 0);
    origin.git({"reset", "-q", "--hard", "main"});

    test::TempDir parent;
    const std::string url = "file://" + origin.path().string();
    for (const char* depth : {"3", ""}) {
        SCOPED_TRACE(*depth ? "shallow clone" : "full clone");
        const std::filesystem::path where = parent.path() / (*depth ? "shallow" : "full");
        // A clone with a depth would otherwise fetch one branch only; the option brings side along
        // in both clones.
        std::vector<std::string> argv = {"git", "clone", "-q", "--no-single-branch"};
        if (*depth) argv.insert(argv.end(), {"--depth", depth});
        argv.insert(argv.end(), {url, where.string()});
        ASSERT_EQ(test::run_command(argv, parent.path()).status, 0);
        const test::TempRepo clone(where);
        // git keeps the boundary commits in this file, so its presence proves that the depth took
        // effect.
        EXPECT_EQ(clone.exists(".git/shallow"), *depth != '\0');

        auto loaded = load_snapshot(where);
        ASSERT_TRUE(loaded);
        const std::string listed =
            clone.git({"log", "--date-order", "--format=%H %P", "HEAD", "--branches", "--remotes"});
        EXPECT_EQ(commit_lines(loaded->first.commits), split_lines(listed));
        // Two empty lists would also have compared equal.
        EXPECT_FALSE(loaded->first.commits.empty());
    }
}


size_t words_count(const std::string& text) {
    std::istringstream in(text);
    size_t count = 0;
    for (std::string word; in >> word;) ++count;
    return count;
}

// Grows a history for fast-import: a main line, three topics that fork from it and are merged
// back now and then, each commit one `step` of seconds after the one before (0: all equal).
// Marks go on across imports (kept in .git/test-marks), so later growth builds on earlier.
struct Growth {
    // Seconds between two commits; a case that wants equal times sets it before growing.
    int64_t step = 60;
    // The number of the last commit made. It runs on over several imports and also drives the
    // pattern in grow().
    int mark = 0;
    // The mark of the newest commit on each branch, by branch name, including commits not yet
    // imported.
    std::map<std::string, int> tips;
    std::string stream;

    int commit(const std::string& branch, std::optional<int> from = std::nullopt, const std::vector<int>& merged = {}) {
        ++mark;
        // An explicit parent wins, then the branch's own tip; with neither the commit becomes a
        // root. Naming the tip by its mark lets a later fast-import process join commits that an
        // earlier one wrote.
        if (!from && tips.contains(branch)) from = tips.at(branch);
        const std::string message = fmt::format("commit {}\n", mark);
        stream += fmt::format("commit refs/heads/{}\nmark :{}\ncommitter T <t@e> {} +0000\ndata {}\n{}", branch, mark,
                              1'600'000'000 + int64_t(mark) * step, message.size(), message);
        if (from) stream += fmt::format("from :{}\n", *from);
        for (const int m : merged) stream += fmt::format("merge :{}\n", m);
        stream += "\n";
        // Set only after the parent has been taken from the map, so a commit never names itself as
        // parent.
        tips[branch] = mark;
        return mark;
    }

    // The last digit of mark, read before the commit raises it, picks the kind of commit. From an
    // empty history, marks 1 to 3 go on main, 4 starts topic0 from 3, 7 continues it, and 10
    // merges 7 into main; the rest up to 10 are main's. The next ten commits use topic1, then
    // topic2, then topic0 again.
    void grow(size_t count) {
        for (size_t k = 0; k < count; ++k) {
            const std::string topic = fmt::format("topic{}", mark / 10 % 3);
            switch (mark % 10) {
                case 3:
                case 6:
                    // A topic that exists continues from its own tip, since commit() looks that up
                    // when given no parent. Only a new topic forks from main's tip.
                    commit(topic, tips.contains(topic) || !tips.contains("main") ? std::nullopt
                                                                                 : std::optional(tips.at("main")));
                    break;
                case 9:
                    // With no commit on the topic there is nothing to merge, and the step becomes
                    // a plain commit on main.
                    if (tips.contains(topic)) {
                        commit("main", std::nullopt, {tips.at(topic)});
                        break;
                    }
                    [[fallthrough]];
                default: commit("main");
            }
        }
    }

    // Imports what was grown since the last import.
    void import(const test::TempRepo& repo) {
        // The marks file is read if it exists, so the first import works without one, and is
        // written again afterwards for the next. The relative path is resolved in the repository's
        // directory, where the command runs.
        const test::CommandResult done =
            test::run_command({"git", "fast-import", "--quiet", "--import-marks-if-exists=.git/test-marks",
                               "--export-marks=.git/test-marks"},
                              repo.path(), stream);
        ASSERT_EQ(done.status, 0) << done.err;
        // Commits already imported must not be sent again with the next batch.
        stream.clear();
    }
};

// Puts a record on one line so that windows can be compared, and sorted, as strings. relative_time
// is left out because it depends on the moment of reading.
std::string record_text(const CommitRecord& commit) {
    std::string text = fmt::format("{} [{}] {} {}", commit.id, fmt::join(commit.parents, " "), commit.time, commit.summary);
    for (const RefLabel& label : commit.labels) text += fmt::format(" <{} {}>", label.text, int(label.kind));
    return text;
}

std::vector<std::string> window_texts(const std::filesystem::path& path) {
    std::vector<std::string> texts;
    auto loaded = load_snapshot(path);
    // The function returns a value, so a fatal assertion can't be used here. A failed load is
    // reported and gives an empty list.
    EXPECT_TRUE(loaded.has_value());
    if (!loaded) return texts;
    for (const CommitRecord& commit : loaded->first.commits) texts.push_back(record_text(commit));
    return texts;
}

// Opens the repository anew for each question, so changes to its config or graph file since the
// last call are taken into account. RepositoryPtr receives the raw handle straight after opening.
WindowSource source_of(const std::filesystem::path& path) {
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, path.c_str()), 0);
    RepositoryPtr repository(raw);
    return history_window_ids(repository.get()).source;
}

const char* source_name(WindowSource source) {
    switch (source) {
        case WindowSource::CommitGraph: return "commit-graph";
        case WindowSource::FullWalk: return "full walk";
        case WindowSource::ShallowWalk: return "shallow walk";
    }
    return "?";
}

struct WindowCase {
    const char* name;
    std::function<void(const test::TempRepo&, Growth&)> make;
    // The route expected for the first reading; the second is always expected to be the full walk.
    WindowSource source;
    bool no_replace_objects = false;
    // libgit2's walk orders commits of equal times otherwise than git does, so there the full
    // walk can only be held to the same records, not the same order.
    bool equal_times = false;
};

// Covers the commits reachable from the refs as they are now; whatever is imported later lies
// outside the graph until it's written again.
void write_graph(const test::TempRepo& repo) { repo.git({"commit-graph", "write", "--reachable"}); }

// A graph, then new commits it lacks: on main, a new branch off a graph commit, and a merge of
// a graph commit and a new one into main.
void graph_then_new_commits(const test::TempRepo& repo, Growth& g) {
    // 120 commits are enough for all three topics to exist, so the tips looked up below are there.
    // The graph is written at this point and covers exactly these.
    g.grow(120);
    g.import(repo);
    write_graph(repo);
    g.commit("main");
    const int fresh = g.commit("fresh", g.tips.at("topic0"));
    // A merge with three parents: main's new commit 121, topic2's tip 117 from the graph, and the
    // new commit 122 on fresh.
    g.commit("main", std::nullopt, {g.tips.at("topic2"), fresh});
    g.commit("topic1");
    g.commit("main", std::nullopt, {g.tips.at("topic1")});
    g.import(repo);
}

// The window read with the commit-graph is the window the full walk reads, record for record,
// and what git log lists; the cases git reads no graph in fall back to the full walk.
TEST(ReadHistoryWindow, CommitGraphWindowMatchesGitAndTheFullWalk) {
    const WindowCase cases[] = {
        {"graph covering everything",
         [](const test::TempRepo& repo, Growth& g) {
             g.grow(120);
             g.import(repo);
             repo.git({"update-ref", "refs/remotes/origin/main", "topic1~2"});
             repo.git({"update-ref", "refs/remotes/origin/topic0", "topic0"});
             write_graph(repo);
         },
         WindowSource::CommitGraph},
        {"graph plus new commits, a new branch and new merges", graph_then_new_commits, WindowSource::CommitGraph},
        {"generation v1 graph plus new commits",
         [](const test::TempRepo& repo, Growth& g) {
             g.grow(90);
             g.import(repo);
             // Version 1 stores only topological levels and no corrected commit dates, so the
             // reader has to order commits by what is there.
             repo.git({"-c", "commitGraph.generationVersion=1", "commit-graph", "write", "--reachable"});
             g.grow(15);
             g.commit("later", g.tips.at("topic1"));
             g.import(repo);
         },
         WindowSource::CommitGraph},
        {"split chain plus new commits",
         [](const test::TempRepo& repo, Growth& g) {
             g.grow(60);
             g.import(repo);
             // no-merge keeps a new layer separate from the older ones, so the second write below
             // adds to the chain instead of joining the two.
             repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
             g.grow(60);
             g.import(repo);
             repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
             // Confirms the layout before the reading is tested: no single graph file, and a chain
             // file naming two layers. Otherwise the case could pass on an ordinary graph.
             EXPECT_FALSE(repo.exists(".git/objects/info/commit-graph"));
             EXPECT_EQ(words_count(repo.read(".git/objects/info/commit-graphs/commit-graph-chain")), 2u);
             g.grow(12);
             g.import(repo);
         },
         WindowSource::CommitGraph},
        {"equal commit times",
         [](const test::TempRepo& repo, Growth& g) {
             // With no step between them, all commits carry the same time, so dates decide nothing
             // about the order.
             g.step = 0;
             g.grow(80);
             g.import(repo);
             repo.git({"update-ref", "refs/remotes/origin/topic1", "topic1"});
             write_graph(repo);
             g.grow(20);
             // Tips no other commit reaches, all of one time: only the order git takes its starts
             // in tells them apart.
             g.commit("other", g.tips.at("topic2"));
             g.commit("another", g.tips.at("topic0"));
             g.commit("remote", g.tips.at("topic1"));
             g.import(repo);
             // The commit stays reachable only through a remote-tracking ref once its local branch
             // is deleted. remote~1 is topic1's tip from before, and the name a-first puts that
             // ref ahead of the others under origin.
             repo.git({"update-ref", "refs/remotes/origin/remote", "remote"});
             repo.git({"update-ref", "refs/remotes/origin/a-first", "remote~1"});
             repo.git({"update-ref", "-d", "refs/heads/remote"});
         },
         WindowSource::CommitGraph, false, true},
        {"window smaller than the history",
         [](const test::TempRepo& repo, Growth& g) {
             // 730 commits in all, so the reader has to stop at the window's limit while history
             // remains.
             g.grow(700);
             g.import(repo);
             write_graph(repo);
             g.grow(30);
             g.import(repo);
         },
         WindowSource::CommitGraph},
        {"branch naming an annotated tag of a new commit",
         [](const test::TempRepo& repo, Growth& g) {
             graph_then_new_commits(repo, g);
             // main~1 is a merge made after the graph was written, so following the branch through
             // the tag leads to a commit outside the graph.
             repo.git({"tag", "-a", "-m", "tag", "marked", "main~1"});
             const std::string tag = repo.git({"rev-parse", "marked"});
             // git refuses to point a branch at a tag, but reads one that does.
             test::write_all(repo.path() / ".git" / "refs" / "heads" / "tagged", tag);
         },
         WindowSource::CommitGraph},
        {"replace ref, GIT_NO_REPLACE_OBJECTS set",
         [](const test::TempRepo& repo, Growth& g) {
             graph_then_new_commits(repo, g);
             // Replace refs normally rule the graph out, as it may contradict the replaced
             // parents. With the variable set they are ignored, and the graph can be used.
             repo.git({"replace", "topic0~1", "topic2~1"});
         },
         WindowSource::CommitGraph, true},
        {"core.commitGraph false",
         [](const test::TempRepo& repo, Growth& g) {
             graph_then_new_commits(repo, g);
             repo.git({"config", "core.commitGraph", "false"});
         },
         WindowSource::FullWalk},
        {"replace ref",
         [](const test::TempRepo& repo, Growth& g) {
             graph_then_new_commits(repo, g);
             // The same replacement as above but without the variable, so the reader has to fall
             // back.
             repo.git({"replace", "topic0~1", "topic2~1"});
         },
         WindowSource::FullWalk},
        {"grafts",
         [](const test::TempRepo& repo, Growth& g) {
             graph_then_new_commits(repo, g);
             // A graft that keeps the parents it names, so that git and libgit2 agree.
             test::write_all(repo.path() / ".git" / "info" / "grafts", repo.git({"log", "-1", "--format=%H %P", "main~3"}));
         },
         WindowSource::FullWalk},
        {"unreadable graph",
         [](const test::TempRepo& repo, Growth& g) {
             graph_then_new_commits(repo, g);
             const std::filesystem::path file = repo.path() / ".git" / "objects" / "info" / "commit-graph";
             // git writes the graph file read-only, so it has to be made writable before it can be
             // cut in half.
             std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
         },
         WindowSource::FullWalk},
        {"generations that contradict the edges",
         [](const test::TempRepo& repo, Growth& g) {
             g.grow(60);
             g.import(repo);
             // Version 1 keeps the topological level in the commit data alone, so changing it
             // there is enough to alter the generations.
             repo.git({"-c", "commitGraph.generationVersion=1", "commit-graph", "write", "--reachable"});
             const std::filesystem::path file = repo.path() / ".git" / "objects" / "info" / "commit-graph";
             std::string bytes = test::read_all(file);
             // Every commit at topological level 1, as if none had a parent.
             auto be = [&](size_t at, size_t width) {
                 uint64_t value = 0;
                 for (size_t i = 0; i < width; ++i) value = value << 8 | uint8_t(bytes[at + i]);
                 return value;
             };
             size_t cdat = 0, fanout = 0;
             // After an 8-byte header comes a table of 12-byte entries, a 4-byte chunk name and an
             // 8-byte offset, ending with a zero name. The loop notes where the commit data and
             // the fanout table begin.
             for (size_t entry = 8; be(entry, 4) != 0; entry += 12) {
                 if (bytes.compare(entry, 4, "CDAT") == 0) cdat = be(entry + 4, 8);
                 if (bytes.compare(entry, 4, "OIDF") == 0) fanout = be(entry + 4, 8);
             }
             ASSERT_NE(cdat, 0u);
             ASSERT_NE(fanout, 0u);
             // The fanout holds 256 running counts, so the last one is the number of commits in
             // the graph.
             const uint64_t count = be(fanout + 255 * 4, 4);
             ASSERT_EQ(count, 60u);
             for (size_t i = 0; i < count; ++i) {
                 // A commit's record is 36 bytes: a 20-byte tree id, two 4-byte parent positions,
                 // then 8 bytes shared by the level and the time.
                 const size_t at = cdat + i * 36 + 28;
                 bytes[at] = 0;
                 bytes[at + 1] = 0;
                 bytes[at + 2] = 0;
                 // The level fills the upper 30 bits and the time the lower 34, so level 1 is 0x04
                 // in the fourth byte. The two lowest bits belong to the time and are kept.
                 bytes[at + 3] = char(0x04 | (uint8_t(bytes[at + 3]) & 0x03));
             }
             std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
             test::write_all(file, bytes);
             g.commit("main");
             g.import(repo);
         },
         WindowSource::FullWalk},
        {"too many commits outside the graph",
         [](const test::TempRepo& repo, Growth& g) {
             g.grow(30);
             g.import(repo);
             write_graph(repo);
             // One commit more than the limit, to reach the fallback with the smallest number that
             // does.
             g.grow(MAX_COMMITS_OUTSIDE_GRAPH + 1);
             g.import(repo);
         },
         WindowSource::FullWalk},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempRepo repo;
        Growth growth;
        c.make(repo, growth);
        // A fatal assertion inside make leaves only that function, so the test has to stop here
        // itself before reading a half-built repository.
        if (::testing::Test::HasFatalFailure()) return;
        // Set after the repository is built and held until the end of this round, so both readings
        // see it.
        test::ScopedEnv no_replace("GIT_NO_REPLACE_OBJECTS",
                                   c.no_replace_objects ? std::optional<std::string>("1") : std::nullopt);

        // One side is made a std::string, because two char pointers would be compared by address.
        // Names rather than enum values make a failure readable.
        EXPECT_EQ(source_name(source_of(repo.path())), std::string(source_name(c.source)));
        const std::vector<std::string> texts = window_texts(repo.path());
        auto loaded = load_snapshot(repo.path());
        ASSERT_TRUE(loaded);
        // libgit2 reads no replace refs, so git is asked to ignore them too; and git is kept
        // off the graph, whose corrupt rows would mislead it as well.
        const std::string listed = repo.git({"--no-replace-objects", "-c", "core.commitGraph=false", "log",
                                             "--date-order", "--format=%H %P", "HEAD", "--branches", "--remotes", "-n",
                                             "400"});
        EXPECT_EQ(commit_lines(loaded->first.commits), split_lines(listed));
        EXPECT_EQ(loaded->first.commits.size(), std::min<size_t>(HISTORY_WINDOW, split_lines(listed).size()));

        // Comes after the first reading, since it switches the graph off for good in this
        // repository. The check below makes sure the second reading really takes the other route.
        repo.git({"config", "core.commitGraph", "false"});
        EXPECT_EQ(source_of(repo.path()), WindowSource::FullWalk);
        std::vector<std::string> walked = window_texts(repo.path());
        if (c.equal_times) {
            // If the window cut the history short, the two orders could leave out different
            // commits, and sorting wouldn't make them equal.
            ASSERT_LT(texts.size(), HISTORY_WINDOW) << "the whole history must fit for the records to be the same";
            std::ranges::sort(walked);
            std::vector<std::string> sorted = texts;
            std::ranges::sort(sorted);
            EXPECT_EQ(sorted, walked);
        } else {
            EXPECT_EQ(texts, walked);
        }
    }
}
}  // namespace
}  // namespace gc
