#!/usr/bin/env bash
# Runs one benchmark of several builds in turn, round after round, each run on an Xvfb of
# its own, the order rotated every round so that no build always meets a warmer or a
# busier machine. Then prints, per build, every figure line of its runs with each number
# replaced by its median over the rounds.
#
#     bench/support/alternate.sh ROUNDS BENCH BUILD... [-- BENCH_ARGS...]
#
# BENCH is the benchmark's path inside a build folder, for example
# bench/analysis/bench_analysis; BUILD a build folder. Each run's output is kept in
# $ALTERNATE_OUT (default: a new folder under /tmp, named at the end).
#
#     bench/support/alternate.sh 7 bench/analysis/bench_analysis build-trick build-plain -- 1
set -euo pipefail
[ $# -ge 3 ] || {
    echo "usage: $0 ROUNDS BENCH BUILD... [-- BENCH_ARGS...]" >&2
    exit 2
}
here=$(cd "$(dirname "$0")/../.." && pwd)
rounds=$1
bench=$2
shift 2
builds=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    builds+=("$1")
    shift
done
[ $# -gt 0 ] && shift
case "$rounds" in
'' | *[!0-9]*)
    echo "$0: ROUNDS must be a number" >&2
    exit 2
    ;;
esac
for b in "${builds[@]}"; do
    [ -x "$b/$bench" ] || {
        echo "$0: $b/$bench is not built" >&2
        exit 1
    }
done
out=${ALTERNATE_OUT:-$(mktemp -d /tmp/alternate.XXXXXX)}
mkdir -p "$out"

n=${#builds[@]}
for ((r = 0; r < rounds; r++)); do
    for ((i = 0; i < n; i++)); do
        k=$(((i + r) % n))
        "$here/scripts/with-xvfb.sh" "${builds[$k]}/$bench" "$@" >"$out/$k-$r.txt" 2>/dev/null ||
            echo "round $r, ${builds[$k]}: exit $?" >&2
        echo "round $r, ${builds[$k]} done" >&2
    done
done

# A line's shape is its text with every number taken out; the k-th line of a shape in
# every run of one build is the same figure. A number that is the same in every run (a
# count, a goal) stays as it was written; a median has as many decimals as the figure.
for ((k = 0; k < n; k++)); do
    echo "== ${builds[$k]} (medians of $rounds rounds)"
    for f in "$out/$k-"*.txt; do
        cat "$f"
        echo "@end of run"
    done | awk '
        function shape(line) { gsub(/[0-9]+(\.[0-9]+)?/, "#", line); return line }
        $0 == "@end of run" { delete nth; next }
        /[0-9]/ {
            s = shape($0)
            # Padding changes with the width of a number: not part of the shape.
            flat = s
            gsub(/[ \t]+/, " ", flat)
            key = flat SUBSEP (++nth[flat])
            if (!(key in runs)) { order[++lines] = key; form[key] = s }
            r = ++runs[key]
            rest = $0; j = 0
            while (match(rest, /[0-9]+(\.[0-9]+)?/)) {
                value[key, ++j, r] = substr(rest, RSTART, RLENGTH)
                rest = substr(rest, RSTART + RLENGTH)
            }
            count[key] = j
        }
        END {
            for (l = 1; l <= lines; l++) {
                key = order[l]; text = ""; rest = form[key]; m = runs[key]
                for (j = 1; j <= count[key]; j++) {
                    same = 1
                    for (x = 1; x <= m; x++) {
                        v[x] = value[key, j, x] + 0
                        if (value[key, j, x] != value[key, j, 1]) same = 0
                    }
                    for (x = 2; x <= m; x++) { # insertion sort: a handful of rounds
                        t = v[x]
                        for (y = x - 1; y >= 1 && v[y] > t; y--) v[y + 1] = v[y]
                        v[y + 1] = t
                    }
                    med = m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
                    # As many decimals as the benchmark printed.
                    d = index(value[key, j, 1], ".")
                    d = d ? length(value[key, j, 1]) - d : 0
                    shown = same ? value[key, j, 1] : sprintf("%." d "f", med)
                    p = index(rest, "#")
                    text = text substr(rest, 1, p - 1) shown
                    rest = substr(rest, p + 1)
                }
                print text rest (m < '"$rounds"' ? "   [in " m " of '"$rounds"' runs]" : "")
            }
        }'
done
echo "runs kept in $out" >&2
