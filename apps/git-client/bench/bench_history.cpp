// The history window on long generated histories: read_history_window against the git command
// that lists the same window, on the same repository in the same run. With a commit-graph the
// window should cost about what git's own listing costs, whatever the history's length; without
// one it is a walk of the whole history. Nothing passes or fails on time.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "history_generator.hpp"
#include "repository/discovery.hpp"
#include "repository/history.hpp"

namespace gc::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Only printed beside the measured ratio: 2.0 means the window may take up to twice as long as
// git.
constexpr double GRAPH_WINDOW_RATIO_TARGET = 2.0;

// Read when a benchmark runs, so set_history_cache_root has to be called before that.
std::filesystem::path history_cache_root = "bench-repo";

// Each half is filled by a different benchmark and stays empty if that one was filtered out or
// skipped. The source points at string literals, so nothing owns it.
struct Pair {
    std::optional<double> ours_seconds;
    std::optional<double> git_seconds;
    const char* source = "?";
    size_t shown = 0;
};

// By (commits, with a commit-graph).
std::map<std::pair<size_t, bool>, Pair> pairs;

// The arguments are the commit count and the graph flag: {2000, 0} asks for 2,000 commits without
// a commit-graph.
std::filesystem::path repo_for(const benchmark::State& state) {
    return ensure_long_history_repo(history_cache_root, size_t(state.range(0)), state.range(1) != 0);
}

const char* source_name(WindowSource source) {
    switch (source) {
        case WindowSource::CommitGraph: return "commit-graph";
        case WindowSource::FullWalk: return "full walk";
        case WindowSource::ShallowWalk: return "shallow walk";
    }
    return "?";
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Opening the repository is counted: git's listing opens it too.
void BM_ReadHistoryWindow(benchmark::State& state) {
    const std::filesystem::path workdir = repo_for(state);
    // References into a std::map stay valid when other entries are added, so this one can be held
    // through the whole run.
    Pair& pair = pairs[{size_t(state.range(0)), state.range(1) != 0}];
    {
        auto repository = open_repository(workdir);
        if (!repository) {
            state.SkipWithError("cannot open the history repository");
            return;
        }
        pair.source = source_name(history_window_ids(repository->get()).source);
        // A fast window that is not git's window would be no result at all.
        std::string ours;
        // One id per line, as `--format=%H` prints them, so a plain string comparison covers the
        // ids, their order and their number.
        for (const CommitRecord& commit : read_history_window(repository->get(), LabelMap{})) ours += commit.id + "\n";
        const ChildResult listed = run_process(
            {"git", "log", "--date-order", "--format=%H", "HEAD", "--branches", "--remotes", "-n", "400"}, workdir);
        if (listed.status != 0 || listed.out != ours) {
            state.SkipWithError("read_history_window does not list what git log lists");
            return;
        }
    }
    // Started after the check, whose repository handle is already closed, so neither the check nor
    // a handle left open from it counts towards the mean.
    const auto start = Clock::now();
    for (auto _ : state) {
        auto repository = open_repository(workdir);
        if (!repository) {
            state.SkipWithError("cannot open the history repository");
            return;
        }
        std::vector<CommitRecord> commits = read_history_window(repository->get(), LabelMap{});
        pair.shown = commits.size();
        benchmark::DoNotOptimize(commits);
    }
    // The library may call this function several times while it looks for an iteration count that
    // fills the minimum time. Each call overwrites the figure, so the last one stays.
    pair.ours_seconds = seconds_since(start) / double(state.iterations());
    state.counters["commits"] = double(pair.shown);
    state.SetLabel(pair.source);
}

// Each iteration starts a new git process, so its start-up and the capture of its output are part
// of git's figure.
void BM_GitLogWindow(benchmark::State& state) {
    const std::filesystem::path workdir = repo_for(state);
    Pair& pair = pairs[{size_t(state.range(0)), state.range(1) != 0}];
    const std::vector<std::string> command = {"git", "log", "--date-order", "--all", "-n", "400", "--format=%H"};
    const auto start = Clock::now();
    for (auto _ : state) {
        ChildResult result = run_process(command, workdir);
        if (result.status != 0) {
            state.SkipWithError(("git log failed: " + result.err).c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    pair.git_seconds = seconds_since(start) / double(state.iterations());
}

// Both benchmarks take their arguments from here, so their results meet under the same keys in
// `pairs`; a combination run by only one of them would be missing from the summary.
void history_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"commits", "graph"});
    b->Args({300'000, 1})->Args({300'000, 0})->Args({2'000, 1})->Args({2'000, 0});
}

// Git works in a child process, whose CPU time is not this process's own, so both benchmarks are
// measured by wall clock.
BENCHMARK(BM_ReadHistoryWindow)->Apply(history_args)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GitLogWindow)->Apply(history_args)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

void set_history_cache_root(const std::filesystem::path& cache_root) { history_cache_root = cache_root; }

// Call it after the benchmarks have run. The map's order puts 2,000 commits before 300,000, and
// within each the run without a commit-graph first.
void print_history_summary() {
    for (const auto& [key, pair] : pairs) {
        if (!pair.ours_seconds || !pair.git_seconds) continue;
        const auto [commits, graph] = key;
        // Above 1 the program is slower: 12 ms against git's 8 ms gives 1.50.
        const double ratio = *pair.ours_seconds / *pair.git_seconds;
        // Without a commit-graph the whole history is walked, so no target is printed for it.
        std::string target = graph ? fmt::format(" (target <= {:.1f})", GRAPH_WINDOW_RATIO_TARGET) : "";
        std::printf("read_history_window / git log --date-order -n 400, %zu commits, %s: %.2f%s: %.1f ms (%s, %zu "
                    "shown) vs %.1f ms\n",
                    commits, graph ? "commit-graph" : "no commit-graph", ratio, target.c_str(),
                    *pair.ours_seconds * 1e3, pair.source, pair.shown, *pair.git_seconds * 1e3);
    }
}

}  // namespace gc::bench
