#!/usr/bin/env bash
# Installs what is missing (with the test oracles), builds, and runs every test with CTest.
#   bash scripts/test.sh              the Release build in build/
#   bash scripts/test.sh --sanitize   the same suite built with AddressSanitizer (leaks
#                                     included) and UndefinedBehaviorSanitizer in build-asan/;
#                                     any finding fails the test that hit it.
# Extra arguments after the mode go to ctest (e.g. -R csv, -L load). The load tests and the
# Slurm cluster test (-L slurm, after install-deps.sh --with-slurm) are left out by default.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=release
if [ "${1:-}" = "--sanitize" ]; then mode=sanitize; shift; fi
bash scripts/install-deps.sh --with-test-tools
if [ "$mode" = sanitize ]; then
  bash scripts/build-sanitize.sh
  cd build-asan
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
  export LSAN_OPTIONS="suppressions=$PWD/../scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  ctest --output-on-failure -j"$(nproc)" --timeout 1200 -LE "load|slurm" "$@"
else
  bash scripts/build.sh
  cd build
  ctest --output-on-failure -j"$(nproc)" --timeout 600 -LE "load|slurm" "$@"
fi
