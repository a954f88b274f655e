// The live window: how soon it shows what it is opened on and what changes behind its back, and
// whether it keeps drawing while a read runs. Each figure is set against a figure of the same
// run: the first frame on a long history against a short one, an outside edit against
// `git status` on the same repository. Nothing passes or fails on time.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "history_generator.hpp"
#include "screens/git_client_window.hpp"
#include "screens/window_entry.hpp"
#include "toolkit/frame_harness.hpp"
#include "wakes.hpp"
#include "window_support.hpp"

namespace gc::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double FIRST_FRAME_RATIO_TARGET = 1.5;
constexpr double FRAME_DURING_READ_TARGET_MS = 8.0;
constexpr double OUTSIDE_EDIT_TARGET_MS = 100.0;
constexpr double OUTSIDE_EDIT_RATIO_TARGET = 0.3;
constexpr int WIDTH = 1280;
constexpr int HEIGHT = 800;

std::filesystem::path cache_root = "bench-repo";
std::filesystem::path large_repo;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

using test::Wakes;

void clear_view_environment() {
    for (const char* name : {"GIT_CLIENT_SCREEN", "GIT_CLIENT_SPLIT", "GIT_CLIENT_FLAP_OPEN", "GIT_CLIENT_SAMPLE"}) {
        unsetenv(name);
    }
}

// By (commits, with a commit-graph): the first frame's median seconds.
std::map<std::pair<size_t, bool>, double> first_frames;

// The window as it comes up on screen: the repository read without its history, then its first
// frame. The history's read is left to the reader and not waited for.
void BM_FirstFrameOnLongHistory(benchmark::State& state) {
    const size_t commits = size_t(state.range(0));
    const bool graph = state.range(1) != 0;
    const std::filesystem::path workdir = ensure_long_history_repo(cache_root, commits, graph);
    clear_view_environment();
    setenv("GIT_CLIENT_REPO", workdir.c_str(), 1);
    std::vector<double> frames;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto window = window_from_environment(/*history_later=*/true);
        toolkit::UiState ui;
        toolkit::FrameHarness harness(ui, *window, WIDTH, HEIGHT, toolkit::ThemeKind::Light);
        harness.render();
        const double seconds = seconds_since(start);
        state.SetIterationTime(seconds);
        frames.push_back(seconds);
        if (window->app.no_repository()) {
            state.SkipWithError("the generated repository did not open");
            break;
        }
        state.PauseTiming();
        window.reset();  // waits for the history read it started
        state.ResumeTiming();
    }
    unsetenv("GIT_CLIENT_REPO");
    first_frames[{commits, graph}] = median(frames);
    state.counters["median_ms"] = median(frames) * 1e3;
}

// The window on the large repository, read at once and woken through `wakes`; nothing (the state
// says why) when it does not open.
std::unique_ptr<GitClientWindow> large_window(benchmark::State& state, Wakes& wakes) {
    clear_view_environment();
    setenv("GIT_CLIENT_REPO", large_repo.c_str(), 1);
    auto window = window_from_environment();
    unsetenv("GIT_CLIENT_REPO");
    if (window->app.no_repository()) {
        state.SkipWithError("the bench repository did not open");
        return nullptr;
    }
    window->app.work().set_waker(wakes.function());
    return window;
}

struct FrameFigures {
    std::optional<double> idle_median_ms;
    std::optional<double> median_ms;
    std::optional<double> worst_ms;
    size_t frames = 0;
    size_t reads = 0;
    std::optional<double> read_ms;
};
FrameFigures during_read;

// Frames drawn while a whole read of the large repository runs on the reader: the UI thread
// only draws what it has, so a frame costs what it costs without a read.
void BM_FrameWhileAReadRuns(benchmark::State& state) {
    Wakes wakes;
    auto window = large_window(state, wakes);
    if (!window) return;
    toolkit::UiState ui;
    toolkit::FrameHarness harness(ui, *window, WIDTH, HEIGHT, toolkit::ThemeKind::Light);
    harness.render();
    // The same frame with nothing read beside it: what a frame costs on this repository.
    std::vector<double> idle;
    for (int k = 0; k < 50; ++k) {
        const auto start = Clock::now();
        harness.render();
        idle.push_back(seconds_since(start) * 1e3);
    }
    during_read.idle_median_ms = median(idle);
    std::vector<double> frames;
    std::vector<double> reads;
    for (auto _ : state) {
        const auto read_start = Clock::now();
        window->app.read_in_background();
        while (window->app.reading()) {
            const auto start = Clock::now();
            harness.render();
            frames.push_back(seconds_since(start) * 1e3);
        }
        reads.push_back(seconds_since(read_start) * 1e3);
    }
    during_read.frames = frames.size();
    during_read.reads = reads.size();
    during_read.median_ms = median(frames);
    during_read.worst_ms = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
    during_read.read_ms = median(reads);
    state.counters["frame_median_ms"] = *during_read.median_ms;
    state.counters["frames"] = double(frames.size());
}

struct EditFigures {
    std::optional<double> shown_ms;
    std::optional<double> worst_ms;
    std::optional<double> git_status_ms;
    size_t edits = 0;
};
EditFigures outside_edit;

