#pragma once
// The accessibility tree of the last drawn frame, built from the rectangles it recorded.

#include "app/git_client_app.hpp"
#include "toolkit/access.hpp"

namespace gc {

toolkit::AccessNode build_access_tree(const GitClientApp& app);

}  // namespace gc
