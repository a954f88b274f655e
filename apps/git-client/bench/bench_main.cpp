// Benchmarks of the repository model on a large generated repository: the snapshot reader
// against the git commands a command-line based client would run for the same picture, the
// unified-diff parser's throughput and the history graph layout. Then the window: one frame of
// the demonstration repository rendered headless, the real program's start to its first frame,
// and the CPU an idle window uses on a virtual X server. Results are ratios, rates and times
// printed at the end; nothing here passes or fails on time.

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

#include "screens/git_client_window.hpp"
#include "bench_screens.hpp"
#include "bench_support.hpp"
#include "repo_generator.hpp"
#include "repository/diff_model.hpp"
#include "repository/discovery.hpp"
#include "repository/history.hpp"
#include "repository/snapshot.hpp"
#include "sample/sample.hpp"
#include "toolkit/frame_harness.hpp"
#include "window_support.hpp"

#ifndef GC_BENCH_DEFAULT_CACHE
#define GC_BENCH_DEFAULT_CACHE "bench-repo"
#endif
#ifndef GC_BENCH_GIT_CLIENT
#define GC_BENCH_GIT_CLIENT "git-client"
#endif

namespace gc::bench {
void set_history_cache_root(const std::filesystem::path& cache_root);
void print_history_summary();
void set_live_bench(const std::filesystem::path& cache_root, const std::filesystem::path& repository);
void register_live_benchmarks();
void print_live_summary();
void set_local_bench(const std::filesystem::path& repository);
void register_local_benchmarks();
void print_local_summary();
}  // namespace gc::bench

namespace {

using Clock = std::chrono::steady_clock;
namespace gb = gc::bench;

constexpr double SNAPSHOT_RATIO_TARGET = 1.0;
constexpr double SNAPSHOT_MEMORY_RATIO_TARGET = 1.2;
constexpr double PARSE_TARGET_MB_PER_S = 150.0;
constexpr size_t SYNTHETIC_PATCH_BYTES = 48u << 20;

// The window's initial size, which is also what `--output` renders.
constexpr double FRAME_WIDTH = 1280;
constexpr double FRAME_HEIGHT = 800;
constexpr double RENDER_TARGET_MS = 4.0;
constexpr double START_TARGET_MS = 200.0;
constexpr double START_PEAK_TARGET_MIB = 80.0;
constexpr int START_RUNS = 10;
constexpr int PNG_RUNS = 5;
constexpr double IDLE_SETTLE_SECONDS = 1.0;
constexpr double IDLE_SECONDS = 3.0;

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
    // Window figures.
    std::optional<double> render_median_seconds;
    double render_first_seconds = 0;
    size_t render_frames = 0;
    std::optional<double> png_median_seconds;  // render_png: a frame plus encoding and writing it
    std::optional<double> start_median_seconds;
    double start_min_seconds = 0, start_max_seconds = 0;
    long start_peak_kib = 0;
    std::optional<gc::bench::IdleWindowFigures> idle;
    std::string idle_missing;  // why the idle window was not measured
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

// A launched command's peak resident set and its wall time from spawn to exit, as the launcher
// of this binary reports them.
struct Launch {
    long peak_kib = 0;
    double seconds = 0;
};

std::optional<Launch> launch_measured(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                      const std::vector<std::string>& environment) {
    std::vector<std::string> launcher{self_exe(), std::string(PEAK_RSS_FLAG)};
    launcher.insert(launcher.end(), argv.begin(), argv.end());
    const auto result = gb::run_with_environment(launcher, cwd, environment);
    if (result.status != 0) return std::nullopt;
    long peak_kib = 0;
    long long nanoseconds = 0;
    if (std::sscanf(result.text.c_str(), "%ld %lld", &peak_kib, &nanoseconds) != 2) return std::nullopt;
    return Launch{peak_kib, static_cast<double>(nanoseconds) / 1e9};
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1) return upper;
    return (upper + *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle))) / 2;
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
    *warm = {};  // its memory is freed before the timed reads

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

