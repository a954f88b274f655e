/*
 * Builds a large git repository with branches, merges, tags, stashes and a dirty work tree, and
 * reuses it on later runs with the same shape. ensure_bench_repo looks for a stamp file and
 * otherwise runs Generator, which writes the whole history as one fast-import stream through
 * StreamWriter, checks out main, and then makes stashes and uncommitted changes with ordinary git
 * commands. files_ ties the phases together: it follows main's content while the stream is built
 * and is the base of the later edits. Random choices come from one seeded Rng, so their order is
 * part of the result.
 */
#include "repo_generator.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench_support.hpp"

namespace gc::bench {
namespace {

// Bump whenever the generated repository changes, so cached copies are rebuilt.
constexpr int GENERATOR_VERSION = 1;

constexpr int64_t EPOCH = 1600000000;  // 2020-09-13, one commit a minute from here
// shape_key does not include the seed, so a new value needs a new GENERATOR_VERSION too, or
// repositories cached under the old seed would still be used.
constexpr uint64_t SEED = 0x6769742d62656e63ULL;

// Commits made after the main line: 2 on origin/main, 3 on develop, 6 on feature/search and
// 2 on hotfix/empty-index.
constexpr size_t EXTRA_COMMITS = 13;

constexpr std::array<std::string_view, 20> AREAS = {
    "core",   "ui",      "net",    "storage", "render", "input",  "audio",  "script", "tools",  "docs",
    "plugin", "console", "config", "search",  "themes", "shared", "import", "export", "health", "sync"};

constexpr std::array<std::string_view, 16> MODULES = {
    "buffer", "cursor", "layout", "stream", "token",  "widget", "lane",   "patch",
    "parser", "cache",  "queue",  "scheduler", "codec", "filter", "bridge", "atlas"};

constexpr std::array<std::string_view, 12> EXTENSIONS = {".cpp", ".hpp", ".py",  ".rs",   ".md",   ".json",
                                                         ".js",  ".c",   ".h",   ".txt",  ".yaml", ".toml"};

struct Person {
    std::string_view name;
    std::string_view email;
};

constexpr std::array<Person, 8> PEOPLE = {{{"Ada Lindqvist", "ada@example.com"},
                                           {"Bram Okafor", "bram@example.com"},
                                           {"Chen Wei", "chen.wei@example.com"},
                                           {"Dolores Haze", "dolores@example.org"},
                                           {"Emeka Nwosu", "emeka@example.net"},
                                           {"Fatima Zahra", "fatima@example.com"},
                                           {"Goran Petrovic", "goran@example.org"},
                                           {"Hana Sato", "hana.sato@example.com"}}};

constexpr std::array<std::string_view, 10> VERBS = {"Fix", "Add", "Refactor", "Speed up", "Document",
                                                    "Simplify", "Rename", "Harden", "Split", "Tidy"};

// One file as main has it at the current point of the stream. Its index in files_ identifies it in
// the sets and maps below, so a deleted file stays in place with alive set to false.
struct FileState {
    std::string path;
    std::string content;
    bool alive = true;
};

std::string directory_path(size_t d) {
    // The area repeats every 20 directories and d / 20 supplies the number, so no two values of d
    // share a path: 45 gives area 5, module 2 and number 2, that is components/input/layout_002.
    return fmt::format("components/{}/{}_{:03}", AREAS[d % AREAS.size()], MODULES[(d / AREAS.size()) % MODULES.size()],
                       d / AREAS.size());
}

// Both bounds are inclusive, and the last line ends in a newline like the others.
std::string new_content(Rng& rng, size_t min_lines, size_t max_lines) {
    std::string text;
    const size_t lines = rng.between(min_lines, max_lines);
    for (size_t i = 0; i < lines; ++i) {
        text += code_line(rng);
        text += '\n';
    }
    return text;
}

// A few scattered line edits, so each touched file gets one or more real hunks.
std::string mutate(const std::string& content, Rng& rng) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        // A last line without a newline still counts as a line; the rebuilt text gives it one.
        if (end == std::string::npos) end = content.size();
        lines.emplace_back(content, start, end - start);
        start = end + 1;
    }
    const size_t edits = rng.between(1, 3);
    for (size_t e = 0; e < edits; ++e) {
        // 0 and 1 replace a line, 2 inserts one and 3 deletes one. With 8 lines or fewer a
        // deletion turns into a replacement, so edits cannot wear a file away. An empty file can
        // only take an insertion.
        const size_t op = rng.below(4);
        if (lines.empty() || op == 2) {
            const size_t at = rng.below(lines.size() + 1);
            lines.insert(lines.begin() + static_cast<ptrdiff_t>(at), code_line(rng));
        } else if (op == 3 && lines.size() > 8) {
            lines.erase(lines.begin() + static_cast<ptrdiff_t>(rng.below(lines.size())));
        } else {
            const size_t at = rng.below(lines.size());
            std::string line = code_line(rng);
            // code_line often yields common text such as a lone brace or a blank line; the number
            // makes it unlikely that the replacement equals the line it replaces.
            line += " // " + std::to_string(rng.below(100000));
            lines[at] = std::move(line);
        }
    }
    std::string text;
    text.reserve(content.size() + 128);
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// Appends fast-import commands to a string owned by the caller, which must outlive the writer. A
// commit takes three parts in this order: commit, its modify and remove calls, then end_commit.
class StreamWriter {
public:
    explicit StreamWriter(std::string& out) : out_(out) {}

