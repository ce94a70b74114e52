#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 (clang-16, libclang-rt-16-dev) into build-fuzz/ and runs them.
#   bash scripts/fuzz.sh TARGET [seconds, default 60]   fuzz one target for a while
#   bash scripts/fuzz.sh --merge TARGET                 minimise the working corpus into fuzz/corpus/
#   bash scripts/fuzz.sh --build TARGET...              build only
# TARGET is one of: html rtf ooxml ooxml_xml pdf_textlayer_qpdf pdf_mupdf pdf_coverage pdf_redact csv tar
# toml settings dates detectors multipart. The working corpus build-fuzz/corpus-TARGET is kept between runs, so a new
# run continues where the last one stopped; crashes land in build-fuzz/findings-TARGET/.
# Set FUZZ_NICE=19 to fuzz on idle CPU only, FUZZ_LOCK=1 to build under the shared build lock,
# FUZZ_NO_BUILD=1 to run the binary as it is, FUZZ_TIMEOUT=<seconds> for the per-input limit
# (libFuzzer counts wall time, so a busy machine needs more than the default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=run
case "${1:-}" in --merge) mode=merge; shift ;; --build) mode=build; shift ;; esac
target="${1:?usage: scripts/fuzz.sh [--merge|--build] TARGET [seconds]}"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1"
export CCACHE_BASEDIR="$PWD" CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
build() {
  local targets=()
  for t in "$@"; do targets+=(--target "quorvel_fuzz_$t"); done
  local lock=()
  if [ "${FUZZ_LOCK:-0}" = 1 ]; then lock=(flock /tmp/quorvel-build.lock); fi
  # A tree configured with another compiler is configured afresh.
  if [ -f build-fuzz/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-16$' build-fuzz/CMakeCache.txt; then
    rm -rf build-fuzz/CMakeCache.txt build-fuzz/CMakeFiles
  fi
  "${lock[@]}" nice -n "${FUZZ_NICE:-0}" bash -c '
    cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
      -DCMAKE_C_FLAGS="$0" -DCMAKE_CXX_FLAGS="$0" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
      -DQUORVEL_BUILD_FUZZ=ON -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF >/dev/null
    cmake --build build-fuzz -j2 "${@}"' "$flags" "${targets[@]}"
}
if [ "$mode" = build ]; then build "$@"; exit 0; fi
[ "${FUZZ_NO_BUILD:-0}" = 1 ] || build "$target"
seeds="fuzz/corpus/${target}"
case "$target" in pdf_textlayer_qpdf|pdf_mupdf) seeds=fuzz/corpus/pdf ;; esac
work="build-fuzz/corpus-${target}"
findings="build-fuzz/findings-${target}"
mkdir -p "$work" "$findings"
bin="build-fuzz/fuzz/quorvel_fuzz_${target}"
opts=(-max_len=65536 -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 -artifact_prefix="$findings/")
if [ "$mode" = merge ]; then
  fresh="$(mktemp -d)"
  nice -n "${FUZZ_NICE:-0}" "$bin" "${opts[@]}" -merge=1 "$fresh" "$seeds" "$work"
  rm -rf "$seeds" && mkdir -p "$seeds" && cp "$fresh"/* "$seeds"/ && rm -rf "$fresh"
  exit 0
fi
seconds="${2:-60}"
# Reports and suppressions need symbolised stacks: clang-16's runtime does not find the
# llvm-symbolizer on PATH by itself.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer)"
fi
# The leaks of system libraries the test suite tolerates (scripts/lsan.supp) are tolerated here too.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# MuPDF is built without frame pointers: allocations inside it are traced by the slow unwinder, or
# their stacks stop at its allocator and neither a report nor a suppression can name the caller.
case "$target" in pdf_*) export ASAN_OPTIONS="fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" ;; esac
nice -n "${FUZZ_NICE:-0}" "$bin" "${opts[@]}" -max_total_time="$seconds" -print_final_stats=1 "$work" "$seeds"