// The Changes screen of the demonstration repository, drawn again and again by one harness: the
// cost of a frame once fonts and glyph caches are warm. The first frame is timed on its own.
void BM_RenderChangesFrame(benchmark::State& state) {
    // Read by the application at construction; unset, it starts on the Changes screen with the
    // pane as a first start has it.
    for (const char* name : {"GIT_CLIENT_SCREEN", "GIT_CLIENT_SPLIT", "GIT_CLIENT_FLAP_OPEN"}) unsetenv(name);
    auto [snapshot, diffs] = gc::build_sample_snapshot();
    gc::GitClientWindow window(std::make_unique<gc::GitClientApp>(std::move(snapshot), std::move(diffs)));
    window.app.set_screen(gc::Screen::Changes);
    toolkit::UiState ui;
    toolkit::FrameHarness harness(ui, window, FRAME_WIDTH, FRAME_HEIGHT, toolkit::ThemeKind::Light);

    const auto first = Clock::now();
    harness.render();
    figures.render_first_seconds = seconds_since(first);

    std::vector<double> frames;
    frames.reserve(1 << 14);
    for (auto _ : state) {
        const auto start = Clock::now();
        harness.render();
        frames.push_back(seconds_since(start));
    }
    figures.render_median_seconds = median(frames);
    figures.render_frames = frames.size();

    // What `--output` does after its first frame's drawing: the same frame written as a PNG.
    auto scratch = gb::TempDirectory::create("gc-bench-png-");
    if (!scratch) {
        state.SkipWithError(scratch.error().c_str());
        return;
    }
    const std::string png = (scratch->path() / "frame.png").string();
    std::vector<double> writes;
    for (int k = 0; k < PNG_RUNS; ++k) {
        const auto start = Clock::now();
        if (auto written = harness.render_png(png); !written) {
            state.SkipWithError(written.error().c_str());
            return;
        }
        writes.push_back(seconds_since(start));
    }
    figures.png_median_seconds = median(writes);

    state.counters["median_ms"] = *figures.render_median_seconds * 1e3;
    state.counters["first_ms"] = figures.render_first_seconds * 1e3;
    state.counters["render_png_ms"] = *figures.png_median_seconds * 1e3;
}

// The real program from spawn to exit with `--output`: process start, toolkit and application
// construction and its first frame drawn headless, which is a window's first frame without the
// display connection (plus encoding the PNG). Every run is timed by a launcher of this binary.
void BM_StartToFirstFrame(benchmark::State& state) {
    const std::string git_client = GC_BENCH_GIT_CLIENT;
    auto scratch = gb::TempDirectory::create("gc-bench-start-");
    if (!scratch) {
        state.SkipWithError(scratch.error().c_str());
        return;
    }
    const auto output = scratch->path() / "first-frame.png";
    const std::vector<std::string> command{git_client, "--output", output.string()};
    const auto environment = gb::environment_with({{"GIT_CLIENT_SAMPLE", "1"},
                                                   {"GIT_CLIENT_REPO", std::nullopt},
                                                   {"GIT_CLIENT_SCREEN", std::nullopt},
                                                   {"GIT_CLIENT_SPLIT", std::nullopt},
                                                   {"GIT_CLIENT_FLAP_OPEN", std::nullopt},
                                                   {"QT_QPA_PLATFORM", "offscreen"},
                                                   {"LC_ALL", "C.UTF-8"}});
    // The launcher hides the program's output; a failing start is run once more to show why.
    auto failed = [&] {
        const auto direct = gb::run_with_environment(command, scratch->path(), environment);
        state.SkipWithError(
            fmt::format("{} --output failed with status {}: {}", git_client, direct.status, direct.text).c_str());
    };
    // Not counted: the first start after a build reads the program and the fonts from disk.
    if (!launch_measured(command, scratch->path(), environment)) return failed();

    std::vector<double> starts;
    long peak_kib = 0;
    for (auto _ : state) {
        std::error_code ignored;
        std::filesystem::remove(output, ignored);
        const auto launch = launch_measured(command, scratch->path(), environment);
        if (!launch) {
            failed();
            break;
        }
        state.SetIterationTime(launch->seconds);
        starts.push_back(launch->seconds);
        peak_kib = std::max(peak_kib, launch->peak_kib);
        std::error_code size_error;
        if (std::filesystem::file_size(output, size_error) == 0 || size_error) {
            state.SkipWithError(fmt::format("{} exited 0 without writing {}", git_client, output.string()).c_str());
            break;
        }
    }
    if (starts.size() != static_cast<size_t>(state.iterations())) return;
    figures.start_median_seconds = median(starts);
    figures.start_min_seconds = *std::min_element(starts.begin(), starts.end());
    figures.start_max_seconds = *std::max_element(starts.begin(), starts.end());
    figures.start_peak_kib = peak_kib;
    if (figures.floor_peak_kib == 0) figures.floor_peak_kib = peak_rss_of({"/bin/true"}, scratch->path());
    state.counters["median_ms"] = *figures.start_median_seconds * 1e3;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
}

// The window on a virtual X server, left alone: an idle window should draw nothing and use no
// CPU. Needs Xvfb and xdotool; without them it says so and measures nothing.
void BM_IdleWindowCpu(benchmark::State& state) {
    for (auto _ : state) {
        auto measured = gb::measure_idle_window(GC_BENCH_GIT_CLIENT, IDLE_SETTLE_SECONDS, IDLE_SECONDS);
        if (!measured) {
            figures.idle_missing = measured.error();
            state.SkipWithError(("not measured: " + measured.error()).c_str());
            break;
        }
        figures.idle = *measured;
        state.counters["idle_cpu_ticks"] = static_cast<double>(measured->idle_ticks);
        state.counters["vm_hwm_MiB"] = static_cast<double>(measured->vm_hwm_kib) / 1024.0;
    }
}

