// GeoDecodedView: the open databases of a GeoIPEngine decoded for long runs (batch, enrich).
// Every network of each file is a range of a sorted table with an index on the leading bits,
// and every distinct entry is decoded once into the fields of the details record, so a lookup
// is an index step and a short search with no allocation (find), and the details record
// (lookup) is the same, byte for byte in JSON, as GeoIPEngine::lookup gives for the databases
// the view was made from. The single lookups of the window keep the tree walk.
//
// Kept on disk: one file per database and slot in the cache folder (view_cache_dir()), named
// by the SHA-256 of the database's bytes, written once (a new file in the same folder, then
// renamed; links are never followed; the folder is made 0700) and mapped on the next run.
// A file is used only when its header names the same database, slot and layout version, its
// checksum holds and every reference in it is within bounds; any other file is rebuilt.
//
// Failure: open() gives null when no database is open, the build has no MaxMind DB reader, or
// a file's search tree cannot be laid out as networks (nodes shared by several parents), or an
// entry holds a text of 65534 bytes or more; the caller then keeps the tree walk. A cache that
// cannot be read or written only costs the build. Thread safety: a view is immutable; every const
// member may be called from any thread. It owns what it maps: a reload of the engine does not
// change it. open() holds the engine's lock only while it takes the open databases, not while it
// reads or builds their views.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "geo/geoip_engine.h"

namespace tarvelin {

namespace geo_detail {
class ViewTable;
}

struct GeoViewOptions {
    bool use_cache = true;
    bool build = true;      // false: only a view the cache holds for every open database
    std::string cache_dir;  // empty: view_cache_dir()
    unsigned threads = 0;   // 0: one per core
    // Told on the calling thread while a view is built: entries decoded and their total.
    std::function<void(std::size_t done, std::size_t total)> progress;
};

// Where one slot's view came from.
struct GeoViewSource {
    std::string slot;  // "City", "Country", "ASN"
    std::string sha256;
    bool from_cache = false;
    bool written = false;  // built and written to the cache
    std::string note;      // why a cached file was not used, or why writing failed
};

// The answer of one slot to find(). `record` is set for Record only.
struct GeoViewHit {
    enum class Kind : std::uint8_t {
        Closed,      // no database in this slot
        Record,      // found; its fields in `record`
        Damaged,     // found, but its data are damaged
        Unusable,    // found, in a file whose records cannot fill this slot
        NotFound,    // the file has no entry for the address
        Corrupt,     // the search tree is damaged there
        Ipv6InIpv4,  // an IPv6 address asked of an IPv4 file
        OnlyIpv4,    // the file holds IPv4 addresses only
        OnlyIpv6,    // the file holds IPv6 addresses only
    };
    Kind kind = Kind::Closed;
    std::uint8_t netmask = 0;
    std::uint32_t record = 0;
};

struct GeoViewHits {
    GeoViewHit city;
    GeoViewHit country;  // asked only when City gave no record
    GeoViewHit asn;
};

// $XDG_CACHE_HOME/tarvelin when $XDG_CACHE_HOME is absolute, else $HOME/.cache/tarvelin;
// empty when neither is known.
std::string view_cache_dir();

// view_cache_dir(), made when missing and private to this user (0700); empty when there is none
// or it cannot be made so. The databases' digests are kept there too (database_sources).
std::string prepared_view_cache_dir();

class GeoDecodedView {
  public:
    static std::shared_ptr<const GeoDecodedView> open(GeoIPEngine& engine,
                                                      const GeoViewOptions& options = {});
    ~GeoDecodedView();
    GeoDecodedView(const GeoDecodedView&) = delete;
    GeoDecodedView& operator=(const GeoDecodedView&) = delete;

    // As GeoIPEngine::lookup: throws InvalidIpError for a text that is not an address.
    GeoIPResult lookup(std::string_view ip) const;

    // The answers of the three slots for a parsed address; no allocation.
    GeoViewHits find(const IpAddress& address) const;
    // The same for an IPv4 address (first byte highest), as find gives for it.
    GeoViewHits find_ipv4(std::uint32_t address) const;
    // The IPv4 address that `address` is answered as: its own, or the one an IPv4-mapped
    // address (::ffff:0:0/96) holds; nullopt for any other IPv6 address.
    static std::optional<std::uint32_t> answered_as_ipv4(const IpAddress& address);

