#!/usr/bin/python3
"""The offline batch in Python, on Debian's python3-maxminddb: what `tarvelin-cli --city CITY
batch LIST --no-rdap --csv IP_CSV --clusters CLUSTER_CSV` does, for the comparison of
bench/scale_bench.py.

  python_batch.py CITY_DB LIST IP_CSV CLUSTER_CSV

The list is read whole: each line trimmed, blank lines and "#" comments skipped, every other
line read as an address and written in its canonical form (lines that are no address are
skipped). Every address is looked up in the City database (GeoIP2 layout) and analysed as
the program analyses it without registry data: the three country sources compared (only the
GeoIP one is known), the exit flags (built-in AS and hosting tables, read from the program's
own source, and the City traits), the score and rating. Then the IP CSV (15 columns) and the
cluster CSV (9 columns) with the program's rules: fields joined by ',' without quoting, ',' in
free text and line breaks anywhere become blanks, lists joined by ';'.

Made for the benchmark's lists of plain addresses; the program's clean-up of typed lines
(brackets, ports, zones, IPv4-mapped forms) is not repeated here.
"""

import ipaddress
import os
import re
import sys

import maxminddb

HERE = os.path.dirname(os.path.abspath(__file__))
TABLES = os.path.join(os.path.dirname(HERE), "src", "analysis_engine", "intel_tables.h")

IP_CSV_HEADER = ("ip,geo_country,geo_region,geo_city,lat,lon,tz,asn,asn_org,asn_country,"
                 "rir_country,best_cidr,confidence_score,confidence_rating,tor_flags")
CLUSTER_CSV_HEADER = ("asn,asn_org,ip_count,distinct_geo_countries,distinct_asn_countries,"
                      "distinct_rir_countries,flags,cidrs,sample_ips")
SAMPLE_LIMIT = 25
CIDR_LIMIT = 50


def read_tables():
    """The exit-dense AS numbers and the hosting keywords, from the program's own header."""
    text = open(TABLES, encoding="utf-8").read()
    asns = re.search(r"KNOWN_EXIT_DENSE_ASNS = \{([^}]*)\}", text).group(1)
    words = re.search(r"HOSTING_KEYWORDS = \{([^}]*)\}", text).group(1)
    return ({int(n) for n in re.findall(r"\d+", asns)}, re.findall(r'"([^"]*)"', words))


EXIT_DENSE_ASNS, HOSTING_KEYWORDS = read_tables()


def is_hosting(org):
    lower = org.lower()
    return any(word in lower for word in HOSTING_KEYWORDS)


def field(value, blank_commas):
    value = value.replace("\n", " ").replace("\r", " ")
    return value.replace(",", " ") if blank_commas else value


