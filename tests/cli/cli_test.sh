#!/usr/bin/env bash
# End-to-end checks of the command line: exit codes, output naming, one session across
# files, JSON shapes, and that inputs are never modified.
set -euo pipefail
QUORVEL="$1"
work=$(mktemp -d)
# Crash records of the failing inputs stay in the scratch directory.
export QUORVEL_STATE_DIR="$work/state"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$QUORVEL" --version | grep -q '^quorvel ' || fail "--version"
"$QUORVEL" --help | grep 'quorvel anonymize' >/dev/null || fail "--help"
set +e
"$QUORVEL" >/dev/null 2>&1; [ $? -eq 2 ] || fail "no command must exit 2"
"$QUORVEL" anonymize >/dev/null 2>&1; [ $? -eq 2 ] || fail "anonymize without files must exit 2"
"$QUORVEL" anonymize --bogus x >/dev/null 2>&1; [ $? -eq 2 ] || fail "unknown option must exit 2"
set -e

printf 'line one\r\nsecond\n' > "$work/a.txt"
printf 'memo\n' > "$work/b.md"
cp "$work/a.txt" "$work/a.orig"
"$QUORVEL" anonymize "$work/a.txt" "$work/b.md" > "$work/out.log" 2> "$work/err.log"
[ -f "$work/a.anonymized.txt" ] || fail "a.anonymized.txt missing"
[ -f "$work/b.anonymized.md" ] || fail "b.anonymized.md missing"
cmp -s "$work/a.txt" "$work/a.orig" || fail "input was modified"
[ ! -s "$work/err.log" ] || fail "progress drawn although standard error is not a terminal: $(cat "$work/err.log")"

mkdir "$work/out"
printf 'bin\x1bary' > "$work/bad.txt"
set +e
"$QUORVEL" anonymize --json --out-dir "$work/out" "$work/bad.txt" "$work/a.txt" > "$work/run.json"
status=$?
set -e
[ $status -eq 1 ] || fail "a failed file must make the run exit 1 (got $status)"
[ -f "$work/out/a.anonymized.txt" ] || fail "--out-dir not honoured"
[ ! -e "$work/out/bad.anonymized.txt" ] || fail "failed file left an output"
/usr/bin/python3 - "$work/run.json" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
files = data["files"]
assert [sorted(f) for f in files] == [sorted(["input","output","format","entities","warnings","duration_ms","error"])]*2, files
assert "binary content is not supported as plain text" in files[0]["error"], files[0]
assert files[0]["output"] is None
assert files[1]["error"] is None and files[1]["output"].endswith("a.anonymized.txt")
assert isinstance(data["token_mapping_summary"], dict)
PY

"$QUORVEL" detect --json "$work/a.txt" > "$work/detect.json"
/usr/bin/python3 - "$work/detect.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
assert list(d) == ["format", "language_hint", "blocks", "entities", "warnings"], list(d)
assert d["format"] == "txt"
assert d["blocks"] == [{"block_id": "line/0", "text": "line one"}, {"block_id": "line/1", "text": "second"}], d["blocks"]
PY
# --language sets the hint of texts too short to detect; an unknown code is a usage error.
"$QUORVEL" detect --json --language de,EN "$work/a.txt" > "$work/detect-lang.json"
/usr/bin/python3 - "$work/detect-lang.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
assert d["language_hint"] == "en+de", d["language_hint"]
assert {"code": "LANGUAGE_HINT", "tier": "informational",
        "message": "Document language hint set by the user: en+de"} in d["warnings"], d["warnings"]
PY
"$QUORVEL" anonymize --json --language it --out-dir "$work/out" "$work/b.md" > "$work/run-lang.json"
grep -q 'set by the user: it' "$work/run-lang.json" || fail "anonymize --language not applied"
set +e
for bad in "--language xx" "--language" "--language ,"; do
  # shellcheck disable=SC2086
  "$QUORVEL" detect $bad "$work/a.txt" >/dev/null 2>&1; [ $? -eq 2 ] || fail "detect $bad must exit 2"
  # shellcheck disable=SC2086
  "$QUORVEL" anonymize $bad "$work/a.txt" >/dev/null 2>&1; [ $? -eq 2 ] || fail "anonymize $bad must exit 2"
done
set -e
# SIGTERM right after start-up stops the server, even when it arrives before the server listens.
for _ in $(seq 8); do
  coproc SERVE { QUORVEL_NO_UPDATE_CHECK=1 exec "$QUORVEL" serve --no-browser --port 0 2>/dev/null; }
  serve_pid=$SERVE_PID
  read -r _ <&"${SERVE[0]}"
  kill -TERM "$serve_pid"
  timeout 10 tail --pid="$serve_pid" -f /dev/null || fail "serve did not stop on SIGTERM right after start-up"
done
echo "cli end-to-end: ok"
