#!/usr/bin/env bash
# Installs what is missing, builds, and anonymises the bundled bilingual contract.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
mkdir -p build/example-output
./build/quorvel anonymize --out-dir build/example-output examples/contract_ru_en.txt
