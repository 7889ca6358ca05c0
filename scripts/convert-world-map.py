#!/usr/bin/env python3
"""Converts Natural Earth's 110 m country outlines, as the npm package world-atlas publishes
them (countries-110m.json, TopoJSON), into src/export/world_outlines.inc: one record per
country (ISO 3166-1 alpha-2 code, name, rings) with the points as integers in hundredths of a
degree. Run once; the output is committed, so the build needs no network.

    bash:   cd "$(mktemp -d)" && npm pack world-atlas@2 && tar xzf world-atlas-*.tgz
            python3 scripts/convert-world-map.py package/countries-110m.json package/LICENSE

The numeric country ids are turned into alpha-2 codes with Debian's iso-codes table
(/usr/share/iso-codes/json/iso_3166-1.json, package iso-codes).
"""
import json
import sys
from pathlib import Path

ISO_TABLE = Path("/usr/share/iso-codes/json/iso_3166-1.json")
OUT = Path(__file__).resolve().parent.parent / "src" / "export" / "world_outlines.inc"

# Outlines that carry no ISO number in the data set: the code the GeoIP databases give them.
BY_NAME = {"Kosovo": "XK", "N. Cyprus": "CY", "Somaliland": "SO"}


def decode_arcs(topo):
    sx, sy = topo["transform"]["scale"]
    tx, ty = topo["transform"]["translate"]
    arcs = []
    for arc in topo["arcs"]:
        x = y = 0
        points = []
        for dx, dy in arc:
            x += dx
            y += dy
            points.append((x * sx + tx, y * sy + ty))
        arcs.append(points)
    return arcs


def ring_points(ring, arcs):
    points = []
    for index in ring:
        arc = arcs[index] if index >= 0 else list(reversed(arcs[~index]))
        points.extend(arc if not points else arc[1:])
    return points


def across_the_antimeridian(points):
    """A ring that crosses longitude 180 (Fiji, Chukotka) jumps from 180 to -180 and back,
    which a flat map would draw as lines across the world. Such a ring is made continuous
    east of 180 and given twice, once as it is and once 360 degrees to the west; the map's
    edges cut each copy to its visible part. A ring around the pole (one jump) stays whole."""
    jumps = sum(1 for a, b in zip(points, points[1:]) if abs(a[0] - b[0]) > 180)
    if jumps < 2:
        return [points]
    east = [(lon + 360 if lon < 0 else lon, lat) for lon, lat in points]
    return [east, [(lon - 360, lat) for lon, lat in east]]


def quantise(points):
    out = []
    for lon, lat in points:
        q = (round(lon * 100), round(lat * 100))
        if not out or out[-1] != q:
            out.append(q)
    if len(out) > 1 and out[0] == out[-1]:
        out.pop()  # rings are closed by the reader
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: convert-world-map.py countries-110m.json LICENSE")
    topo = json.loads(Path(sys.argv[1]).read_text(encoding="utf-8"))
    licence = Path(sys.argv[2]).read_text(encoding="utf-8").strip()
    iso = {c["numeric"]: c["alpha_2"] for c in json.loads(ISO_TABLE.read_text())["3166-1"]}
    arcs = decode_arcs(topo)

    countries = []
    for geometry in topo["objects"]["countries"]["geometries"]:
        name = geometry["properties"]["name"]
        code = iso.get(geometry.get("id")) or BY_NAME.get(name)
        if code is None:
            sys.exit(f"no ISO code for {name!r}")
        polygons = geometry["arcs"] if geometry["type"] == "MultiPolygon" else [geometry["arcs"]]
        rings = []
        for polygon in polygons:
            for ring in polygon:
                for piece in across_the_antimeridian(ring_points(ring, arcs)):
                    points = quantise(piece)
                    if len(points) >= 3:
                        rings.append(points)
        countries.append((code, name, rings))
    countries.sort(key=lambda c: (c[0], c[1]))

    lines = ["// Country outlines of the world map: Natural Earth 110 m (public domain), as",
             "// published in the npm package world-atlas 2.0.2, converted by",
             "// scripts/convert-world-map.py. Do not edit by hand.",
             "//",
             "// world-atlas licence:"]
    lines += ["//   " + line if line else "//" for line in licence.splitlines()]
    lines.append("")
    points, ring_starts, records = [], [], []
    for code, name, rings in countries:
        first_ring = len(ring_starts)
        for ring in rings:
            ring_starts.append(len(points))
            points.extend(ring)
        records.append((code, name, first_ring, len(rings)))
    ring_starts.append(len(points))

    lines.append("// {lon, lat} in hundredths of a degree.")
    lines.append("constexpr OutlinePoint OUTLINE_POINTS[] = {")
    row = []
    for lon, lat in points:
        row.append(f"{{{lon},{lat}}}")
        if len(row) == 10:
            lines.append("    " + ",".join(row) + ",")
            row = []
    if row:
        lines.append("    " + ",".join(row) + ",")
    lines.append("};")
    lines.append("// Where each ring starts in OUTLINE_POINTS; the last entry ends the last ring.")
    lines.append("constexpr std::uint32_t OUTLINE_RING_STARTS[] = {")
    for i in range(0, len(ring_starts), 12):
        lines.append("    " + ",".join(str(s) for s in ring_starts[i:i + 12]) + ",")
    lines.append("};")
    lines.append("// {alpha-2 code, name, first ring, ring count}, sorted by code.")
    lines.append("constexpr OutlineCountry OUTLINE_COUNTRIES[] = {")
    for code, name, first, count in records:
        lines.append(f"    {{\"{code}\", {json.dumps(name, ensure_ascii=False)}, {first}, {count}}},")
    lines.append("};")
    OUT.write_text("\n".join(lines) + "\n", encoding="utf-8")
    print(f"{OUT}: {len(records)} countries, {len(ring_starts) - 1} rings, {len(points)} points")


if __name__ == "__main__":
    main()
