#!/usr/bin/env python3
"""Builds the common-word lexicons of the language packs from Debian's word lists.

    tools/common_words/build_common_words.py [--out core/language/packs]

Needs the Debian packages wamerican, wbritish, wspanish, witalian, hunspell-de-de and
hunspell-ru (scripts/install-deps.sh does not install them: the lists are generated once and
committed; sources and licences are in core/language/packs/common_words.meta.json). Writes
<pack>/common_words.txt, one case-folded word a line, sorted.

A common word is one the lists write in lower case (German: a noun that may open a compound),
that the lists do not also write capitalised as a proper noun ("Baker" beside "baker", "Rose"
beside "rose"), that none of the English, Spanish and Italian lists knows only as a proper noun
("Juan", which the Spanish list also has in lower case), and that names.txt beside this script
does not list as a frequent given name or surname ("Fischer", "Koch", "Rossi", "García").
Hunspell entries are taken as their stem (what stands before the flags): a lemma, not every
inflected form.
"""
import argparse
import os
import re
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
DICT = "/usr/share/dict"
HUNSPELL = "/usr/share/hunspell"

# (word lists, hunspell dictionaries, longest word kept): full word lists where they are of a
# moderate size; lemmas, and shorter words, where every inflected form would make the list
# too large to load for each document (German compounds, Russian cases).
SOURCES = {
    "english": ([f"{DICT}/american-english", f"{DICT}/british-english"], [], 20),
    "german": ([], [f"{HUNSPELL}/de_DE.dic"], 12),
    "spanish": ([f"{DICT}/spanish"], [], 16),
    "italian": ([f"{DICT}/italian"], [], 14),
    "russian": ([], [f"{HUNSPELL}/ru_RU.dic"], 12),
}
CODES = {"english": "en", "german": "de", "spanish": "es", "italian": "it", "russian": "ru"}
WORD = re.compile(r"^[^\W\d_]+(?:-[^\W\d_]+)?$")
MIN_LENGTH = 2


def read_list(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            w = line.strip()
            if w:
                yield w


def read_hunspell(path, with_flags=False):
    with open(path, encoding="utf-8") as f:
        next(f)  # the entry count
        for line in f:
            if line[:1] in "\t/ #":
                continue
            w, _, flags = line.strip().partition("/")
            if w:
                yield (w, flags) if with_flags else w


def names():
    out = {}
    current = None
    with open(os.path.join(HERE, "names.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                current = line[1:-1]
                continue
            out.setdefault(current, set()).update(w.casefold() for w in line.split())
    return out


def unaccented(w):
    return "".join(c for c in unicodedata.normalize("NFD", w) if not unicodedata.combining(c))


RUSSIAN_SURNAME_SHAPE = re.compile(r"(?:ов|ев|ёв|ин|ын|ова|ева|ёва|ина|ына|ский|ская|цкий|цкая|ской|цкой)$")


def is_capitalised(w):
    return w[0].isupper() and not w.isupper()


def build(pack, proper_nouns_elsewhere, name_list):
    lists, dics, longest = SOURCES[pack]
    words = []
    for p in lists:
        words.extend(read_list(p))
    for p in dics:
        words.extend(read_hunspell(p))
    words = [unicodedata.normalize("NFC", w) for w in words if WORD.match(w) and MIN_LENGTH <= len(w) <= longest]
    lower = {w.casefold() for w in words if w.islower()}
    capital = {w.casefold() for w in words if is_capitalised(w)}
    if pack == "german":
        # Nouns are capitalised, and so are the dictionary's given names and surnames: a
        # capitalised entry is a noun when it may open a compound (igerman98's flag "m":
        # "Rolle/Nm", "Bank/Pmij"; never "Harald/S", "Merkel/S"), and another language's lists
        # do not know it only as a proper noun.
        nouns = {unicodedata.normalize("NFC", w).casefold()
                 for p in dics for w, flags in read_hunspell(p, with_flags=True)
                 if is_capitalised(w) and "m" in flags and WORD.match(w) and MIN_LENGTH <= len(w) <= longest}
        common = lower | {w for w in capital & nouns if w not in proper_nouns_elsewhere}
    else:
        # Some lists also hold names in lower case ("juan", "garcía"): a word that another
        # list knows only as a proper noun is left out too.
        # Accents aside: "césar" is the Spanish list's, "Cesar" the English one's.
        common = {w for w in lower - capital - proper_nouns_elsewhere if unaccented(w) not in proper_nouns_elsewhere}
    if pack == "russian":
        # Russian surnames share their endings with possessive adjectives and plural genitives
        # ("петров", "кузнецов", "попов"): a word shaped like a surname is no common word here.
        common = {w for w in common if not RUSSIAN_SURNAME_SHAPE.search(w)}
    return sorted(common - name_list)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(HERE, "..", "..", "core", "language", "packs"))
    args = ap.parse_args()
    listed = names()
    everyone = set().union(*listed.values())
    # Proper nouns of the lists that write them capitalised only: given names and surnames.
    proper = set()
    for pack in ("english", "spanish", "italian"):
        lists, dics, _ = SOURCES[pack]
        ws = [w for p in lists for w in read_list(p)] + [w for p in dics for w in read_hunspell(p)]
        low = {w.casefold() for w in ws if w.islower()}
        proper |= {unaccented(w.casefold()) for w in ws if is_capitalised(w)} - low
    for pack, code in CODES.items():
        words = build(pack, proper, everyone)
        path = os.path.join(args.out, pack, "common_words.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(words) + "\n")
        print(f"{code}: {len(words)} words -> {os.path.relpath(path)}")


if __name__ == "__main__":
    main()
