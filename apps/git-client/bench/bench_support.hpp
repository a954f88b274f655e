#pragma once
// Process plumbing for the benchmark: a hermetic environment and a child-process runner that
// feeds stdin and drains stdout/stderr concurrently, so multi-megabyte streams in either
// direction cannot deadlock.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hermetic.hpp"

namespace gc::bench {

using ChildResult = gc::test::CommandResult;
using gc::test::make_hermetic;
using gc::test::run_process;

// Runs a git command and stops the whole program with its stderr when it fails: the generator
// cannot do anything sensible with a half-built repository.
std::string git_checked(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                        std::string_view input = {});

[[noreturn]] void die(std::string_view message);

// Deterministic 64-bit generator (splitmix64): same seed, same repository on every machine.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform enough in [0, bound) for bounds far below 2^32.
    size_t below(size_t bound) { return bound == 0 ? 0 : static_cast<size_t>(next() % bound); }
    size_t between(size_t low, size_t high) { return low + below(high - low + 1); }

private:
    uint64_t state_;
};

// One line of plausible source text (indentation, identifiers, calls, literals), no newline.
std::string code_line(Rng& rng);

}  // namespace gc::bench
