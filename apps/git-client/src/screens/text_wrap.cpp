/*
 * Breaks text into lines no wider than a given width, using a measuring function from the caller,
 * so it needs no knowledge of fonts. The text is first split at line breaks, then each paragraph
 * is filled word by word, and a word too wide for a line is cut by binary search. Each paragraph
 * adds at least one line, even a blank one.
 */
#include "screens/text_wrap.hpp"

namespace gc {
namespace {

// Whether `at` starts a UTF-8 character (or is an end of the text).
bool is_boundary(std::string_view text, size_t at) {
    // UTF-8 continuation bytes have 10 as their top bits. In "é" (C3 A9), offset 1 is A9, so it is
    // no boundary and the character is not split.
    return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The longest prefix of `word` (at least one character) that fits `width`.
size_t fitting_prefix(std::string_view word, double width, const std::function<double(std::string_view)>& measure) {
    std::vector<size_t> stops;
    for (size_t i = 1; i <= word.size(); ++i) {
        if (is_boundary(word, i)) stops.push_back(i);
    }
    // Relies on a longer prefix never measuring narrower. With four one-byte characters of which
    // two fit, mid 2 fails (hi = 2), mid 1 fits (lo = 2), and stops[1] = 2 is returned. `word`
    // must not be empty, or there would be no stop to fall back on.
    size_t lo = 0, hi = stops.size();  // stops[lo - 1] fits, stops[hi] does not
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (measure(word.substr(0, stops[mid])) <= width) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo == 0 ? stops.front() : stops[lo - 1];
}

void wrap_paragraph(std::string_view paragraph, double width, const std::function<double(std::string_view)>& measure,
                    std::vector<std::string>& lines) {
    std::string line;
    size_t pos = 0;
    while (pos < paragraph.size()) {
        if (paragraph[pos] == ' ') {
            ++pos;
            continue;
        }
        size_t end = paragraph.find(' ', pos);
        if (end == std::string_view::npos) end = paragraph.size();
        std::string_view word = paragraph.substr(pos, end - pos);
        pos = end;
        if (!line.empty()) {
            std::string candidate = line + " " + std::string(word);
            if (measure(candidate) <= width) {
                line = std::move(candidate);
                continue;
            }
            lines.push_back(std::move(line));
            line.clear();
        }
        while (measure(word) > width) {
            const size_t cut = fitting_prefix(word, width, measure);
            if (cut >= word.size()) break;  // a single character wider than the line stays whole
            lines.emplace_back(word.substr(0, cut));
            word.remove_prefix(cut);
        }
        // The rest of a broken word starts the next line, so following words can still join it.
        line = std::string(word);
    }
    // Pushed even when empty, which keeps blank lines: "a\n\nb" gives three lines.
    lines.push_back(std::move(line));
}

}  // namespace

std::vector<std::string> wrap_text(std::string_view text, double width,
                                   const std::function<double(std::string_view)>& measure) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        wrap_paragraph(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), width,
                       measure, lines);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace gc
