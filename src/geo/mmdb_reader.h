// The reader behind one database slot of GeoIPEngine (private to the geo library).
// Two builds: mmdb_reader.cpp over libmaxminddb, reader_missing.cpp where the build has no
// MaxMind DB reader. Nothing here locks: the engine's mutex guards every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/value_tree.h"
#include "geo/geoip_engine.h"
#include "geo/mmdb_layout.h"
#include "geo/search_tree.h"

namespace tarvelin::geo_detail {

using Slot = DatabaseSlot;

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

// What a decoded view of an open reader needs to know about it.
struct ReaderFacts {
    const SearchTree* tree = nullptr;
    Slot slot = Slot::City;
    int ip_version = 6;
    bool holds_ipv4 = true;
    bool holds_ipv6 = true;
    const std::string* unusable = nullptr;  // the error of every found entry, or null
    const std::uint8_t* file = nullptr;     // the bytes of the opened file
    std::size_t file_size = 0;
};
ReaderFacts facts(const MmdbReader& reader);

// The SHA-256 of the file as it was read, taken once per reader (and once per unchanged file
// in the process). With a `digest_dir`, a digest kept there for the unchanged file is used and
// a digest taken is kept there (digest_cache.h); empty: nothing is read or written on disk.
const std::string& content_sha256(const MmdbReader& reader, const std::string& digest_dir = {});

// The open file as a source (geoip_engine.h).
DatabaseSource source_of(const MmdbReader& reader, bool with_sha256,
                         const std::string& digest_dir = {});

// The answer of one data entry in the reader's slot, as lookup_into gives it for an address
// found there: the slot's object (for the ASN slot without "network"), damaged data, or the
// reader's unusable text.
struct EntryAnswer {
    enum class Status { Object, Damaged, Unusable };
    Status status = Status::Object;
    ValueTree object;
};
EntryAnswer decode_entry(const MmdbReader& reader, std::uint32_t offset);

// The texts and pieces that lookup_into puts in the record.
std::string_view slot_key(Slot slot);  // "city", "country", "asn"
std::string holds_only_text(Slot slot, const std::string& canonical, const char* family);
std::string outcome_text(SearchTree::Outcome outcome, Slot slot, const std::string& canonical);
std::string invalid_data_text();
// The matched network: the address with every bit past the prefix cleared; `netmask` counts
// the bits of the walk, so an IPv4 address in an IPv6 tree has 96 more.
std::string network_text(int ip_version, const IpAddress& address, int netmask);

}  // namespace tarvelin::geo_detail
