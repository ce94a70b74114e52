#!/usr/bin/env bash
# `quorvel anonymize` writes a crash record for a file that fails, holding neither the file's
# name nor its text nor the error message; the good file of the same call is still written.
set -euo pipefail
quorvel="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
unset QUORVEL_STATE_DIR
mkdir -p "$HOME"
# A Word package whose document part is cut off: detected as DOCX, refused by the parser.
/usr/bin/python3 - "$work/Ivanov Petr.docx" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
               '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.'
               'wordprocessingml.document.main+xml"/></Types>')
    z.writestr("_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
               'officeDocument" Target="word/document.xml"/></Relationships>')
    z.writestr("word/document.xml", '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/'
               'main"><w:body><w:p><w:r><w:t>Ivanov Petr broken package')
PY
printf 'Contact: zorblax@example.org\n' > "$work/ok.txt"
status=0
"$quorvel" anonymize "$work/Ivanov Petr.docx" "$work/ok.txt" > "$work/out.txt" 2> "$work/err.txt" || status=$?
[ "$status" -eq 1 ] || { echo "expected exit 1, got $status"; cat "$work/out.txt" "$work/err.txt"; exit 1; }
[ -f "$work/ok.anonymized.txt" ] || { echo "the good file was not written"; exit 1; }
logs=("$HOME"/.quorvel/logs/crash-*.jsonl)
[ -f "${logs[0]}" ] || { echo "no crash log written"; exit 1; }
line="$(cat "${logs[0]}")"
echo "$line"
/usr/bin/python3 - "$line" <<'PY'
import json, re, sys
r = json.loads(sys.argv[1])
assert list(r) == ["event", "timestamp", "quorvel_version", "session_id", "phase", "error_type",
                   "traceback_hash", "document_format"], list(r)
assert r["event"] == "crash" and r["phase"] == "anonymize" and r["document_format"] == "docx", r
assert re.fullmatch(r"sha256:[0-9a-f]{64}", r["traceback_hash"]), r
PY
for surface in Ivanov Petr broken zorblax; do
  if grep -rqi "$surface" "$HOME/.quorvel/logs"; then echo "log holds '$surface'"; exit 1; fi
done
echo "crash log: ok"
