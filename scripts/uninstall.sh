#!/usr/bin/env bash
# Removes the installed Suchfalke: its programs, launchers, menu entry and icon. The folder
# with the projects, exports and the debug file stays, unless --with-data is given.
#
#     bash scripts/uninstall.sh [--prefix DIR] [--with-data]     (default DIR: ~/.local)
set -euo pipefail
prefix="${HOME:?HOME is not set}/.local"
with_data=
while [ $# -gt 0 ]; do
    case "$1" in
    --prefix)
        [ $# -ge 2 ] || { echo "usage: $0 [--prefix DIR] [--with-data]" >&2; exit 2; }
        prefix=$2
        shift 2
        ;;
    --with-data)
        with_data=yes
        shift
        ;;
    *)
        echo "usage: $0 [--prefix DIR] [--with-data]" >&2
        exit 2
        ;;
    esac
done
folder="$prefix/share/suchfalke"
programs=(suchfalke suchfalke-batch)

for program in "${programs[@]}"; do
    launcher="$prefix/bin/$program"
    # Only our own launcher: a link into the program folder.
    if [ -L "$launcher" ] && [ "$(readlink "$launcher")" = "../share/suchfalke/$program" ]; then
        rm -f "$launcher"
    fi
    rm -f "$folder/$program"
done
rm -f "$prefix/share/applications/suchfalke.desktop" \
    "$prefix/share/icons/hicolor/32x32/apps/suchfalke.png"
if [ -n "$with_data" ]; then
    rm -rf "$folder"
    echo "Removed Suchfalke and its data folder $folder"
elif [ -d "$folder" ]; then
    rmdir "$folder" 2>/dev/null && echo "Removed Suchfalke" ||
        echo "Removed Suchfalke; its data stays in $folder"
else
    echo "Removed Suchfalke"
fi