BENCHMARK(BM_LoadSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
BENCHMARK(BM_GitCliBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
BENCHMARK(BM_ParseUnifiedDiff)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BuildHistoryGraph)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RenderChangesFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(START_RUNS);
BENCHMARK(BM_IdleWindowCpu)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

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
        if (figures.snapshot_peak_kib > 0) {
            std::printf("peak RSS of load_snapshot / the git CLI's largest = %.2f (target <= %.1f)\n",
                        static_cast<double>(figures.snapshot_peak_kib) / static_cast<double>(figures.cli_peak_kib),
                        SNAPSHOT_MEMORY_RATIO_TARGET);
        }
    }
    if (figures.parse_bytes_per_second) {
        std::printf("parse_unified_diff = %.0f MB/s (target >= %.0f MB/s; 1 MB = 10^6 bytes)\n",
                    *figures.parse_bytes_per_second / 1e6, PARSE_TARGET_MB_PER_S);
    }
    if (figures.graph_seconds) {
        std::printf("build_history_graph = %.1f us for %zu commits (%zu lanes)\n", *figures.graph_seconds * 1e6,
                    figures.graph_commits, figures.graph_lanes);
    }
    if (figures.render_median_seconds) {
        std::printf("render Changes frame %.0fx%.0f: median %.2f ms (target <= %.0f ms) over %zu frames; first frame "
                    "%.1f ms\n",
                    FRAME_WIDTH, FRAME_HEIGHT, *figures.render_median_seconds * 1e3, RENDER_TARGET_MS,
                    figures.render_frames, figures.render_first_seconds * 1e3);
    }
    if (figures.start_median_seconds) {
        std::printf("start to first frame (git-client --output, demonstration repository): median %.0f ms (target <= "
                    "%.0f ms; %d runs, %.0f-%.0f ms), peak RSS %s (target <= %.0f MiB; floor of a launched process: "
                    "%s)\n",
                    *figures.start_median_seconds * 1e3, START_TARGET_MS, START_RUNS, figures.start_min_seconds * 1e3,
                    figures.start_max_seconds * 1e3, mib(figures.start_peak_kib).c_str(), START_PEAK_TARGET_MIB,
                    mib(figures.floor_peak_kib).c_str());
        std::printf("  measures process start, toolkit and window construction and the first frame drawn headless: the\n"
                    "  window's first frame minus the X connection");
        if (figures.png_median_seconds && figures.render_median_seconds) {
            std::printf(",\n  and about %.0f ms of encoding and writing the PNG (warm render_png %.1f ms minus a render)",
                        (*figures.png_median_seconds - *figures.render_median_seconds) * 1e3,
                        *figures.png_median_seconds * 1e3);
        }
        std::printf("\n");
    }
    if (figures.idle) {
        const auto& idle = *figures.idle;
        std::printf("idle window on Xvfb :%d: %ld CPU ticks in %.1f s (target 0; 1 tick = %.0f ms), window process "
                    "VmHWM %s; %s\n",
                    idle.display, idle.idle_ticks, idle.idle_seconds,
                    1e3 / static_cast<double>(idle.ticks_per_second), mib(idle.vm_hwm_kib).c_str(),
                    idle.ending.c_str());
    } else if (!figures.idle_missing.empty()) {
        std::printf("idle window: not measured: %s\n", figures.idle_missing.c_str());
    }
}

int load_snapshot_once(const char* workdir) {
    const char* home = std::getenv("HOME");
    gb::make_hermetic(home != nullptr ? home : "/nonexistent");
    const auto snapshot = gc::load_snapshot(workdir);
    return snapshot ? 0 : 2;
}

// Runs argv with its output discarded and prints its peak RSS in KiB and its wall time from
// spawn to exit in nanoseconds; exits with its status.
int print_peak_rss_of(char** argv) {
    const auto start = Clock::now();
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
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    std::printf("%ld %lld\n", usage.ru_maxrss, static_cast<long long>(elapsed));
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
    gb::set_history_cache_root(cache_root);
    gb::set_live_bench(cache_root, figures.repo.workdir);
    gb::set_local_bench(figures.repo.workdir);

    gc::bench::register_screen_benchmarks();
    gc::bench::register_live_benchmarks();
    gc::bench::register_local_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    gc::bench::print_history_summary();
    gc::bench::print_live_summary();
    gc::bench::print_local_summary();
    gc::bench::print_screen_summary();
    return 0;
}
