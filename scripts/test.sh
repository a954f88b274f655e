#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole suite three times: a normal build, a
# build under AddressSanitizer and UndefinedBehaviorSanitizer, and one under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)

"$root/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

"$root/scripts/build.sh" build-asan -DCMAKE_BUILD_TYPE=Debug -DGIT_CLIENT_SANITIZE=ON -DGIT_CLIENT_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$root/build-asan" && ctest --output-on-failure -j "$jobs")

"$root/scripts/build.sh" build-tsan -DCMAKE_BUILD_TYPE=Debug -DGIT_CLIENT_SANITIZE_THREAD=ON -DGIT_CLIENT_BENCH=OFF
# The sanitizer's options, with the suppressions file, come from each test's environment.
unset ASAN_OPTIONS UBSAN_OPTIONS
(cd "$root/build-tsan" && ctest --output-on-failure -j "$jobs")