    void data(std::string_view bytes) {
        // The size covers the bytes alone, not the newline added after them, which fast-import
        // treats as optional.
        out_ += fmt::format("data {}\n", bytes.size());
        out_ += bytes;
        out_ += '\n';
    }

    // Starts a commit; file changes follow via modify/remove.
    void commit(std::string_view ref, size_t mark, size_t n, std::string_view message,
                std::optional<size_t> from, std::optional<size_t> merge) {
        // n picks both the person and the minute: n = 10 gives person 2 at EPOCH plus 600 seconds.
        const Person& who = PEOPLE[n % PEOPLE.size()];
        const int64_t when = EPOCH + static_cast<int64_t>(n) * 60;
        out_ += fmt::format("commit {}\nmark :{}\n", ref, mark);
        out_ += fmt::format("author {} <{}> {} +0000\n", who.name, who.email, when);
        out_ += fmt::format("committer {} <{}> {} +0000\n", who.name, who.email, when);
        data(message);
        // Naming the parent that is already the branch's tip would make fast-import reload
        // that commit's tree from its pack; continuing the branch keeps the tree in memory.
        auto& tip = tips_[std::string(ref)];
        // Marks start at 1, so a branch not written yet has tip 0 and gets its from line.
        if (from && tip != *from) out_ += fmt::format("from :{}\n", *from);
        if (merge) out_ += fmt::format("merge :{}\n", *merge);
        tip = mark;
    }

    void modify(std::string_view path, std::string_view content) {
        out_ += fmt::format("M 100644 inline {}\n", path);
        data(content);
    }

    void remove(std::string_view path) { out_ += fmt::format("D {}\n", path); }

    void end_commit() { out_ += '\n'; }

    // Takes the bare tag name, as fast-import adds refs/tags/ itself, whereas point needs the full
    // ref.
    void annotated_tag(std::string_view name, size_t mark, size_t n, std::string_view message) {
        const Person& who = PEOPLE[n % PEOPLE.size()];
        out_ += fmt::format("tag {}\nfrom :{}\n", name, mark);
        out_ += fmt::format("tagger {} <{}> {} +0000\n", who.name, who.email, EPOCH + static_cast<int64_t>(n) * 60);
        data(message);
    }

