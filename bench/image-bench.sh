#!/usr/bin/env bash
# Figures of the DOS image in the emulated host, against the native run in
# the same run: the image's sizes, emulated instructions per configuration
# read, first paint and move, and the instructions the host machine spends
# (valgrind --tool=callgrind) on a scripted 9 x 23 run with Enter and on
# one move, each with its goal and its ratio to the native run.  Not a test.
#
#   bash bench/image-bench.sh [BUILD_DIR]     (default build-bench-image, Release)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-bench-image}
moves=200

bash tools/setup.sh
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"$(nproc)" --target lightbar image_bench plugin_image >/dev/null
lightbar=$PWD/$dir/lightbar
image=$PWD/$dir/lightbar.exe

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "lightbar --image benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $(uname -srm)"
"$dir/bench/image_bench" "$image" "$work/grid.cfg" | tee "$work/emulated.txt"

printf '\r' >"$work/enter.keys"
{ for _ in $(seq "$moves"); do printf 2; done; printf '\r'; } >"$work/moves.keys"

# Instructions of one run of lightbar: "callgrind NAME KEYS [ARGS...]".
callgrind() {
    local name=$1 keys=$2
    shift 2
    valgrind --tool=callgrind --callgrind-out-file="$work/$name.out" "$lightbar" run "$@" "$work/grid.cfg" \
        <"$work/$keys" >/dev/null 2>"$work/$name.log" || true
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/$name.log"
}

# Median wall time of RUNS runs of each, interleaved: "median_ms KEYS [ARGS...]"
# prints the native run's then the --image run's.
runs=21
wall_ms() {
    local keys=$1 i start
    shift
    for i in $(seq "$runs"); do
        start=$EPOCHREALTIME
        "$lightbar" run "$work/grid.cfg" <"$work/$keys" >/dev/null 2>&1 || true
        echo "native $(( (${EPOCHREALTIME/./} - ${start/./}) ))"
        start=$EPOCHREALTIME
        "$lightbar" run "$@" "$work/grid.cfg" <"$work/$keys" >/dev/null 2>&1 || true
        echo "image $(( (${EPOCHREALTIME/./} - ${start/./}) ))"
    done | awk '{ t[$1] = t[$1] " " $2 }
        function median(list,   n, v, i, j, x) {
            n = split(list, v, " ")
            for (i = 2; i <= n; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
            return v[int((n + 1) / 2)] / 1000
        }
        END { printf "%.1f %.1f\n", median(t["native"]), median(t["image"]) }'
}
read -r wall_native wall_image < <(wall_ms enter.keys --image "$image")

native=$(callgrind native enter.keys)
native_moves=$(callgrind native-moves moves.keys)
emulated=$(callgrind image enter.keys --image "$image")
emulated_moves=$(callgrind image-moves moves.keys --image "$image")
# The library's fixed start-up: loading it and opening and mapping the
# machine, inclusive, from the same profile.
startup=$(callgrind_annotate --inclusive=yes "$work/image.out" 2>/dev/null |
          awk '!found && /EmulatedMachine::Machine::Machine\(/ { gsub(",", "", $1); print $1; found = 1 }')
per_emulated_move=$(sed -n 's/^per move, down (2): *\([0-9]*\) instructions.*/\1/p' "$work/emulated.txt")

awk -v wn="$wall_native" -v wi="$wall_image" -v runs="$runs" -v n="$native" -v nm="$native_moves" -v e="$emulated" -v em="$emulated_moves" -v s="$startup" \
    -v k="$moves" -v pe="$per_emulated_move" '
function group(x,   s, sign) {
    x = sprintf("%.0f", x); sign = ""
    if (x < 0) { sign = "-"; x = -x }
    s = ""
    while (length(x) > 3) { s = "," substr(x, length(x) - 2) s; x = substr(x, 1, length(x) - 3) }
    return sign x s
}
BEGIN {
    own = e - s
    nmove = (nm - n) / k
    emove = (em - e) / k
    printf "\nhost instructions (callgrind), scripted 9 x 23 run with Enter:\n"
    printf "  native run:                     %s\n", group(n)
    printf "  --image run:                    %s\n", group(e)
    printf "  of it the library'"'"'s start-up:    %s (loading it, opening and mapping the machine)\n", group(s)
    printf "  --image without the start-up:   %s = %.2fx the native run (goal at most 3x)\n", group(own), own / n
    printf "  --image run, goal:              at most %s; measured %.2fx of that\n", group(3 * n + s), e / (3 * n + s)
    printf "\nwall time, process start to exit, median of %d runs each, interleaved:\n", runs
    printf "  native run %.1f ms, --image run %.1f ms = %.1fx the native run\n", wn, wi, wi / wn
    printf "\nhost instructions per move (%d moves with 2, then Enter):\n", k
    printf "  native run:                     %s per move\n", group(nmove)
    printf "  --image run:                    %s per move = %.1fx the native move\n", group(emove), emove / nmove
    printf "  per emulated instruction:       %.0f (%s emulated per move; goal at most 50)\n", emove / pe, pe
}'
