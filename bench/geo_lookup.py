#!/usr/bin/env python3
"""GeoIP lookups through python3-maxminddb, reading the fields of the City object the way a
Python program reads them (reader.get, then the nested dicts), for comparison with the C++
engine on the same addresses.

  geo_lookup.py addresses COUNT SEED FILE   write COUNT pseudo-random IPv4 addresses
  geo_lookup.py run CITY_DB FILE [SECONDS]  time the lookups; prints one JSON line
"""
import json
import random
import sys
import time

CHUNK = 20000


def write_addresses(count, seed, path):
    rng = random.Random(seed)
    with open(path, "w", encoding="ascii") as out:
        for _ in range(count):
            value = rng.getrandbits(32)
            out.write("%d.%d.%d.%d\n" % (value >> 24, (value >> 16) & 255, (value >> 8) & 255,
                                         value & 255))


def city_fields(record):
    """The fields of the City object, English names only, the last subdivision."""
    country = record.get("country") or {}
    subdivisions = record.get("subdivisions") or []
    last = subdivisions[-1] if subdivisions else {}
    city = record.get("city") or {}
    location = record.get("location") or {}
    traits = record.get("traits") or {}
    return {
        "country": (country.get("names") or {}).get("en"),
        "country_iso": country.get("iso_code"),
        "subdivision": (last.get("names") or {}).get("en"),
        "subdivision_iso": last.get("iso_code"),
        "city": (city.get("names") or {}).get("en"),
        "postal": (record.get("postal") or {}).get("code"),
        "location": {
            "latitude": location.get("latitude"),
            "longitude": location.get("longitude"),
            "time_zone": location.get("time_zone"),
            "accuracy_radius_km": location.get("accuracy_radius"),
        },
        "traits": {
            "is_anonymous_proxy": bool(traits.get("is_anonymous_proxy", False)),
            "is_satellite_provider": bool(traits.get("is_satellite_provider", False)),
            "is_legitimate_proxy": bool(traits.get("is_legitimate_proxy", False)),
            "autonomous_system_number": traits.get("autonomous_system_number"),
            "autonomous_system_organization": traits.get("autonomous_system_organization"),
        },
    }


def run(db_path, addresses_path, seconds):
    import maxminddb

    with open(addresses_path, encoding="ascii") as f:
        ips = [line.strip() for line in f if line.strip()]
    reader = maxminddb.open_database(db_path, maxminddb.MODE_AUTO)
    extension = type(reader).__module__ != "maxminddb.reader"

    # Chunks of addresses timed one by one until the time is spent; the fastest chunk counts,
    # the one least disturbed by other work on the machine (the C++ figures are taken alike).
    chunk = min(CHUNK, len(ips))

    def one_chunk(start):
        found = 0
        part = ips[start:start + chunk]
        began = time.thread_time()
        for ip in part:
            record = reader.get(ip)
            if record is not None:
                city_fields(record)
                found += 1
        return time.thread_time() - began, found

    best, found, chunks, start = None, 0, 0, 0
    deadline = time.thread_time() + seconds
    while chunks < 3 or time.thread_time() < deadline:
        elapsed, found_now = one_chunk(start)
        start = (start + chunk) % (len(ips) - chunk + 1)
        chunks += 1
        if best is None or elapsed < best:
            best, found = elapsed, found_now
    reader.close()
    print(json.dumps({
        "name": "python3-maxminddb get()",
        "lookups_per_second": chunk / best,
        "ns_per_lookup": best * 1e9 / chunk,
        "found": found / chunk,
        "c_extension": extension,
        "chunks": chunks,
    }))


def main(argv):
    if len(argv) >= 5 and argv[1] == "addresses":
        write_addresses(int(argv[2]), int(argv[3]), argv[4])
    elif len(argv) >= 4 and argv[1] == "run":
        run(argv[2], argv[3], float(argv[4]) if len(argv) > 4 else 6.0)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
