#!/usr/bin/env bash
# Builds Suchfalke with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole
# test suite under them, each test on a virtual X display of its own. Leak reports from
# two libraries below the program (glibc's locale search path, D-Bus's buffers) are
# suppressed by scripts/lsan.supp, by their own functions only; ours are not.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
build=build-asan
jobs=$(nproc)

# Debug keeps Qt's own assertions in its inline code; -O1 keeps the tests fast enough.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
    -DSUCHFALKE_SANITIZE=ON -DSUCHFALKE_BENCH=OFF -DSUCHFALKE_FUZZ=OFF
cmake --build "$build" -j"$jobs"

# libxkbcommon-x11 (under Qt's xcb platform) hands strndup() a string that is not
# terminated within its bound; the strict check of the strndup wrapper reads past it.
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1:intercept_strndup=0
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$jobs"
