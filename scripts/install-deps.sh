#!/usr/bin/env bash
# Installs what Suchfalke needs on Debian 12, and only what is missing, so a second call
# costs nothing.
#
#     bash scripts/install-deps.sh                   building and running
#     bash scripts/install-deps.sh --test            and the tests, sanitizer and fuzz runs
#                                                    (with the browser test's npm packages)
#     bash scripts/install-deps.sh --with-display    and screenshots of the real window
#
# Nothing installed here is left running or enabled as a service: the tests start the
# web server they need themselves, on 127.0.0.1, and stop it again.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libssl-dev
    # the batch program's xlsx workbooks; its pkg-config file asks for -lz, which
    # libxlsxwriter-dev does not bring
    libxlsxwriter-dev zlib1g-dev
    fonts-dejavu-core fonts-wine
    # Qt's own texts (context menus, standard buttons) in German
    qt6-translations-l10n
)
test_packages=(
    # a real HTTP peer, a reference client, a CSV reader, locale sources
    nginx-light curl python3 locales libc-bin openssl
    # an xlsx reader of another author's
    python3-openpyxl
    # shown windows in tests and benchmarks: a private X server, typed keys, the desktop's
    # side of the window protocol; the desktop entry's check
    xvfb xauth xdotool libxcb1-dev desktop-file-utils
    # sanitizers and fuzzing
    clang-14 libclang-rt-14-dev
    # the keyword map's page in a real browser, driven by puppeteer-core (tests/map/browser)
    chromium
)
# Node.js and npm from Debian, unless a Node.js with its own npm is installed already.
command -v npm >/dev/null || test_packages+=(nodejs npm)
display_packages=(imagemagick x11-apps)

with_npm=
for option in "$@"; do
    case "$option" in
    --test)
        packages+=("${test_packages[@]}")
        with_npm=yes
        ;;
    --with-display)
        packages+=("${test_packages[@]}" "${display_packages[@]}")
        with_npm=yes
        ;;
    *)
        echo "usage: $0 [--test] [--with-display]" >&2
        exit 2
        ;;
    esac
done

# The browser test's npm packages, from the committed lock file (nothing when they are there).
npm_packages() {
    [ -z "$with_npm" ] || bash "$(dirname "$0")/../tests/map/browser/npm-install.sh"
}

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    npm_packages
    exit 0
fi

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# Debian starts a service as soon as its package is installed and enables it for every
# boot: nginx would listen on port 80 of every interface. While installing, a policy-rc.d
# forbids every start (unless the machine has one of its own); afterwards the units that
# came with the packages installed here are disabled again. A server the user had before
# is not touched.
services=()
for p in "${missing[@]}"; do
    case "$p" in
    nginx*) services+=(nginx) ;;
    esac
done
policy=/usr/sbin/policy-rc.d
own_policy=
if [ ${#services[@]} -gt 0 ] && [ ! -e "$policy" ]; then
    printf '%s\n' '#!/bin/sh' '# Suchfalke install-deps.sh: no service starts while it installs.' \
        'exit 101' | "${as_root[@]}" tee "$policy" >/dev/null
    "${as_root[@]}" chmod 755 "$policy"
    own_policy=yes
fi
remove_policy() {
    [ -z "$own_policy" ] || "${as_root[@]}" rm -f "$policy"
}
trap remove_policy EXIT

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

for service in "${services[@]}"; do
    # Offline, so that it works without a running systemd (containers, chroots) too.
    if command -v deb-systemd-helper >/dev/null; then
        "${as_root[@]}" deb-systemd-helper disable "$service.service" || true
    fi
    if command -v update-rc.d >/dev/null && [ -e "/etc/init.d/$service" ]; then
        "${as_root[@]}" update-rc.d "$service" disable >/dev/null 2>&1 || true
    fi
    # Where a start got through after all (a machine with its own policy-rc.d), stop it.
    if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
        "${as_root[@]}" systemctl disable --now "$service.service" >/dev/null 2>&1 || true
    elif [ -x "/etc/init.d/$service" ]; then
        "${as_root[@]}" "/etc/init.d/$service" stop >/dev/null 2>&1 || true
    fi
done

npm_packages
