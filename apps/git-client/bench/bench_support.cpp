/*
 * Runs git for the repository generators and writes the filler source text they put into files.
 * git_checked hands back a command's standard output or ends the whole program through die, so its
 * callers need no error path. code_line turns draws from the caller's Rng into one line of text;
 * that Rng is the only state, so the same seed and the same order of calls repeat the same text.
 */
#include "bench_support.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace gc::bench {

void die(std::string_view message) {
    // The explicit length is needed because a string_view need not end in a null byte.
    std::fprintf(stderr, "bench: %.*s\n", static_cast<int>(message.size()), message.data());
    std::exit(1);
}

std::string git_checked(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                        std::string_view input) {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult result = run_process(argv, cwd, input);
    // die does not return, so the code below is reached only with status 0.
    if (result.status != 0) {
        std::string command;
        for (const auto& a : argv) command += a + " ";
        die("`" + command + "` failed with status " + std::to_string(result.status) + ":\n" + result.err);
    }
    return std::move(result.out);
}

namespace {

constexpr std::array<std::string_view, 32> WORDS = {
    "buffer", "index",  "count",  "offset", "node",   "entry",  "value",  "result",
    "cursor", "parent", "child",  "length", "stream", "token",  "widget", "layout",
    "commit", "branch", "remote", "status", "config", "handle", "record", "window",
    "lane",   "edge",   "patch",  "hunk",   "path",   "tree",   "blob",   "signal"};

constexpr std::array<std::string_view, 8> TYPES = {"int",    "size_t", "auto",        "bool",
                                                   "double", "char*",  "std::string", "uint32_t"};

std::string_view word(Rng& rng) { return WORDS[rng.below(WORDS.size())]; }

}  // namespace

std::string code_line(Rng& rng) {
    // Every draw is made up front, in a fixed order: argument evaluation order is unspecified,
    // and the generated repository must not depend on the compiler.
    std::string line(4 * rng.below(4), ' ');
    // Shapes 6 to 9 fall to the default, so about four lines in ten are declarations. Each call
    // takes eight draws whatever the shape.
    const size_t shape = rng.below(10);
    const std::string_view a = word(rng), b = word(rng), c = word(rng);
    const std::string_view type = TYPES[rng.below(TYPES.size())];
    const size_t small = rng.below(100), large = rng.below(10000);
    auto out = std::back_inserter(line);
    switch (shape) {
    case 0:
        fmt::format_to(out, "if ({}_{} > {}) {{", a, b, large % 1000);
        break;
    case 1:
        line += "}";
        break;
    case 2:
        fmt::format_to(out, "// {} the {} before the {} is read", a, b, c);
        break;
    case 3:
        fmt::format_to(out, "return {}.{}();", a, b);
        break;
    case 4:
        fmt::format_to(out, "for (size_t i = 0; i < {}.size(); ++i) {{", a);
        break;
    case 5:
        // Drops the indentation too, so that a blank line is really empty.
        line.clear();
        break;
    default:
        fmt::format_to(out, "{} {}_{} = {}({}, {});", type, a, small, b, c, large);
        break;
    }
    return line;
}

}  // namespace gc::bench
