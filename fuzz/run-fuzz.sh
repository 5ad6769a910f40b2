#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them for a bounded time.
#
#   fuzz/run-fuzz.sh [SECONDS] [TARGET...]
#
# The targets are fuzz_config, fuzz_key_loop, fuzz_format, fuzz_messages,
# fuzz_telnet, fuzz_web, fuzz_proxy_header and, when the emulator is built, fuzz_image
# (all by default); they run side by side, one
# process each, for SECONDS (60 by default).  Each starts from the seeds in
# fuzz/corpus/TARGET and keeps what it finds in BUILD/fuzz/corpus/TARGET, so
# a second run goes on from there.  A crashing input is written to
# BUILD/fuzz/artifacts/TARGET/; the target is then started again for the
# time that is left (at most MAX_RUNS starts), so that every target runs for
# the whole time.  The full log of each is BUILD/fuzz/TARGET.log.  Prints
# one line per target, a crashed one included: executions, executions per
# second, crashes, coverage (edges and features), peak memory, starts.  The
# status is 1 when any target crashed.  LIGHTBAR_FUZZ_BUILD names the
# build directory (build-fuzz by default).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
build=${LIGHTBAR_FUZZ_BUILD:-build-fuzz}
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

bash tools/setup.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIGHTBAR_WERROR=ON >/dev/null
cmake --build "$build" --target fuzz_targets -j"$jobs" >/dev/null
if [ ${#targets[@]} -eq 0 ]; then
    targets=(fuzz_config fuzz_key_loop fuzz_format fuzz_messages fuzz_telnet fuzz_web fuzz_proxy_header)
    [ -x "$build/fuzz/fuzz_image" ] && targets+=(fuzz_image)  # built with the emulator
fi

declare -A max_len=([fuzz_web]=16384 [fuzz_messages]=16384 [fuzz_config]=16384 [fuzz_key_loop]=4096 [fuzz_format]=4096 [fuzz_image]=16384 [fuzz_proxy_header]=1024)

# Every target at once, one process each, so the whole run lasts SECONDS.
run_target() {
    local target=$1 binary="$build/fuzz/$1" corpus="$build/fuzz/corpus/$1"
    local artifacts="$build/fuzz/artifacts/$1" log="$build/fuzz/$1.log"
    mkdir -p "$corpus" "$artifacts"
    # The image fuzzer starts from the plug-in image as built.
    [ "$target" != fuzz_image ] || cp "$build/lightbar.exe" "$corpus/built-image"
    find "$artifacts" -type f | sort >"$log.before"
    # A machine whose emulator library aborted is abandoned, engine and all,
    # so the image fuzzer's one process grows over a long run: it gets more
    # room than the others, and its leaks are not reported.
    local rss=2048 leaks=1
    [ "$target" != fuzz_image ] || { rss=6144; leaks=0; }
    local options=(-timeout=10 -rss_limit_mb="$rss" -print_final_stats=1
                   -max_len="${max_len[$target]:-4096}" -artifact_prefix="$artifacts/")
    [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
    [ "$leaks" = 1 ] || options+=(-detect_leaks=0)
    : >"$log"
    local end=$((SECONDS + seconds)) left starts=0
    while left=$((end - SECONDS)); [ "$left" -gt 0 ] && [ "$starts" -lt "$MAX_RUNS" ]; do
        starts=$((starts + 1))
        echo "run-fuzz: start $starts, $left s left" >>"$log"
        ASAN_OPTIONS="detect_leaks=$leaks" LSAN_OPTIONS="suppressions=$PWD/tools/lsan-suppressions.txt" \
            "$binary" "${options[@]}" -max_total_time="$left" "$corpus" "fuzz/corpus/$target" >>"$log" 2>&1 || true
    done
}
MAX_RUNS=20

for target in "${targets[@]}"; do
    [ -x "$build/fuzz/$target" ] || { echo "lightbar: no fuzz target $target" >&2; exit 2; }
done
pids=()
for target in "${targets[@]}"; do
    run_target "$target" &
    pids+=($!)
done
wait "${pids[@]}"

printf '%-14s %10s %8s %7s %6s %7s %8s %6s\n' target execs exec/s crashes cov ft rss_mb starts
crashed=0
for target in "${targets[@]}"; do
    log="$build/fuzz/$target.log"
    new=$(comm -13 "$log.before" <(find "$build/fuzz/artifacts/$target" -type f | sort) || true)
    crashes=$(grep -c . <<<"$new" || true)
    [ "$crashes" -eq 0 ] || crashed=1
    # Over every start: executions summed, the highest memory, the last coverage.
    execs=$(awk '/^stat::number_of_executed_units:/ {n += $NF} END {print n + 0}' "$log")
    rss=$(awk '/^stat::peak_rss_mb:/ {if ($NF + 0 > m) m = $NF + 0} END {print m + 0}' "$log")
    starts=$(grep -c '^run-fuzz: start' "$log" || true)
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
    printf '%-14s %10s %8s %7s %6s %7s %8s %6s\n' "$target" "$execs" "$((execs / (seconds > 0 ? seconds : 1)))" "$crashes" \
        "$(awk '{print $2}' <<<"${coverage:-- - - -}")" "$(awk '{print $4}' <<<"${coverage:-- - - -}")" \
        "$rss" "$starts"
    if [ "$crashes" -ne 0 ]; then
        sed 's/^/  crash input: /' <<<"$new"
        grep -m3 -E 'ERROR|runtime error|expectation failed' "$log" | sed 's/^/  /' || true
    fi
done
exit "$crashed"
