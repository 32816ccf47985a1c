#!/usr/bin/env bash
# Runs every benchmark in one go and writes their tables, with the commit they were taken on, into one file.
#
#   bench/run-all.sh [--build DIR] [--out FILE] [--max-load L] [--wait SECONDS] [--busy] [--no-build] [--list]
#                    [--args NAME=ARGUMENTS]... [NAME...]
#
# Builds a Release tree if needed (default <checkout>/build-release; only the benchmarks and what they need), waits
# for the machine to be quiet (the 1-minute load average at most L, default 0.5; up to --wait seconds, default 600)
# and refuses to measure when it stays busy, unless --busy is given: then the figures are taken at once and the
# output says that they come from a busy machine. Runs every benchmark found (or only the NAMEs given), one after
# the other.
#
# Which benchmarks run: every executable named bench_* in a subfolder of the build's bench folder
# (<build>/bench/*/bench_*), and every script bench/*/run.sh of the checkout. A new benchmark is picked up by
# following those names; its arguments for a full run go into arguments_for below (none: its own defaults).
# --args NAME=ARGUMENTS replaces them for one run (e.g. --args 'bench_update=--rounds 1' for a quick look).
# A script gets the build folder in MOLVAR_BUILD_DIR and the checkout in MOLVAR_SOURCE_DIR.
#
# A benchmark judges its own goals: it prints "met" or "MISSED" beside each figure that has a goal, a last line
# "goals: N met, M missed", and ends non-zero when a goal was missed or it could not measure. This script ends
# non-zero when any benchmark did (1), or when it refused a busy machine (3).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${MOLVAR_BENCH_BUILD_DIR:-"$root/build-release"}
out=""
max_load=0.5
wait_quiet=600
busy_ok=false
do_build=true
list_only=false
only=()
declare -A given_arguments=()

usage() {
    sed -n '2,/^set -uo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
}

while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --max-load) max_load=$2; shift 2 ;;
    --wait) wait_quiet=$2; shift 2 ;;
    --busy) busy_ok=true; shift ;;
    --no-build) do_build=false; shift ;;
    --list) list_only=true; shift ;;
    --args) given_arguments[${2%%=*}]=${2#*=}; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "run-all: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) only+=("$1"); shift ;;
    esac
done

# The arguments of a full run, per benchmark (rounds as bench/README.md records them).
arguments_for() {
    if [ -n "${given_arguments[$1]+set}" ]; then
        echo "${given_arguments[$1]}"
        return
    fi
    case "$1" in
    bench_update) echo "--rounds 5" ;;
    bench_scriptmanager) echo "15" ;;
    bench_scriptsecurity) echo "15" ;;
    bench_admin) echo "--rounds 21" ;;
    bench_admin_tls) echo "--rounds 15" ;;
    bench_startup) echo "--rounds 15" ;;
    *) echo "" ;;
    esac
}

