# Oracle for the phone detector test: python-phonenumbers' matcher (leniency VALID) over each
# line of a UTF-8 file under each region given; prints one JSON list of [start, end]
# code-point spans per line, the union over the regions.
import json
import sys

import phonenumbers

regions = sys.argv[1].split(",")
with open(sys.argv[2], encoding="utf-8") as f:
    for line in f:
        line = line.rstrip("\n")
        spans = set()
        for region in regions:
            for m in phonenumbers.PhoneNumberMatcher(line, region, leniency=phonenumbers.Leniency.VALID):
                spans.add((m.start, m.end))
        print(json.dumps(sorted(spans)))
