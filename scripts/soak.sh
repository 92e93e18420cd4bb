#!/usr/bin/env bash
# Soak runs against nginx on 127.0.0.1 (started here in a folder of its own and stopped
# again), each reply with ten suggestions made from the query:
#
#   (a) batch: 1,000,000 keywords through suchfalke-batch in one run; at every 100,000
#       requests the time so far and of the last 100,000, and the program's resident and
#       peak memory (VmRSS, VmHWM), so that one sees the time grow in step and the memory
#       stay flat along the run; then the peak for a tenth, a quarter and half the input.
#   (b) kills: 100 batch runs (--resume -o FILE) killed with SIGKILL at random moments, once
#       or twice, then resumed to the end; every final file must equal, byte for byte, that
#       of an uninterrupted run with the same options (csv in Windows-1252, csv in UTF-8
#       with --depth 1, jsonl with --expand az).
#   (c) window: the real window, shown on Xvfb, through 100,000 keywords ("Laden", then a
#       click on "Analyse", as bench_analysis drives it), with its memory every 10,000.
#
#     bash scripts/soak.sh [--batch N] [--kills N] [--window N] [--seed N] [--only a,b,c]
#                          [--no-build]
#
# Builds suchfalke-batch and bench_analysis (Release) in build-soak. Prints figures; exits
# non-zero when a run fails or a file differs.
set -euo pipefail
cd "$(dirname "$0")/.."

batch_keywords=1000000
kill_trials=100
window_keywords=100000
seed=22
only=a,b,c
build=yes
usage() {
    sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//' >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
    --batch | --kills | --window | --seed | --only)
        [ $# -ge 2 ] || usage
        case "$1" in
        --batch) batch_keywords=$2 ;;
        --kills) kill_trials=$2 ;;
        --window) window_keywords=$2 ;;
        --seed) seed=$2 ;;
        --only) only=$2 ;;
        esac
        shift 2
        ;;
    --no-build)
        build=
        shift
        ;;
    *) usage ;;
    esac
done
for n in "$batch_keywords" "$kill_trials" "$window_keywords" "$seed"; do
    case "$n" in '' | *[!0-9]*) usage ;; esac
done
wanted() { [[ ",$only," == *",$1,"* ]]; }

builddir="build-soak"
if [ -n "$build" ]; then
    bash scripts/install-deps.sh --test
    cmake -S . -B "$builddir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSUCHFALKE_BENCH=ON >/dev/null
    cmake --build "$builddir" -j4 --target suchfalke-batch bench_analysis
fi
batch=$PWD/$builddir/src/suchfalke-batch/suchfalke-batch
bench=$PWD/$builddir/bench/analysis/bench_analysis
for program in "$batch" "$bench"; do
    [ -x "$program" ] || {
        echo "$program is not built (leave out --no-build)" >&2
        exit 1
    }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/suchfalke-soak.XXXXXX")
