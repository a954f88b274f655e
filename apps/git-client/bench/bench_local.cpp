// Local operations on the large repository while the window keeps drawing: staging one file,
// unstaging it, discarding a hunk, saving a stash and applying it all run on the local worker, so
// a frame costs what it costs without them. Each figure is the frames drawn from the press until
// the operation's outcome and the read after it are applied, beside the operation's own length.
// The operations change the repository, so they run on a copy of it. Nothing passes or fails on
// time.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch.hpp"
#include "app/git_client_app.hpp"
#include "operations/operation.hpp"
#include "screens/git_client_window.hpp"
#include "screens/window_entry.hpp"
#include "toolkit/frame_harness.hpp"
#include "wakes.hpp"
#include "window_support.hpp"

namespace gc::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double FRAME_MEDIAN_TARGET_MS = 8.0;
constexpr double FRAME_WORST_TARGET_MS = 50.0;
constexpr int WIDTH = 1280;
constexpr int HEIGHT = 800;
constexpr std::uint8_t MUTATION = static_cast<std::uint8_t>(OperationClass::Mutation);
constexpr std::string_view OP = "git_client.operation";

std::filesystem::path source_repo;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct OperationFigures {
    const char* name;
    std::vector<double> frames_ms;
    std::vector<double> operation_ms;  // from the press until its outcome was applied
    std::vector<std::string> failures;
    // The frames drawn while the job ran, and the longest frame that applied its outcome and
    // that applied the read after it: the work left on the UI thread.
    std::vector<double> running_ms = {};
    double worst_conclusion_ms = 0;
    double worst_read_applied_ms = 0;
};

std::array<OperationFigures, 5> figures = {{
    {"stage one file", {}, {}, {}},
    {"unstage it", {}, {}, {}},
    {"discard a hunk", {}, {}, {}},
    {"save a stash", {}, {}, {}},
    {"apply the stash", {}, {}, {}},
}};

// A modified file listed unstaged, the `round`-th from the end (so that every round takes
// another one).
std::optional<std::string> unstaged_modified(const GitClientApp& app, size_t round) {
    size_t seen = 0;
    for (auto it = app.snapshot().unstaged.rbegin(); it != app.snapshot().unstaged.rend(); ++it) {
        if (it->kind != ChangeKind::Modified || it->old_path) continue;
        if (seen++ == round) return it->path;
    }
    return std::nullopt;
}

std::optional<size_t> position(const std::vector<FileEntry>& entries, const std::string& path) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].path == path) return i;
    }
    return std::nullopt;
}

