#!/usr/bin/env bash
# Installs what is missing (with the test oracles), builds, and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --with-test-tools
bash scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 600
