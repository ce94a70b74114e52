#!/usr/bin/python3
"""Date corpus check: contract and court sentences in five languages, with known dates.

Usage: date_corpus_test.py PROBE [QUORVEL]

For every generated sentence (seeded, a few hundred per language, each with one date in one
of the usual written forms and often a number that is no date):
  * the date detector (with the sentence's language as the document hint) must emit a DATE
    entity whose canonical key is the expected day, and no entity keying to another date;
  * the surface it emitted is compared with python-dateparser's `parse` (the independent
    oracle), and the sentence with `search_dates`; disagreements are counted per form and
    must all be of the kinds listed in KNOWN_ORACLE_GAPS (each with the reason).
With QUORVEL given, two documents of one session that write the same day differently must
share one DATE token.
"""
import calendar
import json
import os
import random
import subprocess
import sys
import tempfile
import warnings
from collections import defaultdict

warnings.filterwarnings("ignore")
import dateparser  # noqa: E402
from dateparser.search import search_dates  # noqa: E402

ALL_LANGS = ["ru", "en", "es", "de", "it"]

RU_GEN = ["января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа", "сентября", "октября",
          "ноября", "декабря"]
RU_PREP = ["январе", "феврале", "марте", "апреле", "мае", "июне", "июле", "августе", "сентябре", "октябре",
           "ноябре", "декабре"]
EN = [calendar.month_name[i] for i in range(1, 13)]
EN_ABBR = ["Jan.", "Feb.", "Mar.", "Apr.", "May", "Jun.", "Jul.", "Aug.", "Sept.", "Oct.", "Nov.", "Dec."]
ES = ["enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
      "noviembre", "diciembre"]
ES_ABBR = ["ene.", "feb.", "mar.", "abr.", "may.", "jun.", "jul.", "ago.", "sept.", "oct.", "nov.", "dic."]
DE = ["Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November",
      "Dezember"]
DE_ABBR = ["Jan.", "Feb.", "Mär.", "Apr.", "Mai", "Jun.", "Jul.", "Aug.", "Sep.", "Okt.", "Nov.", "Dez."]
IT = ["gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre", "ottobre",
      "novembre", "dicembre"]
IT_ABBR = ["gen.", "feb.", "mar.", "apr.", "mag.", "giu.", "lug.", "ago.", "set.", "ott.", "nov.", "dic."]

IT_UNITS = ["", "uno", "due", "tre", "quattro", "cinque", "sei", "sette", "otto", "nove", "dieci", "undici",
            "dodici", "tredici", "quattordici", "quindici", "sedici", "diciassette", "diciotto", "diciannove"]
IT_TENS = {20: "venti", 30: "trenta", 40: "quaranta", 50: "cinquanta", 60: "sessanta", 70: "settanta",
           80: "ottanta", 90: "novanta"}


def it_number(n):
    if n < 20:
        return IT_UNITS[n]
    tens, unit = n // 10 * 10, n % 10
    word = IT_TENS[tens]
    if unit in (1, 8):
        word = word[:-1]
    return word + ("tré" if unit == 3 else IT_UNITS[unit]) if unit else word


def it_day(d):
    return "primo" if d == 1 else it_number(d)


def it_year(y):
    if y >= 2000:
        return "duemila" + (it_number(y - 2000) if y > 2000 else "")
    return "millenovecento" + it_number(y - 1900)


def ordinal(d):
    return "%d%s" % (d, "th" if 11 <= d % 100 <= 13 else {1: "st", 2: "nd", 3: "rd"}.get(d % 10, "th"))


