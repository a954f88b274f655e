#pragma once
// Finding the palette's entries by typing: how well a query matches one entry, and the order
// the matches are listed in. Text only, so that ranking can be judged without a window.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gc {

// One action of the tree as the palette lists it.
struct PaletteEntry {
    std::string resource_id;
    std::string resource_label;
    std::string action_id;
    std::string action_label;
    bool destructive = false;
    bool has_parameter = false;
};

// How well `query` matches `entry` (its "resource label — action label"), higher is better;
// nothing when it does not match. Case-insensitive; the empty query matches everything alike.
std::optional<int> palette_match_score(std::string_view query, const PaletteEntry& entry);

// Indices of the entries matching `query`, best first, tree order among equals.
std::vector<size_t> filter_palette(const std::vector<PaletteEntry>& entries, std::string_view query);

}  // namespace gc