nginx_pid=
cleanup() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the server -----------------------------------------------------------------------
# One process (master_process off), everything in $work/nginx, one byte and a line end in
# the access log per request: its size tells how far a run has got.
start_nginx() {
    local dir=$work/nginx
    mkdir -p "$dir/temp"
    local temps="client_body_temp_path $dir/temp/body;"
    local module
    for module in proxy fastcgi uwsgi scgi; do
        /usr/sbin/nginx -V 2>&1 | grep -q -- "--without-http_${module}_module" ||
            temps+=" ${module}_temp_path $dir/temp/$module;"
    done
    local suggestions="" i
    for i in 1 2 3 4 5 6 7 8 9 10; do
        suggestions+="<CompleteSuggestion><suggestion data=\"\$arg_q vorschlag $i\"/></CompleteSuggestion>"
    done
    local attempt
    for attempt in 1 2 3 4 5; do
        port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
        {
            [ "$(id -u)" -ne 0 ] || echo "user root;"
            echo "daemon off; master_process off; worker_processes 1;"
            echo "pid $dir/nginx.pid; error_log $dir/error.log;"
            echo "events { worker_connections 64; }"
            echo "http {"
            echo "  log_format tick '.'; access_log $dir/access.log tick;"
            echo "  $temps"
            echo "  keepalive_timeout 600s; keepalive_requests 100000000;"
            echo "  server {"
            echo "    listen 127.0.0.1:$port;"
            echo "    location /complete/search {"
            echo "      default_type \"text/xml; charset=UTF-8\";"
            echo "      return 200 '<?xml version=\"1.0\"?><toplevel>$suggestions</toplevel>';"
            echo "    }"
            echo "  }"
            echo "}"
        } >"$dir/nginx.conf"
        : >"$dir/access.log"
        /usr/sbin/nginx -p "$dir/" -c "$dir/nginx.conf" -e "$dir/error.log" &
        nginx_pid=$!
        for _ in $(seq 100); do
            if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; then
                host=127.0.0.1:$port
                return 0
            fi
            kill -0 "$nginx_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=
        grep -q "Address already in use" "$dir/error.log" 2>/dev/null || break
    done
    echo "nginx did not start:" >&2
    cat "$dir/error.log" >&2 || true
    exit 1
}
# Progress and memory are read with few processes per look, which on a busy machine would
# lag behind the run: bash's own clock, the log's size by stat, /proc by cat.
requests() { echo $(($(stat -c %s "$work/nginx/access.log") / 2)); }
read_status() { # PID: rss and hwm in KiB, empty once the process is gone
    rss=''
    hwm=''
    # In one read: bash's read builtin seeks back after each line, and the kernel then
    # writes the file anew, so that a line can go missing.
    local text
    text=$(cat "/proc/$1/status" 2>/dev/null) || return 0
    [[ $text =~ VmRSS:[[:space:]]+([0-9]+) ]] && rss=${BASH_REMATCH[1]}
    [[ $text =~ VmHWM:[[:space:]]+([0-9]+) ]] && hwm=${BASH_REMATCH[1]}
    return 0
}
mib() { # KIB VARIABLE
    printf -v "$2" '%d.%d' $(($1 / 1024)) $(($1 % 1024 * 10 / 1024))
}
seconds() { # MICROSECONDS VARIABLE
    printf -v "$2" '%d.%d' $(($1 / 1000000)) $(($1 % 1000000 / 100000))
}
now_ms() { date +%s%3N; }
# Runs a command and writes "PEAK_KIB SECONDS" of it to FILE (python3 rather than GNU time,
# which a minimal system lacks).
measured() { # FILE COMMAND...
    python3 -c 'import resource, subprocess, sys, time
start = time.monotonic()
status = subprocess.call(sys.argv[2:])
with open(sys.argv[1], "w") as out:
    print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss,
          "%.2f" % (time.monotonic() - start), file=out)
sys.exit(status)' "$@"
}
# The process below PARENT (a child, or a child's child: a function run in the background
# is a shell of its own) named NAME, from /proc (procps may be missing); waits up to 30 s.
child_named() { # PARENT NAME
    local _ level below process children
    for _ in $(seq 600); do
        level=("$1")
        for _ in 1 2 3; do
            below=()
            for process in "${level[@]}"; do
                children=()
                read -ra children 2>/dev/null <"/proc/$process/task/$process/children" || true
                below+=("${children[@]}")
            done
            for process in "${below[@]}"; do
                if [ "$(cat "/proc/$process/comm" 2>/dev/null)" = "$2" ]; then
                    echo "$process"
                    return
                fi
            done
            level=("${below[@]}")
        done
        sleep 0.05
    done
}

# Follows PID's run until WATCHED ends: a line each time the server has answered STEP more
# requests since BASE (its count when the run started at STARTED, in microseconds), up to
# LAST: requests, seconds, seconds for the last STEP, VmRSS, VmHWM.
follow() { # WATCHED PID STEP LAST BASE STARTED
    local watched=$1 pid=$2 step=$3 last=$4 base=$5 started=$6
    local previous next=0 count now r h t d peak_seen=0
    previous=$started
    printf '%10s %9s %12s %10s %10s\n' requests seconds "last step s" "VmRSS MiB" "VmHWM MiB"
    while kill -0 "$watched" 2>/dev/null && [ "$next" -le "$last" ]; do
        count=$(($(stat -c %s "$work/nginx/access.log") / 2 - base))
        if [ "$count" -ge "$next" ]; then
            read_status "$pid"
            if [ -z "$hwm" ] || [ -z "$rss" ]; then
                break
            fi
            # The kernel notes the peak lazily: it may read below a resident size seen before.
            [ "$hwm" -ge "${peak_seen:-0}" ] || hwm=$peak_seen
            [ "$rss" -le "$hwm" ] || hwm=$rss
            peak_seen=$hwm
            now=${EPOCHREALTIME/./}
            mib "$rss" r
            mib "$hwm" h
            seconds $((now - started)) t
            seconds $((now - previous)) d
            [ "$next" -gt 0 ] || d=-
            printf '%10s %9s %12s %10s %10s\n' "$next" "$t" "$d" "$r" "$h"
            previous=$now
            next=$((next + step))
            continue
        fi
        sleep 0.02
    done
    # The run ended between two looks: its last figures, without its memory.
    if [ "$next" -le "$last" ]; then
        count=$(($(stat -c %s "$work/nginx/access.log") / 2 - base))
        now=${EPOCHREALTIME/./}
        seconds $((now - started)) t
        seconds $((now - previous)) d
        printf '%10s %9s %12s %10s %10s\n' "$count" "$t" "$d" - -
    fi
}

