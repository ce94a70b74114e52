"""Compares the language packs' identifier checks with python-stdnum.

Generates valid values and corrupted ones (deterministic seed) for the Italian, Spanish and
German identifier detectors, feeds them to the C++ probe (argv[1]) and fails on any
disagreement. Runs under /usr/bin/python3, where stdnum imports.
"""
import random
import subprocess
import sys

from stdnum import luhn
from stdnum.de import handelsregisternummer, idnr, vat as de_vat
from stdnum.es import cif, dni, nie, nif
from stdnum.it import codicefiscale, iva
from stdnum.iso7064 import mod_11_10

rnd = random.Random(20240611)
DIGITS = '0123456789'
UPPER = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'
OMOCODIA = 'LMNPQRSTUV'


def digits(n):
    return ''.join(rnd.choice(DIGITS) for _ in range(n))


def corrupt_char(value, alphabet):
    """Changes one character of `alphabet` in the value to another one of it."""
    positions = [i for i, c in enumerate(value) if c in alphabet]
    i = rnd.choice(positions)
    return value[:i] + rnd.choice([c for c in alphabet if c != value[i]]) + value[i + 1:]


def transpose(value):
    i = rnd.randrange(len(value) - 1)
    return value[:i] + value[i + 1] + value[i] + value[i + 2:]


# ---- Italy -----------------------------------------------------------------------------------

def fiscal_code(valid_date=True):
    yy = digits(2)
    month = rnd.choice('ABCDEHLMPRST')
    if valid_date:
        day = rnd.randrange(1, 29) + rnd.choice([0, 40])
    else:
        day = rnd.choice([0, 30, 31, 32, 40, 41 + 30, 72, 99])
    body = (''.join(rnd.choice(UPPER) for _ in range(6)) + yy + month + '%02d' % day +
            rnd.choice(UPPER) + digits(3))
    if rnd.random() < 0.4:
        # Omocodia: later digit positions replaced by their letters.
        chars = list(body)
        for i in rnd.sample([6, 7, 9, 10, 12, 13, 14], rnd.randrange(1, 8)):
            chars[i] = OMOCODIA[int(chars[i])]
        body = ''.join(chars)
    return body + codicefiscale.calc_check_digit(body)


def partita_iva(office=None):
    if office is None:
        office = rnd.choice(['%03d' % rnd.randrange(1, 101), '120', '121', '888', '999',
                             '%03d' % rnd.randrange(101, 120), '500', '000'])
    body = digits(7) + office
    return body + luhn.calc_check_digit(body)


def it_cases():
    for _ in range(300):
        v = fiscal_code(rnd.random() < 0.8)
        for w in (v, corrupt_char(v, UPPER), corrupt_char(v, DIGITS + OMOCODIA), transpose(v)):
            if rnd.random() < 0.1:
                w = w.lower()
            yield 'it_cf', w, codicefiscale.is_valid(w)
        # Without a label: upper case and at least one digit left.
        for w in (v, corrupt_char(v, UPPER)):
            yield 'it_cf_bare', w, codicefiscale.is_valid(w) and any(c.isdigit() for c in w)
        p = partita_iva()
        # A company's fiscal code is its VAT number.
        yield 'it_cf', p, codicefiscale.is_valid(p)
        for w in (p, corrupt_char(p, DIGITS), transpose(p), 'IT' + p, '0000000' + p[7:]):
            yield 'it_iva', w, iva.is_valid(w)


# ---- Spain -----------------------------------------------------------------------------------

def dni_value():
    body = digits(8)
    return body + (dni.calc_check_digit(body) if rnd.random() < 0.7 else rnd.choice(UPPER))


def nie_value():
    body = rnd.choice('XYZ') + digits(7)
    return body + (nie.calc_check_digit(body) if rnd.random() < 0.7 else rnd.choice(UPPER))


def cif_value():
    first = rnd.choice('ABCDEFGHJNPQRSUVW' if rnd.random() < 0.85 else 'IOTKX')
    body = first + digits(7)
    if first in 'IOTKX' or rnd.random() < 0.3:
        return body + rnd.choice(DIGITS + 'ABCDEFGHIJ')
    return body + rnd.choice(cif.calc_check_digits(body))