def text_form(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "True" if value else "False"
    return repr(value) if isinstance(value, float) else str(value)


def text(value):
    return value if isinstance(value, str) else ""


def compared(a, b, weight, agree, mismatch, signals):
    if not a or not b:
        return 0.0
    signals.append(agree if a == b else mismatch)
    return weight if a == b else 0.0


def analyse(ip, record):
    """The IP CSV fields and the row of one address from its City record (None: not found)."""
    city = record if isinstance(record, dict) else None
    country = subdivision = name = tz = org = ""
    lat = lon = asn = None
    flags = []
    traits = {}
    if city is not None:
        country = text(city.get("country", {}).get("iso_code")).strip().upper()
        subdivisions = city.get("subdivisions") or [{}]
        subdivision = text(subdivisions[-1].get("iso_code"))
        name = text(city.get("city", {}).get("names", {}).get("en"))
        location = city.get("location", {})
        lat, lon, tz = location.get("latitude"), location.get("longitude"), text(
            location.get("time_zone"))
        traits = city.get("traits", {})
        asn = traits.get("autonomous_system_number")
        org = text(traits.get("autonomous_system_organization"))
    if asn is not None and asn in EXIT_DENSE_ASNS:
        flags.append("EXIT_DENSE_ASN")
    hosting = is_hosting(org)
    if hosting:
        flags.append("HOSTING_PROVIDER_ASN")
    anonymous = traits.get("is_anonymous_proxy") is True
    if anonymous:
        flags.append("GEOIP_ANONYMOUS_PROXY")
    if traits.get("is_legitimate_proxy") is True:
        flags.append("GEOIP_LEGITIMATE_PROXY")
    if traits.get("is_satellite_provider") is True:
        flags.append("GEOIP_SATELLITE_PROVIDER")
    # Without registry data only the GeoIP country is known: nothing to compare.
    asn_country = rir_country = best_cidr = ""
    signals = []
    score = compared(country, asn_country, 0.4, "GEOIP_ASN_COUNTRY_AGREE",
                     "GEOIP_ASN_COUNTRY_MISMATCH", signals)
    score += compared(asn_country, rir_country, 0.4, "ASN_RIR_COUNTRY_AGREE",
                      "ASN_RIR_COUNTRY_MISMATCH", signals)
    score += compared(country, rir_country, 0.2, "GEOIP_RIR_COUNTRY_AGREE",
                      "GEOIP_RIR_COUNTRY_MISMATCH", signals)
    if anonymous:
        score -= 0.2
    if hosting or (asn is not None and asn in EXIT_DENSE_ASNS):
        score -= 0.2
    score = max(0.0, min(1.0, score))
    rating = "HIGH" if score >= 0.75 else "MEDIUM" if score >= 0.45 else "LOW"
    asn_text = str(asn) if asn else ""
    line = ",".join([
        field(ip, False), field(country, False), field(subdivision, True), field(name, True),
        field(text_form(lat), False), field(text_form(lon), False), field(tz, True),
        asn_text, field(org, True), asn_country, rir_country, best_cidr,
        repr(round(score, 3)), rating, ";".join(field(f, True) for f in flags)])
    return line, (ip, country, asn_text, org.replace(",", " "), asn_country, rir_country,
                  best_cidr)


def cluster_lines(rows):
    clusters = {}
    order = []
    for ip, country, asn, org, asn_country, rir_country, cidr in rows:
        key = asn if asn else "UNKNOWN"
        c = clusters.get(key)
        if c is None:
            c = clusters[key] = {"org": org, "count": 0, "geo": set(), "asn": set(), "rir": set(),
                                 "cidrs": set(), "samples": [], "exit": False, "hosting": False,
                                 "first": len(order)}
            order.append(key)
        c["count"] += 1
        if len(c["samples"]) < SAMPLE_LIMIT:
            c["samples"].append(ip)
        for name, value in (("geo", country), ("asn", asn_country), ("rir", rir_country)):
            if value:
                c[name].add(value)
        if cidr:
            c["cidrs"].add(cidr)
        c["exit"] = c["exit"] or (asn != "" and int(asn) in EXIT_DENSE_ASNS)
        c["hosting"] = c["hosting"] or is_hosting(org)
    keys = sorted(order, key=lambda k: (-clusters[k]["count"], -len(clusters[k]["geo"]),
                                        clusters[k]["first"]))
    out = [CLUSTER_CSV_HEADER]
    for key in keys:
        c = clusters[key]
        flags = []
        if c["exit"]:
            flags.append("EXIT_DENSE_ASN")
        if c["hosting"]:
            flags.append("HOSTING_PROVIDER_ASN")
        if c["count"] >= 5 and (len(c["geo"]) >= 4 or len(c["rir"]) >= 4):
            flags.append("MULTI_COUNTRY_DENSITY")
        out.append(",".join([
            field(key, False), field(c["org"], True), str(c["count"]), str(len(c["geo"])),
            str(len(c["asn"])), str(len(c["rir"])), ";".join(flags),
            ";".join(sorted(c["cidrs"])[:CIDR_LIMIT]), ";".join(c["samples"])]))
    return out


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    city_db, listed, ip_csv, cluster_csv = argv[1:]
    reader = maxminddb.open_database(city_db, maxminddb.MODE_MMAP_EXT)
    with open(listed, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    out = [IP_CSV_HEADER]
    rows = []
    for raw in lines:
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        try:
            ip = str(ipaddress.ip_address(line))
        except ValueError:
            continue
        csv_line, row = analyse(ip, reader.get(ip))
        out.append(csv_line)
        rows.append(row)
    with open(ip_csv, "w", encoding="utf-8", newline="") as f:
        f.write("\n".join(out) + "\n")
    with open(cluster_csv, "w", encoding="utf-8", newline="") as f:
        f.write("\n".join(cluster_lines(rows)) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