start_nginx
echo "nginx on $host"
failures=0
finished=""

# --- (a) one long batch run -----------------------------------------------------------
if wanted a; then
    echo
    echo "== (a) $batch_keywords keywords through suchfalke-batch"
    awk -v n="$batch_keywords" 'BEGIN { for (i = 0; i < n; ++i) printf "soak %d wort\r\n", i }' \
        >"$work/keywords.txt"
    base=$(requests)
    started=${EPOCHREALTIME/./}
    measured "$work/time-a" "$batch" -q --host "$host" -o "$work/batch.csv" \
        "$work/keywords.txt" &
    timer=$!
    pid=$(child_named "$timer" suchfalke-batch)
    follow "$timer" "$pid" 100000 "$batch_keywords" "$base" "$started"
    status=0
    wait "$timer" || status=$?
    read -r peak total <"$work/time-a" || true
    rows=$(($(wc -l <"$work/batch.csv") - 1))
    peak_mib='?'
    mib "${peak:-0}" peak_mib
    echo "exit $status, $total s in all, peak resident $peak_mib MiB, $rows rows," \
        "$(du -m "$work/batch.csv" | cut -f1) MB of csv"
    if [ "$status" -ne 0 ] || [ "$rows" -ne "$batch_keywords" ]; then
        echo "FAILED: the run did not give one row per keyword"
        failures=$((failures + 1))
    fi
    rm -f "$work/batch.csv"
    # The run keeps its input and the queries asked in memory, so its peak grows with the
    # input and not along the run: the peak for shorter inputs, from the same file.
    printf '%10s %10s %10s\n' keywords seconds "peak MiB"
    for part in 10 4 2; do
        n=$((batch_keywords / part))
        head -n "$n" "$work/keywords.txt" >"$work/part.txt"
        measured "$work/time-part" "$batch" -q --host "$host" \
            -o "$work/part.csv" "$work/part.txt" || failures=$((failures + 1))
        read -r peak total <"$work/time-part"
        mib "$peak" peak_mib
        printf '%10s %10s %10s\n' "$n" "$total" "$peak_mib"
    done
    rm -f "$work/part.csv" "$work/part.txt" "$work/keywords.txt"
    finished+=" a"
fi

