#include "screens/palette_matching.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gc {
namespace {

TEST(PaletteMatching, RankingKeepsTreeOrderAmongEquals) {
    const std::vector<PaletteEntry> entries = {
        {"r", "Repository", "1", "Unstage all changes"},
        {"f", "notes.txt — unstaged", "2", "Stage file"},
        {"r", "Repository", "3", "Stage all changes"},
        {"s", "stage notes", "4", "Apply stash"},
        {"r", "Repository", "5", "Show whitespace"},
    };
    struct Case {
        const char* query;
        std::vector<size_t> order;
    };
    const Case cases[] = {
        {"stage", {1, 2, 3, 0}},       // action prefix, then a resource word, then inside a word
        {"STAGE N", {1, 3, 0, 2}},     // every word starts a word of the line, then letters in order
        {"sw", {4}},                   // letters in order only
        {"", {0, 1, 2, 3, 4}},
        {"nothing", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(filter_palette(entries, c.query), c.order) << c.query;
}

}  // namespace
}  // namespace gc