# --- build -------------------------------------------------------------------------------------------------------
if $do_build; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        echo "run-all: configuring a Release tree in $build" >&2
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2 || exit 1
    fi
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
    [ "$type" = Release ] || echo "run-all: warning: $build is a $type build, not Release" >&2
    # Every target named bench_* (each pulls in its probes and the programs it measures).
    mapfile -t targets < <(cmake --build "$build" --target help 2>/dev/null | sed -n 's/^\(bench_[A-Za-z0-9_]*\):.*/\1/p' | grep -v '_autogen' | sort -u)
    if [ ${#targets[@]} -eq 0 ]; then
        echo "run-all: no bench_* targets in $build" >&2
        exit 1
    fi
    echo "run-all: building ${targets[*]}" >&2
    cmake --build "$build" --parallel "${MOLVAR_BENCH_JOBS:-$(nproc)}" --target "${targets[@]}" >&2 || exit 1
fi

# --- what to run -------------------------------------------------------------------------------------------------
names=()
commands=()
while IFS= read -r program; do
    names+=("$(basename "$program")")
    commands+=("$program")
done < <(find "$build/bench" -mindepth 2 -maxdepth 2 -type f -perm -u+x -name 'bench_*' 2>/dev/null | sort)
while IFS= read -r script; do
    names+=("${script#"$root"/bench/}")
    commands+=("$script")
done < <(find "$root/bench" -mindepth 2 -maxdepth 2 -type f -name run.sh 2>/dev/null | sort)

selected=()
for i in "${!names[@]}"; do
    if [ ${#only[@]} -eq 0 ] || printf '%s\n' "${only[@]}" | grep -qxF -- "${names[$i]}"; then
        selected+=("$i")
    fi
done
if [ ${#selected[@]} -eq 0 ]; then
    echo "run-all: no benchmark found in $build/bench or $root/bench/*/run.sh${only:+ named ${only[*]}}" >&2
    exit 1
fi
if $list_only; then
    for i in "${selected[@]}"; do
        echo "${names[$i]}  ${commands[$i]} $(arguments_for "${names[$i]}")"
    done
    exit 0
fi

# --- a quiet machine ---------------------------------------------------------------------------------------------
load1() { cut -d' ' -f1 /proc/loadavg; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
# The share of the machine's CPU time that went to work over one second, in per cent.
cpu_busy() {
    local a b
    read -r -a a < <(head -1 /proc/stat)
    sleep 1
    read -r -a b < <(head -1 /proc/stat)
    awk -v a="${a[*]}" -v b="${b[*]}" 'BEGIN {
        n = split(a, x, " "); split(b, y, " ");
        for (i = 2; i <= n; i++) { d = y[i] - x[i]; total += d; if (i == 5 || i == 6) idle += d }
        printf "%.0f", (total > 0 ? 100 * (total - idle) / total : 0) }'
}

waited=0
while ! $busy_ok && above "$(load1)" "$max_load" && [ $waited -lt "$wait_quiet" ]; do
    [ $waited -eq 0 ] && echo "run-all: load average $(load1) is above $max_load; waiting up to $wait_quiet s" >&2
    sleep 15
    waited=$((waited + 15))
done
machine_state="quiet machine"
if above "$(load1)" "$max_load"; then
    if ! $busy_ok; then
        echo "run-all: the machine stays busy (load average $(cut -d' ' -f1-3 /proc/loadavg)); no figures taken." >&2
        echo "run-all: run again when it is quiet, or with --busy to take figures that say they are noisy." >&2
        exit 3
    fi
    machine_state="BUSY machine: figures are noisy"
fi

# --- run ---------------------------------------------------------------------------------------------------------
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    tree="with uncommitted changes"
else
    tree="clean"
fi
stamp=$(date -u +%Y%m%d-%H%M%S)
[ -n "$out" ] || out="$build/bench-results/$stamp-$commit.md"
mkdir -p "$(dirname "$out")"
logs="${out%.md}.logs"
mkdir -p "$logs"

{
    echo "# Benchmark figures"
    echo
    echo "- commit: $commit ($tree)"
    echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "- machine: $(sed -n 's/^PRETTY_NAME="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/os-release 2>/dev/null), $(nproc) cores" \
        "($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)), $(free -g | awk '/^Mem:/ { print $2 }') GiB RAM"
    echo "- build: $(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null) in $build"
    echo "- load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($machine_state)"
} >"$out"
cat "$out"

summary=()
failed=0
for i in "${selected[@]}"; do
    name=${names[$i]}
    command=${commands[$i]}
    read -r -a args <<<"$(arguments_for "$name")"
    busy=$(cpu_busy)
    {
        echo
        echo "## $name"
        echo
        echo "\`${command#"$root"/} ${args[*]}\`; before it: load average $(load1), CPU ${busy}% busy" \
            "$(above "$busy" 25 && echo "(OTHER WORK RUNNING)")"
        echo
    } | tee -a "$out"
    started=$(date +%s)
    log="$logs/${name//\//_}"
    if [[ $command == *.sh ]]; then
        MOLVAR_BUILD_DIR=$build MOLVAR_SOURCE_DIR=$root bash "$command" "${args[@]}" 2>"$log.stderr" \
            | tee "$log.stdout" | tee -a "$out"
    else
        "$command" "${args[@]}" 2>"$log.stderr" | tee "$log.stdout" | tee -a "$out"
    fi
    status=${PIPESTATUS[0]}
    seconds=$(($(date +%s) - started))
    goals=$(grep -E '^goals: [0-9]+ met, [0-9]+ missed' "$log.stdout" | tail -1)
    if [ "$status" -eq 0 ]; then
        result="passed (${goals:-no goals line})"
    elif [ -n "$goals" ]; then
        result="GOAL MISSED (${goals})"
        failed=1
    else
        result="FAILED (exit $status, no figures; see $logs)"
        failed=1
        { echo; echo '```'; tail -n 20 "$log.stderr" 2>/dev/null; echo '```'; } | tee -a "$out"
    fi
    summary+=("| $name | $result | ${seconds} s |")
done

{
    echo
    echo "## Summary"
    echo
    echo "commit $commit ($tree), $machine_state"
    echo
    echo "| benchmark | result | time |"
    echo "|---|---|---|"
    printf '%s\n' "${summary[@]}"
} | tee -a "$out"
echo >&2
echo "run-all: figures written to $out" >&2
exit $failed
