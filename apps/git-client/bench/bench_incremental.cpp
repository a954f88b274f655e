// Reading one saved file again against `git status` on the large repository: what the window
// pays after an editor saves a file, next to what the git CLI pays to say the same.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "repo_generator.hpp"
#include "repository/discovery.hpp"
#include "repository/snapshot.hpp"

#ifndef GC_BENCH_DEFAULT_CACHE
#define GC_BENCH_DEFAULT_CACHE "bench-repo"
#endif

namespace {

using Clock = std::chrono::steady_clock;
namespace gb = gc::bench;

constexpr double INCREMENTAL_RATIO_TARGET = 0.3;
constexpr int GIT_STATUS_RUNS = 10;

double seconds_between(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

// The benchmark binary's main finds the repository from its own options; this file sees only the
// command line, so it reads the same two options from it. ensure_bench_repo only checks the
// cached copy once it exists.
gb::BenchRepo bench_repo() {
    std::filesystem::path cache_root = GC_BENCH_DEFAULT_CACHE;
    double scale = 1.0;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    for (size_t start = 0; start < all.size();) {
        const size_t end = all.find('\0', start);
        const std::string arg = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (arg.starts_with("--repo_cache=")) cache_root = arg.substr(std::strlen("--repo_cache="));
        if (arg.starts_with("--repo_scale=")) scale = std::atof(arg.c_str() + std::strlen("--repo_scale="));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return gb::ensure_bench_repo(std::filesystem::canonical(cache_root), gb::RepoShape::scaled(scale));
}

// A tracked file from the middle of the index: the kind of file an editor saves.
std::optional<std::string> tracked_file(const std::filesystem::path& workdir) {
    auto opened = gc::open_repository(workdir);
    if (!opened) return std::nullopt;
    git_index* raw = nullptr;
    if (git_repository_index(&raw, opened->get()) != 0) return std::nullopt;
    gc::IndexPtr index(raw);
    for (size_t i = git_index_entrycount(index.get()) / 2; i < git_index_entrycount(index.get()); ++i) {
        const git_index_entry* entry = git_index_get_byindex(index.get(), i);
        if (entry != nullptr && entry->mode == GIT_FILEMODE_BLOB && git_index_entry_stage(entry) == 0 &&
            std::filesystem::is_regular_file(workdir / entry->path)) {
            return std::string(entry->path);
        }
    }
    return std::nullopt;
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void BM_RereadOneSavedFile(benchmark::State& state) {
    const gb::BenchRepo repo = bench_repo();
    const std::filesystem::path& workdir = repo.workdir;
    const auto path = tracked_file(workdir);
    if (!path) {
        state.SkipWithError("no tracked file to save");
        return;
    }
    const std::filesystem::path file = workdir / *path;
    std::ifstream in(file, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();

    auto loaded = gc::load_snapshot_parts(workdir, gc::WORK_PART);
    if (!loaded) {
        state.SkipWithError("load_snapshot_parts found no repository");
        return;
    }
    auto& [snapshot, diffs] = *loaded;
    const std::vector<std::string> paths = {*path};
    size_t edits = 0;
    auto save = [&] { write_file(file, original + fmt::format("// saved {}\n", ++edits)); };

    // The whole read above dropped the handle rereads keep, so the first one opens the repository
    // and parses its index again, as the first save after any change under the git directory
    // does; the later ones are the saves in between.
    std::vector<double> reread_seconds;
    for (auto _ : state) {
        save();
        const auto start = Clock::now();
        const gc::Status reread = gc::reread_work_paths(workdir, snapshot, diffs, paths);
        const double elapsed = seconds_between(start, Clock::now());
        if (!reread) {
            state.SkipWithError(gc::full_text(reread.error()).c_str());
            break;
        }
        state.SetIterationTime(elapsed);
        reread_seconds.push_back(elapsed);
    }
    if (reread_seconds.size() < 2) return;
    const double first_reread = reread_seconds.front();
    double later_total = 0;
    for (size_t i = 1; i < reread_seconds.size(); ++i) later_total += reread_seconds[i];
    const double reread_mean = later_total / static_cast<double>(reread_seconds.size() - 1);

    // The git CLI after the same kind of save, in this same run, so that the ratio compares like
    // with like on a machine whose speed others share.
    double status_seconds = 0;
    for (int run = 0; run < GIT_STATUS_RUNS; ++run) {
        save();
        const auto start = Clock::now();
        const auto result = gb::run_process({"git", "status", "--porcelain"}, workdir);
        status_seconds += seconds_between(start, Clock::now());
        if (result.status != 0) {
            state.SkipWithError(("git status failed: " + result.err).c_str());
            break;
        }
    }
    const double status_mean = status_seconds / GIT_STATUS_RUNS;
    write_file(file, original);

    state.counters["reread_ms"] = reread_mean * 1e3;
    state.counters["first_reread_ms"] = first_reread * 1e3;
    state.counters["git_status_ms"] = status_mean * 1e3;
    state.counters["ratio"] = reread_mean / status_mean;
    std::printf("reread_work_paths / git status --porcelain = %.3f (target <= %.1f): %.1f ms vs %.1f ms (%s)\n",
                reread_mean / status_mean, INCREMENTAL_RATIO_TARGET, reread_mean * 1e3, status_mean * 1e3,
                path->c_str());
    std::printf("  first reread after a whole read (opens the repository, parses the index): %.3f, %.1f ms\n",
                first_reread / status_mean, first_reread * 1e3);
}

BENCHMARK(BM_RereadOneSavedFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

}  // namespace