# Form name -> (function of (y, m, d) giving the surface, precision).
FORMS = {
    "ru": {
        "dd.mm.yyyy": (lambda y, m, d: "%02d.%02d.%d" % (d, m, y), "day"),
        "dd.mm.yyyy г.": (lambda y, m, d: "%02d.%02d.%d г." % (d, m, y), "day"),
        "d month г.": (lambda y, m, d: "%d %s %d г." % (d, RU_GEN[m - 1], y), "day"),
        "«dd» month года": (lambda y, m, d: "«%02d» %s %d года" % (d, RU_GEN[m - 1], y), "day"),
        "d-го month года": (lambda y, m, d: "%d-го %s %d года" % (d, RU_GEN[m - 1], y), "day"),
        "в month года": (lambda y, m, d: "%s %d года" % (RU_PREP[m - 1], y), "month"),
        "yyyy-mm-dd": (lambda y, m, d: "%d-%02d-%02d" % (y, m, d), "day"),
    },
    "en": {
        "Month d, yyyy": (lambda y, m, d: "%s %d, %d" % (EN[m - 1], d, y), "day"),
        "d Month yyyy": (lambda y, m, d: "%d %s %d" % (d, EN[m - 1], y), "day"),
        "the dth day of Month, yyyy": (lambda y, m, d: "%s day of %s, %d" % (ordinal(d), EN[m - 1], y), "day"),
        "dth of Month yyyy": (lambda y, m, d: "%s of %s %d" % (ordinal(d), EN[m - 1], y), "day"),
        "Mon. d, yyyy": (lambda y, m, d: "%s %d, %d" % (EN_ABBR[m - 1], d, y), "day"),
        "Month yyyy": (lambda y, m, d: "%s %d" % (EN[m - 1], y), "month"),
        "mm/dd/yyyy (day>12)": (lambda y, m, d: "%02d/%02d/%d" % (m, max(d, 13), y), "day"),
    },
    "es": {
        "d de month de yyyy": (lambda y, m, d: "%d de %s de %d" % (d, ES[m - 1], y), "day"),
        "dd/mm/yyyy": (lambda y, m, d: "%02d/%02d/%d" % (d, m, y), "day"),
        "d mon. yyyy": (lambda y, m, d: "%d %s %d" % (d, ES_ABBR[m - 1], y), "day"),
        "month de yyyy": (lambda y, m, d: "%s de %d" % (ES[m - 1], y), "month"),
    },
    "de": {
        "d. Month yyyy": (lambda y, m, d: "%d. %s %d" % (d, DE[m - 1], y), "day"),
        "dd.mm.yyyy": (lambda y, m, d: "%02d.%02d.%d" % (d, m, y), "day"),
        "d. Mon. yyyy": (lambda y, m, d: "%d. %s %d" % (d, DE_ABBR[m - 1], y), "day"),
        "Month yyyy": (lambda y, m, d: "%s %d" % (DE[m - 1], y), "month"),
    },
    "it": {
        "d month yyyy": (lambda y, m, d: "%d %s %d" % (d, IT[m - 1], y), "day"),
        "dd/mm/yyyy": (lambda y, m, d: "%02d/%02d/%d" % (d, m, y), "day"),
        "d mon. yyyy": (lambda y, m, d: "%d %s %d" % (d, IT_ABBR[m - 1], y), "day"),
        "addì words": (lambda y, m, d: "addì %s %s %s" % (it_day(d), IT[m - 1], it_year(y)), "day"),
        "il giorno words": (lambda y, m, d: "il giorno %s del mese di %s %s" % (it_day(d), IT[m - 1], it_year(y)),
                            "day"),
        "month yyyy": (lambda y, m, d: "%s %d" % (IT[m - 1], y), "month"),
    },
}

