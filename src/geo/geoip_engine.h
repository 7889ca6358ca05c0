// GeoIPEngine: up to three local MaxMind DB files (City, Country, ASN) and the GeoIP details
// record of one address.
//
// Failure: lookup throws InvalidIpError (common/address.h) for a text that is not an address
// and nothing else; a database without an entry for the address, or with damaged data, adds
// that slot's error key (`city_error`, `country_error`, `asn_error`) and the lookup still
// succeeds. set_paths/reload return the text of a database file that cannot be opened.
// Thread safety: every member may be called from any thread; one mutex guards the paths and
// the readers, so a reload waits for a lookup in progress and a lookup never sees a half
// reloaded set. Network: none; only the chosen files are read.
//
// Values of the database stored with another type than the record expects become null:
// a text only from a UTF-8 string (invalid UTF-8 turned into U+FFFD), an integer only from an
// integer type that fits in 64 bits, a floating-point number from a double, a float or an
// integer (never NaN or infinity). The three trait flags stay booleans: false unless the
// database holds the boolean true. A path through a value that is not a map or not an array
// reads as absent.
//
// Record layouts (geo/mmdb_layout.h): each file is recognised once at open, by its declared
// type and the keys of a few real records (the keys win). GeoIP2 layout files are read along
// the data paths of the details record; the flat layouts of other publishers (IPinfo Lite and
// Core, IPinfo's older free files, flat city and country files) fill what they hold, "" counting
// as null and "AS13335" as 13335. A file whose records fit no known layout, or that can fill
// nothing in its slot, gives every lookup that slot's error key with a text that says so.
// A file holding IPv4 addresses only (or IPv6 only) names that instead of "not in the
// database"; an IPv4-mapped address (::ffff:a.b.c.d) is looked up as the IPv4 address.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value_tree.h"
#include "geo/database_slot.h"

namespace tarvelin {

// The program starts with no database chosen.
inline constexpr std::string_view DEFAULT_DB_CITY = "";
inline constexpr std::string_view DEFAULT_DB_COUNTRY = "";
inline constexpr std::string_view DEFAULT_DB_ASN = "";

inline constexpr const char* NO_GEOIP_DATABASES_TEXT =
    "No GeoIP databases loaded (City/Country/ASN).";

// The build without a MaxMind DB reader: the error of every lookup, and the single entry of
// the metadata record (key and text).
inline constexpr const char* READER_MISSING_TEXT =
    "The MaxMind DB reader (libmaxminddb) is missing: install it with "
    "\"sudo apt install libmaxminddb0\" and rebuild TARVELIN with libmaxminddb-dev.";
inline constexpr const char* READER_MISSING_COMPONENT = "libmaxminddb";
inline constexpr const char* READER_MISSING_METADATA_TEXT =
    "missing: install it with \"sudo apt install libmaxminddb0\" and rebuild TARVELIN with "
    "libmaxminddb-dev";

// One open database as the source of answers: the file as given, the SHA-256 of its bytes as
// they were read (taken once per file and kept while the file is unchanged), its declared type
// and build date.
struct DatabaseSource {
    std::string slot;       // "City", "Country", "ASN"
    std::string path;       // as given
    std::string file_name;  // the path's last part
    std::string sha256;     // 64 hex digits
    std::string type;       // database_type; empty when the file declares none
    std::int64_t build_epoch = 0;
    std::string build_date;  // "2026-02-04"
};

struct GeoIPResult {
    bool ok = false;
    std::string error;
    ValueTree details;
};

namespace geo_detail {
class MmdbReader;
struct MmdbReaderDeleter {
    void operator()(MmdbReader* reader) const;
};
using ReaderPtr = std::unique_ptr<MmdbReader, MmdbReaderDeleter>;
// An open database as the engine holds it: a view being built keeps it open through a reload.
using SharedReader = std::shared_ptr<const MmdbReader>;
}  // namespace geo_detail

class GeoIPEngine {
  public:
    GeoIPEngine();  // nothing open
    ~GeoIPEngine();
    GeoIPEngine(const GeoIPEngine&) = delete;
    GeoIPEngine& operator=(const GeoIPEngine&) = delete;

    // Closes every open database; never fails.
    void close();

    // Stores the three paths exactly as given, then reloads; nullopt on success, else the
    // failure text of the database that could not be opened.
    std::optional<std::string> set_paths(std::string city, std::string country, std::string asn);

    // Closes all three, then opens City, Country and ASN in this order wherever the path names
    // an existing entry. Each slot opens on its own: a file that cannot be opened stays closed
    // and the others open all the same. nullopt on success, else the failure text of the first
    // slot that failed (slot_errors has each one).
    std::optional<std::string> reload();

    // The failure text of each slot (City, Country, ASN) at the last reload, nullopt for a slot
    // that opened or names no file.
    std::array<std::optional<std::string>, 3> slot_errors() const;

    // {"City": {...}, "Country": {...}, "ASN": {...}} for the open databases; never fails.
    // Each slot's object holds what the file declares (database_type, build_epoch, languages,
    // node_count, record_size), then what it is in that slot: family, build_date
    // ("2026-02-04"), ip_versions, fills (the record fields it fills) and hint (the slot that
    // suits it better, or null). format_database_summary (geo/mmdb_layout.h) writes it as text.
    ValueTree metadata();

    GeoIPResult lookup(std::string_view ip);

    // The open databases in slot order (City, Country, ASN). With the digest, the first call
    // after a file is opened reads its bytes once (unless the same unchanged file was read
    // before in this process); without it, `sha256` stays empty and nothing is read. With a
    // `digest_dir` (a private cache folder), a digest kept there for the same unchanged file is
    // taken instead of reading the file, and a digest taken is kept there.
    std::vector<DatabaseSource> database_sources(bool with_sha256 = true,
                                                 const std::string& digest_dir = {});

    std::string city_path() const;
    std::string country_path() const;
    std::string asn_path() const;

  private:
    friend class GeoDecodedView;  // takes the open databases once, under the lock
    void _close_locked();
    std::optional<std::string> _reload_locked();

    mutable std::mutex _lock;
    std::string _city_path{DEFAULT_DB_CITY};
    std::string _country_path{DEFAULT_DB_COUNTRY};
    std::string _asn_path{DEFAULT_DB_ASN};
    geo_detail::SharedReader _city_reader;
    geo_detail::SharedReader _country_reader;
    geo_detail::SharedReader _asn_reader;
    std::array<std::optional<std::string>, 3> _slot_errors;
};

}  // namespace tarvelin
