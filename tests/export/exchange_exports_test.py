#!/usr/bin/env python3
"""The exchange files tarvelin-cli writes pass the formats' own definitions, and broken ones do
not (so the check can fail).

  exchange_exports_test.py CLI TESTDATA

Runs `batch` and `lookup` offline (--no-rdap) with --stix and --misp on addresses the shared
test databases hold, validates what they wrote with validate_exchange.py, then breaks copies
one way each and expects the validator to refuse every one. Also: an output that cannot be
written is refused before any lookup. Exit status 0 when all holds.
"""
import copy
import json
import pathlib
import subprocess
import sys
import tempfile

import validate_exchange as v

ADDRESSES = ["81.2.69.160", "2001:218::1", "23.32.0.1", "1.128.0.1", "50.114.0.1", "89.160.20.112"]


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True)


def main(cli, testdata):
    testdata = pathlib.Path(testdata)
    mmdb = testdata / "mmdb"
    schemas = testdata / "exchange" / "stix2.1-schemas" / "schemas"
    objects = testdata / "exchange" / "misp-objects"
    store, by_type = v.load_stix_schemas(schemas)
    templates, relationship_names = v.load_templates(objects)
    failures = []

    def expect(condition, text):
        if not condition:
            failures.append(text)

    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        (tmp / "assets").mkdir()
        (tmp / "list.txt").write_text("\n".join(ADDRESSES) + "\n")
        base = [cli, "--no-rdap", "--assets", str(tmp / "assets"),
                "--city", str(mmdb / "GeoLite2-City-Test.mmdb"),
                "--country", str(mmdb / "GeoLite2-Country-Test.mmdb"),
                "--asn", str(mmdb / "GeoLite2-ASN-Test.mmdb")]
        batch = run(base + ["batch", str(tmp / "list.txt"), "--csv", str(tmp / "ips.csv"),
                            "--stix", str(tmp / "batch.stix.json"),
                            "--misp", str(tmp / "batch.misp.json")])
        expect(batch.returncode == 0, "batch failed: %s" % batch.stderr)
        lookup = run(base + ["lookup", "81.2.69.160", "2001:218::1",
                             "--stix", str(tmp / "lookup.stix.json"),
                             "--misp", str(tmp / "lookup.misp.json")])
        expect(lookup.returncode == 0, "lookup failed: %s" % lookup.stderr)

        bundles = {}
        for name in ("batch.stix.json", "lookup.stix.json"):
            bundle = json.loads((tmp / name).read_text())
            bundles[name] = bundle
            problems = v.check_stix(bundle, store, by_type)
            expect(not problems, "%s: %s" % (name, problems))
        events = {}
        for name in ("batch.misp.json", "lookup.misp.json"):
            event = json.loads((tmp / name).read_text())
            events[name] = event
            problems = v.check_misp(event, templates, relationship_names)
            expect(not problems, "%s: %s" % (name, problems))

        # What was written is about the addresses asked: each once, with its AS where the ASN
        # database holds one (23.32.0.1 is AS35994 there), its location with a precision.
        bundle = bundles["batch.stix.json"]
        values = sorted(o["value"] for o in bundle["objects"] if o["type"].endswith("-addr"))
        expect(values == sorted(ADDRESSES), "bundle addresses %s" % values)
        numbers = {o["number"] for o in bundle["objects"] if o["type"] == "autonomous-system"}
        expect(35994 in numbers, "AS35994 missing from %s" % numbers)
        # The batch's locations carry their precision too: each row's own records are read.
        expect(any("precision" in o for o in bundle["objects"] if o["type"] == "location"),
               "no location with a precision in the batch bundle")
        lookup_bundle = bundles["lookup.stix.json"]
        expect(any("precision" in o for o in lookup_bundle["objects"] if o["type"] == "location"),
               "no location with a precision in the lookup bundle")
        event = events["batch.misp.json"]["Event"]
        expect(sorted(a["value"] for a in event["Attribute"]) == sorted(ADDRESSES),
               "event attributes")
        # Offline there is no registry answer, so no whois object (the unit tests cover it).
        expect({o["name"] for o in event["Object"]} == {"asn", "geolocation"},
               "event objects %s" % {o["name"] for o in event["Object"]})

        # Broken copies, one fault each: every one must be refused.
        def broken_bundles():
            b = copy.deepcopy(bundle)
            next(o for o in b["objects"] if o["type"] == "ipv4-addr")["id"] = \
                "ipv4-addr--4f9d7c1a-0e2b-4c8e-9a1d-2b3c4d5e6f70"
            yield "an observable with a random identifier", b
            b = copy.deepcopy(bundle)
            next(o for o in b["objects"] if o["type"] == "observed-data")["first_observed"] = \
                "yesterday"
            yield "a time that is no timestamp", b
            b = copy.deepcopy(bundle)
            del next(o for o in b["objects"] if o["type"] == "identity")["name"]
            yield "an identity without its name", b
            b = copy.deepcopy(bundle)
            b["objects"] = [o for o in b["objects"] if o["type"] != "autonomous-system"]
            yield "a dangling belongs_to_refs", b
            b = copy.deepcopy(bundle)
            b["type"] = "collection"
            yield "no bundle", b

        for what, b in broken_bundles():
            expect(v.check_stix(b, store, by_type), "not refused: bundle with %s" % what)

        def broken_events():
            e = copy.deepcopy(events["batch.misp.json"])
            geo = next(o for o in e["Event"]["Object"] if o["name"] == "geolocation")
            geo["Attribute"][0]["type"] = "ip-src"
            yield "an attribute of the wrong type", e
            e = copy.deepcopy(events["batch.misp.json"])
            e["Event"]["Object"][0]["ObjectReference"][0]["relationship_type"] = "no-such-relationship"
            yield "an unknown relationship", e
            e = copy.deepcopy(events["batch.misp.json"])
            e["Event"]["Object"][0]["template_version"] = "1"
            yield "another template version", e
            e = copy.deepcopy(events["batch.misp.json"])
            e["Event"]["Object"][0]["Attribute"][0]["object_relation"] = "colour"
            yield "a relation the template lacks", e

        for what, e in broken_events():
            expect(v.check_misp(e, templates, relationship_names),
                   "not refused: event with %s" % what)

        # The validator's own exit status says so too.
        (tmp / "broken.json").write_text(json.dumps({"type": "bundle", "id": "x", "objects": []}))
        checked = run([sys.executable, str(pathlib.Path(__file__).with_name("validate_exchange.py")),
                       "--stix-schemas", str(schemas), "--misp-objects", str(objects),
                       "--stix", str(tmp / "batch.stix.json"), "--stix", str(tmp / "broken.json")])
        expect(checked.returncode == 1, "validator accepted a broken bundle: %s" % checked.stdout)

        # An output that cannot be written is refused before any lookup.
        refused = run(base + ["batch", str(tmp / "list.txt"), "--csv", str(tmp / "late.csv"),
                              "--stix", str(tmp / "no-such-folder" / "b.json")])
        expect(refused.returncode == 1, "unwritable --stix: status %d" % refused.returncode)
        expect("cannot write" in refused.stderr and "nothing was looked up" in refused.stderr,
               "unwritable --stix: %s" % refused.stderr)
        expect(not (tmp / "late.csv").exists(), "the CSV was written although --stix was refused")
        refused = run(base + ["lookup", "81.2.69.160", "--misp", str(tmp)])
        expect(refused.returncode == 1 and refused.stdout == "",
               "a folder as --misp: status %d, output %r" % (refused.returncode, refused.stdout))

    for failure in failures:
        print("FAIL:", failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
