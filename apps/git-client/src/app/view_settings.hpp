#pragma once
// The view settings the window works from.

namespace gc {

struct ViewSettings {
    bool split_layout = false;
    bool show_whitespace = false;
    bool syntax_highlight = true;
    bool wrap_lines = false;
    bool compact_history = false;  // History rows of one line each
    bool operator==(const ViewSettings&) const = default;
};

}  // namespace gc
