#!/usr/bin/env bash
# Installs what is missing, builds the program and opens its window. Arguments go to the
# program. Without a display it renders the Changes screen of the demonstration repository to a
# PNG file instead and says where it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -- git-client
program="$root/build/apps/git-client/git-client"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  shot="$root/build/git-client-changes.png"
  "$program" --shots-narrow "$shot" --scene changes "$@"
  echo "No display found: rendered the Changes screen to $shot"
  exit 0
fi
exec "$program" "$@"
