// Benchmarks of the screens people work in: a long diff with highlighting scrolled a screen at a
// time, the tokenizer's throughput on source text, and the History screen with 400 commits on
// six lanes and on fifty (more than the graph's share of the list holds). Each reports a median or a rate against its target; nothing fails on time.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "screens/git_client_window.hpp"
#include "bench_screens.hpp"
#include "highlight/highlight.hpp"
#include "repository/diff_model.hpp"
#include "repository/history.hpp"
#include "toolkit/frame_harness.hpp"

namespace gc::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The harness renders at this size. HEIGHT is also the scroll step when the diff view has recorded
// no area.
constexpr double WIDTH = 1280, HEIGHT = 800;
// This is a lower bound: synthetic_patch adds whole hunks, so for 20,000 it returns 3 header lines
// plus 909 hunks of 22 lines, 20,001 in all.
constexpr size_t DIFF_LINES = 20'000;
constexpr double DIFF_TARGET_MS = 8.0;
constexpr double TOKENIZE_TARGET_MB_PER_S = 50.0;
constexpr double HISTORY_TARGET_MS = 6.0;
constexpr size_t HISTORY_COMMITS = 400;
constexpr size_t HISTORY_LANES = 6;
constexpr size_t MANY_HISTORY_LANES = 50;

// An empty optional or a missing map entry means that the benchmark has not run, for example
// because a filter left it out, and print_screen_summary then skips its line.
struct ScreenFigures {
    std::optional<double> diff_median_seconds;
    size_t diff_frames = 0, diff_rows = 0;
    std::optional<double> tokenize_bytes_per_second;
    size_t tokenize_bytes = 0;
    struct History {
        double median_seconds = 0;
        size_t frames = 0, lanes = 0;
    };
    std::map<size_t, History> history;  // by the lines of work laid out
};
// Carries results from the benchmark functions to print_screen_summary. The library may call a
// function several times while it looks for an iteration count, and each call overwrites the
// figures of the one before, so the last call is what gets printed.
ScreenFigures screen_figures;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its vector by value because nth_element reorders it. With an even count it returns the
// upper of the two middle values: samples 1, 2, 3, 4 give index 2, so 3. No samples give 0.
double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Source lines of the kind a diff shows: declarations, strings, numbers, comments, operators.
const std::vector<std::string>& source_lines() {
    // laned_history indexes this list modulo a literal 10, so it must keep at least ten entries.
    static const std::vector<std::string> lines = {
        "    let mut total: u64 = 0; // running sum of the sizes",
        "pub fn render_frame(ctx: &mut FrameContext, width: f64) -> Result<(), Error> {",
        "        if value.len() > 0x7fff && !flags.contains(\"wrap\") { return Err(Error::TooLong); }",
        "    for (index, line) in lines.iter().enumerate() {",
        "        total += line.len() as u64 * 3 + 1_000;",
        "    }",
        "    const MESSAGE: &str = \"frame \\\"rendered\\\" in time\";",
        "#[derive(Debug, Clone, PartialEq)]",
        "struct Layout { x0: f64, y0: f64, x1: f64, y1: f64 }",
        "        match kind { Kind::Added => 'A', Kind::Removed => 'D', _ => '?' }",
    };
    return lines;
}

// A unified diff of one Rust file with `count` lines in hunks of context, removals and additions.
std::string synthetic_patch(size_t count) {
    std::string patch = "diff --git a/src/render.rs b/src/render.rs\n--- a/src/render.rs\n+++ b/src/render.rs\n";
    const auto& lines = source_lines();
    size_t written = 3, old_line = 1, new_line = 1, k = 0;
    while (written < count) {
        // Each hunk: 6 context, 4 removed, 5 added, 6 context.
        patch += fmt::format("@@ -{},16 +{},17 @@ fn hunk_{}()\n", old_line, new_line, k);
        for (int i = 0; i < 21; ++i) {
            // Indexes 0 to 5 and 15 to 20 are context, 6 to 9 removals, 10 to 14 additions. The
            // old side thus has 6 + 4 + 6 = 16 lines and the new side 6 + 5 + 6 = 17, which must
            // match the hunk header and the steps taken after the loop.
            const char sign = i < 6 || i >= 15 ? ' ' : i < 10 ? '-' : '+';
            patch += sign;
            patch += lines[(k + i) % lines.size()];
            patch += '\n';
        }
        // Counts the 21 body lines and their @@ line. The next hunk starts right where this one
        // ends, so the second header reads -17,16 +18,17.
        written += 22;
        old_line += 16;
        new_line += 17;
        ++k;
    }
    return patch;
}

