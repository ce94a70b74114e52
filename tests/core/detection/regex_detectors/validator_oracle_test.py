"""Compares the pattern detectors' checksum and date gates with python-stdnum.

Generates valid values and corrupted ones (deterministic seed), feeds them to the C++ probe
(argv[1]) and fails on any disagreement. Runs under /usr/bin/python3, where stdnum imports.
"""
import hashlib
import random
import subprocess
import sys

from stdnum import bic, bitcoin, iban, luhn
from stdnum.iso7064 import mod_97_10
from stdnum.mx import curp, rfc
from stdnum.ru import inn

rnd = random.Random(20240501)
DIGITS = '0123456789'
UPPER = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'


def digits(n):
    return ''.join(rnd.choice(DIGITS) for _ in range(n))


def corrupt_digit(value):
    """Changes one digit to another digit."""
    positions = [i for i, c in enumerate(value) if c.isdigit()]
    i = rnd.choice(positions)
    return value[:i] + rnd.choice([d for d in DIGITS if d != value[i]]) + value[i + 1:]


def transpose(value):
    i = rnd.randrange(len(value) - 1)
    return value[:i] + value[i + 1] + value[i] + value[i + 2:]


# ---- generators: (scheme, value, oracle verdict) ---------------------------------------------

def inn_cases():
    for _ in range(400):
        base = digits(9)
        v10 = base + inn.calc_company_check_digit(base)
        base = digits(10)
        v12 = base + inn.calc_personal_check_digits(base)
        for v in (v10, v12, corrupt_digit(v10), corrupt_digit(v12), digits(10), digits(12)):
            yield 'inn', v, inn.is_valid(v)


def iban_cases():
    # Any two-letter prefix is accepted (no per-country table), so the oracle is the ISO 7064
    # MOD 97-10 check itself; real-country values also go through stdnum.iban.
    for country, bban_len in (('DE', 18), ('GB', 18), ('FR', 23), ('NL', 14), ('XX', 20), ('QZ', 11)):
        for _ in range(150):
            bban = ''.join(rnd.choice(UPPER + DIGITS * 3) for _ in range(bban_len))
            if country == 'NL':
                bban = ''.join(rnd.choice(UPPER) for _ in range(4)) + digits(10)
            if country in ('DE',):
                bban = digits(18)
            if country == 'GB':
                bban = ''.join(rnd.choice(UPPER) for _ in range(4)) + digits(14)
            if country == 'FR':
                bban = digits(10) + ''.join(rnd.choice(UPPER + DIGITS) for _ in range(11)) + digits(2)
            check = mod_97_10.calc_check_digits(bban + country)
            valid = country + check + bban
            for v in (valid, corrupt_digit(valid), transpose(valid)):
                verdict = mod_97_10.is_valid(v[4:] + v[:4]) and v[2:4].isdigit()
                if country in ('DE', 'GB', 'FR', 'NL'):
                    assert iban.is_valid(v) == verdict, v
                yield 'iban', v, verdict


def luhn_cases():
    for _ in range(300):
        n = rnd.randrange(12, 19)
        base = rnd.choice('3456') + digits(n - 1)
        valid = base + luhn.calc_check_digit(base)
        for v in (valid, corrupt_digit(valid), transpose(valid)):
            yield 'luhn', v, luhn.is_valid(v)


CONSONANTS = 'BCDFGHJKLMNPQRSTVWXYZ'
STATES = sorted(curp._valid_states)


def random_date(valid):
    year = rnd.randrange(100)
    if valid or rnd.random() < 0.5:
        month = rnd.randrange(1, 13)
        day = rnd.randrange(1, 32)
    else:
        month = rnd.choice([0, 13, 14, 19])
        day = rnd.randrange(0, 40)
    if rnd.random() < 0.2:
        month, day = 2, rnd.choice([28, 29, 30])
    return '%02d%02d%02d' % (year, month, day)


def curp_cases():
    for _ in range(1200):
        while True:
            name = rnd.choice(UPPER) + rnd.choice('AEIOUX') + rnd.choice(UPPER) + rnd.choice(UPPER)
            if name not in curp._name_blacklist:
                break
        state = rnd.choice(STATES) if rnd.random() < 0.85 else rnd.choice(['XX', 'ZZ', 'AA', 'DX'])
        # A letter in position 17 makes stdnum read the year as 2000 + YY, as the detector does.
        body = (name + random_date(rnd.random() < 0.7) + rnd.choice('HM') + state +
                ''.join(rnd.choice(CONSONANTS) for _ in range(3)) + rnd.choice(UPPER))
        v = body + curp.calc_check_digit(body + '0')
        yield 'curp', v, curp.is_valid(v)


