#!/usr/bin/env bash
# Builds and runs the kit's libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer).
#
#   fuzz/fuzz.sh build                     configure and build every target
#   fuzz/fuzz.sh run TARGET SECONDS [RUNS] run one target for SECONDS (and at most RUNS executions) on its corpus
#   fuzz/fuzz.sh smoke SECONDS             build, then run every target on its seeds and a few thousand inputs
#                                          from a fixed random seed, for SECONDS at most (the test run does this:
#                                          the same inputs every time, so it fails only on a real change)
#   fuzz/fuzz.sh full [SECONDS] [RUNS]     build, then run every target in turn, by default 30 minutes or
#                                          10 million executions each, whichever comes first
#   fuzz/fuzz.sh list                      the targets that were built
#
# The build goes to $MOLVAR_FUZZ_BUILD_DIR (default build-fuzz/ beside this folder). Seeds are in fuzz/corpus/TARGET;
# what a run learns goes to BUILD/corpus/TARGET, a crashing input to BUILD/artifacts/. Inputs that once found a
# fault stay in fuzz/regressions/TARGET: every run starts from them, and tst_robust_fuzz_regressions replays them
# in the normal test run. Runs are niced.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${MOLVAR_FUZZ_BUILD_DIR:-"$here/../build-fuzz"}

configure_and_build() {
    local launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="${MOLVAR_FUZZ_CXX:-clang++}" "${launcher[@]}" >/dev/null
    nice cmake --build "$build" --parallel "${MOLVAR_FUZZ_JOBS:-2}"
}

targets() {
    cat "$build/targets.txt"
}

run_target() {
    local target=$1 seconds=$2 runs=${3:-}
    local work="$build/corpus/$target" artifacts="$build/artifacts/$target/"
    mkdir -p "$work" "$artifacts"
    local args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
                -artifact_prefix="$artifacts")
    if [ -n "$runs" ]; then
        args+=(-runs="$runs")
    fi
    if [ -n "${MOLVAR_FUZZ_SEED:-}" ]; then
        args+=(-seed="$MOLVAR_FUZZ_SEED")
    fi
    if [ -f "$here/dict/$target.dict" ]; then
        args+=(-dict="$here/dict/$target.dict")
    fi
    echo "== $target: ${seconds}s${runs:+, at most $runs runs}"
    # The first folder takes what the run learns; the seeds stay as committed.
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
        nice "$build/$target" "${args[@]}" "$work" "$here/corpus/$target" \
            $([ -d "$here/regressions/$target" ] && echo "$here/regressions/$target")
}

command=${1:-}
case "$command" in
build)
    configure_and_build
    ;;
list)
    targets
    ;;
run)
    [ $# -ge 3 ] || { echo "usage: $0 run TARGET SECONDS [RUNS]" >&2; exit 2; }
    run_target "$2" "$3" "${4:-}"
    ;;
smoke)
    seconds=${2:-30}
    configure_and_build
    for t in $(targets); do
        # A fresh working corpus, so that what earlier runs learned does not change the inputs tried.
        rm -rf "$build/corpus/$t"
        MOLVAR_FUZZ_SEED=1 run_target "$t" "$seconds" "${MOLVAR_FUZZ_SMOKE_RUNS:-3000}" 2>&1 | tail -n 25
        [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzz target $t failed" >&2; exit 1; }
    done
    ;;
full)
    seconds=${2:-1800}
    runs=${3:-10000000}
    configure_and_build
    for t in $(targets); do
        run_target "$t" "$seconds" "$runs"
    done
    ;;
*)
    sed -n '2,12p' "$0" >&2
    exit 2
    ;;
esac