void BM_RenderLongDiffScrolled(benchmark::State& state) {
    for (const char* name : {"GIT_CLIENT_SCREEN", "GIT_CLIENT_SPLIT", "GIT_CLIENT_FLAP_OPEN"}) unsetenv(name);
    const std::string patch = synthetic_patch(DIFF_LINES);
    FileDiff diff = parse_unified_diff("src/render.rs", "rust", patch);
    // Read before the diff is moved into the map below; the counts in the file entry depend on the
    // same order.
    screen_figures.diff_rows = diff.lines.size();
    RepoSnapshot snapshot = empty_snapshot();
    snapshot.name = "render";
    snapshot.head_label = "main";
    snapshot.unstaged.push_back(FileEntry{.path = "src/render.rs",
                                          .additions = count_additions(diff),
                                          .deletions = count_deletions(diff),
                                          .section = ChangeSection::Unstaged,
                                          .kind = ChangeKind::Modified});
    DiffMap diffs;
    diffs.emplace(DiffKey{"src/render.rs", DiffSource::WorkTree}, std::move(diff));
    GitClientWindow window(std::make_unique<GitClientApp>(std::move(snapshot), std::move(diffs)));
    ViewSettings highlighted = window.app.view_settings();
    highlighted.syntax_highlight = true;
    window.app.take_view_settings(highlighted);
    window.app.select_file(ChangeSection::Unstaged, 0);
    toolkit::UiState ui;
    toolkit::FrameHarness harness(ui, window, WIDTH, HEIGHT, toolkit::ThemeKind::Light);
    // The loop reads window.records before it renders, so one frame has to come first. This also
    // keeps the cost of the first frame out of the samples.
    harness.render();

    std::vector<double> frames;
    for (auto _ : state) {
        // A screen further each frame, back to the top after the end.
        const auto& area = window.records.diff_view;
        const double page = area ? area->rect.height() : HEIGHT;
        const double end = area ? area->max_offset() : 0;
        // With a page of 700 and an end of 2000 the offsets go 700, 1400 and then 0, since 2100
        // would pass the end. Without a recorded area the end is 0 and the view stays at the top.
        window.diff_scroll = window.diff_scroll + page > end ? 0 : window.diff_scroll + page;
        const auto start = Clock::now();
        harness.render();
        frames.push_back(seconds_since(start));
    }
    screen_figures.diff_median_seconds = median_of(frames);
    screen_figures.diff_frames = frames.size();
    state.counters["median_ms"] = *screen_figures.diff_median_seconds * 1e3;
}

void BM_Tokenize(benchmark::State& state) {
    std::vector<std::string> text;
    size_t bytes = 0;
    // Repeats the sample lines until they reach 8 MiB, counting one extra byte per line for the
    // newline that the strings leave out.
    for (size_t k = 0; bytes < (8u << 20); ++k) {
        text.push_back(source_lines()[k % source_lines().size()]);
        bytes += text.back().size() + 1;
    }
    size_t tokens = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        for (const auto& line : text) tokens += tokenize(line, "rust").size();
    }
    const double seconds = seconds_since(start);
    benchmark::DoNotOptimize(tokens);
    screen_figures.tokenize_bytes = bytes;
    // One pass covers all the bytes, so 10 passes of 8.4 MB in 1.2 s give 70 MB/s. Megabytes are
    // decimal here and in the summary.
    screen_figures.tokenize_bytes_per_second = static_cast<double>(bytes) * state.iterations() / seconds;
    state.counters["MB_per_s"] = *screen_figures.tokenize_bytes_per_second / 1e6;
}

// 400 commits on `lanes` long-lived lines of work; every 20th commit merges its neighbour lane.
std::vector<CommitRecord> laned_history(size_t lanes) {
    std::vector<CommitRecord> commits(HISTORY_COMMITS);
    for (size_t i = 0; i < commits.size(); ++i) {
        CommitRecord& c = commits[i];
        // Ids are the index plus one in 40 hex digits. Index 0 is the newest commit, so parents
        // have higher indexes than their children.
        c.id = fmt::format("{:040x}", i + 1);
        c.summary = fmt::format("Change {} of the render pipeline: {}", i, source_lines()[i % 10].substr(0, 30));
        c.author_name = i % 3 == 0 ? "Ada Lovelace" : "Grace Hopper";
        c.author_email = i % 3 == 0 ? "ada@example.com" : "grace@example.com";
        c.relative_time = fmt::format("{} hours ago", i);
        // Linking to the commit that many places later keeps each line of work on its own
        // remainder: with 6 lanes commit 0 has parent 6, then 12, and so on. The last commits have
        // nothing to link to here.
        if (i + lanes < commits.size()) c.parents.push_back(fmt::format("{:040x}", i + lanes + 1));
        // Commit 20 gets 21 as its second parent. Near the end this can be the only parent: with
        // 50 lanes commit 360 has no commit 410 to point to, only its neighbour 361.
        if (i % 20 == 0 && i + 1 < commits.size()) c.parents.push_back(fmt::format("{:040x}", i + 2));
        if (i < lanes) c.labels.push_back({fmt::format("lane-{}", i), RefLabelKind::LocalBranch});
        if (i % 50 == 0) c.labels.push_back({fmt::format("v0.{}", i / 50), RefLabelKind::Tag});
    }
    commits.front().labels.insert(commits.front().labels.begin(), {"main", RefLabelKind::Head});
    return commits;
}

