#!/usr/bin/env python3
"""Every identifier kind inside sentences of each of the five languages, through `quorvel detect`.

A contract written in one language names foreign parties' numbers in its own words: a German
VAT number in an English agreement, an Italian fiscal code in a Russian one. For each kind and
each document language this builds one plain-text document whose lines are
  - the value after a label in that language (as a lawyer writing that language would put it),
  - for kinds whose value carries its own evidence (check characters, a country prefix with its
    check), the value bare in the same sentence,
  - near-misses: the same frames with a value whose check fails;
values are drawn with python-stdnum and checked by it. The binary detects each document with
its own language hint, as a user meets it; a line counts as found when a NUMBER finding covers
exactly the value.

Usage: identifier_frames_test.py QUORVEL [--table]
Fails when a labelled or bare valid value is missed, when the kind's own detector masks a bare
near-miss, or when a value is masked as anything but NUMBER. --table prints the per-kind,
per-language counts (near-misses masked by any detector) and the near-misses other detectors
took for their own shapes.
"""
import json
import os
import random
import subprocess
import sys
import tempfile

from stdnum import iban, luhn
from stdnum.de import idnr, vat as de_vat
from stdnum.es import cif, dni, nie
from stdnum.it import codicefiscale, iva
from stdnum.iso7064 import mod_11_10
from stdnum.ru import inn

rnd = random.Random(20261218)
DIGITS = "0123456789"
UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
LANGS = ["ru", "en", "es", "de", "it"]

FRAMES = {
    "en": "The Contractor, {label} {value}, undertakes to perform the services described in this Agreement.",
    "ru": "Исполнитель, {label} {value}, обязуется оказать услуги, указанные в настоящем Договоре.",
    "es": "El Contratista, {label} {value}, se obliga a prestar los servicios descritos en el presente Contrato.",
    "de": "Der Auftragnehmer, {label} {value}, verpflichtet sich, die in diesem Vertrag beschriebenen Leistungen zu erbringen.",
    "it": "Il Fornitore, {label} {value}, si impegna a prestare i servizi descritti nel presente Contratto.",
}
BARE_FRAMES = {
    "en": "The Contractor ({value}) undertakes to perform the services described in this Agreement.",
    "ru": "Исполнитель ({value}) обязуется оказать услуги, указанные в настоящем Договоре.",
    "es": "El Contratista ({value}) se obliga a prestar los servicios descritos en el presente Contrato.",
    "de": "Der Auftragnehmer ({value}) verpflichtet sich, die in diesem Vertrag beschriebenen Leistungen zu erbringen.",
    "it": "Il Fornitore ({value}) si impegna a prestare i servizi descritti nel presente Contratto.",
}


def digits(n):
    return "".join(rnd.choice(DIGITS) for _ in range(n))


def corrupt_digit(value):
    positions = [i for i, c in enumerate(value) if c.isdigit()]
    i = rnd.choice(positions[-4:])
    return value[:i] + rnd.choice([d for d in DIGITS if d != value[i]]) + value[i + 1:]


# ---- values: (valid value, near-miss) --------------------------------------------------------

def de_idnr_value():
    while True:
        pool = rnd.sample(DIGITS, 9)
        chars = pool + [pool[0]]  # one digit twice, the others once
        rnd.shuffle(chars)
        body = "".join(chars)
        value = body + mod_11_10.calc_check_digit(body)
        if idnr.is_valid(value):
            return value


def de_vat_value():
    body = rnd.choice("123456789") + digits(7)
    return "DE" + body + mod_11_10.calc_check_digit(body)


def es_dni_value():
    body = digits(8)
    return body + dni.calc_check_digit(body)


def es_nie_value():
    body = rnd.choice("XYZ") + digits(7)
    return body + nie.calc_check_digit(body)


def es_cif_value():
    body = rnd.choice("ABEGHJUV") + digits(7)
    return body + cif.calc_check_digits(body)[0]


def it_cf_value():
    body = ("".join(rnd.choice(UPPER) for _ in range(6)) + digits(2) + rnd.choice("ABCDEHLMPRST") +
            "%02d" % rnd.randrange(1, 29) + rnd.choice(UPPER) + digits(3))
    return body + codicefiscale.calc_check_digit(body)


