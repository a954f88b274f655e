#pragma once
// The screens' benchmarks, registered next to the repository and window benchmarks.

namespace gc::bench {

void register_screen_benchmarks();
void print_screen_summary();

}  // namespace gc::bench
