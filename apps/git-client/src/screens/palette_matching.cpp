#include "screens/palette_matching.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace gc {
namespace {

std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

bool is_word_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80;
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// `word` begins at some word start of `text`: its beginning, or after a byte that is not part of
// a word (so "txt" finds "a.txt" and "whi" finds "Show whitespace").
bool has_word_prefix(std::string_view text, std::string_view word) {
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        if (at == 0 || !is_word_byte(text[at - 1]) || !is_word_byte(word.front())) return true;
    }
    return false;
}

bool every_word_prefixes(std::string_view text, const std::vector<std::string_view>& words) {
    return std::all_of(words.begin(), words.end(), [&](std::string_view w) { return has_word_prefix(text, w); });
}

bool is_subsequence(std::string_view text, std::string_view query) {
    size_t at = 0;
    for (char c : query) {
        if (c == ' ') continue;
        at = text.find(c, at);
        if (at == std::string_view::npos) return false;
        ++at;
    }
    return true;
}

std::string haystack(const PaletteEntry& entry) {
    return fmt::format("{} — {}", entry.resource_label, entry.action_label);
}

}  // namespace

std::optional<int> palette_match_score(std::string_view query, const PaletteEntry& entry) {
    const std::string q = lower_ascii(query);
    const std::vector<std::string_view> words = split_words(q);
    if (words.empty()) return 0;
    const std::string action = lower_ascii(entry.action_label);
    const std::string all = lower_ascii(haystack(entry));
    // The whole query naming the action outright ranks first, then every word starting a word of
    // the action, of the whole line, the query anywhere in the line, and its letters in order.
    std::string joined;
    for (std::string_view w : words) joined += (joined.empty() ? "" : " ") + std::string(w);
    if (action.starts_with(joined)) return 5;
    if (every_word_prefixes(action, words)) return 4;
    if (every_word_prefixes(all, words)) return 3;
    if (all.find(joined) != std::string::npos) return 2;
    if (is_subsequence(all, q)) return 1;
    return std::nullopt;
}

std::vector<size_t> filter_palette(const std::vector<PaletteEntry>& entries, std::string_view query) {
    std::vector<std::pair<int, size_t>> scored;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (auto score = palette_match_score(query, entries[i])) scored.emplace_back(*score, i);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<size_t> order;
    order.reserve(scored.size());
    for (const auto& [score, index] : scored) order.push_back(index);
    return order;
}

}  // namespace gc
