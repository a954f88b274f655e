#pragma once
// Text helpers for the byte strings libgit2 hands out. Decoding is written here rather than
// taken from ICU because only validation and U+FFFD replacement are needed, on hot paths
// (every diff line), and ICU's converters would cost a copy through UTF-16.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace gc {

bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid sequence becomes one U+FFFD, as WHATWG's decoder does.
std::string utf8_lossy(std::string_view bytes);

// The text when it is valid UTF-8, otherwise absent. A null pointer is absent too.
std::optional<std::string> utf8_or_none(const char* bytes);
std::optional<std::string> utf8_or_none(std::string_view bytes);

// Removes ASCII white space (space, tab, line breaks, form feed, vertical tab) at both ends.
std::string_view trim(std::string_view text);

// An owned copy for a libgit2 call that takes a C string. libgit2 would stop at a NUL and act
// on the text before it (another branch, a shorter message), so such text is refused with
// "the {what} contains a NUL byte".
Result<std::string> c_string(std::string_view text, std::string_view what);

}  // namespace gc
