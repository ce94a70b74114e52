#!/usr/bin/env python3
"""Language-hint accuracy on the annotated corpora's sentences (not part of CI).

Extracts sentences of the dev splits (Italian has none: the KIND wikinews training split is
used; the classifier is not trained on any of these), keeps those of at least 50 code points
(shorter blocks do not vote), runs the built `quorvel_hint_accuracy` tool on them and prints
one accuracy per language.

    python3 tools/language_hint_accuracy.py [../shared/corpora] [build/bench/quorvel_hint_accuracy]
"""
import glob
import os
import re
import subprocess
import sys

CORPORA = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "shared", "corpora")
TOOL = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "build", "bench", "quorvel_hint_accuracy")
LIMIT = 2000  # sentences per language


def detok(tokens):
    text = " ".join(tokens)
    text = re.sub(r" ([.,;:!?)\]»])", r"\1", text)
    return re.sub(r"([(\[«]) ", r"\1", text)


def column_sentences(path, token_col=0, skip_hash=False, sep=None):
    tokens = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if skip_hash and line.startswith("#"):
                continue
            if not line.strip() or line.startswith("-DOCSTART-"):
                if tokens:
                    yield detok(tokens)
                tokens = []
                continue
            parts = line.split(sep)
            if len(parts) > token_col:
                tokens.append(parts[token_col])
    if tokens:
        yield detok(tokens)


def nerel_sentences(directory):
    for path in sorted(glob.glob(os.path.join(directory, "*.txt"))):
        with open(path, encoding="utf-8") as f:
            for line in f:
                for sentence in re.split(r"(?<=[.!?])\s+", line.strip()):
                    if sentence:
                        yield sentence


SOURCES = {
    "ru": lambda: nerel_sentences(os.path.join(CORPORA, "ru/nerel/dev")),
    "en": lambda: column_sentences(os.path.join(CORPORA, "en/conll2003/valid.txt")),
    "es": lambda: column_sentences(os.path.join(CORPORA, "es/conll2002/esp.testa")),
    "it": lambda: column_sentences(os.path.join(CORPORA, "it/kind/wikinews_train.tsv"), sep="\t"),
    "de": lambda: column_sentences(os.path.join(CORPORA, "de/germeval2014/NER-de-dev.tsv"), token_col=1,
                                   skip_hash=True, sep="\t"),
}

lines = []
for code, source in SOURCES.items():
    n = 0
    for sentence in source():
        sentence = sentence.replace("\t", " ")
        if len(sentence) < 50:
            continue
        lines.append(f"{code}\t{sentence}")
        n += 1
        if n >= LIMIT:
            break

result = subprocess.run([TOOL], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
print(result.stdout, end="")
