#!/usr/bin/env bash
# Builds the Debian package, checks its control data, extracts it with dpkg -x into a
# scratch root and runs the program from there. The extracted program must read its data
# from that root: removing the English model package from the root must change what
# `detect` finds (were it reading the build tree, nothing would change).
set -euo pipefail
BUILD="$1"
CPACK="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(sed -n 's/^CPACK_PACKAGE_VERSION:STRING=//p;s/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt" | head -1)
arch=$(dpkg --print-architecture)
(cd "$BUILD" && "$CPACK" -G DEB --config "$BUILD/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$work/pkg/quorvel_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$work/pkg" >&2; fail "quorvel_${version}_${arch}.deb not built"; }

# Control data: name, version, declared dependencies (shared libraries and OCR).
info=$(dpkg-deb --field "$deb" Package Version Depends)
grep -qx "Package: quorvel" <<<"$info" || fail "package name: $info"
grep -qx "Version: $version" <<<"$info" || fail "package version: $info"
for dep in libicu72 libqpdf29 libcurl4 libphonenumber8 tesseract-ocr-rus; do
  grep -q "$dep" <<<"$info" || fail "Depends lacks $dep: $info"
done

# Contents: program, data, models, desktop entry, no build-tree paths.
dpkg-deb --contents "$deb" | awk '{print $6}' > "$work/files"
for f in ./usr/bin/quorvel ./usr/share/applications/quorvel.desktop ./usr/share/quorvel/desktop.toml \
         ./usr/share/quorvel/webapp/static/htmx.min.js ./usr/share/quorvel/webapp/i18n/ru.mo \
         ./usr/share/quorvel/webapp/templates/upload.html ./usr/share/quorvel/packs/english/cities.json \
         ./usr/share/quorvel/models/en_core_web_lg/meta.json ./usr/share/quorvel/models/ru_news_ner/meta.json; do
  grep -qx -- "$f" "$work/files" || fail "package lacks $f"
done
grep -q '\.po$' "$work/files" && fail "package carries source catalogues"

root="$work/root"
dpkg -x "$deb" "$root"
Q="$root/usr/bin/quorvel"
unset QUORVEL_SHARE_DIR QUORVEL_MODEL_DIR QUORVEL_EXTERNAL_MODELS_ONLY
"$Q" --version | grep -qx "quorvel $version" || fail "--version from the extracted root"

cat > "$work/sample.txt" <<'TXT'
The agreement was signed by Margaret Thornton in London on 5 March 2024.
Contact: m.thornton@example.com.
TXT
"$Q" detect --json "$work/sample.txt" > "$work/with_model.json" || fail "detect from the extracted root"
/usr/bin/python3 - "$work/with_model.json" <<'PY' || fail "detect from the extracted root found no model person"
import json, sys
run = json.load(open(sys.argv[1]))
texts = {(e["type"], e["text"]) for e in run["entities"]}
assert ("EMAIL", "m.thornton@example.com") in texts, texts
assert any(t == "Person" and "Thornton" in x for t, x in texts), texts
PY

# The same run without the root's English model: the person found by the model is gone.
rm -rf "$root/usr/share/quorvel/models/en_core_web_lg"
"$Q" detect --json "$work/sample.txt" > "$work/without_model.json" || fail "detect without the model"
cmp -s "$work/with_model.json" "$work/without_model.json" &&
  fail "removing the model from the extracted root changed nothing: the program reads data elsewhere"
# The packaged self-test from the extracted root: web resources, catalogues and the PDF probe
# are found there. A general build carries the MuPDF backend, so only a build configured with
# QUORVEL_PDF_TEXTLAYER_ONLY passes as a whole.
set +e
"$Q" backend --config "$root/usr/share/quorvel/desktop.toml" --smoke-check > "$work/smoke.json"
smoke_status=$?
set -e
/usr/bin/python3 - "$work/smoke.json" "$smoke_status" <<'PY' || fail "self-test from the extracted root"
import json, sys
r = json.load(open(sys.argv[1]))
for key in ("web_resources_ready", "translations_ready", "processed", "token_found", "source_absent"):
    assert r[key] is True, (key, r)
assert r["catalog_compiler_installed"] is False, r
assert int(sys.argv[2]) == (0 if r["passed"] else 1), (sys.argv[2], r)
assert r["passed"] == (not r["mupdf_installed"]), r
PY
echo "ok: $deb"
