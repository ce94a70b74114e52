#!/usr/bin/env bash
# "quorvel models": an offline bundle made from the shipped archives (named by --archives or
# found beside the program, each line saying where it came from), installed on a
# "second machine" (a fresh model root) from the bundle, listed, verified, spoiled, removed;
# the import from the build tree's system-wide copy; a hand-copied foreign file refused.
# The bundle's files are checked with sha256sum, independently of the program.
set -euo pipefail
QUORVEL="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$work/home" QUORVEL_MODEL_DIR="$work/root"
export QUORVEL_MODEL_BASE_URL="https://127.0.0.1:9/none"   # nothing may be downloaded here

"$QUORVEL" models bundle --out "$work/bundle" --archives models en ru > "$work/bundle.log"
[ -f "$work/bundle/manifest.json" ] || fail "no manifest"
/usr/bin/python3 - "$work/bundle" <<'PY' || fail "bundle files do not match the manifest"
import hashlib, json, os, sys
d = sys.argv[1]
m = json.load(open(os.path.join(d, "manifest.json")))
assert [x["code"] for x in m["models"]] == ["en", "ru"], m
for x in m["models"]:
    data = open(os.path.join(d, x["file"]), "rb").read()
    assert len(data) == x["size"] and hashlib.sha256(data).hexdigest() == x["sha256"], x["file"]
PY

grep -Eq '^en: .*/bundle/en_core_web_lg-.*\.tar\.xz \(from models/en_core_web_lg\.tar\.xz\)$' "$work/bundle.log" ||
  fail "the bundle does not say where en came from"

# Without --archives the archives shipped beside the program are taken, without the network:
# a share directory's models/ first (a wrong file there is passed over), then the source
# tree the build was made from. Each line says which file it took.
source_models=$(realpath models)
for shipped in wrong right; do
  mkdir -p "$work/share-$shipped/models"
  if [ $shipped = right ]; then cp models/es_core_news_lg.tar.xz "$work/share-$shipped/models/"
  else printf 'not the archive' > "$work/share-$shipped/models/es_core_news_lg.tar.xz"; fi
  QUORVEL_SHARE_DIR="$work/share-$shipped" "$QUORVEL" models bundle --out "$work/bundle-$shipped" es \
    > "$work/bundle-$shipped.log" || fail "bundle with a $shipped shipped copy"
  expected="$source_models"
  [ $shipped = right ] && expected=$(realpath "$work/share-$shipped/models")
  grep -Fq "(from $expected/es_core_news_lg.tar.xz)" "$work/bundle-$shipped.log" ||
    fail "bundle with a $shipped shipped copy: $(cat "$work/bundle-$shipped.log")"
  cmp -s "$work"/bundle-$shipped/es_core_news_lg-*.tar.xz models/es_core_news_lg.tar.xz ||
    fail "bundle with a $shipped shipped copy holds another file"
done

# The second machine: install everything in the bundle without any network.
"$QUORVEL" models install --from "$work/bundle" > "$work/install.log" || fail "install --from bundle"
"$QUORVEL" models list --json > "$work/list.json"
/usr/bin/python3 -c '
import json, sys
rows = {r["code"]: r for r in json.load(open(sys.argv[1]))["models"]}
assert rows["en"]["installed"] and rows["ru"]["installed"] and not rows["de"]["installed"], rows
assert rows["en"]["installed_size"] > 0' "$work/list.json" || fail "list after install"
"$QUORVEL" models verify > "$work/verify.log" || fail "verify of intact models"
grep -q '^en: ok$' "$work/verify.log" || fail "verify output"
find "$work/root" -name install.json -path '*en_core_web_lg*' | xargs grep -q '"source"' && fail "a bundle install is no import"

# A changed data file is found by verify.
chmod u+w "$work"/root/en_core_web_lg/*/model/tokenizer
printf 'x' >> "$work"/root/en_core_web_lg/*/model/tokenizer
set +e
"$QUORVEL" models verify en > "$work/verify2.log"; rc=$?
set -e
[ $rc -eq 1 ] && grep -q '^en: digest_mismatch$' "$work/verify2.log" || fail "verify of a changed model"

"$QUORVEL" models remove en > /dev/null || fail "remove"
[ ! -e "$work/root/en_core_web_lg" ] || fail "remove left the package"

# A file that is not a catalogued archive is refused; nothing appears.
printf 'not a model' > "$work/foreign.tar.xz"
set +e
"$QUORVEL" models install --from "$work/foreign.tar.xz" 2> "$work/foreign.log"; rc=$?
"$QUORVEL" models install xx 2>/dev/null; rc2=$?
"$QUORVEL" models frobnicate 2>/dev/null; rc3=$?
set -e
[ $rc -eq 1 ] && grep -q 'not a catalogued model archive' "$work/foreign.log" || fail "foreign archive"
[ $rc2 -eq 1 ] || fail "unknown language must fail"
[ $rc3 -eq 2 ] || fail "unknown subcommand is a usage error"

# Import from the build tree's unpacked copy: no download, marked as taken from the terminal install.
"$QUORVEL" models install de > "$work/import.log" || fail "import de"
grep -q 'system-wide copy' "$work/import.log" || fail "de was not imported"
grep -q '"source": "terminal"' "$work"/root/de_core_news_lg/*/install.json || fail "import record"

# Without an import the download is tried and fails on the unreachable address, with its code.
set +e
"$QUORVEL" models install --no-import es 2> "$work/net.log"; rc=$?
set -e
[ $rc -eq 1 ] && grep -q 'network_failure' "$work/net.log" || fail "download failure reason"
echo "ok"