    // Creates or moves a ref without a commit. The recorded tip follows, so a later commit on the
    // same ref is compared with the right parent.
    void point(std::string_view ref, size_t mark) {
        out_ += fmt::format("reset {}\nfrom :{}\n\n", ref, mark);
        tips_[std::string(ref)] = mark;
    }

private:
    std::string& out_;
    std::unordered_map<std::string, size_t> tips_;  // mark of each branch's tip, 0 before any
};

class Generator {
public:
    Generator(std::filesystem::path workdir, const RepoShape& shape)
        : workdir_(std::move(workdir)), shape_(shape), rng_(SEED) {}

    // The order matters. configure sets the identity that stash commits need and turns automatic
    // gc off before any objects arrive. Stashes come before the dirty tree, because a stash push
    // would sweep up its tracked changes and reset them.
    void run() {
        // Prints the time since the previous step; the lambda keeps that moment in its own
        // captured copy.
        auto step = [last = std::chrono::steady_clock::now()](const char* what) mutable {
            const auto now = std::chrono::steady_clock::now();
            std::fprintf(stderr, "  %-28s %6.1f s\n", what, std::chrono::duration<double>(now - last).count());
            last = now;
        };
        std::filesystem::create_directories(workdir_);
        git_checked(workdir_, {"init", "-q", "-b", "main"});
        configure();
        std::string stream;
        stream.reserve(shape_.directories * shape_.files_per_directory * 3600);
        build_stream(stream);
        step("fast-import stream built");
        // fast-import frees and regrows a large block per object; glibc's default trimming then
        // returns and refetches the memory from the kernel every time (over half its run time).
        setenv("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=268435456:glibc.malloc.top_pad=67108864", 1);
        // With --done, fast-import fails when the closing done command is missing, so a stream
        // that was cut off cannot pass for a complete one.
        git_checked(workdir_, {"fast-import", "--quiet", "--done"}, stream);
        unsetenv("GLIBC_TUNABLES");
        stream = {};
        step("git fast-import");
        // fast-import writes only objects and refs; this fills the index and the work tree.
        git_checked(workdir_, {"reset", "-q", "--hard", "main"});
        step("work tree checked out");
        make_stashes();
        make_dirty_tree();
        step("stashes and dirty tree");
        // Files written in the same second as the index are "racily clean" and would be
        // re-read on every status; wait that second out and let git store real stat data.
        sleep(2);
        git_checked(workdir_, {"status", "--porcelain"});
        step("index refreshed");
    }

private:
    void configure() {
        // hotfix/empty-index and release/1.x get no upstream, so the repository has branches with
        // and without one. The remote-tracking refs are written by build_stream, not fetched.
        const std::vector<std::pair<std::string, std::string>> settings = {
            {"user.name", "Bench User"},
            {"user.email", "bench@example.com"},
            {"gc.auto", "0"},
            {"remote.origin.url", "/srv/git/project.git"},
            {"remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"},
            {"remote.mirror.url", "https://git.example.com/mirror/project.git"},
            {"remote.mirror.fetch", "+refs/heads/*:refs/remotes/mirror/*"},
            {"branch.main.remote", "origin"},
            {"branch.main.merge", "refs/heads/main"},
            {"branch.develop.remote", "origin"},
            {"branch.develop.merge", "refs/heads/develop"},
            {"branch.feature/search.remote", "origin"},
            {"branch.feature/search.merge", "refs/heads/feature/search"},
        };
        for (const auto& [key, value] : settings) git_checked(workdir_, {"config", key, value});
    }

    std::string message(size_t n, std::string_view what) {
        const std::string_view verb = VERBS[rng_.below(VERBS.size())];
        const std::string_view module = MODULES[rng_.below(MODULES.size())];
        // The commit number keeps subjects distinct even when the same words are drawn again.
        std::string text = fmt::format("{} {} {} ({})\n", verb, module, what, n);
        if (n % 3 == 0) {
            const std::string_view a = MODULES[rng_.below(MODULES.size())];
            const std::string_view b = MODULES[rng_.below(MODULES.size())];
            const std::string_view c = MODULES[rng_.below(MODULES.size())];
            text += fmt::format("\nThe {} no longer waits for the {} when the {} is empty.\nSeen in {} runs.\n", a,
                                b, c, rng_.between(2, 90));
        }
        return text;
    }

