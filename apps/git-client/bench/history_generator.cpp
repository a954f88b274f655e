#include "history_generator.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "bench_support.hpp"

namespace gc::bench {
namespace {

// Bump whenever the generated history changes, so cached copies are rebuilt.
constexpr int HISTORY_GENERATOR_VERSION = 1;

constexpr int64_t EPOCH = 1'500'000'000;  // one commit a minute from here

// Of every ten commits, which branch takes each; merges into main come on top of the period.
constexpr std::array<std::string_view, 10> BRANCH_OF_SLOT = {"main",    "main",    "main",    "main",    "main",
                                                            "main",    "develop", "develop", "release", "topic/long"};
constexpr size_t MERGE_DEVELOP_EVERY = 50;
constexpr size_t MERGE_RELEASE_EVERY = 200;
constexpr size_t MERGE_TOPIC_EVERY = 1000;
// How far behind its branch each remote-tracking ref stays, in commits made on any branch.
constexpr size_t REMOTE_LAG = 100;

// The fast-import stream: the first commit holds the only tree, every later one keeps it.
// Branches start from the first commit; main merges the others now and then.
std::string history_stream(size_t commits) {
    std::string stream;
    stream.reserve(commits * 160);
    struct Tip {
        std::string_view branch;
        size_t mark = 0;
    };
    std::array<Tip, 4> tips = {{{"main"}, {"develop"}, {"release"}, {"topic/long"}}};
    auto tip_of = [&](std::string_view branch) -> Tip& {
        for (Tip& tip : tips) {
            if (tip.branch == branch) return tip;
        }
        return tips[0];
    };
    size_t origin_main = 1, origin_develop = 1;
    for (size_t mark = 1; mark <= commits; ++mark) {
        std::string_view branch = mark == 1 ? "main" : BRANCH_OF_SLOT[mark % BRANCH_OF_SLOT.size()];
        std::string_view merged;
        if (mark % MERGE_TOPIC_EVERY == 0) {
            merged = "topic/long";
        } else if (mark % MERGE_RELEASE_EVERY == 0) {
            merged = "release";
        } else if (mark % MERGE_DEVELOP_EVERY == 0) {
            merged = "develop";
        }
        if (!merged.empty()) branch = "main";
        Tip& tip = tip_of(branch);
        const std::string message =
            merged.empty() ? fmt::format("Change {} on {}\n\nCommit number {} of the generated history.\n", mark,
                                         branch, mark)
                           : fmt::format("Merge {} into main\n", merged);
        stream += fmt::format("commit refs/heads/{}\nmark :{}\n", branch, mark);
        stream += fmt::format("author Bench Author <author@example.com> {} +0000\n", EPOCH + int64_t(mark) * 60);
        stream += fmt::format("committer Bench Committer <committer@example.com> {} +0000\n",
                              EPOCH + int64_t(mark) * 60);
        stream += fmt::format("data {}\n{}", message.size(), message);
        if (mark == 1) {
            stream += "M 644 inline README\ndata 25\nA generated long history.\n";
        } else {
            stream += fmt::format("from :{}\n", tip.mark == 0 ? 1 : tip.mark);
            if (!merged.empty() && tip_of(merged).mark != 0) stream += fmt::format("merge :{}\n", tip_of(merged).mark);
        }
        stream += "\n";
        tip.mark = mark;
        if (commits - mark == REMOTE_LAG) {
            origin_main = tip_of("main").mark;
            origin_develop = tip_of("develop").mark == 0 ? 1 : tip_of("develop").mark;
        }
    }
    for (const Tip& tip : tips) {
        if (tip.mark == 0) continue;
        stream += fmt::format("reset refs/heads/{}\nfrom :{}\n\n", tip.branch, tip.mark);
    }
    stream += fmt::format("reset refs/remotes/origin/main\nfrom :{}\n\n", origin_main);
    stream += fmt::format("reset refs/remotes/origin/develop\nfrom :{}\n\n", origin_develop);
    return stream;
}

}  // namespace

std::filesystem::path ensure_long_history_repo(const std::filesystem::path& cache_root, size_t commits,
                                               bool with_commit_graph) {
    const std::string key =
        fmt::format("history-v{}-{}c-{}", HISTORY_GENERATOR_VERSION, commits, with_commit_graph ? "graph" : "plain");
    const std::filesystem::path workdir = cache_root / key;
    const std::filesystem::path stamp = cache_root / (key + ".done");
    if (std::filesystem::exists(stamp) && std::filesystem::exists(workdir / ".git")) return workdir;

    std::error_code ignored;
    std::filesystem::remove(stamp, ignored);
    std::filesystem::remove_all(workdir, ignored);
    std::filesystem::create_directories(workdir);
    std::fprintf(stderr, "generating history repository %s ...\n", workdir.c_str());
    git_checked(workdir, {"init", "-q", "-b", "main"});
    // gc would write a commit-graph of its own into the repository meant to have none.
    git_checked(workdir, {"config", "gc.auto", "0"});
    git_checked(workdir, {"config", "fetch.writeCommitGraph", "false"});
    git_checked(workdir, {"fast-import", "--quiet"}, history_stream(commits));
    git_checked(workdir, {"reset", "-q", "--hard", "main"});
    if (with_commit_graph) git_checked(workdir, {"commit-graph", "write", "--reachable"});
    std::ofstream(stamp) << commits << "\n";
    return workdir;
}

}  // namespace gc::bench
