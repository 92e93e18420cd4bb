#!/usr/bin/env bash
# Installs what is missing, builds Suchfalke and its batch program, installs both and starts
# the installed window program.
#
#     bash scripts/run.sh [--prefix DIR] [--no-start]
#
# The program goes into DIR/share/suchfalke (default DIR: ~/.local), with the launcher
# DIR/bin/suchfalke, a menu entry and an icon. It keeps its projects, exports and debug
# file in that folder, so rebuilding or removing the clone loses none of them.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${HOME:?HOME is not set}/.local"
start=yes
while [ $# -gt 0 ]; do
    case "$1" in
    --prefix)
        [ $# -ge 2 ] || { echo "usage: $0 [--prefix DIR] [--no-start]" >&2; exit 2; }
        prefix=$2
        shift 2
        ;;
    --no-start)
        start=
        shift
        ;;
    *)
        echo "usage: $0 [--prefix DIR] [--no-start]" >&2
        exit 2
        ;;
    esac
done
case "$prefix" in
/*) ;;
*) prefix="$PWD/$prefix" ;;
esac

bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSUCHFALKE_TESTS=OFF -DSUCHFALKE_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build build-release --target suchfalke suchfalke-batch
cmake --install build-release
echo "Installed: $prefix/share/suchfalke/suchfalke (started by $prefix/bin/suchfalke)"
[ -n "$start" ] || exit 0
exec "$prefix/share/suchfalke/suchfalke"
