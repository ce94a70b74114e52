#!/usr/bin/env python3
"""Scans as copiers deliver them, anonymised through the binary and read back by Tesseract.

One A4 page of a lease (a tenant's name, address, e-mail, phone and IBAN) is scanned by
quorvel_scan_fixture in several variants: 150, 200 and 300 dpi, turned by 90, 180 and 270
degrees (a sheet fed sideways or upside down), skewed by a few degrees, speckled with noise.
Each scan goes through `quorvel anonymize`; the output page is rendered the right way up and
read by the tesseract program, the independent reader. Every personal data item that the
reader finds in the scan must be gone from the output, and the lease's ordinary words must
still be readable there.

Usage: generated_scans_test.py SCAN_FIXTURE QUORVEL [--before OLD_QUORVEL] [--harsh]
With --before, prints a table of items left readable per variant for both binaries; --harsh
adds the variants that do not pass yet.
"""
import os
import subprocess
import sys
import tempfile

LINES = [
    "LEASE AGREEMENT No. 45/2024",
    "Tenant: Margaret Thatcher, born 13 October 1925",
    "Address: 10 Downing Street, London SW1A 2AA",
    "E-mail: margaret.thatcher@example.com",
    "Phone: +44 20 7925 0918",
    "IBAN: DE89 3704 0044 0532 0130 00",
    "The deposit is returned within thirty days of the end of the lease.",
]
ITEMS = ["Margaret", "Thatcher", "Downing", "SW1A", "thatcher@", "7925", "3704", "0532"]
CONTROLS = ["deposit", "returned", "thirty"]
# (dpi, turn, skew degrees, speckled fraction)
VARIANTS = [
    (150, 0, 0, 0), (200, 0, 0, 0), (300, 0, 0, 0),
    (200, 90, 0, 0), (200, 180, 0, 0), (200, 270, 0, 0),
    (200, 0, 2, 0), (200, 0, -4, 0), (200, 0, 0, 0.01),
]
# Several troubles at once: measured with --harsh, not yet passing (OCR errors split the
# e-mail address and break the postcode and the IBAN's check digits).
HARSH = [(200, 90, 3, 0.005), (150, 90, 3, 0.01)]


def read_back(fixture, pdf, turn, work):
    """The page of `pdf` turned upright and read by tesseract, lower-cased."""
    png = os.path.join(work, "read.png")
    subprocess.run([fixture, "render", pdf, png, "200", str((360 - turn) % 360)], check=True)
    out = subprocess.run(["tesseract", png, "stdout", "--psm", "6", "-l", "eng"], capture_output=True, text=True,
                         check=True).stdout
    return out.lower()


def run(fixture, quorvel, work, variants):
    """variant -> (items readable in the scan, items readable in the output, controls missing)"""
    os.makedirs(work, exist_ok=True)
    lines = os.path.join(work, "lines.txt")
    with open(lines, "w") as f:
        f.write("\n".join(LINES) + "\n")
    results = {}
    for dpi, turn, skew, noise in variants:
        name = "scan_%d_%d_%g_%g" % (dpi, turn, skew, noise)
        scan = os.path.join(work, name + ".pdf")
        subprocess.run([fixture, "make", lines, scan, str(dpi), str(turn), str(skew), str(noise)], check=True)
        out_dir = os.path.join(work, "out")
        os.makedirs(out_dir, exist_ok=True)
        r = subprocess.run([quorvel, "anonymize", "--out-dir", out_dir, scan], capture_output=True, text=True)
        if r.returncode != 0:
            results[name] = (None, None, "anonymize failed: " + r.stdout + r.stderr)
            continue
        output = os.path.join(out_dir, name + ".anonymized.pdf")
        before = read_back(fixture, scan, turn, work)
        after = read_back(fixture, output, turn, work)
        readable = [i for i in ITEMS if i.lower() in before]
        left = [i for i in readable if i.lower() in after]
        missing = [c for c in CONTROLS if c not in after]
        results[name] = (readable, left, missing)
    return results


def main():
    fixture, quorvel = sys.argv[1], sys.argv[2]
    before_binary = sys.argv[sys.argv.index("--before") + 1] if "--before" in sys.argv else None
    with tempfile.TemporaryDirectory() as work:
        variants = VARIANTS + (HARSH if "--harsh" in sys.argv else [])
        results = run(fixture, quorvel, work, variants)
        old = run(fixture, before_binary, os.path.join(work, "old"), variants) if before_binary else None
    failures = 0
    if old is not None:
        print("| variant (dpi, turn, skew, noise) | items readable in the scan | left readable before | left readable now |")
        print("|---|---|---|---|")
    for name, (readable, left, missing) in results.items():
        if readable is None:
            print("FAIL %s: %s" % (name, missing))
            failures += 1
            continue
        if old is not None:
            old_left = old[name][1]
            print("| %s | %d | %s | %d |" % (name, len(readable), "-" if old_left is None else len(old_left),
                                             len(left)))
        if left:
            print("FAIL %s: left readable %s" % (name, left))
            failures += 1
        if missing:
            print("FAIL %s: ordinary words no longer readable %s" % (name, missing))
            failures += 1
        if len(readable) < len(ITEMS) // 2:
            print("FAIL %s: the reader found only %s in the scan" % (name, readable))
            failures += 1
    print("%d variants, %d failures" % (len(results), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