def rfc_cases():
    for _ in range(1200):
        letters = 4 if rnd.random() < 0.5 else 3
        while True:
            name = ''.join(rnd.choice(UPPER + '&') for _ in range(letters))
            if name not in rfc._name_blacklist and name[0] != '&':
                break
        v = name + random_date(rnd.random() < 0.7) + ''.join(rnd.choice(UPPER + DIGITS) for _ in range(3))
        yield 'rfc', v, rfc.is_valid(v)


def bic_cases():
    alnum = UPPER + DIGITS
    for _ in range(600):
        n = rnd.choice([7, 8, 8, 9, 11, 11, 12])
        chars = [rnd.choice(UPPER) for _ in range(6)] + [rnd.choice(alnum) for _ in range(n - 6)]
        if rnd.random() < 0.3:
            chars[rnd.randrange(min(n, 6))] = rnd.choice(DIGITS)
        v = ''.join(chars)
        yield 'bic', v, bic.is_valid(v)


B58 = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'
BECH32 = 'qpzry9x8gf2tvdw0s3jn54khce6mua7l'


def b58check(payload):
    data = payload + hashlib.sha256(hashlib.sha256(payload).digest()).digest()[:4]
    n = int.from_bytes(data, 'big')
    s = ''
    while n:
        n, r = divmod(n, 58)
        s = B58[r] + s
    return '1' * (len(data) - len(data.lstrip(b'\0'))) + s


def bech32_polymod(values):
    gen = [0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3]
    chk = 1
    for v in values:
        top = chk >> 25
        chk = (chk & 0x1ffffff) << 5 ^ v
        for i in range(5):
            chk ^= gen[i] if (top >> i) & 1 else 0
    return chk


def segwit_v0(program):
    acc, bits, data = 0, 0, [0]
    for b in program:
        acc = (acc << 8) | b
        bits += 8
        while bits >= 5:
            bits -= 5
            data.append((acc >> bits) & 31)
    if bits:
        data.append((acc << (5 - bits)) & 31)
    hrp = 'bc'
    expanded = [ord(c) >> 5 for c in hrp] + [0] + [ord(c) & 31 for c in hrp]
    polymod = bech32_polymod(expanded + data + [0] * 6) ^ 1
    checksum = [(polymod >> 5 * (5 - i)) & 31 for i in range(6)]
    return hrp + '1' + ''.join(BECH32[d] for d in data + checksum)


def change_char(value, alphabet, start):
    i = rnd.randrange(start, len(value))
    return value[:i] + rnd.choice([c for c in alphabet if c != value[i]]) + value[i + 1:]


def bitcoin_cases():
    for _ in range(300):
        version = rnd.choice([0, 5])
        addr = b58check(bytes([version]) + rnd.randbytes(20))
        for v in (addr, change_char(addr, B58, 1)):
            yield 'bitcoin', v, bitcoin.is_valid(v)
        seg = segwit_v0(rnd.randbytes(rnd.choice([20, 32])))
        for v in (seg, change_char(seg, BECH32, 4), seg.upper()):
            yield 'bitcoin', v, bitcoin.is_valid(v)


def main():
    probe = sys.argv[1]
    cases = []
    for gen in (inn_cases, iban_cases, luhn_cases, curp_cases, rfc_cases, bic_cases, bitcoin_cases):
        cases.extend(gen())
    stdin = ''.join('%s\t%s\n' % (scheme, value) for scheme, value, _ in cases)
    out = subprocess.run([probe], input=stdin, capture_output=True, text=True, check=True).stdout.splitlines()
    assert len(out) == len(cases), (len(out), len(cases))
    failures = 0
    counts = {}
    for (scheme, value, expected), line in zip(cases, out):
        got = line.split('\t')[2] == '1'
        yes, no = counts.get(scheme, (0, 0))
        counts[scheme] = (yes + expected, no + (not expected))
        if got != bool(expected):
            failures += 1
            if failures <= 20:
                print('MISMATCH %s %r: detector %s, stdnum %s' % (scheme, value, got, bool(expected)))
    for scheme, (yes, no) in sorted(counts.items()):
        print('%-8s %5d valid %5d invalid' % (scheme, yes, no))
        if yes < 50 or no < 50:
            print('too few cases of one kind for %s' % scheme)
            failures += 1
    print('%d cases, %d mismatches' % (len(cases), failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
