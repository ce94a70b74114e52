#!/usr/bin/env bash
# Installs what is missing, builds, and starts the web application on 127.0.0.1. The
# address (with the session token) is printed; open it in a browser. Ctrl-C stops it.
# Extra arguments go to `quorvel serve` (for example --port 8080 or --no-browser).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Only the program and what it needs at run time (its page and data), not the tests and
# benchmarks.
bash scripts/build.sh --target quorvel
exec ./build/quorvel serve "$@"