void BM_RenderHistoryScreen(benchmark::State& state) {
    for (const char* name : {"GIT_CLIENT_SCREEN", "GIT_CLIENT_SPLIT", "GIT_CLIENT_FLAP_OPEN"}) unsetenv(name);
    RepoSnapshot snapshot = empty_snapshot();
    snapshot.name = "render";
    snapshot.head_label = "main";
    snapshot.commits = laned_history(static_cast<size_t>(state.range(0)));
    GitClientWindow window(std::make_unique<GitClientApp>(std::move(snapshot), DiffMap{}));
    // Read from the laid-out graph, so the report shows the lanes the layout used; the benchmark's
    // argument is only the key of the stored result.
    const size_t lanes = window.app.history_graph().lane_count;
    window.app.set_screen(Screen::History);
    toolkit::UiState ui;
    toolkit::FrameHarness harness(ui, window, WIDTH, HEIGHT, toolkit::ThemeKind::Light);
    harness.render();

    std::vector<double> frames;
    size_t frame = 0;
    for (auto _ : state) {
        // Scroll through the list and move the selection, as reading the history does.
        const auto& area = window.records.history_list;
        const double end = area ? area->max_offset() : 0;
        // Advances 240 per frame and wraps at the scroll range: with an end of 1000, frame 5 lands
        // on 200. The test on end keeps fmod from a zero divisor, which would give NaN.
        window.history_scroll = end > 0 ? std::fmod(frame * 240.0, end) : 0;
        window.app.select_commit(frame % HISTORY_COMMITS);
        ++frame;
        const auto start = Clock::now();
        harness.render();
        frames.push_back(seconds_since(start));
    }
    const double median = median_of(frames);
    screen_figures.history[static_cast<size_t>(state.range(0))] = {median, frames.size(), lanes};
    state.counters["median_ms"] = median * 1e3;
    state.counters["lanes"] = static_cast<double>(lanes);
}

}  // namespace

// Has to be called before the library runs its benchmarks. Wall time, not CPU time, decides when
// the two seconds asked for are reached.
void register_screen_benchmarks() {
    benchmark::RegisterBenchmark("BM_RenderLongDiffScrolled", BM_RenderLongDiffScrolled)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("BM_Tokenize", BM_Tokenize)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    benchmark::RegisterBenchmark("BM_RenderHistoryScreen", BM_RenderHistoryScreen)
        ->Arg(HISTORY_LANES)
        ->Arg(MANY_HISTORY_LANES)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
}

// Call this after the run, since it only reads what the benchmarks left behind. History lines come
// out in the order of the map key, 6 before 50.
void print_screen_summary() {
    const ScreenFigures& f = screen_figures;
    if (f.diff_median_seconds) {
        std::printf("diff of %zu lines, highlighting on, scrolled a screen per frame at %.0fx%.0f: median %.2f ms "
                    "(target <= %.0f ms) over %zu frames\n",
                    f.diff_rows, WIDTH, HEIGHT, *f.diff_median_seconds * 1e3, DIFF_TARGET_MS, f.diff_frames);
    }
    if (f.tokenize_bytes_per_second) {
        std::printf("tokenize (rust source, %.1f MB per pass) = %.0f MB/s (target >= %.0f MB/s)\n",
                    f.tokenize_bytes / 1e6, *f.tokenize_bytes_per_second / 1e6, TOKENIZE_TARGET_MB_PER_S);
    }
    for (const auto& [lines, history] : f.history) {
        std::printf("History screen, %zu commits on %zu lanes, scrolled: median %.2f ms (target <= %.0f ms) over %zu "
                    "frames\n",
                    HISTORY_COMMITS, history.lanes, history.median_seconds * 1e3, HISTORY_TARGET_MS, history.frames);
    }
}

}  // namespace gc::bench