def it_iva_value():
    body = digits(7) + "%03d" % rnd.randrange(1, 101)
    return body + luhn.calc_check_digit(body)


def ru_inn_value():
    base = digits(9)
    return base + inn.calc_company_check_digit(base)


def ru_snils_value():
    while True:
        body = digits(9)
        total = sum(int(d) * (9 - i) for i, d in enumerate(body))
        if total < 100:
            check = total
        elif total in (100, 101):
            check = 0
        else:
            check = total % 101
            check = 0 if check == 100 else check
        return "%s-%s-%s %02d" % (body[:3], body[3:6], body[6:], check)


def ru_ogrn_value():
    body = rnd.choice("15") + digits(11)
    return body + str(int(body) % 11 % 10)


def iban_value():
    bban = digits(18)
    check = iban.mod_97_10.calc_check_digits(bban + "DE")
    return "DE" + check + bban


def wrong(valid, check):
    """A near-miss: one of the last digits changed until the oracle refuses it."""
    for _ in range(50):
        v = corrupt_digit(valid)
        if not check(v):
            return v
    raise AssertionError("no near-miss for " + valid)


def snils_valid(v):
    d = "".join(c for c in v if c.isdigit())
    total = sum(int(x) * (9 - i) for i, x in enumerate(d[:9]))
    check = total if total < 100 else 0 if total in (100, 101) else (total % 101) % 100
    return int(d[9:]) == check


# The detectors whose checks a near-miss tests; a near-miss another detector takes for its own
# shape (a ten-digit number as a phone, a Luhn-valid run as a card) is counted, not failed.
OWN_DETECTORS = {
    "de_steuer_id": {"legal_identifier_de"}, "de_vat": {"legal_identifier_de"},
    "es_dni": {"legal_identifier_es"}, "es_nie": {"legal_identifier_es"}, "es_cif": {"legal_identifier_es"},
    "it_codice_fiscale": {"legal_identifier_it"}, "it_partita_iva": {"legal_identifier_it"},
    "ru_inn": {"inn"}, "ru_snils": {"snils"}, "ru_ogrn": {"ogrn"}, "iban": {"iban"},
}

# kind -> generator, oracle, strong (found bare), labels by language
KINDS = {
    "de_steuer_id": (de_idnr_value, idnr.is_valid, False, {
        "ru": "налоговый идентификационный номер", "en": "tax identification number",
        "es": "número de identificación fiscal", "de": "Steuer-ID", "it": "numero di identificazione fiscale"}),
    "de_vat": (de_vat_value, de_vat.is_valid, True, {
        "ru": "номер плательщика НДС", "en": "VAT number", "es": "número de IVA", "de": "USt-IdNr.",
        "it": "partita IVA"}),
    "es_dni": (es_dni_value, dni.is_valid, True, {
        "ru": "DNI", "en": "ID card No.", "es": "DNI", "de": "Personalausweis Nr.", "it": "documento d'identità n."}),
    "es_nie": (es_nie_value, nie.is_valid, True, {
        "ru": "NIE", "en": "NIE", "es": "NIE", "de": "NIE", "it": "NIE"}),
    "es_cif": (es_cif_value, cif.is_valid, False, {
        "ru": "налоговый номер", "en": "tax ID", "es": "CIF", "de": "Steuernummer", "it": "codice fiscale spagnolo"}),
    "it_codice_fiscale": (it_cf_value, codicefiscale.is_valid, True, {
        "ru": "налоговый код", "en": "fiscal code", "es": "código fiscal", "de": "Steuernummer",
        "it": "codice fiscale"}),
    "it_partita_iva": (it_iva_value, iva.is_valid, False, {
        "ru": "номер плательщика НДС", "en": "VAT No.", "es": "número de IVA", "de": "USt-IdNr.",
        "it": "partita IVA"}),
    "ru_inn": (ru_inn_value, inn.is_valid, True, {
        "ru": "ИНН", "en": "INN", "es": "INN", "de": "INN", "it": "INN"}),
    "ru_snils": (ru_snils_value, snils_valid, True, {
        "ru": "СНИЛС", "en": "SNILS", "es": "SNILS", "de": "SNILS", "it": "SNILS"}),
    "ru_ogrn": (ru_ogrn_value, lambda v: len(v) == 13 and int(v[:12]) % 11 % 10 == int(v[12]), True, {
        "ru": "ОГРН", "en": "OGRN", "es": "OGRN", "de": "OGRN", "it": "OGRN"}),
    "iban": (iban_value, iban.is_valid, True, {
        "ru": "IBAN", "en": "IBAN", "es": "IBAN", "de": "IBAN", "it": "IBAN"}),
}
PER_FRAME = 3


