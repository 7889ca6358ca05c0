#!/usr/bin/env python3
"""GeoIP lookups through python3-maxminddb, reading the fields of the City object the way a
Python program reads them (reader.get, then the nested dicts), for comparison with the C++
engine on the same addresses.

  geo_lookup.py addresses COUNT SEED FILE   write COUNT pseudo-random IPv4 addresses
  geo_lookup.py run CITY_DB FILE [SECONDS]  time the lookups; prints one JSON line
  geo_lookup.py flat-city CITY_DB FILE OUT  the networks that hold the addresses of FILE, with
                                            their City records in the flat city layout, as
                                            tab-separated lines for bench/write_flat_city.pl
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


def flat_city(db_path, addresses_path, out_path):
    """One line per network met: network, country_code, state1, state2, city, postcode,
    latitude, longitude, timezone ("" for what the record lacks, as flat files write it)."""
    import maxminddb

    with open(addresses_path, encoding="ascii") as f:
        ips = [line.strip() for line in f if line.strip()]
    reader = maxminddb.open_database(db_path, maxminddb.MODE_AUTO)
    networks = {}
    for ip in ips:
        record, prefix = reader.get_with_prefix_len(ip)
        if record is None:
            continue
        value = sum(int(part) << (24 - 8 * i) for i, part in enumerate(ip.split(".")))
        network = value & ~((1 << (32 - prefix)) - 1) & 0xFFFFFFFF
        key = "%d.%d.%d.%d/%d" % (network >> 24, (network >> 16) & 255, (network >> 8) & 255,
                                  network & 255, prefix)
        if key in networks:
            continue
        subdivisions = record.get("subdivisions") or []
        names = [(s.get("names") or {}).get("en") or "" for s in subdivisions]
        location = record.get("location") or {}
        fields = [
            (record.get("country") or {}).get("iso_code") or "",
            names[0] if names else "",
            names[1] if len(names) > 1 else "",
            ((record.get("city") or {}).get("names") or {}).get("en") or "",
            (record.get("postal") or {}).get("code") or "",
            "%s" % location.get("latitude", 0.0),
            "%s" % location.get("longitude", 0.0),
            location.get("time_zone") or "",
        ]
        networks[key] = "\t".join([key] + [f.replace("\t", " ") for f in fields])
    reader.close()
    with open(out_path, "w", encoding="utf-8") as out:
        for line in networks.values():
            out.write(line + "\n")


def main(argv):
    if len(argv) >= 5 and argv[1] == "addresses":
        write_addresses(int(argv[2]), int(argv[3]), argv[4])
    elif len(argv) >= 5 and argv[1] == "flat-city":
        flat_city(argv[2], argv[3], argv[4])
    elif len(argv) >= 4 and argv[1] == "run":
        run(argv[2], argv[3], float(argv[4]) if len(argv) > 4 else 6.0)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
