#pragma once
// A part of the repository that could not be read says why where its data would be: a band at
// the top of the list, the reason over as many lines as it needs (up to three), and, when an
// earlier read left data on screen, that what follows is stale. Never an empty list that looks
// like an empty repository.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "toolkit/access.hpp"
#include "toolkit/application.hpp"
#include "toolkit/geometry.hpp"

namespace gc {

// The note under the reason where an earlier read's lists stay on screen.
inline constexpr std::string_view STALE_LISTS_NOTE = "The lists below are stale: they show the last read that worked";

// The reason as the band says it: the error's text, its first letter up.
std::string read_failure_text(const Error& failure);

// Draws the band at the top of `area`; `stale_note` is said below the reason, unless empty.
// Returns the band's rectangle (its height is what it took from the top of `area`).
toolkit::Rect draw_read_failure_band(toolkit::FrameContext& f, const toolkit::Rect& area, const Error& failure,
                                     std::string_view stale_note);

// The band as a screen reader reads it: a status with the reason, and the note as its description.
toolkit::AccessNode read_failure_node(std::string id, const toolkit::Rect& band, const Error& failure,
                                      std::string_view stale_note);

}  // namespace gc
