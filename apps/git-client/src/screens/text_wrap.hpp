#pragma once
// Greedy word wrap for text drawn over several lines (a commit's message, a failure's reason).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gc {

// Greedy word wrap of one paragraph to `width`; a word wider than a whole line is broken between
// characters. Line breaks in `text` start new lines. Never returns an empty list.
std::vector<std::string> wrap_text(std::string_view text, double width,
                                   const std::function<double(std::string_view)>& measure);

}  // namespace gc
