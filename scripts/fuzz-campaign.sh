#!/usr/bin/env bash
# A fuzzing campaign: the libFuzzer targets of scripts/fuzz.sh (or the ones named), several
# at once, for a number of executions, a time, and/or until their coverage has stopped
# growing; then each target's corpus is merged and minimised into fuzz/corpus/TARGET.
# Outside CI: CI runs scripts/fuzz.sh for seconds per target.
#
#     bash scripts/fuzz-campaign.sh [OPTIONS] [TARGET...]
#
#     --runs N          at least N executions per target
#     --minutes M       at least M minutes per target
#     --plateau M       and on until the coverage (edges) has not grown for M minutes
#     --max-minutes M   but never longer than M minutes per target
#     --jobs N          targets fuzzed (and merged) at the same time (default: half the cores)
#     --no-build        use the targets already built in build-fuzz
#
# A target stops once every limit given is reached ("--runs 10000000 --plateau 30": ten
# million executions, and then on until 30 minutes have passed without a new edge). With
# none given: --runs 1000000. After a crash, leak, time-out or out-of-memory the target is
# started again from its corpus, up to five findings; each finding stays in
# build-fuzz/fuzz-artifacts, named in the summary.
#
# Merging: the hand-written seeds of fuzz/corpus/TARGET (every file whose name is not a
# SHA-1) are kept as they are; libFuzzer's -merge=1 then adds, from the old corpus and from
# what the run found, only the inputs that bring new coverage, into a fresh folder beside
# the corpus. That folder replaces the corpus by two renames once it is complete, so the
# corpus is never half replaced; a campaign stopped between them is set right when the next
# one starts. Ctrl-C (or SIGTERM) stops the fuzzers and still merges what they found; a
# second one abandons the merges that have not reached their renames.
#
# Per target it prints executions, executions per second, the coverage of the merged corpus
# (libFuzzer's cov: edges and ft: features), its size, the findings and why it stopped;
# the same as a Markdown table in build-fuzz/campaign/summary.md.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//' >&2
    exit 2
}

number() {
    case "$2" in
    '' | *[!0-9]*)
        echo "$1 needs a whole number, not \"$2\"" >&2
        exit 2
        ;;
    esac
}

runs_goal=0
minutes_goal=0
plateau_goal=0
max_minutes=0
jobs=$(($(nproc) / 2))
[ "$jobs" -ge 1 ] || jobs=1
build=yes
chosen=()
while [ $# -gt 0 ]; do
    case "$1" in
    --runs | --minutes | --plateau | --max-minutes | --jobs)
        [ $# -ge 2 ] || usage
        number "$1" "$2"
        case "$1" in
        --runs) runs_goal=$2 ;;
        --minutes) minutes_goal=$2 ;;
        --plateau) plateau_goal=$2 ;;
        --max-minutes) max_minutes=$2 ;;
        --jobs) jobs=$2 ;;
        esac
        shift 2
        ;;
    --no-build)
        build=
        shift
        ;;
    -h | --help) usage ;;
    -*) usage ;;
    *)
        chosen+=("$1")
        shift
        ;;
    esac
done
[ "$jobs" -ge 1 ] || usage
if [ "$runs_goal" -eq 0 ] && [ "$minutes_goal" -eq 0 ] && [ "$plateau_goal" -eq 0 ]; then
    runs_goal=1000000
fi

builddir="build-fuzz"
campaign=$builddir/campaign
artifacts=$builddir/fuzz-artifacts
corpora=fuzz/corpus

# The targets and their longest input, as scripts/fuzz.sh lists them.
declare -A max_len=()
all=()
while read -r name length; do
    max_len[$name]=$length
    all+=("$name")
