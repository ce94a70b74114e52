#!/usr/bin/env bash
# Measures person / company / place detection as users meet it: each dev split is exported as
# plain-text documents with gold offsets (`quorvel-nlp export`), every document goes through
# `quorvel detect --json`, and tools/score_detection.py scores the findings
# (PER <-> Person, ORG <-> Company, LOC <-> ADDRESS; exact-span and overlap precision/recall).
#
#   bash scripts/measure-detection.sh [--corpora DIR] [--out DIR] [--quorvel BIN] [SET...]
#
# SETs: en-conll en-ener en-inlegal-judgement en-inlegal-preamble ru-nerel de-germeval
# es-conll it-heldback (default: all). The held-back parts are the ones the trainer scores on
# (scripts/train-models.sh), so nothing measured here was trained on. To measure other model
# packages, point QUORVEL_SHARE_DIR at a directory with models/ and packs/.
# Results: OUT/<set>/score.json and a table on stdout (OUT defaults to build/detection-quality).
set -euo pipefail
cd "$(dirname "$0")/.."
REPO="$PWD"
C="$REPO/../shared/corpora"
OUT="$REPO/build/detection-quality"
Q="$REPO/build/quorvel"
SETS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --corpora) C="$2"; shift 2 ;;
    --out) OUT="$2"; shift 2 ;;
    --quorvel) Q="$2"; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) SETS+=("$1"); shift ;;
  esac
done
[ ${#SETS[@]} -eq 0 ] && SETS=(en-conll en-ener en-inlegal-judgement en-inlegal-preamble ru-nerel de-germeval es-conll it-heldback)
C="$(realpath "$C")"
NLP="$REPO/build/core/nlp/quorvel-nlp"
[ -x "$NLP" ] && [ -x "$Q" ] || flock /tmp/quorvel-build.lock bash scripts/build.sh --target quorvel-nlp quorvel >/dev/null

export_args() {
  case "$1" in
    en-conll) echo --lang en --dev "$C/en/conll2003/valid.txt" ;;
    # Every 5th filing of the E-NER file (the English model is scored on E-NER, not trained on it).
    en-ener) echo --lang en --train-split "$C/en/e-ner/e-ner_train.conll" --split-dev 5 --split-by document ;;
    en-inlegal-judgement) echo --lang en --dev "$C/en/inlegalner/dev_judgement.conll" ;;
    en-inlegal-preamble) echo --lang en --dev "$C/en/inlegalner/dev_preamble.conll" ;;
    ru-nerel) echo --lang ru --dev "$C/ru/nerel/dev" ;;
    de-germeval) echo --lang de --dev "$C/de/germeval2014/NER-de-dev.tsv" ;;
    es-conll) echo --lang es --dev "$C/es/conll2002/esp.testa" ;;
    # Every 10th sentence of each Italian training file, as held back by the Italian trainer.
    it-heldback) echo --lang it --split-dev 10 --train "$C/it/evalita2009/it.evalita.train.tsv" \
      "$C/it/kind/wikinews_train.tsv" "$C/it/kind/fiction_train.tsv" "$C/it/kind/moro_train.tsv" \
      "$C/it/kind/degasperi_train.tsv" ;;
    *) echo "unknown set $1" >&2; return 2 ;;
  esac
}

for set in "${SETS[@]}"; do
  args=$(export_args "$set")
  dir="$OUT/$set"
  rm -rf "$dir"
  mkdir -p "$dir/docs" "$dir/pred"
  # shellcheck disable=SC2086  # the corpus paths hold no spaces
  "$NLP" export $args --labels PER,ORG,LOC --sentences 40 --out "$dir/docs" 2>/dev/null
  for f in "$dir"/docs/doc-*.txt; do
    name=$(basename "$f" .txt)
    nice -n 10 "$Q" detect --json "$f" > "$dir/pred/$name.json" 2>/dev/null || true
  done
  /usr/bin/python3 tools/score_detection.py "$dir/docs" "$dir/pred" --name "$set" --json "$dir/score.json"
done