    // Hints for a find to come (ViewReadAhead), for the IPv4 address an address is answered
    // as: the processor is asked to fetch its index entries in the City and ASN tables, or,
    // once those are near, what find and the fields read after them. They change no answer.
    void prefetch_index(std::uint32_t ipv4) const;
    void prefetch_entries(std::uint32_t ipv4) const;
    // Once the entries are near as well: the records the find will give, where the entries
    // were ranges. Gives what the City and ASN tables found, for prefetch_texts.
    struct FoundAhead {
        std::uint32_t city = UINT32_MAX;  // nothing found
        std::uint32_t asn = UINT32_MAX;
    };
    FoundAhead prefetch_records(std::uint32_t ipv4) const;
    // Once those records are near too: the bytes of the texts the fields read after the find.
    void prefetch_texts(const FoundAhead& found) const;

    // The details record of `hits` for the address whose canonical text is `canonical`.
    GeoIPResult details(const GeoViewHits& hits, const IpAddress& address,
                        const std::string& canonical) const;

    // A text field of a slot's found record; "" when the entry lacks it or `hit` is no Record.
    // Coordinates: the text forms of the latitude and the longitude (each empty when the entry
    // has no such number) joined by ','.
    enum class Field : std::uint8_t {
        Country,
        CountryIso,
        Subdivision,
        SubdivisionIso,
        City,
        Postal,
        TimeZone,
        Org,
        Coordinates
    };
    std::string_view city_text(const GeoViewHit& hit, Field field) const {
        return text(0, hit, field);
    }
    std::string_view asn_text(const GeoViewHit& hit, Field field) const {
        return text(2, hit, field);
    }
    std::string_view country_text(const GeoViewHit& hit, Field field) const {
        return text(1, hit, field);
    }

    // A number field of a slot's found record, as the details record holds it: its kind and
    // its bits (a double's, or the integer's); Null when the entry lacks it or `hit` is no
    // Record.
    enum class NumberField : std::uint8_t { Latitude, Longitude, Accuracy, Asn };
    struct Number {
        enum class Kind : std::uint8_t { Null, Double, Unsigned, Signed };
        Kind kind = Kind::Null;
        std::uint64_t bits = 0;
    };
    Number city_number(const GeoViewHit& hit, NumberField field) const {
        return number(0, hit, field);
    }
    Number asn_number(const GeoViewHit& hit, NumberField field) const {
        return number(2, hit, field);
    }

    // A trait of the City slot's found record (is_anonymous_proxy, is_satellite_provider,
    // is_legitimate_proxy); false when `hit` is no Record.
    enum class Flag : std::uint8_t {
        AnonymousProxy = 1,
        SatelliteProvider = 2,
        LegitimateProxy = 4
    };
    bool city_flag(const GeoViewHit& hit, Flag flag) const;

    const std::vector<GeoViewSource>& sources() const { return _sources; }
    // The bytes of the tables (mapped or built).
    std::size_t size_bytes() const;

  private:
    struct Slot;
    GeoDecodedView();
    std::string_view text(std::size_t slot, const GeoViewHit& hit, Field field) const;
    // One read-ahead step of the City and ASN tables for an IPv4 address.
    void prefetch_step(std::uint32_t ipv4,
                       void (geo_detail::ViewTable::*step)(std::uint32_t) const) const;
    Number number(std::size_t slot, const GeoViewHit& hit, NumberField field) const;
    // `address` null: the address is IPv4 or IPv4-mapped, `v4_address` its IPv4 address.
    GeoViewHit find_in(const Slot& slot, const IpAddress* address, std::uint32_t v4_address) const;
    GeoViewHits find_hits(const IpAddress* address, std::uint32_t v4_address) const;
    void add_slot(const Slot& slot, const GeoViewHit& hit, const IpAddress& address,
                  const std::string& canonical, ValueTree& record) const;

    std::vector<std::unique_ptr<Slot>> _slots;              // City, Country, ASN; null when closed
    std::array<const geo_detail::ViewTable*, 3> _tables{};  // the slots' tables, for the texts
    std::vector<GeoViewSource> _sources;
};

}  // namespace tarvelin
