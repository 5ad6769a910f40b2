#!/usr/bin/env bash
# Line and branch coverage that the fuzz corpora reach in lightbar's own
# code, per source file.
#
#   fuzz/coverage.sh
#
# Run after fuzz/run-fuzz.sh: rebuilds each target with clang's source-based
# coverage (no sanitizers) into BUILD/coverage/, replays BUILD/fuzz/corpus/
# TARGET and the seeds in fuzz/corpus/TARGET once, and prints the report of
# llvm-cov for the plug-in, the host services and the emulated host.
# LIGHTBAR_FUZZ_BUILD names the build directory (build-fuzz by default).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LIGHTBAR_FUZZ_BUILD:-build-fuzz}
out="$build/coverage"
mkdir -p "$out"
[ -d "$build/fuzz/corpus" ] || { echo "lightbar: run fuzz/run-fuzz.sh first" >&2; exit 2; }

flags=(-std=c++17 -O1 -g -I. -I"$build" -fprofile-instr-generate -fcoverage-mapping)
plugin=(driver/*.cpp menu/*.cpp screen/*.cpp)
platform=(platform/config_reader.cpp platform/text_format.cpp platform/host_services.cpp
          platform/linked_plugin.cpp)
emulator=()
[ -f "$build/image/image_layout.h" ] && emulator=(emulator/*.cpp)

# Each source compiled once, so that every target reports the same code.
objects=()
emulator_objects=()
for source in "${plugin[@]}" "${platform[@]}" "${emulator[@]}"; do
    object="$out/$(tr / _ <<<"$source").o"
    extra=()
    case "$source" in driver/* | menu/* | screen/*) extra=(-ffreestanding -fno-exceptions -fno-rtti) ;; esac
    clang++ "${flags[@]}" "${extra[@]}" -fsanitize=fuzzer-no-link -c "$source" -o "$object"
    case "$source" in emulator/*) emulator_objects+=("$object") ;; *) objects+=("$object") ;; esac
done

targets=()
for target in fuzz_config fuzz_key_loop fuzz_format fuzz_image; do
    [ -d "$build/fuzz/corpus/$target" ] || continue
    link=()
    if [ "$target" = fuzz_image ]; then
        [ ${#emulator[@]} -gt 0 ] || continue
        read -ra link <<<"${emulator_objects[*]} $(pkg-config --libs unicorn) -ldl"
    fi
    clang++ "${flags[@]}" -fsanitize=fuzzer "fuzz/$target.cpp" "${objects[@]}" "${link[@]}" -o "$out/$target" \
        2>"$out/$target.build.log" ||
        { echo "lightbar: $target did not build (see $out/$target.build.log)" >&2; exit 1; }
    LLVM_PROFILE_FILE="$out/$target.profraw" \
        "$out/$target" -runs=0 "$build/fuzz/corpus/$target" "fuzz/corpus/$target" >"$out/$target.log" 2>&1 || true
    targets+=("$target")
done
profiles=(); for target in "${targets[@]}"; do profiles+=("$out/$target.profraw"); done
llvm-profdata merge -sparse "${profiles[@]}" -o "$out/all.profdata"
others=()
for target in "${targets[@]:1}"; do others+=(-object "$out/$target"); done
llvm-cov report "$out/${targets[0]}" "${others[@]}" -instr-profile="$out/all.profdata" \
    "${plugin[@]}" "${platform[@]}" "${emulator[@]}"
