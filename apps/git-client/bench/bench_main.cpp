// Benchmarks of the repository model on a large generated repository: the snapshot reader
// against the git commands a command-line based client would run for the same picture, the
// unified-diff parser's throughput and the history graph layout. Results are ratios and
// rates printed at the end; nothing here passes or fails on time.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "repo_generator.hpp"
#include "repository/diff_model.hpp"
#include "repository/history.hpp"
#include "repository/snapshot.hpp"

#ifndef GC_BENCH_DEFAULT_CACHE
#define GC_BENCH_DEFAULT_CACHE "bench-repo"
#endif

namespace {

using Clock = std::chrono::steady_clock;
namespace gb = gc::bench;

constexpr double SNAPSHOT_RATIO_TARGET = 1.5;
constexpr double PARSE_TARGET_MB_PER_S = 150.0;
constexpr size_t SYNTHETIC_PATCH_BYTES = 48u << 20;

// Child modes of this binary, used for the peak-memory figures.
constexpr std::string_view SNAPSHOT_ONCE_FLAG = "--load-snapshot-once";
constexpr std::string_view PEAK_RSS_FLAG = "--peak-rss-of";

struct Figures {
    gb::BenchRepo repo;
    std::optional<double> snapshot_seconds;
    std::optional<double> cli_seconds;
    std::vector<double> cli_command_seconds;
    std::optional<double> parse_bytes_per_second;
    std::optional<double> graph_seconds;
    size_t graph_commits = 0;
    size_t graph_lanes = 0;
    long snapshot_peak_kib = 0;
    long floor_peak_kib = 0;
    long cli_peak_kib = 0;
    std::string cli_peak_command;
    std::string snapshot_shape;
};

Figures figures;

// What a client built on the command line would run to draw the same screen.
const std::vector<std::vector<std::string>>& cli_commands() {
    static const std::vector<std::vector<std::string>> commands = {
        {"git", "status", "--porcelain=v2", "-uall", "--find-renames"},
        {"git", "diff", "--no-color", "--no-ext-diff"},
        {"git", "diff", "--cached", "--no-color", "--no-ext-diff"},
        {"git", "log", "--topo-order", "-n", "400", "--format=%H%x00%P%x00%an%x00%ae%x00%ct%x00%D%x00%s%x00%b%x1e",
         "--branches", "--remotes", "HEAD"},
        {"git", "for-each-ref",
         "--format=%(refname)%00%(objectname:short)%00%(upstream:short)%00%(upstream:track)%00%(contents:subject)",
         "refs/heads", "refs/remotes", "refs/tags"},
        {"git", "stash", "list"},
        {"git", "remote", "-v"},
    };
    return commands;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string self_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Peak resident set of a command, in KiB, or -1 when it failed. Linux carries the peak of
// the address space a process had before exec into its own, so a child started straight from
// this (large) process would report at least our size; a fresh launcher of this binary
// forks it instead, and the floor that leaves is measured with /bin/true.
long peak_rss_of(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    std::vector<std::string> launcher{self_exe(), std::string(PEAK_RSS_FLAG)};
    launcher.insert(launcher.end(), argv.begin(), argv.end());
    const auto result = gb::run_process(launcher, cwd);
    if (result.status != 0) return -1;
    return std::atol(result.out.c_str());
}

std::string describe(const gc::RepoSnapshot& s) {
    return fmt::format("{} staged, {} unstaged, {} untracked, {} commits, {} branches, {} tags, {} stashes, {} remotes",
                       s.staged.size(), s.unstaged.size(), s.untracked.size(), s.commits.size(), s.branches.size(),
                       s.tags.size(), s.stashes.size(), s.remotes.size());
}

void BM_LoadSnapshot(benchmark::State& state) {
    const auto& workdir = figures.repo.workdir;
    auto warm = gc::load_snapshot(workdir);
    if (!warm) {
        state.SkipWithError("load_snapshot found no repository");
        return;
    }
    figures.snapshot_shape = describe(warm->first);
    state.counters["files"] = static_cast<double>(warm->first.staged.size() + warm->first.unstaged.size() +
                                                  warm->first.untracked.size());
    state.counters["diffs"] = static_cast<double>(warm->second.size());
    state.counters["commits"] = static_cast<double>(warm->first.commits.size());
    warm.reset();

    const auto start = Clock::now();
    for (auto _ : state) {
        auto snapshot = gc::load_snapshot(workdir);
        benchmark::DoNotOptimize(snapshot);
    }
    figures.snapshot_seconds = seconds_since(start) / static_cast<double>(state.iterations());

    // Peak memory of one load in a process of its own, so nothing of this one counts.
    if (figures.snapshot_peak_kib == 0) {
        figures.snapshot_peak_kib = peak_rss_of({self_exe(), std::string(SNAPSHOT_ONCE_FLAG), workdir.string()}, workdir);
        figures.floor_peak_kib = peak_rss_of({"/bin/true"}, workdir);
        if (figures.snapshot_peak_kib < 0 || figures.floor_peak_kib < 0) {
            state.SkipWithError("the peak-memory child failed");
            return;
        }
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(figures.snapshot_peak_kib) / 1024.0;
}

void BM_GitCliBaseline(benchmark::State& state) {
    const auto& workdir = figures.repo.workdir;
    const auto& commands = cli_commands();
    size_t output_bytes = 0;
    for (const auto& command : commands) {
        const auto result = gb::run_process(command, workdir);
        if (result.status != 0) {
            state.SkipWithError(fmt::format("{} failed: {}", fmt::join(command, " "), result.err).c_str());
            return;
        }
        output_bytes += result.out.size();
    }

    std::vector<double> per_command(commands.size(), 0.0);
    const auto start = Clock::now();
    for (auto _ : state) {
        for (size_t k = 0; k < commands.size(); ++k) {
            const auto command_start = Clock::now();
            auto result = gb::run_process(commands[k], workdir);
            per_command[k] += seconds_since(command_start);
            if (result.status != 0) {
                state.SkipWithError(fmt::format("{} failed: {}", fmt::join(commands[k], " "), result.err).c_str());
                return;
            }
            benchmark::DoNotOptimize(result);
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    figures.cli_seconds = seconds_since(start) / iterations;
    for (auto& s : per_command) s /= iterations;
    figures.cli_command_seconds = per_command;

    // The commands run one after another, so the peak of the set is the largest single one.
    if (figures.cli_peak_kib == 0) {
        for (const auto& command : commands) {
            const long peak = peak_rss_of(command, workdir);
            if (peak < 0) {
                state.SkipWithError("the peak-memory child failed");
                return;
            }
            if (peak > figures.cli_peak_kib) {
                figures.cli_peak_kib = peak;
                figures.cli_peak_command = fmt::format("{} {}", command[0], command[1]);
            }
        }
    }
    state.counters["output_bytes"] = static_cast<double>(output_bytes);
    state.counters["peak_rss_MiB"] = static_cast<double>(figures.cli_peak_kib) / 1024.0;
    if (figures.snapshot_seconds) state.counters["ours_over_cli"] = *figures.snapshot_seconds / *figures.cli_seconds;
}

// A long patch of one source file: hunks every few dozen lines, each with context around
// runs of deletions and additions, the shape `git diff` prints for a heavily edited file.
const std::string& synthetic_patch() {
    static const std::string patch = [] {
        gb::Rng rng(0x70617463ULL);
        std::string text;
        text.reserve(SYNTHETIC_PATCH_BYTES + (1 << 16));
        text += "diff --git a/src/engine/scheduler.cpp b/src/engine/scheduler.cpp\n"
                "index 3f2a9c1..8be04d7 100644\n"
                "--- a/src/engine/scheduler.cpp\n"
                "+++ b/src/engine/scheduler.cpp\n";
        uint32_t old_line = 1;
        uint32_t new_line = 1;
        std::string body;
        while (text.size() < SYNTHETIC_PATCH_BYTES) {
            const uint32_t gap = static_cast<uint32_t>(rng.between(5, 80));
            old_line += gap;
            new_line += gap;
            body.clear();
            uint32_t old_count = 0;
            uint32_t new_count = 0;
            auto context = [&](size_t n) {
                for (size_t i = 0; i < n; ++i) {
                    body += ' ' + gb::code_line(rng) + '\n';
                    ++old_count;
                    ++new_count;
                }
            };
            context(3);
            const size_t blocks = rng.between(1, 3);
            for (size_t b = 0; b < blocks; ++b) {
                const size_t deletions = rng.below(6);
                const size_t additions = rng.between(deletions == 0 ? 1 : 0, 7);
                for (size_t i = 0; i < deletions; ++i, ++old_count) body += '-' + gb::code_line(rng) + '\n';
                for (size_t i = 0; i < additions; ++i, ++new_count) body += '+' + gb::code_line(rng) + '\n';
                context(b + 1 == blocks ? 3 : rng.between(1, 5));
            }
            text += fmt::format("@@ -{},{} +{},{} @@ void {}_step(int level)\n", old_line, old_count, new_line,
                                new_count, gb::code_line(rng).size() % 2 == 0 ? "lane" : "hunk");
            text += body;
            old_line += old_count;
            new_line += new_count;
        }
        return text;
    }();
    return patch;
}

void BM_ParseUnifiedDiff(benchmark::State& state) {
    const std::string& patch = synthetic_patch();
    {
        const auto parsed = gc::parse_unified_diff("src/engine/scheduler.cpp", "c", patch);
        state.counters["lines"] = static_cast<double>(parsed.lines.size());
        state.counters["hunks"] = static_cast<double>(parsed.hunks.size());
    }
    const auto start = Clock::now();
    for (auto _ : state) {
        auto parsed = gc::parse_unified_diff("src/engine/scheduler.cpp", "c", patch);
        benchmark::DoNotOptimize(parsed);
    }
    const double seconds = seconds_since(start);
    const double bytes = static_cast<double>(patch.size()) * static_cast<double>(state.iterations());
    figures.parse_bytes_per_second = bytes / seconds;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["patch_MB"] = static_cast<double>(patch.size()) / 1e6;
}

void BM_BuildHistoryGraph(benchmark::State& state) {
    auto repository = gc::open_repository(figures.repo.workdir);
    if (!repository) {
        state.SkipWithError("cannot open the benchmark repository");
        return;
    }
    // Read once: this measures the layout alone. The layout only rewrites each record's
    // lane, so the same list serves every iteration.
    std::vector<gc::CommitRecord> commits = gc::read_history_window(repository->get(), gc::LabelMap{});
    repository->reset();
    size_t lanes = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        auto graph = gc::build_history_graph(commits);
        lanes = graph.lane_count;
        benchmark::DoNotOptimize(graph);
    }
    figures.graph_seconds = seconds_since(start) / static_cast<double>(state.iterations());
    figures.graph_commits = commits.size();
    figures.graph_lanes = lanes;
    state.counters["commits"] = static_cast<double>(commits.size());
    state.counters["lanes"] = static_cast<double>(lanes);
}

BENCHMARK(BM_LoadSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
BENCHMARK(BM_GitCliBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
BENCHMARK(BM_ParseUnifiedDiff)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BuildHistoryGraph)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

std::string mib(long kib) { return fmt::format("{:.1f} MiB", static_cast<double>(kib) / 1024.0); }

void print_summary() {
    std::printf("\n== summary ==\n");
    std::printf("repository: %s (%s in %.1f s)\n", figures.repo.workdir.c_str(),
                figures.repo.generated_now ? "generated" : "cached; generated", figures.repo.generation_seconds);
    if (!figures.snapshot_shape.empty()) std::printf("snapshot: %s\n", figures.snapshot_shape.c_str());
    if (figures.snapshot_seconds && figures.cli_seconds) {
        std::printf("load_snapshot / git CLI = %.2f (target <= %.1f): %.0f ms vs %.0f ms\n",
                    *figures.snapshot_seconds / *figures.cli_seconds, SNAPSHOT_RATIO_TARGET,
                    *figures.snapshot_seconds * 1e3, *figures.cli_seconds * 1e3);
    }
    const auto& commands = cli_commands();
    for (size_t k = 0; k < figures.cli_command_seconds.size(); ++k) {
        std::string text = fmt::format("{}", fmt::join(commands[k], " "));
        if (text.size() > 72) text = text.substr(0, 69) + "...";
        std::printf("  %7.1f ms  %s\n", figures.cli_command_seconds[k] * 1e3, text.c_str());
    }
    if (figures.snapshot_peak_kib > 0) {
        std::printf("peak RSS of load_snapshot: %s (floor of a launched process: %s)\n",
                    mib(figures.snapshot_peak_kib).c_str(), mib(figures.floor_peak_kib).c_str());
    }
    if (figures.cli_peak_kib > 0) {
        std::printf("peak RSS of the git CLI: %s (largest: %s)\n", mib(figures.cli_peak_kib).c_str(),
                    figures.cli_peak_command.c_str());
    }
    if (figures.parse_bytes_per_second) {
        std::printf("parse_unified_diff = %.0f MB/s (target >= %.0f MB/s; 1 MB = 10^6 bytes)\n",
                    *figures.parse_bytes_per_second / 1e6, PARSE_TARGET_MB_PER_S);
    }
    if (figures.graph_seconds) {
        std::printf("build_history_graph = %.1f us for %zu commits (%zu lanes)\n", *figures.graph_seconds * 1e6,
                    figures.graph_commits, figures.graph_lanes);
    }
}

int load_snapshot_once(const char* workdir) {
    const char* home = std::getenv("HOME");
    gb::make_hermetic(home != nullptr ? home : "/nonexistent");
    const auto snapshot = gc::load_snapshot(workdir);
    return snapshot ? 0 : 2;
}

// Runs argv with its output discarded and prints its peak RSS in KiB; exits with its status.
int print_peak_rss_of(char** argv) {
    const pid_t pid = fork();
    if (pid < 0) return 126;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) return 126;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && argv[1] == PEAK_RSS_FLAG) return print_peak_rss_of(argv + 2);
    if (argc >= 3 && argv[1] == SNAPSHOT_ONCE_FLAG) return load_snapshot_once(argv[2]);

    std::filesystem::path cache_root = GC_BENCH_DEFAULT_CACHE;
    double scale = 1.0;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--repo_cache=")) {
            cache_root = std::string(arg.substr(std::strlen("--repo_cache=")));
        } else if (arg.starts_with("--repo_scale=")) {
            scale = std::atof(argv[i] + std::strlen("--repo_scale="));
            if (!(scale > 0)) gb::die("--repo_scale wants a positive number");
        } else {
            rest.push_back(argv[i]);
        }
    }
    int rest_count = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&rest_count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 1;

    std::filesystem::create_directories(cache_root);
    cache_root = std::filesystem::canonical(cache_root);
    gb::make_hermetic(cache_root / "home");
    figures.repo = gb::ensure_bench_repo(cache_root, gb::RepoShape::scaled(scale));

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    return 0;
}