// One file of the large repository written by another program, until the window's snapshot
// holds the new text: the watcher's quiet period, the read and its application all count.
void BM_OutsideEditShows(benchmark::State& state) {
    Wakes wakes;
    auto window = large_window(state, wakes);
    if (!window) return;
    GitClientApp& app = window->app;
    app.work().follow_outside_changes();
    toolkit::UiState ui;
    toolkit::FrameHarness harness(ui, *window, WIDTH, HEIGHT, toolkit::ThemeKind::Light);
    const auto render = [&] { harness.render(); };
    // The watcher walks the work tree before it watches anything.
    wakes.step_until(render, [&] { return app.work().watch() != nullptr; }, std::chrono::minutes(2));
    if (!app.work().watch() || app.work().watch()->degraded()) {
        state.SkipWithError("the watcher did not start, or started degraded");
        return;
    }
    // Reads the watcher's start may have asked for are done before the first edit.
    wakes.step_until(render, [&] { return !app.reading(); });

    // An editor saving a tracked file, the everyday case; its text is put back afterwards.
    const std::string relative = "README.md";
    const std::filesystem::path file = large_repo / relative;
    std::string original;
    {
        std::ifstream in(file, std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<double> shown;
    int round = 0;
    const auto holds = [&](const std::string& text) {
        const auto it = app.diff_map().find({relative, DiffSource::WorkTree});
        if (it == app.diff_map().end()) return false;
        return std::any_of(it->second.lines.begin(), it->second.lines.end(),
                           [&](const DiffLine& line) { return line.text.find(text) != std::string::npos; });
    };
    for (auto _ : state) {
        const std::string marker = fmt::format("edit number {}", ++round);
        const auto start = Clock::now();
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << original << marker << "\n";
        }
        if (!wakes.step_until(render, [&] { return holds(marker); })) {
            state.SkipWithError("the edit never showed");
            break;
        }
        shown.push_back(seconds_since(start) * 1e3);
    }
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << original;
    }

    std::vector<double> statuses;
    for (int k = 0; k < 5; ++k) {
        const auto start = Clock::now();
        const MergedOutput status =
            run_with_environment({"git", "status", "--porcelain"}, large_repo, environment_with({}));
        if (status.status != 0) break;
        statuses.push_back(seconds_since(start) * 1e3);
    }
    outside_edit.edits = shown.size();
    outside_edit.shown_ms = median(shown);
    outside_edit.worst_ms = shown.empty() ? 0 : *std::max_element(shown.begin(), shown.end());
    if (!statuses.empty()) outside_edit.git_status_ms = median(statuses);
    state.counters["shown_median_ms"] = *outside_edit.shown_ms;
}

}  // namespace

void set_live_bench(const std::filesystem::path& cache, const std::filesystem::path& repository) {
    cache_root = cache;
    large_repo = repository;
}

void register_live_benchmarks() {
    benchmark::RegisterBenchmark("BM_FirstFrameOnLongHistory", BM_FirstFrameOnLongHistory)
        ->Args({2000, 0})
        ->Args({300000, 0})
        ->Args({2000, 1})
        ->Args({300000, 1})
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
    benchmark::RegisterBenchmark("BM_FrameWhileAReadRuns", BM_FrameWhileAReadRuns)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    benchmark::RegisterBenchmark("BM_OutsideEditShows", BM_OutsideEditShows)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(15);
}

void print_live_summary() {
    for (const bool graph : {false, true}) {
        const auto short_history = first_frames.find({2000, graph});
        const auto long_history = first_frames.find({300000, graph});
        if (short_history == first_frames.end() || long_history == first_frames.end()) continue;
        std::printf("first frame, 300,000 / 2,000 commits %s a commit-graph = %.2f (target <= %.1f): %.0f ms vs %.0f ms\n",
                    graph ? "with" : "without", long_history->second / short_history->second,
                    FIRST_FRAME_RATIO_TARGET, long_history->second * 1e3, short_history->second * 1e3);
    }
    if (during_read.median_ms) {
        std::printf("frame while a whole read runs = %.2f ms median (target <= %.0f), worst %.2f ms, %zu frames over "
                    "%zu reads of %.0f ms; the same frame without a read: %.2f ms median\n",
                    *during_read.median_ms, FRAME_DURING_READ_TARGET_MS, *during_read.worst_ms, during_read.frames,
                    during_read.reads, *during_read.read_ms, *during_read.idle_median_ms);
    }
    if (outside_edit.shown_ms && outside_edit.git_status_ms) {
        std::printf("outside edit shown = %.0f ms median (target <= %.0f), worst %.0f ms, over %zu edits; "
                    "/ git status = %.2f (target <= %.1f): %.0f ms\n",
                    *outside_edit.shown_ms, OUTSIDE_EDIT_TARGET_MS, *outside_edit.worst_ms, outside_edit.edits,
                    *outside_edit.shown_ms / *outside_edit.git_status_ms, OUTSIDE_EDIT_RATIO_TARGET,
                    *outside_edit.git_status_ms);
    }
}

}  // namespace gc::bench
