#!/usr/bin/env bash
# Rebuilds the shipped NER model packages from the annotated corpora (not part of CI).
#
#   bash scripts/train-models.sh [CORPORA_DIR] [package...]
#
# CORPORA_DIR defaults to ../shared/corpora (relative to the repository). Each package is
# trained single-threaded with a fixed seed (same corpora, same model), evaluated on its dev
# split (scores go into its meta.json), and packed reproducibly as models/<package>.tar.xz
# with models/<package>.tar.xz.sha256. The build unpacks them (see models/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
REPO="$PWD"
C="$(realpath "${1:-$REPO/../shared/corpora}")"
shift || true
PACKAGES=("$@")
[ ${#PACKAGES[@]} -eq 0 ] && PACKAGES=(en_core_web_lg de_core_news_lg es_core_news_lg it_core_news_lg ru_news_ner)

# Builds share the machine: through the same lock as every other build.
flock /tmp/quorvel-build.lock bash scripts/build.sh --target quorvel-nlp >/dev/null
NLP="$REPO/build/core/nlp/quorvel-nlp"
WORK="$REPO/build/model-training"
mkdir -p "$WORK" models

train() {
  local pkg="$1"; shift
  echo "== $pkg" >&2
  nice -n 10 "$NLP" train --name "$pkg" --out "$WORK/$pkg" "$@" 2>&1 | grep -v '^epoch'
}

for pkg in "${PACKAGES[@]}"; do
  case "$pkg" in
    en_core_web_lg)
      # Legal-domain data beside CoNLL: InLegalNER judgments and FIN5 (party roles as O). E-NER
      # is scored on, never trained on: trained with it, the model learned from SEC filings that
      # a capitalised word repeated in a document is a company, and tagged a person named twice
      # in a contract ("Emily Watson") as ORG; its licence (CC BY-NC-SA) also bars commercial
      # use. The InLegalNER preambles cost CoNLL persons 1.5 points of F1 when trained on. The
      # PER bias is tuned on CoNLL valid alone (--bias-dev first) so that the newswire persons
      # stay where they were.
      train "$pkg" --lang en --version 1.1.0 --epochs 10 --clusters 256 --second-pass \
        --bias-dev first --bias-values -4,-2,0,2,4,6,8,12,16 --bias-tolerance 0.0015 \
        --train "$C/en/conll2003/train.txt" "$C/en/inlegalner/train_judgement.conll" "$C/en/sec-filings/FIN5.roles-O.txt" \
        --dev "$C/en/conll2003/valid.txt" "$C/en/inlegalner/dev_judgement.conll" "$C/en/inlegalner/dev_preamble.conll" \
          "$C/en/e-ner/e-ner_train.conll" \
        --unlabelled "$C/en/wikiann/train" "$C/en/wikiann/dev" "$C/en/wnut17/wnut17train.conll" ;;
    de_core_news_lg)
      # GermEval 2014 train + CoNLL-2003 German (train and dev); WikiANN only as gazetteer (as
      # training data its automatic labels cost precision); scored on the whole GermEval dev file.
      # Word clusters learn from all the German text there is: LER and SmartData as unlabelled
      # text (as training or gazetteer data they cost GermEval persons 1-2 points) and the
      # lower-cased MultiCoNER as cluster text only (it must not teach casing).
      train "$pkg" --lang de --version 1.1.0 --epochs 20 --clusters 512 --no-document-features \
        --train "$C/de/germeval2014/NER-de-train.outer-bio.tsv" "$C/de/conll2003/de.conll.train.tsv" \
          "$C/de/conll2003/de.conll.dev.tsv" \
        --dev "$C/de/germeval2014/NER-de-dev.tsv" \
        --gazetteer "$C/de/wikiann/train" "$C/de/wikiann/dev" \
        --unlabelled "$C/de/ler/ler_dev.conll" "$C/de/ler/ler_train.conll" "$C/de/smartdata/smartdata_de_train.tsv" \
        --cluster-text "$C/de/multiconer2022/de_train.conll" "$C/de/multiconer2022/de_dev.conll" ;;
    es_core_news_lg)
      # AnCora train as training data beside CoNLL-2002 (+3.9 points of PER F1 on CoNLL
      # testa, recall 0.85 -> 0.93), WikiANN as gazetteer, a second pass over the other uses
      # of each word, and 512 clusters from all the Spanish text.
      train "$pkg" --lang es --version 1.1.0 --epochs 12 --clusters 512 --second-pass \
        --train "$C/es/conll2002/esp.train" "$C/es/ancora/train.tsv" --dev "$C/es/conll2002/esp.testa" \
        --gazetteer "$C/es/wikiann/train.conllu" \
        --unlabelled "$C/es/ancora/dev.tsv" "$C/es/wikiann/train.conllu" ;;
    it_core_news_lg)
      train "$pkg" --lang it --version 1.0.0 --epochs 10 --clusters 256 --split-dev 10 --labels PER,ORG,LOC \
        --train "$C/it/evalita2009/it.evalita.train.tsv" "$C/it/kind/wikinews_train.tsv" \
          "$C/it/kind/fiction_train.tsv" "$C/it/kind/moro_train.tsv" "$C/it/kind/degasperi_train.tsv" ;;
    ru_news_ner)
      # BSNLP web news only as unlabelled text (clusters, lower-case evidence): as training or
      # gazetteer data its conventions cost NEREL persons 0.4-1.3 points. The lower-cased
      # MultiCoNER dev set is not used (it would mark every name as seen in lower case).
      train "$pkg" --lang ru --version 1.1.0 --epochs 15 --clusters 256 --second-pass --labels PER,ORG,LOC --layout ru_news \
        --train "$C/ru/nerel/train" "$C/ru/factrueval/devset" --dev "$C/ru/nerel/dev" \
        --gazetteer "$C/ru/wikiann/train.conllu" --unlabelled "$C/ru/wikiann/val.conllu" "$C/ru/bsnlp/bsnlp_ru_train.tsv" ;;
    *) echo "unknown package $pkg" >&2; exit 2 ;;
  esac
  # Reproducible archive: sorted names, fixed times and owners.
  (cd "$WORK" && tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner \
     --exclude='*.tmp-*' -cf - "$pkg" | xz -9e -T1 > "$REPO/models/$pkg.tar.xz")
  (cd models && sha256sum "$pkg.tar.xz" > "$pkg.tar.xz.sha256")
  ls -la "models/$pkg.tar.xz" >&2
done
