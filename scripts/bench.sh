#!/usr/bin/env bash
# Builds the benchmarks (and git-client, whose start and idle window they measure) in Release
# mode in build-bench and runs them. The large benchmark repository is generated on the first
# run (under build-bench/bench-repo) and reused later. The idle-window figure needs Xvfb and
# xdotool, which install-deps.sh installs; without them it is skipped with the reason.
# Extra arguments go to both benchmark binaries, e.g. --benchmark_filter=ParseUnifiedDiff or
# --repo_scale=0.1 for a quick trial on a smaller repository.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGIT_CLIENT_BENCH=ON >/dev/null
ninja -C "$build" git_client_bench git_client_fetch_bench
"$build/apps/git-client/bench/git_client_bench" "$@"
# Fetch over the SSH and HTTPS transports against the git CLI (sshd, ssh-agent and our TLS
# smart-HTTP server on loopback; the 100 MB repository is generated once under bench-repo).
"$build/apps/git-client/bench/git_client_fetch_bench" "$@"
