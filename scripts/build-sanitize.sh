#!/usr/bin/env bash
# Configures and builds into build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer
# (asserts kept, -O1 so the suite still runs in reasonable time; UB aborts instead of printing and going on).
# Extra arguments go to the build step.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_JEMALLOC=OFF >/dev/null
cmake --build build-asan -j"$(nproc)" "$@"