    // A live file that `excluded` does not hold.
    size_t pick_file(const auto& excluded) {
        // Draws until an index fits, so at least one live file must lie outside the excluded ones.
        // Callers pass a set or a map, as only contains is used.
        for (;;) {
            const size_t i = rng_.below(files_.size());
            if (files_[i].alive && !excluded.contains(i)) return i;
        }
    }

    // Appends the whole history to out. n numbers the commits from 0 across all branches, and a
    // commit's mark is n + 1. The main loop writes main together with the develop commits merged
    // into it, in blocks of merge_every; the other branches, refs and tags follow and leave files_
    // describing main.
    void build_stream(std::string& out) {
        StreamWriter w(out);
        const size_t directories = shape_.directories;
        const size_t per_directory = shape_.files_per_directory;
        files_.reserve(directories * per_directory + shape_.commits / 10);
        for (size_t d = 0; d < directories; ++d) {
            const std::string dir = directory_path(d);
            for (size_t f = 0; f < per_directory; ++f) {
                const size_t i = d * per_directory + f;
                std::string path = fmt::format("{}/{}_{:02}{}", dir, MODULES[(i * 7) % MODULES.size()], f,
                                               EXTENSIONS[i % EXTENSIONS.size()]);
                files_.push_back({std::move(path), new_content(rng_, 10, 70), true});
            }
        }

        // The extra commits are part of the requested total: for 1,000 the loop writes 987 and the
        // branches below add 13, so EXTRA_COMMITS must match their loops. A request for 14 or
        // fewer gets only the import from the loop, and 14 commits in all.
        const size_t main_count = shape_.commits > EXTRA_COMMITS + 1 ? shape_.commits - EXTRA_COMMITS : 1;
        // Must not be zero, since n is divided by it. Below 8 no position reaches 7, so develop
        // gets no commits in the loop and each later block opens with a checkpoint.
        const size_t period = shape_.merge_every;
        std::vector<size_t> main_marks;  // first-parent chain of main
        std::optional<size_t> side_tip;
        size_t block_start = 0;
        std::unordered_map<size_t, std::string> side_content;  // develop's edits not yet merged
        std::unordered_set<size_t> main_touched;               // main's edits since the fork
        size_t n = 0;

        for (; n < main_count; ++n) {
            const size_t mark = n + 1;
            const size_t position = n % period;
            if (n == 0) {
                w.commit("refs/heads/main", mark, n, "Import the project\n", std::nullopt, std::nullopt);
                // Part of the import so that the build directory made by make_dirty_tree counts as
                // ignored.
                w.modify(".gitignore", "*.o\nbuild/\n");
                w.modify("README.md", "# Project\n\nA large repository made for benchmarks.\n");
                for (const auto& file : files_) w.modify(file.path, file.content);
                w.end_commit();
                main_marks.push_back(mark);
                block_start = mark;
                continue;
            }
            // Opens a new block, with a merge when develop has commits from the last one and a
            // one-file edit otherwise. The records of both sides are cleared afterwards, because
            // develop forks afresh from this commit.
            if (position == 0) {
                if (side_tip) {
                    // develop and main touched disjoint files, so the merge result is main's tree
                    // plus develop's versions of the files develop changed.
                    w.commit("refs/heads/main", mark, n, fmt::format("Merge branch 'develop' ({})\n", n),
                             main_marks.back(), *side_tip);
                    // fast-import does not merge contents: it records the second parent and starts
                    // from the first parent's tree. develop's versions therefore have to be
                    // written out, and moving them into files_ makes them main's.
                    for (auto& [i, content] : side_content) {
                        files_[i].content = std::move(content);
                        w.modify(files_[i].path, files_[i].content);
                    }
                } else {
                    w.commit("refs/heads/main", mark, n, message(n, "checkpoint"), main_marks.back(),
                             std::nullopt);
                    const size_t i = pick_file(side_content);
                    files_[i].content = mutate(files_[i].content, rng_);
                    w.modify(files_[i].path, files_[i].content);
                }
                w.end_commit();
                main_marks.push_back(mark);
                side_content.clear();
                main_touched.clear();
                side_tip.reset();
                block_start = mark;
                continue;
            }
            // n - position is the start of this block. With merge_every 50 and main_count 130, n =
            // 57 goes to develop because the merge at 100 will happen; n = 107 stays on main, as
            // 150 is past the end.
            const bool merge_follows = n - position + period < main_count;
            if (merge_follows && position % 8 == 7) {
                w.commit("refs/heads/develop", mark, n, message(n, "on develop"), side_tip ? *side_tip : block_start,
                         std::nullopt);
                const size_t touched = rng_.between(1, 3);
                for (size_t k = 0; k < touched; ++k) {
                    const size_t i = pick_file(main_touched);
                    auto [it, inserted] = side_content.try_emplace(i, std::string());
                    // Files that main changed, added or deleted since the fork are excluded, so
                    // files_ still holds the fork's content for this one and is the right base for
                    // develop's first edit. Further edits build on develop's own version.
                    it->second = mutate(inserted ? files_[i].content : it->second, rng_);
                    w.modify(files_[i].path, it->second);
                }
                w.end_commit();
                side_tip = mark;
                continue;
            }
            w.commit("refs/heads/main", mark, n, message(n, directory_path(rng_.below(directories))),
                     main_marks.back(), std::nullopt);
            const size_t touched = rng_.between(1, 4);
            for (size_t k = 0; k < touched; ++k) {
                // Leaving out develop's unmerged files is the other half of keeping the two sides
                // disjoint.
                const size_t i = pick_file(side_content);
                main_touched.insert(i);
                files_[i].content = mutate(files_[i].content, rng_);
                w.modify(files_[i].path, files_[i].content);
            }
            if (n % 37 == 0) {
                const size_t d = rng_.below(directories);
                files_.push_back({fmt::format("{}/added_{}{}", directory_path(d), n, EXTENSIONS[n % EXTENSIONS.size()]),
                                  new_content(rng_, 10, 70), true});
                // develop does not have this file yet, so it must not pick it before the next
                // merge.
                main_touched.insert(files_.size() - 1);
                w.modify(files_.back().path, files_.back().content);
            }
            if (n % 41 == 0) {
                const size_t i = pick_file(side_content);
                // A file main already changed in this block is left alone, which also keeps one
                // commit from both modifying and deleting a path. Some multiples of 41 therefore
                // delete nothing.
                if (!main_touched.contains(i)) {
                    files_[i].alive = false;
                    main_touched.insert(i);
                    w.remove(files_[i].path);
                }
            }
            w.end_commit();
            main_marks.push_back(mark);
        }
        // A develop tip left from an unfinished block is simply not merged.
        side_tip.reset();
        side_content.clear();

        const size_t last = main_marks.size() - 1;
        // Counts back along main's first-parent chain and stops at the import: with 3 commits on
        // main, main_at(5) gives the first.
        auto main_at = [&](size_t back) { return main_marks[last >= back ? last - back : 0]; };

        // Two fetched commits main has not merged, on top of main three commits back: main is
        // ahead 3 and behind 2.
        size_t origin_tip = main_at(3);
        std::string notes = "# Notes from the remote\n";
        for (size_t k = 0; k < 2; ++k, ++n) {
            w.commit("refs/remotes/origin/main", n + 1, n, message(n, "upstream notes"), origin_tip, std::nullopt);
            notes += code_line(rng_) + "\n";
            w.modify("docs/remote-notes.md", notes);
            w.end_commit();
            // n advances only after the loop body, so n + 1 is the mark of the commit just
            // written.
            origin_tip = n + 1;
        }

        // develop continues past the last merge; origin/develop lags two commits behind it.
        size_t develop_tip = main_at(0);
        // Kept apart from files_, which must go on matching main for the stashes and the dirty
        // tree. A file picked twice continues from develop's version.
        std::unordered_map<size_t, std::string> develop_content;
        for (size_t k = 0; k < 3; ++k, ++n) {
            w.commit("refs/heads/develop", n + 1, n, message(n, "on develop"), develop_tip, std::nullopt);
            const size_t i = pick_file(std::unordered_set<size_t>{});
            auto [it, inserted] = develop_content.try_emplace(i, std::string());
            it->second = mutate(inserted ? files_[i].content : it->second, rng_);
            w.modify(files_[i].path, it->second);
            w.end_commit();
            develop_tip = n + 1;
            if (k == 0) w.point("refs/remotes/origin/develop", develop_tip);
        }

        // A feature branch forked well inside the history window, partly pushed.
        size_t feature_tip = main_at(std::min<size_t>(200, last));
        // This branch writes only files of its own, since files_ describes main's newest commit
        // and not the older one it forks from. The text grows with each commit, so each version of
        // the two alternating files is longer than the last.
        std::string search_text;
        for (size_t k = 0; k < 6; ++k, ++n) {
            w.commit("refs/heads/feature/search", n + 1, n, message(n, "for search"), feature_tip, std::nullopt);
            search_text += code_line(rng_) + "\n";
            w.modify(fmt::format("components/search/index_{}.rs", k % 2), search_text);
            w.end_commit();
            feature_tip = n + 1;
            // Four of the six commits are on origin, which leaves the local branch two ahead.
            if (k == 3) w.point("refs/remotes/origin/feature/search", feature_tip);
        }

        size_t hotfix_tip = main_at(std::min<size_t>(50, last));
        for (size_t k = 0; k < 2; ++k, ++n) {
            w.commit("refs/heads/hotfix/empty-index", n + 1, n, message(n, "when the index is empty"), hotfix_tip,
                     std::nullopt);
            // Both commits write the same path, so the second replaces the content of the first.
            w.modify("components/core/empty_index_guard.cpp", new_content(rng_, 20, 40));
            w.end_commit();
            hotfix_tip = n + 1;
        }

        w.point("refs/heads/release/1.x", main_marks[main_marks.size() / 2]);
        w.point("refs/remotes/mirror/release/1.x", main_marks[main_marks.size() / 2]);

        // Annotated release tags along the whole history, lightweight nightly tags near the top.
        const size_t tag_step = std::max<size_t>(main_marks.size() / 10, 1);
        for (size_t k = 1; k * tag_step < main_marks.size(); ++k) {
            const size_t mark = main_marks[k * tag_step];
            // mark - 1 is the n of the tagged commit, so tagger and time equal its author and
            // time.
            w.annotated_tag(fmt::format("v1.{}.0", k), mark, mark - 1,
                            fmt::format("Release 1.{}.0\n\nHighlights: faster {} and {}.\n", k,
                                        MODULES[k % MODULES.size()], MODULES[(k + 3) % MODULES.size()]));
        }
        for (size_t k = 0; k < 5; ++k) {
            // These lie 1, 11, 21, 31 and 41 commits back from main's newest; in a short history
            // several fall on the first commit.
            w.point(fmt::format("refs/tags/nightly-{}", k + 1), main_at(std::min<size_t>(10 * k + 1, last)));
        }
        out += "done\n";
    }