void BM_FramesWhileALocalOperationRuns(benchmark::State& state) {
    auto scratch = TempDirectory::create("gc-bench-local-");
    if (!scratch) {
        state.SkipWithError(scratch.error().c_str());
        return;
    }
    const std::filesystem::path repository = scratch->path() / "repo";
    const MergedOutput copied =
        run_with_environment({"cp", "-a", source_repo.string(), repository.string()}, scratch->path(), environment_with({}));
    if (copied.status != 0) {
        state.SkipWithError(("cannot copy the repository: " + copied.text).c_str());
        return;
    }
    setenv("GIT_CLIENT_REPO", repository.c_str(), 1);
    auto window = window_from_environment();
    unsetenv("GIT_CLIENT_REPO");
    if (window->app.no_repository()) {
        state.SkipWithError("the copied repository did not open");
        return;
    }
    test::Wakes wakes;
    GitClientApp& app = window->app;
    app.work().set_waker(wakes.function());
    // As the window on screen does: reads after an operation run on the reader.
    app.work().follow_outside_changes();
    toolkit::UiState ui;
    toolkit::FrameHarness harness(ui, *window, WIDTH, HEIGHT, toolkit::ThemeKind::Light);
    const auto render = [&] { harness.render(); };
    wakes.step_until(render, [&] { return app.work().watch() != nullptr; }, std::chrono::minutes(2));
    wakes.step_until(render, [&] { return !app.reading(); }, std::chrono::minutes(2));

    // Presses `start`, then draws frame after frame until its outcome and the read after it are in.
    const auto measure = [&](OperationFigures& into, const std::function<void()>& start) {
        const auto pressed = Clock::now();
        start();
        if (!app.local_worker()) {
            into.failures.push_back(app.notice().value_or("nothing started"));
            return;
        }
        std::optional<double> operation;
        while (app.local_worker() || app.reading() || !operation) {
            const bool running = app.local_worker().has_value();
            const bool reading = app.reading();
            const auto frame = Clock::now();
            harness.render();
            const double drawn = ms_since(frame);
            into.frames_ms.push_back(drawn);
            if (running && !app.local_worker()) {
                into.worst_conclusion_ms = std::max(into.worst_conclusion_ms, drawn);
            } else if (running) {
                into.running_ms.push_back(drawn);
            } else if (reading && !app.reading()) {
                into.worst_read_applied_ms = std::max(into.worst_read_applied_ms, drawn);
            }
            if (!app.local_worker() && !operation) operation = ms_since(pressed);
        }
        into.operation_ms.push_back(*operation);
        if (app.notice()) into.failures.push_back(*app.notice());
    };

    size_t round = 0;
    for (auto _ : state) {
        const std::optional<std::string> path = unstaged_modified(app, round);
        if (!path) {
            state.SkipWithError("no modified file left to work on");
            break;
        }
        measure(figures[0], [&] { on_toggle_entry(app, ChangeSection::Unstaged, *position(app.snapshot().unstaged, *path)); });
        measure(figures[1], [&] {
            const std::optional<size_t> staged = position(app.snapshot().staged, *path);
            if (staged) on_toggle_entry(app, ChangeSection::Staged, *staged);
        });
        measure(figures[2], [&] {
            const std::optional<size_t> unstaged = position(app.snapshot().unstaged, *path);
            if (!unstaged) return;
            app.select_file(ChangeSection::Unstaged, *unstaged);
            on_discard_hunk(app, 0);
        });
        measure(figures[3], [&] {
            dispatch_operation_plain(app, MUTATION, OP, fmt::format(R"({{"SaveStash":{{"message":"bench {}"}}}})", round));
        });
        measure(figures[4], [&] { dispatch_operation_plain(app, MUTATION, OP, R"({"ApplyStash":{"index":0,"id":""}})"); });
        ++round;
    }
    std::vector<double> all;
    for (const OperationFigures& f : figures) all.insert(all.end(), f.frames_ms.begin(), f.frames_ms.end());
    state.counters["frame_median_ms"] = median(all);
    state.counters["frame_worst_ms"] = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    window.reset();  // waits for the reads it started, before the copy goes
}

}  // namespace

void set_local_bench(const std::filesystem::path& repository) { source_repo = repository; }

void register_local_benchmarks() {
    benchmark::RegisterBenchmark("BM_FramesWhileALocalOperationRuns", BM_FramesWhileALocalOperationRuns)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
}

void print_local_summary() {
    for (const OperationFigures& f : figures) {
        if (f.operation_ms.empty()) continue;
        const double worst = f.frames_ms.empty() ? 0 : *std::max_element(f.frames_ms.begin(), f.frames_ms.end());
        std::printf("%s: frames %.2f ms median (target <= %.0f), worst %.2f ms (target <= %.0f) over %zu frames; "
                    "the operation %.0f ms median over %zu runs\n",
                    f.name, median(f.frames_ms), FRAME_MEDIAN_TARGET_MS, worst, FRAME_WORST_TARGET_MS,
                    f.frames_ms.size(), median(f.operation_ms), f.operation_ms.size());
        const double worst_running =
            f.running_ms.empty() ? 0 : *std::max_element(f.running_ms.begin(), f.running_ms.end());
        std::printf("  while the job ran: %.2f ms median, worst %.2f ms over %zu frames; the frame applying its "
                    "outcome: worst %.2f ms; the frame applying the read after it: worst %.2f ms\n",
                    median(f.running_ms), worst_running, f.running_ms.size(), f.worst_conclusion_ms,
                    f.worst_read_applied_ms);
        for (const std::string& failure : f.failures) std::printf("  %s failed: %s\n", f.name, failure.c_str());
    }
}

}  // namespace gc::bench