def klm_value():
    body = rnd.choice('KLM') + digits(7)
    return body + (dni.calc_check_digit(body[1:]) if rnd.random() < 0.7 else rnd.choice(UPPER))


def es_cases():
    for _ in range(300):
        d = dni_value()
        # Written forms: compact, hyphenated, with thousands points.
        dotted = '%s.%s.%s-%s' % (d[:2], d[2:5], d[5:8], d[8])
        for w in (d, d[:8] + '-' + d[8], dotted, dotted.replace('-', ''), corrupt_char(d, DIGITS)):
            yield 'es_dni', w, dni.is_valid(w.replace('.', ''))
        n = nie_value()
        for w in (n, '%s-%s-%s' % (n[0], n[1:8], n[8]), corrupt_char(n, DIGITS)):
            yield 'es_nie', w, nie.is_valid(w)
        c = cif_value()
        if c[0] not in 'KX':  # those first letters are other NIF forms
            assert cif.is_valid(c) == nif.is_valid(c), c
        for w in (c, c[0] + '-' + c[1:], 'ES' + c, klm_value(), d, d[:8] + ' ' + d[8], n, 'ES' + d,
                  '%s %s %s' % (n[0], n[1:8], n[8])):
            yield 'es_nif', w, nif.is_valid(w)


# ---- Germany ---------------------------------------------------------------------------------

def tax_id_value():
    if rnd.random() < 0.3:
        body = rnd.choice('123456789') + digits(9)
    else:
        # One digit twice or three times, the others at most once.
        pool = rnd.sample(DIGITS, 9 if rnd.random() < 0.5 else 8)
        chars = pool + [pool[0]] * (10 - len(pool))
        rnd.shuffle(chars)
        body = ''.join(chars)
    return body + mod_11_10.calc_check_digit(body)


def vat_id_value():
    body = digits(8) if rnd.random() < 0.1 else rnd.choice('123456789') + digits(7)
    return 'DE' + body + mod_11_10.calc_check_digit(body)


def register_value():
    kind = rnd.choice(['HRA', 'HRB', 'HRB', 'GnR', 'PR', 'VR', 'HRC', 'HR'])
    number = rnd.choice([rnd.choice('123456789') + digits(rnd.randrange(0, 6)), '0' + digits(4), digits(7)])
    suffix = rnd.choice(['', '', ' B', 'B', ' AB', ' ÖK', ' ABCD'])
    sep = rnd.choice([' ', ' ', ''])
    return kind + sep + number + suffix


def de_cases():
    for _ in range(400):
        t = tax_id_value()
        for w in (t, '%s %s %s %s' % (t[:2], t[2:5], t[5:8], t[8:]), corrupt_char(t, DIGITS), transpose(t)):
            yield 'de_idnr', w, idnr.is_valid(w)
        v = vat_id_value()
        for w in (v, 'DE ' + v[2:], 'DE %s %s %s' % (v[2:5], v[5:8], v[8:]), corrupt_char(v, DIGITS)):
            yield 'de_vat', w, de_vat.is_valid(w)
        for r in (register_value(), register_value()):
            yield 'de_hr', r, handelsregisternummer.is_valid('Aachen ' + r)


def main():
    probe = sys.argv[1]
    cases = []
    for gen in (it_cases, es_cases, de_cases):
        cases.extend(gen())
    stdin = ''.join('%s\t%s\n' % (scheme, value) for scheme, value, _ in cases)
    out = subprocess.run([probe], input=stdin, capture_output=True, text=True, check=True).stdout.splitlines()
    assert len(out) == len(cases), (len(out), len(cases))
    failures = 0
    counts = {}
    for (scheme, value, expected), line in zip(cases, out):
        got = line.split('\t')[2] == '1'
        yes, no = counts.get(scheme, (0, 0))
        counts[scheme] = (yes + bool(expected), no + (not expected))
        if got != bool(expected):
            failures += 1
            if failures <= 20:
                print('MISMATCH %s %r: detector %s, stdnum %s' % (scheme, value, got, bool(expected)))
    for scheme, (yes, no) in sorted(counts.items()):
        print('%-10s %5d valid %5d invalid' % (scheme, yes, no))
        if yes < 50 or no < 50:
            print('too few cases of one kind for %s' % scheme)
            failures += 1
    print('%d cases, %d mismatches' % (len(cases), failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
