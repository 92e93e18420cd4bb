#!/usr/bin/env bash
# Installs what is missing, builds Suchfalke and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSUCHFALKE_TESTS=OFF -DSUCHFALKE_BENCH=OFF
cmake --build build-release --target suchfalke
# The program keeps its projects, exports and debug file beside itself.
exec build-release/src/suchfalke
