#pragma once
// The built-in demonstration repository: the snapshot records filled from built-in data, shown
// when no real repository is chosen. Pure: reads nothing from disk.

#include <utility>

#include "repository/diff_model.hpp"
#include "repository/snapshot.hpp"

namespace gc {

std::pair<RepoSnapshot, DiffMap> build_sample_snapshot();

}  // namespace gc
