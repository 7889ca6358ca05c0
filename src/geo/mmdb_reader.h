// The reader behind one database slot of GeoIPEngine (private to the geo library).
// Two builds: mmdb_reader.cpp over libmaxminddb, reader_missing.cpp where the build has no
// MaxMind DB reader. Nothing here locks: the engine's mutex guards every call.
#pragma once

#include <string>

#include "common/address.h"
#include "common/value_tree.h"
#include "geo/geoip_engine.h"
#include "geo/mmdb_layout.h"

namespace tarvelin::geo_detail {

using Slot = MmdbSlot;

// False in the build without a MaxMind DB reader; then nothing is ever opened.
bool reader_available();

struct OpenResult {
    ReaderPtr reader;   // null on failure
    std::string error;  // names the slot, the path and why
};

OpenResult open_reader(const std::string& path, Slot slot);

// Adds the slot's object ("city", "country", "asn") or its error key ("city_error", ...) to
// `record` for the address; `canonical` is its text for the not-found message. The record
// layout recognised at open decides where each field comes from; an IPv4-mapped address
// (::ffff:a.b.c.d) is looked up as the IPv4 address.
void lookup_into(const MmdbReader& reader, Slot slot, const IpAddress& address,
                 const std::string& canonical, ValueTree& record);

// The metadata object of one open database, or {"error": text}: what the file declares, then
// its layout, build date, IP versions, the fields it fills in its slot and, when another slot
// suits it better, the hint that says so.
ValueTree describe(const MmdbReader& reader);

}  // namespace tarvelin::geo_detail
