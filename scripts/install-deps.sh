#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, and only those missing.
# Idempotent: when everything is present it returns after one dpkg query.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config git
  libgit2-dev nlohmann-json3-dev libfmt-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev fonts-inter fonts-jetbrains-mono fonts-noto-cjk fonts-noto-color-emoji
  xvfb xauth xdotool x11-apps
  dbus dbus-daemon python3-dbus python3-gi at-spi2-core python3-pyatspi
  libssh-dev libcurl4-openssl-dev libssl-dev openssh-server openssh-client openssl
  git-lfs gpg gpg-agent
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [[ "$status" == ii* ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "installing: ${missing[*]}" >&2
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