    void write_file(const std::string& relative, const std::string& content) {
        const auto path = workdir_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    // Live files of HEAD, in a fixed shuffled order, handed out in disjoint slices.
    std::vector<size_t> take(size_t count) {
        // Filled on first use, so build_stream must have finished by then.
        if (pool_.empty()) {
            for (size_t i = 0; i < files_.size(); ++i) {
                if (files_[i].alive) pool_.push_back(i);
            }
            for (size_t i = pool_.size(); i > 1; --i) std::swap(pool_[i - 1], pool_[rng_.below(i)]);
        }
        // A request beyond what is left is cut short: with 95 of 100 handed out, asking for 10
        // yields 5, and later calls yield none. Disjoint slices also matter to git rm, which
        // refuses files with staged or local edits.
        count = std::min(count, pool_.size() - std::min(pool_.size(), pool_next_));
        std::vector<size_t> slice(pool_.begin() + static_cast<ptrdiff_t>(pool_next_),
                                  pool_.begin() + static_cast<ptrdiff_t>(pool_next_ + count));
        pool_next_ += count;
        return slice;
    }

    size_t scaled(size_t count) const {
        // The callers' counts apply to 2,000 directories. With 500, 120 becomes 30 and 30 becomes
        // 8, as 7.5 rounds up; nothing falls below 1.
        const double factor = static_cast<double>(shape_.directories) / 2000.0;
        return std::max<size_t>(1, static_cast<size_t>(static_cast<double>(count) * factor + 0.5));
    }

    // Each push returns the work tree to HEAD, so the edits are deliberately not stored in files_,
    // which keeps the committed content.
    void make_stashes() {
        for (size_t i : take(6)) write_file(files_[i].path, mutate(files_[i].content, rng_));
        git_checked(workdir_, {"stash", "push", "-q", "-m", "try a faster lane search"});
        for (size_t i : take(4)) write_file(files_[i].path, mutate(files_[i].content, rng_));
        git_checked(workdir_, {"stash", "push", "-q"});
    }

    // Each path ends in a null byte, the form --pathspec-file-nul reads. Sending the list through
    // standard input avoids the limit on argument length.
    static std::string nul_list(const std::vector<std::string>& paths) {
        std::string list;
        for (const auto& p : paths) {
            list += p;
            list += '\0';
        }
        return list;
    }

    void make_dirty_tree() {
        // Staged edits, some edited again afterwards, plus staged new files.
        std::vector<std::string> to_add;
        const std::vector<size_t> staged = take(scaled(120));
        for (size_t i : staged) {
            // Stored back so that files_ holds the staged version, from which the second edit
            // below starts.
            files_[i].content = mutate(files_[i].content, rng_);
            write_file(files_[i].path, files_[i].content);
            to_add.push_back(files_[i].path);
        }
        for (size_t k = 0; k < scaled(30); ++k) {
            const size_t d = rng_.below(shape_.directories);
            const std::string path = k % 3 == 0 ? fmt::format("components/fresh/part_{}.py", k)
                                                : fmt::format("{}/new_{}.cpp", directory_path(d), k);
            write_file(path, new_content(rng_, 5, 60));
            to_add.push_back(path);
        }
        git_checked(workdir_, {"add", "--pathspec-from-file=-", "--pathspec-file-nul"}, nul_list(to_add));

        std::vector<std::string> to_remove;
        for (size_t i : take(scaled(20))) to_remove.push_back(files_[i].path);
        git_checked(workdir_, {"rm", "-q", "--pathspec-from-file=-", "--pathspec-file-nul"}, nul_list(to_remove));

        for (size_t i : take(scaled(10))) {
            const auto& from = files_[i].path;
            const auto slash = from.rfind('/');
            // Splits after the last slash, so a/b.py becomes a/renamed_b.py. files_ keeps the old
            // path, but no later slice holds this file.
            git_checked(workdir_, {"mv", from, from.substr(0, slash + 1) + "renamed_" + from.substr(slash + 1)});
        }

        // Of 120 staged files the first 40 get a further edit that is not added, so they have
        // staged and unstaged changes at once.
        for (size_t k = 0; k < staged.size() / 3; ++k) {
            FileState& file = files_[staged[k]];
            write_file(file.path, mutate(file.content, rng_));
        }

        // Work-tree only: edits, deletions, untracked files (some in whole new directories)
        // and an ignored build directory.
        for (size_t i : take(scaled(300))) write_file(files_[i].path, mutate(files_[i].content, rng_));
        // Deleted without telling git: the index still lists these files, so they show as unstaged
        // deletions, unlike those made by git rm above.
        for (size_t i : take(scaled(60))) std::filesystem::remove(workdir_ / files_[i].path);
        for (size_t k = 0; k < scaled(100); ++k) {
            const std::string path = fmt::format("{}/draft_{}.md", directory_path(rng_.below(shape_.directories)), k);
            write_file(path, new_content(rng_, 3, 40));
        }
        for (size_t k = 0; k < scaled(50); ++k) {
            // Nothing under scratch is tracked, so git status by default reports it as one
            // directory and not file by file.
            write_file(fmt::format("scratch/notes_{}/sub/idea_{}.txt", k % 5, k), new_content(rng_, 3, 30));
        }
        for (size_t k = 0; k < scaled(200); ++k) {
            write_file(fmt::format("build/obj/unit_{}.o", k), new_content(rng_, 5, 20));
        }
    }

    std::filesystem::path workdir_;
    RepoShape shape_;
    // Serves the stream, the stashes and the dirty tree in turn. An added or moved draw changes
    // what is generated after it and calls for a new GENERATOR_VERSION.
    Rng rng_;
    std::vector<FileState> files_;
    // Shuffled indexes into files_; those before pool_next_ have been handed out.
    std::vector<size_t> pool_;
    size_t pool_next_ = 0;
};

std::string shape_key(const RepoShape& shape) {
    // Becomes part of the directory name, so different shapes are cached side by side, for example
    // v1-500x4-1000c-m50.
    return fmt::format("v{}-{}x{}-{}c-m{}", GENERATOR_VERSION, shape.directories, shape.files_per_directory,
                       shape.commits, shape.merge_every);
}

}  // namespace

RepoShape RepoShape::scaled(double factor) {
    RepoShape shape;
    auto scale = [factor](size_t v) { return std::max<size_t>(1, static_cast<size_t>(static_cast<double>(v) * factor)); };
    shape.directories = scale(shape.directories);
    // The floor leaves two full blocks for the loop in build_stream, so that a merge can happen:
    // with merge_every 50 it is 113, which less 13 gives 100 commits and a merge at n = 50.
    shape.commits = std::max<size_t>(EXTRA_COMMITS + 2 * shape.merge_every, scale(shape.commits));
    return shape;
}

BenchRepo ensure_bench_repo(const std::filesystem::path& cache_root, const RepoShape& shape) {
    const std::string key = shape_key(shape);
    const auto workdir = cache_root / ("repo-" + key);
    const auto stamp = cache_root / ("repo-" + key + ".done");
    BenchRepo repo;
    repo.workdir = workdir;
    // The stamp is removed before generation and written after it, so a directory left by an
    // interrupted run has none and is rebuilt. It holds the generation time, which is read back
    // here.
    if (std::filesystem::exists(stamp) && std::filesystem::exists(workdir / ".git")) {
        std::ifstream(stamp) >> repo.generation_seconds;
        return repo;
    }
    std::error_code ignored;
    std::filesystem::remove(stamp, ignored);
    std::filesystem::remove_all(workdir, ignored);
    std::fprintf(stderr, "generating benchmark repository %s ...\n", workdir.c_str());

    // Stash commits carry the clock's time unless told otherwise; pin it so ids repeat.
    const std::string date = fmt::format("@{} +0000", EPOCH + static_cast<int64_t>(shape.commits + 10) * 60);
    // Child git processes inherit these variables. Commits in the stream carry their own dates, so
    // the stash commits are the ones affected.
    setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
    setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
    const auto started = std::chrono::steady_clock::now();
    Generator(workdir, shape).run();
    repo.generation_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    unsetenv("GIT_AUTHOR_DATE");
    unsetenv("GIT_COMMITTER_DATE");

    std::ofstream(stamp) << repo.generation_seconds << "\n";
    repo.generated_now = true;
    std::fprintf(stderr, "generated in %.1f s\n", repo.generation_seconds);
    return repo;
}

}  // namespace gc::bench