# --- (b) killed and resumed -----------------------------------------------------------
if wanted b; then
    echo
    echo "== (b) $kill_trials batch runs killed with SIGKILL and resumed (seed $seed)"
    RANDOM=$seed
    # Inputs of about 20,000 requests each, so that a run lasts some seconds.
    awk 'BEGIN { for (i = 0; i < 20000; ++i) printf "kill %d stelle\r\n", i }' >"$work/k-csv.txt"
    awk 'BEGIN { for (i = 0; i < 2000; ++i) printf "tiefe %d gr\xfc\xdfe\r\n", i }' >"$work/k-utf8.txt"
    awk 'BEGIN { for (i = 0; i < 500; ++i) printf "az %d\r\n", i }' >"$work/k-jsonl.txt"
    names=(csv utf8 jsonl)
    declare -A options=(
        [csv]=""
        [utf8]="--encoding utf-8 --depth 1"
        [jsonl]="--format jsonl --expand az"
    )
    declare -A reference_ms=()
    for name in "${names[@]}"; do
        started=$(now_ms)
        # shellcheck disable=SC2086 # the options are words
        "$batch" -q --host "$host" ${options[$name]} -o "$work/ref-$name" "$work/k-$name.txt"
        reference_ms[$name]=$(($(now_ms) - started))
        echo "uninterrupted $name (${options[$name]:-csv in Windows-1252}):" \
            "$(wc -l <"$work/ref-$name") lines, $(stat -c %s "$work/ref-$name") bytes," \
            "${reference_ms[$name]} ms"
    done
    kills=0
    cut_rows=0
    finished_early=0
    failed_trials=0
    for trial in $(seq "$kill_trials"); do
        name=${names[$(((trial - 1) % 3))]}
        out=$work/out/$name.out
        rm -rf "$work/out"
        mkdir "$work/out"
        # One or two kills, each at a random moment within an uninterrupted run's time.
        planned=$((1 + RANDOM % 2))
        trial_kills=0
        note=""
        for attempt in $(seq $((planned + 1))); do
            # shellcheck disable=SC2086
            "$batch" -q --host "$host" ${options[$name]} --resume -o "$out" "$work/k-$name.txt" &
            pid=$!
            if [ "$attempt" -le "$planned" ]; then
                delay=$(awk -v ms="${reference_ms[$name]}" -v r="$RANDOM" \
                    'BEGIN { printf "%.3f", 0.9 * ms * r / 32768 / 1000 }')
                sleep "$delay"
                if kill -KILL "$pid" 2>/dev/null; then
                    wait "$pid" 2>/dev/null || true
                    trial_kills=$((trial_kills + 1))
                    if [ -s "$out" ] && [ "$(tail -c 1 "$out" | od -An -tx1 | tr -d ' ')" != 0a ]; then
                        cut_rows=$((cut_rows + 1))
                        note+=" cut"
                    fi
                    note+=" kill@${delay}s"
                    continue
                fi
                finished_early=$((finished_early + 1))
                note+=" (ended before ${delay}s)"
            fi
            status=0
            wait "$pid" || status=$?
            if [ "$status" -ne 0 ]; then
                note+=" exit $status"
            fi
            break
        done
        kills=$((kills + trial_kills))
        leftovers=$(find "$work/out" -mindepth 1 ! -name "$name.out" | wc -l)
        if cmp -s "$out" "$work/ref-$name" && [ "$leftovers" -eq 0 ]; then
            result=same
        else
            result="DIFFERS"
            [ "$leftovers" -eq 0 ] || result+=" ($leftovers files left beside it)"
            failed_trials=$((failed_trials + 1))
            mkdir -p "$builddir/soak-failures"
            cp "$out" "$builddir/soak-failures/trial-$trial-$name.out" 2>/dev/null || true
        fi
        printf 'trial %3d %-5s%s: %s\n' "$trial" "$name" "$note" "$result"
    done
    echo "$kill_trials trials, $kills kills ($cut_rows of them cut a row short," \
        "$finished_early planned kills came after the end), $failed_trials files differ"
    if [ "$failed_trials" -gt 0 ]; then
        echo "the differing files are in $builddir/soak-failures"
        failures=$((failures + 1))
    fi
    finished+=" b"
fi

# --- (c) the window -------------------------------------------------------------------
if wanted c; then
    echo
    echo "== (c) the window through $window_keywords keywords (bench_analysis --window, Xvfb)"
    mkdir -m 700 "$work/runtime"
    base=$(requests)
    started=${EPOCHREALTIME/./}
    XDG_RUNTIME_DIR=$work/runtime scripts/with-xvfb.sh "$bench" --window "$host" "$window_keywords" \
        >"$work/window.out" 2>&1 &
    wrapper=$!
    pid=$(child_named "$wrapper" bench_analysis)
    step=$((window_keywords / 10))
    [ "$step" -gt 0 ] || step=1
    follow "$wrapper" "$pid" "$step" "$window_keywords" "$base" "$started"
    status=0
    wait "$wrapper" || status=$?
    sed 's/^/  /' "$work/window.out"
    rows=$(sed -n 's/^rows //p' "$work/window.out")
    if [ "$status" -ne 0 ] || grep -q '^error ' "$work/window.out" ||
        [ "${rows:-0}" -ne $((window_keywords + 2)) ]; then
        echo "FAILED: exit $status, ${rows:-no} rows"
        failures=$((failures + 1))
    fi
    finished+=" c"
fi

# A part that bash broke off (an expansion error ends the whole part) counts as failed.
for part in a b c; do
    if wanted "$part" && [[ " $finished " != *" $part "* ]]; then
        echo "FAILED: part ($part) did not run to its end"
        failures=$((failures + 1))
    fi
done

echo
if [ "$failures" -gt 0 ]; then
    echo "soak: $failures part(s) FAILED"
    exit 1
fi
echo "soak: every part passed"
