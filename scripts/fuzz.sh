#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time, starting from
# the seeds in fuzz/corpus. Fails when any target finds a crash, a leak or a hang.
#
#     bash scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 60)
#
# What the runs found grows a working corpus in build-fuzz/fuzz-work, kept for the next
# run; inputs that failed are kept in build-fuzz/fuzz-artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case "$seconds" in
'' | *[!0-9]*)
    echo "usage: $0 [SECONDS_PER_TARGET]" >&2
    exit 2
    ;;
esac

bash scripts/install-deps.sh --test
build=build-fuzz
jobs=$(nproc)

# Debug keeps Qt's own assertions in its inline code; -O1 keeps the fuzzer fast enough.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS=-O1 -DSUCHFALKE_FUZZ=ON -DSUCHFALKE_TESTS=OFF -DSUCHFALKE_BENCH=OFF
cmake --build "$build" --target fuzz_targets -j"$jobs"

export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1

# target, longest input: an HTTP reply needs room for a header line over 16,384 characters.
targets=(
    "http_reply 65536"
    "reply_row 16384"
    "line_file 16384"
    "csv_roundtrip 4096"
    "request_url 4096"
    "remove_duplicates 4096"
    "batch_resume 8192"
    "cookies 4096"
    "map_page 16384"
    "batch_options 2048"
    "batch_state 8192"
    "batch_reply 8192"
    "input_text 8192"
    "xml_references 8192"
    "query_key 2048"
)

mkdir -p "$build/fuzz-artifacts"
failed=()
summary=()
for entry in "${targets[@]}"; do
    read -r name max_len <<<"$entry"
    work="$build/fuzz-work/$name"
    log="$build/fuzz-$name.log"
    mkdir -p "$work"
    options=(-max_total_time="$seconds" -timeout=10 -max_len="$max_len" -rss_limit_mb=2048
        -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name-")
    [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")

    echo "== fuzz_$name for ${seconds}s"
    status=0
    "$build/fuzz/fuzz_$name" "${options[@]}" "$work" "fuzz/corpus/$name" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    if [ "$status" -eq 0 ]; then
        result=ok
    else
        result="FAILED (exit $status, see $log)"
        failed+=("$name")
        grep -E "check failed|ERROR:|SUMMARY:|Test unit written" "$log" | head -20 || true
    fi
    summary+=("$(printf '%-16s %12s runs  %s' "$name" "${runs:-?}" "$result")")
done
# The targets keep their scratch files in memory; a target that crashed leaves its folder.
rm -rf /dev/shm/suchfalke-fuzz-*

echo
echo "== fuzzing, ${seconds}s per target"
printf '%s\n' "${summary[@]}" | tee "$build/fuzz-summary.txt"
if [ ${#failed[@]} -gt 0 ]; then
    echo "failed: ${failed[*]}" >&2
    exit 1
fi