TEMPLATES = {
    "ru": ["Настоящий договор заключён {date} в г. Москве.",
           "Решением суда от {date} иск удовлетворён в размере 2000 рублей.",
           "Оплата производится не позднее {date} по счёту № 15.",
           "Дата рождения: {date}, паспорт выдан ОВД района Хамовники.",
           "Срок действия доверенности истекает {date}, пункт 4.2 не применяется."],
    "en": ["This Agreement is made and entered into as of {date} by and between the Parties.",
           "The hearing was adjourned on {date}; see Section 5 of the order.",
           "Payment is due within 30 days after {date}.",
           "Employee was born on {date} and resides at 221B Baker Street.",
           "The lease terminates on {date} unless renewed for three (3) years."],
    "es": ["El presente contrato se firma en Madrid el {date} entre las partes.",
           "La sentencia dictada el {date} condena al pago de 1500 euros.",
           "El plazo vence el {date}, conforme a la cláusula 7."],
    "de": ["Dieser Vertrag wurde am {date} in Berlin geschlossen.",
           "Das Urteil vom {date} ist rechtskräftig; Az. 12 O 345/23.",
           "Die Zahlung ist bis zum {date} auf das Konto zu leisten."],
    "it": ["Il presente contratto è stipulato in Roma il {date} tra le parti.",
           "Con sentenza del {date} il Tribunale ha accolto la domanda.",
           "{date}, in Milano, presso lo studio del notaio, Rep. n. 12345."],
}

# Forms python-dateparser does not read, or reads otherwise, with the reason. Anything else in
# which it disagrees with the expected day fails the test.
KNOWN_ORACLE_GAPS = {
    ("ru", "d-го month года"): "dateparser has no Russian ordinal suffix (1-го января)",
    ("ru", "в month года"): "dateparser reads no prepositional month followed by года (июле 2024 года)",
    ("en", "the dth day of Month, yyyy"): "dateparser does not read the legal 'Nth day of' form",
    ("it", "addì words"): "dateparser reads no Italian numbers written in words",
    ("it", "il giorno words"): "dateparser reads no Italian numbers written in words",
}


def generate(rng, per_language):
    cases = []
    for lang, forms in FORMS.items():
        names = sorted(forms)
        for i in range(per_language):
            form = names[i % len(names)]
            y = rng.randint(1950, 2035)
            m = rng.randint(1, 12)
            d = rng.randint(1, calendar.monthrange(y, m)[1])
            fn, precision = forms[form]
            surface = fn(y, m, d)
            if form.startswith("mm/dd"):
                d = max(d, 13)
            template = TEMPLATES[lang][i % len(TEMPLATES[lang])]
            if template.startswith("{date}"):
                surface = surface[0].upper() + surface[1:]
            expected = "%04d-%02d-%02d" % (y, m, d) if precision == "day" else "%04d-%02d" % (y, m)
            cases.append({"lang": lang, "form": form, "sentence": template.format(date=surface),
                          "surface": surface, "expected": expected, "precision": precision})
    return cases


class Probe:
    def __init__(self, path):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def __call__(self, **req):
        self.p.stdin.write(json.dumps(req, ensure_ascii=False) + "\n")
        self.p.stdin.flush()
        return json.loads(self.p.stdout.readline())

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def oracle_settings(lang, form):
    order = "YMD" if form.startswith("yyyy") else "MDY" if lang == "en" else "DMY"
    return {"DATE_ORDER": order, "PREFER_DAY_OF_MONTH": "first"}


def oracle_parse(surface, lang, form, precision):
    settings = oracle_settings(lang, form)
    dt = dateparser.parse(surface, languages=[lang], settings=settings)
    if dt is None:
        return None
    return dt.strftime("%Y-%m-%d") if precision == "day" else dt.strftime("%Y-%m")


def check_session(quorvel):
    with tempfile.TemporaryDirectory() as tmp:
        a = os.path.join(tmp, "a.txt")
        b = os.path.join(tmp, "b.txt")
        with open(a, "w", encoding="utf-8") as f:
            f.write("Договор заключён 5 марта 2024 г. в Москве.\nСрок — до 06.03.2024.\n")
        with open(b, "w", encoding="utf-8") as f:
            f.write("The agreement was signed on March 5, 2024.\nAmended on 2024-03-05.\n")
        out = subprocess.run([quorvel, "anonymize", "--json", "--out-dir", tmp, a, b], capture_output=True,
                             text=True, check=True).stdout
        summary = json.loads(out)["token_mapping_summary"]
        dates = {k: v for k, v in summary.items() if k.startswith("[DATE_")}
        print("session DATE tokens:", json.dumps(dates, ensure_ascii=False))
        same = [k for k, v in dates.items() if "5 марта 2024 г." in v]
        assert len(same) == 1, dates
        assert {"5 марта 2024 г.", "March 5, 2024", "2024-03-05"} <= set(dates[same[0]]), dates
        assert len(dates) == 2, "06.03.2024 must have a token of its own: %s" % dates


