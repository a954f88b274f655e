#pragma once
// The accessibility tree of the last drawn frame: the controls it declared, in reading order,
// among the plain nodes built from the regions it recorded.

#include "screens/git_client_window.hpp"
#include "toolkit/access.hpp"

namespace gc {

toolkit::AccessNode build_access_tree(const GitClientWindow& window);

}  // namespace gc
