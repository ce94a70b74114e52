#!/usr/bin/env bash
# Installs the Debian packages Quorvel builds and tests with. Idempotent: only what is
# missing is installed, and nothing is fetched from anywhere but the Debian and npm registries.
set -euo pipefail

BUILD_PACKAGES=(
  g++ cmake make pkg-config gettext ccache
  libphonenumber-dev libprotobuf-dev libicu-dev libxml2-dev
  libmupdf-dev libmujs-dev libgumbo-dev libjbig2dec0-dev libopenjp2-7-dev libharfbuzz-dev
  libfreetype-dev libjpeg-dev zlib1g-dev libqpdf-dev libpcre2-dev libcld2-dev
  libcurl4-openssl-dev libssl-dev libzip-dev libarchive-dev libcpp-httplib-dev
  libtomlplusplus-dev nlohmann-json3-dev libkainjow-mustache-dev libsodium-dev libjemalloc-dev
  libpq-dev  # the PostgreSQL token store
  libgtest-dev libgmock-dev libbenchmark-dev openssl
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-rus
  dpkg-dev  # dpkg-shlibdeps: the Debian package's library dependencies (cpack -G DEB)
)
# Independent oracles used only by the tests.
TEST_PACKAGES=(
  python3-stdnum python3-phonenumbers python3-dateparser python3-docx python3-openpyxl
  poppler-utils chromium
  postgresql-15  # the token store tests start a private server (initdb, pg_ctl)
  python3-yaml   # reads deploy/kubernetes in its test
  clang-16 libclang-rt-16-dev  # the libFuzzer build (scripts/fuzz.sh)
)

# A single-node Slurm cluster for the test of deploy/slurm (ctest -L slurm).
SLURM_PACKAGES=(slurm-wlm munge)

want=("${BUILD_PACKAGES[@]}")
for arg in "$@"; do
  case "$arg" in
    --with-test-tools) want+=("${TEST_PACKAGES[@]}") ;;
    --with-slurm) want+=("${SLURM_PACKAGES[@]}") ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The web page's fragment library (htmx.org) and the browser-test driver (playwright-core,
# which downloads no browser: the tests use Debian's chromium) come from npm;
# package.json and package-lock.json pin them; installed once into node_modules/.
cd "$(dirname "$0")/.."
if [ ! -f node_modules/htmx.org/dist/htmx.min.js ] || [ ! -f node_modules/playwright-core/package.json ]; then
  if ! command -v npm >/dev/null 2>&1; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
  fi
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
fi
