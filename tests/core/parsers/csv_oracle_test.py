"""The CSV reader against Python's csv module (strict mode) on generated texts.

Random texts over an alphabet rich in separators, quotes and line breaks: whenever Python
reads a text, the probe must give the same records; whenever Python refuses it (a quote
left open, text after a closing quote), the probe must refuse it too.
Usage: csv_oracle_test.py PROBE
"""
import csv
import io
import json
import random
import subprocess
import sys
import unittest

PROBE = None
ALPHABET = ['a', 'b', 'é', 'Ж', ' ', ',', ';', '\t', '"', '"', '\n', '\r', '\r\n']


def python_read(text, delimiter):
    try:
        return {"records": [row for row in csv.reader(io.StringIO(text, newline=''), delimiter=delimiter, strict=True)]}
    except csv.Error:
        return {"error": True}


def probe_read(text, delimiter):
    arg = "tab" if delimiter == "\t" else delimiter
    proc = subprocess.run([PROBE, arg], input=text.encode("utf-8"), capture_output=True, timeout=30, check=True)
    return json.loads(proc.stdout)


class CsvOracle(unittest.TestCase):
    def test_generated_texts_read_like_python(self):
        rng = random.Random(4180)
        for i in range(600):
            text = "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 24)))
            delimiter = rng.choice([",", ";", "\t"])
            expected, got = python_read(text, delimiter), probe_read(text, delimiter)
            if "error" in expected:
                self.assertIn("error", got, "%r (%r): Python refuses, the reader gave %r" % (text, delimiter, got))
            else:
                self.assertEqual(got, expected, "%r (%r)" % (text, delimiter))


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=1)