done < <(sed -n 's/^ *"\([a-z0-9_]*\) \([0-9]*\)"$/\1 \2/p' scripts/fuzz.sh)
if [ ${#chosen[@]} -eq 0 ]; then
    chosen=("${all[@]}")
fi
for name in "${chosen[@]}"; do
    if [ -z "${max_len[$name]:-}" ]; then
        echo "no fuzz target \"$name\" in scripts/fuzz.sh (there are: ${all[*]})" >&2
        exit 2
    fi
done

if [ -n "$build" ]; then
    bash scripts/install-deps.sh --test
    # As scripts/fuzz.sh builds them.
    cmake -S . -B "$builddir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DSUCHFALKE_FUZZ=ON \
        -DSUCHFALKE_TESTS=OFF -DSUCHFALKE_BENCH=OFF >/dev/null
    cmake --build "$builddir" --target fuzz_targets -j"$jobs"
fi
for name in "${chosen[@]}"; do
    if [ ! -x "$builddir/fuzz/fuzz_$name" ]; then
        echo "$builddir/fuzz/fuzz_$name is not built (leave out --no-build)" >&2
        exit 1
    fi
done

mkdir -p "$campaign" "$artifacts"
# One campaign at a time in this tree.
exec 9>"$campaign/.lock"
if ! flock -n 9; then
    echo "another campaign is running in this tree ($campaign/.lock)" >&2
    exit 1
fi
rm -f "$campaign/.stop" "$campaign/.abandon"

# A swap of corpus folders stopped half-way is finished (the new folder is complete once it
# has its name .TARGET.new), a merge stopped before it is dropped.
repair() {
    local dir=$corpora/$1 new=$corpora/.$1.new old=$corpora/.$1.old
    rm -rf "$corpora/.$1.merging"
    if [ -d "$new" ]; then
        [ ! -d "$dir" ] || mv -T "$dir" "$old" 2>/dev/null || rm -rf "$dir"
        mv -T "$new" "$dir"
    fi
    if [ ! -d "$dir" ] && [ -d "$old" ]; then
        mv -T "$old" "$dir"
    fi
    rm -rf "$old"
}
for name in "${chosen[@]}"; do
    repair "$name"
done

export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A smaller quarantine and shorter allocation stacks than AddressSanitizer's defaults: with
# those a target that allocates much passes 1 GB within minutes, where libFuzzer starts
# purging the allocator every second and runs at a fifth of its speed.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=64:malloc_context_size=10}

# Each fuzzer runs in a session of its own, so that only this script tells it to stop, and
# (where we may) with a /dev/shm of its own for the targets' scratch files: it disappears
# with the fuzzer, and a fuzz.sh run beside it cannot clear it.
private_shm=
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
    private_shm=yes
fi
start_fuzzer() { # LOG PIDFILE COMMAND...
    local log=$1 pidfile=$2
    shift 2
    if [ -n "$private_shm" ]; then
        setsid unshare -m sh -c 'mount -t tmpfs -o mode=1777,size=4g tmpfs /dev/shm && exec "$@"' \
            sh "$@" >"$log" 2>&1 &
    else
        setsid "$@" >"$log" 2>&1 &
    fi
    echo $! >"$pidfile"
}

fuzzer_options() { # TARGET
    local options=(-timeout=10 -max_len="${max_len[$1]}" -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$artifacts/$1-")
    [ ! -f "fuzz/$1.dict" ] || options+=(-dict="fuzz/$1.dict")
    printf '%s\n' "${options[@]}"
}

# The last status line's figures: executions, edges, features.
status_of() {
    { tail -n 300 "$1" 2>/dev/null || true; } | { grep -aE '^#[0-9]+[[:space:]]' || true; } |
        tail -n 1 | sed -n 's/^#\([0-9]*\).* cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2 \3/p'
}

# Runs one target to its limits, in segments: the executions first (-runs), then the
# time, then the plateau; a new segment also after a finding.
fuzz_target() {
    local name=$1 dir=$campaign/$1
    rm -rf "$dir"
    mkdir -p "$dir/work"
    local inputs=("$dir/work" "$corpora/$name")
    [ ! -d "$builddir/fuzz-work/$name" ] || inputs+=("$builddir/fuzz-work/$name")
    local options
    mapfile -t options < <(fuzzer_options "$name")

    local runs=0 seconds=0 max_cov=0 max_ft=0 segment=0 findings=0 stop=
    local started=$SECONDS last_growth=$SECONDS
    : >"$dir/findings"
    while [ -z "$stop" ]; do
        if [ -e "$campaign/.stop" ]; then
            stop=interrupted
            break
        fi
        local limit=()
        local elapsed=$((SECONDS - started))
        if [ "$runs_goal" -gt "$runs" ]; then
            limit=(-runs=$((runs_goal - runs)))
        elif [ "$minutes_goal" -gt 0 ] && [ $((minutes_goal * 60)) -gt "$elapsed" ]; then
            limit=(-max_total_time=$((minutes_goal * 60 - elapsed)))
        elif [ "$plateau_goal" -gt 0 ] && [ $((SECONDS - last_growth)) -lt $((plateau_goal * 60)) ]; then
            limit=()
        else
            stop="done"
            break
        fi
        segment=$((segment + 1))
        local log=$dir/segment-$segment.log
        local began=$SECONDS
        start_fuzzer "$log" "$dir/fuzzer.pid" "$builddir/fuzz/fuzz_$name" "${options[@]}" \
            "${limit[@]}" "${inputs[@]}"
        local pid
        pid=$(cat "$dir/fuzzer.pid")
        local told=
        while kill -0 "$pid" 2>/dev/null; do
            sleep 1
            local figures
            figures=$(status_of "$log")
            if [ -n "$figures" ]; then
                local cov ft
                read -r _ cov ft <<<"$figures"
                if [ "$cov" -gt "$max_cov" ]; then
                    max_cov=$cov
                    last_growth=$SECONDS
                fi
                [ "$ft" -le "$max_ft" ] || max_ft=$ft
            fi
            [ -z "$told" ] || continue
            local why=
            if [ -e "$campaign/.stop" ]; then
                why=interrupted
            elif [ "$max_minutes" -gt 0 ] && [ $((SECONDS - started)) -ge $((max_minutes * 60)) ]; then
                why="time cap"
            elif [ ${#limit[@]} -eq 0 ] && [ $((SECONDS - last_growth)) -ge $((plateau_goal * 60)) ]; then
                why="done"
            fi
            if [ -n "$why" ]; then
                stop=$why
                told=yes
                kill -INT "$pid" 2>/dev/null || true
            fi
        done
        local status=0
        wait "$pid" || status=$?
        seconds=$((seconds + SECONDS - began))
        local executed
        executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
        if [ -z "$executed" ]; then
            executed=$(status_of "$log" | cut -d' ' -f1)
        fi
        runs=$((runs + ${executed:-0}))
        # 72: stopped by us; 0: its limit reached; anything else left a finding (or failed).
        if [ "$status" -ne 0 ] && [ "$status" -ne 72 ]; then
            local written
            written=$(sed -n 's/.*Test unit written to //p' "$log")
            [ -n "$written" ] || written="exit $status without an input, see $log"
            # The same input found again (a seed that fails at once) counts once.
            grep -qxF "$written" "$dir/findings" || printf '%s\n' "$written" >>"$dir/findings"
            findings=$((findings + 1))
            if [ "$findings" -ge 5 ]; then
                stop="5 findings"
            elif [ "$segment" -ge 3 ] && [ "${executed:-0}" -eq 0 ]; then
                stop="fails at once"
            else
                stop=
            fi
        fi
        if [ "$max_minutes" -gt 0 ] && [ $((SECONDS - started)) -ge $((max_minutes * 60)) ] &&
            [ -z "$stop" ]; then
            stop="time cap"
        fi
    done
    rm -f "$dir/fuzzer.pid"
    printf 'runs=%s\nseconds=%s\nfuzz_cov=%s\nfuzz_ft=%s\nsegments=%s\nstop=%s\n' \
        "$runs" "$seconds" "$max_cov" "$max_ft" "$segment" "$stop" >"$dir/result"
}

# Runs TARGET once over the inputs in FOLDER; its log tells their coverage.
measure() { # TARGET FOLDER LOG
    local options
    mapfile -t options < <(fuzzer_options "$1")
    start_fuzzer "$3" "$campaign/$1/merge.pid" "$builddir/fuzz/fuzz_$1" "${options[@]}" \
        -runs=0 "$2"
    wait "$(cat "$campaign/$1/merge.pid")" || true
    rm -f "$campaign/$1/merge.pid"
}
coverage_of() { # LOG: "EDGES FEATURES" of the corpus it ran over
    { grep -aE '^#[0-9]+[[:space:]]+INITED' "$1" || true; } | tail -n 1 |
        sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p'
}

# Merges into .TARGET.merging beside the corpus, measures it, and swaps it in.
merge_target() {
    local name=$1 dir=$campaign/$1
    local merging=$corpora/.$name.merging new=$corpora/.$name.new old=$corpora/.$name.old
    local corpus=$corpora/$name
    rm -rf "$merging"
    mkdir -p "$merging" "$corpus"
    local file
    for file in "$corpus"/*; do
        [ -f "$file" ] || continue
        [[ ${file##*/} =~ ^[0-9a-f]{40}$ ]] || cp -p "$file" "$merging/"
    done
    local inputs=("$corpus" "$dir/work")
    [ ! -d "$builddir/fuzz-work/$name" ] || inputs+=("$builddir/fuzz-work/$name")
    local options
    mapfile -t options < <(fuzzer_options "$name")
    rm -f "$dir/merge.control"
    start_fuzzer "$dir/merge.log" "$dir/merge.pid" "$builddir/fuzz/fuzz_$name" "${options[@]}" \
        -merge=1 -merge_control_file="$dir/merge.control" "$merging" "${inputs[@]}"
    local status=0
    wait "$(cat "$dir/merge.pid")" || status=$?
    if [ "$status" -ne 0 ] || [ -e "$campaign/.abandon" ]; then
        rm -rf "$merging"
        echo "merge=failed (exit $status, see $dir/merge.log)" >>"$dir/result"
        return
    fi
    measure "$name" "$merging" "$dir/measure.log"
    local figures files bytes
    figures=$(coverage_of "$dir/measure.log")
    files=$(find "$merging" -maxdepth 1 -type f | wc -l)
    if [ -e "$campaign/.abandon" ]; then
        rm -rf "$merging"
        echo "merge=abandoned" >>"$dir/result"
        return
    fi
    # Nothing new (no feature more, no file fewer): the corpus stays as it is, so that a
    # campaign that found nothing leaves no change behind.
    local before before_files
    measure "$name" "$corpus" "$dir/measure-before.log"
    before=$(coverage_of "$dir/measure-before.log")
    before_files=$(find "$corpus" -maxdepth 1 -type f | wc -l)
    local result="done"
    if [ -n "$before" ] && [ "${figures##* }" -le "${before##* }" ] &&
        [ "$files" -ge "$before_files" ]; then
        rm -rf "$merging"
        figures=$before
        result=unchanged
    else
        # From here on nothing stops it: two renames and a clean-up.
        trap '' INT TERM
        rm -rf "$new" "$old"
        mv -T "$merging" "$new"
        mv -T "$corpus" "$old"
        mv -T "$new" "$corpus"
        rm -rf "$old"
    fi
    files=$(find "$corpus" -maxdepth 1 -type f | wc -l)
    bytes=$(du -sb "$corpus" | cut -f1)
    printf 'merge=%s\ncov=%s\nft=%s\nfiles=%s\nbytes=%s\n' "$result" "${figures%% *}" \
        "${figures##* }" "$files" "$bytes" >>"$dir/result"
}

phase=fuzz
interrupts=0
on_interrupt() {
    interrupts=$((interrupts + 1))
    if [ "$phase" = fuzz ]; then
        echo "== stopping the fuzzers; what they found is merged next (Ctrl-C again to drop it)" >&2
        touch "$campaign/.stop"
        local pidfile
        for pidfile in "$campaign"/*/fuzzer.pid; do
            if [ -f "$pidfile" ]; then
                kill -INT "$(cat "$pidfile")" 2>/dev/null || true
            fi
        done
        phase=stopping
    else
        echo "== abandoning the merges; every corpus stays as it was or is wholly replaced" >&2
        touch "$campaign/.stop" "$campaign/.abandon"
        local pidfile
        for pidfile in "$campaign"/*/merge.pid; do
            if [ -f "$pidfile" ]; then
                kill -INT "$(cat "$pidfile")" 2>/dev/null || true
            fi
        done
    fi
}
trap on_interrupt INT TERM

# Runs FUNCTION for every chosen target, at most $jobs at a time.
pool() {
    local function=$1 name
    for name in "${chosen[@]}"; do
        [ ! -e "$campaign/.abandon" ] || break
        if [ "$function" = fuzz_target ] && [ -e "$campaign/.stop" ]; then
            break
        fi
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
            wait -n || true
        done
        "$function" "$name" &
    done
    while [ "$(jobs -rp | wc -l)" -gt 0 ]; do
        wait -n || true
    done
}

limits=()
[ "$runs_goal" -eq 0 ] || limits+=("$runs_goal executions")
[ "$minutes_goal" -eq 0 ] || limits+=("$minutes_goal minutes")
[ "$plateau_goal" -eq 0 ] || limits+=("until no new edge for $plateau_goal minutes")
[ "$max_minutes" -eq 0 ] || limits+=("at most $max_minutes minutes")
joined=$(printf ', %s' "${limits[@]}")
echo "== fuzzing ${chosen[*]}: ${joined#, }; $jobs at a time"
pool fuzz_target
[ "$phase" != fuzz ] || phase=merge
[ "$phase" != stopping ] || phase=merge
if [ ! -e "$campaign/.abandon" ]; then
    ran=()
    for name in "${chosen[@]}"; do
        [ ! -f "$campaign/$name/result" ] || ran+=("$name")
    done
    echo "== merging the corpora of ${ran[*]}"
    chosen_all=("${chosen[@]}")
    chosen=("${ran[@]}")
    pool merge_target
    chosen=("${chosen_all[@]}")
fi
trap - INT TERM

value() { # FILE KEY
    sed -n "s/^$2=//p" "$1" 2>/dev/null | tail -n 1
}
thousands() {
    sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$1"
}
failed=0
summary=$campaign/summary.md
{
    echo "| Target | Executions | Exec/s | Edges (cov) | Features (ft) | Corpus | Findings | Stopped |"
    echo "|---|---|---|---|---|---|---|---|"
} >"$summary"
printf '\n%-18s %14s %8s %7s %8s %16s %9s  %s\n' target executions exec/s cov ft corpus findings stopped
for name in "${chosen[@]}"; do
    result=$campaign/$name/result
    if [ ! -f "$result" ]; then
        printf '%-18s %14s\n' "$name" "not run"
        continue
    fi
    runs=$(value "$result" runs)
    seconds=$(value "$result" seconds)
    rate=$((runs / (seconds > 0 ? seconds : 1)))
    cov=$(value "$result" cov)
    ft=$(value "$result" ft)
    files=$(value "$result" files)
    bytes=$(value "$result" bytes)
    stop=$(value "$result" stop)
    merge=$(value "$result" merge)
    merge=${merge:-abandoned}
    case "$merge" in
    "done") ;;
    unchanged) stop="$stop, corpus unchanged" ;;
    *) stop="$stop, merge $merge" ;;
    esac
    found=$(grep -c . "$campaign/$name/findings" 2>/dev/null || true)
    found=${found:-0}
    corpus="${files:-?} files, $(((${bytes:-0} + 1023) / 1024)) KiB"
    printf '%-18s %14s %8s %7s %8s %16s %9s  %s\n' "$name" "$(thousands "$runs")" \
        "$(thousands "$rate")" "${cov:-?}" "${ft:-?}" "$corpus" "$found" "$stop"
    list=none
    if [ "$found" -gt 0 ]; then
        failed=1
        list=$(sed 's/^/`/; s/$/`/' "$campaign/$name/findings" | paste -sd' ')
        sed 's/^/    /' "$campaign/$name/findings"
    fi
    echo "| \`$name\` | $(thousands "$runs") | $(thousands "$rate") | ${cov:-?} | ${ft:-?} | $corpus | $list | $stop |" >>"$summary"
done
echo
echo "(also in $summary; the corpora in $corpora are replaced, commit them to keep them)"
[ ! -e "$campaign/.abandon" ] || exit 130
exit $failed