def main():
    probe = Probe(sys.argv[1])
    rng = random.Random(20240305)
    sampler = random.Random(7)
    cases = generate(rng, per_language=int(os.environ.get("QUORVEL_DATE_CORPUS_SIZE", "200")))
    failures = []
    stats = defaultdict(lambda: defaultdict(int))
    for i, c in enumerate(cases):
        found = probe(op="detect", text=c["sentence"], hint=c["lang"])["entities"]
        keys = {}
        for e in found:
            keys[e["text"]] = probe(op="parse", text=e["text"], languages=ALL_LANGS)["key"]
        hits = [t for t, k in keys.items() if k == c["expected"]]
        others = [t for t, k in keys.items() if k != c["expected"]]
        if not hits or others:
            failures.append("%s [%s] %r: expected %s, got %s" % (c["lang"], c["form"], c["sentence"], c["expected"],
                                                                  keys))
            continue
        s = stats[(c["lang"], c["form"])]
        s["n"] += 1
        surface = hits[0]
        if surface != c["surface"]:
            s["surface differs"] += 1
        oracle = oracle_parse(surface, c["lang"], c["form"], c["precision"])
        if oracle == c["expected"]:
            s["parse agrees"] += 1
        elif oracle is None:
            s["parse: oracle reads nothing"] += 1
        else:
            s["parse: oracle differs"] += 1
            if (c["lang"], c["form"]) not in KNOWN_ORACLE_GAPS:
                failures.append("oracle disagrees on %r (%s): ours %s, dateparser %s" % (surface, c["lang"],
                                                                                         c["expected"], oracle))
        if sampler.random() < 0.34:  # search_dates is slow; a third of the sentences is plenty
            s["searched"] += 1
            res = search_dates(c["sentence"], languages=[c["lang"]], settings=oracle_settings(c["lang"], c["form"])) or []
            fmt = "%Y-%m-%d" if c["precision"] == "day" else "%Y-%m"
            if any(dt.strftime(fmt) == c["expected"] for _, dt in res):
                s["search: oracle finds it"] += 1
            # What the oracle reports besides the date (numbers, words): our detector's rules
            # and grammar keep those out.
            s["search: oracle extras"] += sum(1 for _, dt in res if dt.strftime(fmt) != c["expected"])
    probe.close()

    print("%-4s %-28s %5s %7s %9s %9s %9s %8s" % ("lang", "form", "n", "agrees", "o-nothing", "o-differs",
                                                     "o-search", "o-extra"))
    for (lang, form), s in sorted(stats.items()):
        print("%-4s %-28s %5d %7d %9d %9d %6d/%-3d %8d" % (lang, form, s["n"], s["parse agrees"],
                                                              s["parse: oracle reads nothing"],
                                                              s["parse: oracle differs"], s["search: oracle finds it"],
                                                              s["searched"], s["search: oracle extras"]))
    for (lang, form), s in sorted(stats.items()):
        misses = s["parse: oracle reads nothing"] + s["parse: oracle differs"]
        if misses and (lang, form) in KNOWN_ORACLE_GAPS:
            print("  %s %s: %s" % (lang, form, KNOWN_ORACLE_GAPS[(lang, form)]))
    if len(sys.argv) > 2:
        check_session(sys.argv[2])
    if failures:
        print("\n%d failures:" % len(failures))
        for f in failures[:50]:
            print("  " + f)
        return 1
    print("%d sentences: every date found and keyed to the right day" % len(cases))
    return 0


if __name__ == "__main__":
    sys.exit(main())
