#!/usr/bin/env bash
# Installs what building, running and testing Suchfalke needs on Debian 12, and only
# what is missing, so a second call costs nothing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    fonts-dejavu-core fonts-wine
    # tests: a real HTTP peer, a reference client, a CSV reader, locale sources
    nginx-light curl python3 locales libc-bin
    # tests: the windows shown on a virtual X display
    xvfb xauth
    # running: Qt's own texts in German
    qt6-translations-l10n
    # sanitizers and fuzzing
    clang-14 libclang-rt-14-dev
)
if [ "${1:-}" = "--with-display" ]; then
    # a virtual display and screenshots, for looking at the real window
    packages+=(imagemagick x11-apps)
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
