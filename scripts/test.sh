#!/usr/bin/env bash
# Installs what is missing, builds Suchfalke with its tests and runs every test, each on a
# virtual X display of its own (scripts/with-xvfb.sh), with the windows shown as a user
# meets them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
jobs=$(nproc)

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUCHFALKE_BENCH=ON
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"