def build_document(kind, lang):
    gen, check, strong, labels = KINDS[kind]
    lines = []  # (text, value, expectation, variant)
    for _ in range(PER_FRAME):
        v = gen()
        assert check(v), (kind, v)
        lines.append((FRAMES[lang].format(label=labels[lang], value=v), v, True, "labelled"))
        if strong:
            v = gen()
            lines.append((BARE_FRAMES[lang].format(value=v), v, True, "bare"))
            miss = wrong(v, check)
            lines.append((BARE_FRAMES[lang].format(value=miss), miss, False, "bare near-miss"))
        miss = wrong(gen(), check)
        lines.append((FRAMES[lang].format(label=labels[lang], value=miss), miss, None, "labelled near-miss"))
    return lines


def detect(binary, path):
    out = subprocess.run([binary, "detect", "--json", path], capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def main():
    binary = sys.argv[1]
    table = "--table" in sys.argv
    failures = []
    notes = []  # near-misses masked by a detector of another kind
    counts = {}  # (kind, lang, variant) -> [found, total]
    with tempfile.TemporaryDirectory() as tmp:
        for kind in KINDS:
            for lang in LANGS:
                lines = build_document(kind, lang)
                path = os.path.join(tmp, "%s_%s.txt" % (kind, lang))
                with open(path, "w", encoding="utf-8") as f:
                    f.write("\n".join(text for text, _, _, _ in lines) + "\n")
                result = detect(binary, path)
                by_block = {}
                for e in result["entities"]:
                    by_block.setdefault(e["block_id"], []).append(e)
                for i, (text, value, expected, variant) in enumerate(lines):
                    start = text.index(value)
                    end = start + len(value)
                    hits = [e for e in by_block.get("line/%d" % i, []) if e["start"] < end and start < e["end"]]
                    exact = [e for e in hits if e["start"] <= start and end <= e["end"] and e["type"] == "NUMBER"]
                    found = bool(exact)
                    c = counts.setdefault((kind, lang, variant), [0, 0])
                    c[0] += found if expected is not False else bool(hits)
                    c[1] += 1
                    if expected is True and not found:
                        failures.append("missed %s %s [%s] %r as %s" % (kind, variant, lang, value,
                                                                        [(e["type"], e["text"]) for e in hits]))
                    if expected is True and hits and not all(e["type"] == "NUMBER" for e in hits):
                        failures.append("wrong type %s [%s] %r: %s" % (kind, lang, value,
                                                                       [(e["type"], e["text"]) for e in hits]))
                    if expected is False and hits:
                        own = [e for e in hits if e["detector"] in OWN_DETECTORS[kind]]
                        (failures if own else notes).append(
                            "masked near-miss %s [%s] %r as %s" % (
                                kind, lang, value, [(e["type"], e["text"], e["detector"]) for e in hits]))
    if table:
        variants = ["labelled", "bare", "bare near-miss", "labelled near-miss"]
        print("| kind | variant | " + " | ".join(LANGS) + " |")
        print("|---|---|" + "---|" * len(LANGS))
        for kind in KINDS:
            for variant in variants:
                cells = [counts.get((kind, lang, variant)) for lang in LANGS]
                if not any(cells):
                    continue
                print("| %s | %s | %s |" % (kind, variant, " | ".join("%d/%d" % tuple(c) for c in cells)))
        totals = {}
        for (kind, lang, variant), (f, n) in counts.items():
            t = totals.setdefault(variant, [0, 0])
            t[0] += f
            t[1] += n
        for variant in variants:
            print("%s: %d/%d" % (variant, *totals.get(variant, (0, 0))))
    for n in notes[:40] if table else []:
        print("note:", n)
    for f in failures[:40]:
        print(f)
    print("%d documents, %d failures" % (len(KINDS) * len(LANGS), len(failures)))
    return 1 if failures and not table else 0


if __name__ == "__main__":
    sys.exit(main())
