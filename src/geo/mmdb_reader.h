// The reader behind one database slot of GeoIPEngine (private to the geo library).
// Two builds: mmdb_reader.cpp over libmaxminddb, reader_missing.cpp where the build has no
// MaxMind DB reader. Nothing here locks: the engine's mutex guards every call.
#pragma once

#include <string>

#include "common/address.h"
#include "common/value_tree.h"
#include "geo/geoip_engine.h"

namespace tarvelin::geo_detail {

enum class Slot { City, Country, Asn };

// False in the build without a MaxMind DB reader; then nothing is ever opened.
bool reader_available();

struct OpenResult {
    ReaderPtr reader;   // null on failure
    std::string error;  // names the slot, the path and why
};

OpenResult open_reader(const std::string& path, Slot slot);

// Adds the slot's object ("city", "country", "asn") or its error key ("city_error", ...) to
// `record` for the address; `canonical` is its text for the not-found message.
void lookup_into(const MmdbReader& reader, Slot slot, const IpAddress& address,
                 const std::string& canonical, ValueTree& record);

// The metadata object of one open database, or {"error": text}.
ValueTree describe(const MmdbReader& reader);

}  // namespace tarvelin::geo_detail
