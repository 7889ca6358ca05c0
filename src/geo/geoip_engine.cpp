/*
 * Holds three optional database readers and turns an address into one record by asking them in the
 * order City, Country, ASN. Paths come in through set_paths, and _reload_locked turns them into
 * open readers or failure texts per slot. lookup parses the address first, then takes the mutex
 * and lets each reader add its object or its error key to the same record. Paths, readers and slot
 * errors change only under that mutex.
 */
#include "geo/geoip_engine.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "common/address.h"
#include "geo/mmdb_reader.h"

namespace tarvelin {
namespace {

// An empty path, or one that names nothing, leaves its slot closed without a message. A text
// with a NUL byte cannot name a file: the system would read only the part before it.
bool names_existing_entry(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    // With an error code exists() does not throw; a path that cannot be examined counts as absent.
    // A folder does pass, and open_reader then reports it as a failure.
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(path), ec);
}

}  // namespace

GeoIPEngine::GeoIPEngine() = default;
GeoIPEngine::~GeoIPEngine() = default;

void GeoIPEngine::close() {
    std::lock_guard guard(_lock);
    _close_locked();
}

// The caller must hold _lock. The mutex is not recursive, so code already under it has to call
// this and not close().
void GeoIPEngine::_close_locked() {
    _slot_errors = {};
    // Each reset closes one reader; closing cannot fail in a way that stops the next one.
    _city_reader.reset();
    _country_reader.reset();
    _asn_reader.reset();
}

std::optional<std::string> GeoIPEngine::set_paths(std::string city, std::string country,
                                                  std::string asn) {
    std::lock_guard guard(_lock);
    _city_path = std::move(city);
    _country_path = std::move(country);
    _asn_path = std::move(asn);
    return _reload_locked();
}

std::optional<std::string> GeoIPEngine::reload() {
    std::lock_guard guard(_lock);
    return _reload_locked();
}

// The caller must hold _lock. If City opens while Country and ASN both fail, _slot_errors ends as
// {nullopt, Country text, ASN text} and the Country text is returned.
std::optional<std::string> GeoIPEngine::_reload_locked() {
    _close_locked();
    if (!geo_detail::reader_available()) return std::nullopt;

    struct SlotRef {
        geo_detail::Slot slot;
        const std::string& path;
        geo_detail::SharedReader& reader;
    };
    // The position here is also the index into _slot_errors, so the order must stay City, Country,
    // ASN.
    const SlotRef slots[] = {
        {geo_detail::Slot::City, _city_path, _city_reader},
        {geo_detail::Slot::Country, _country_path, _country_reader},
        {geo_detail::Slot::Asn, _asn_path, _asn_reader},
    };
    // Each slot opens on its own: a file that cannot be opened leaves the others open.
    std::optional<std::string> first_failure;
    for (std::size_t i = 0; i < std::size(slots); ++i) {
        const SlotRef& s = slots[i];
        if (!names_existing_entry(s.path)) continue;
        auto opened = geo_detail::open_reader(s.path, s.slot);
        if (!opened.reader) {
            // Copied, not moved, because the same text may be moved into first_failure next.
            _slot_errors[i] = opened.error;
            if (!first_failure) first_failure = std::move(opened.error);
            continue;
        }
        s.reader = std::move(opened.reader);
    }
    return first_failure;
}

std::array<std::optional<std::string>, 3> GeoIPEngine::slot_errors() const {
    std::lock_guard guard(_lock);
    return _slot_errors;
}

ValueTree GeoIPEngine::metadata() {
    std::lock_guard guard(_lock);
    if (!geo_detail::reader_available()) {
        return ValueTree{{READER_MISSING_COMPONENT, READER_MISSING_METADATA_TEXT}};
    }
    ValueTree out = ValueTree::object();
    if (_city_reader) out["City"] = geo_detail::describe(*_city_reader);
    if (_country_reader) out["Country"] = geo_detail::describe(*_country_reader);
    if (_asn_reader) out["ASN"] = geo_detail::describe(*_asn_reader);
    return out;
}

GeoIPResult GeoIPEngine::lookup(std::string_view ip) {
    if (!geo_detail::reader_available()) {
        return {false, READER_MISSING_TEXT, ValueTree::object()};
    }
    // validate_ip, keeping the parsed address that it would throw away.
    const std::string typed = normalize_ip(ip);
    const std::optional<IpAddress> address = parse_ip_address(typed);
    // Thrown before the lock is taken and before any reader is asked.
    if (!address) throw InvalidIpError(typed);
    const std::string canonical = address->canonical();

    ValueTree record = ValueTree::object();
    // At most four keys: ip, plus one from each of the three readers, either its object or its
    // error.
    record.get_ref<ValueTree::object_t&>().reserve(4);
    record["ip"] = canonical;
    {
        std::lock_guard guard(_lock);
        if (_city_reader) {
            geo_detail::lookup_into(*_city_reader, geo_detail::Slot::City, *address, canonical,
                                    record);
        }
        // The Country database answers only when the City database gave no answer.
        if (_country_reader && !record.contains("city")) {
            // A failed City lookup leaves city_error but no city, so one record can hold both
            // city_error and country.
            geo_detail::lookup_into(*_country_reader, geo_detail::Slot::Country, *address,
                                    canonical, record);
        }
        if (_asn_reader) {
            geo_detail::lookup_into(*_asn_reader, geo_detail::Slot::Asn, *address, canonical,
                                    record);
        }
    }
    // Each lookup_into call adds a key even when it fails, so a size of 1 means that no reader was
    // open.
    if (record.size() == 1) return {false, NO_GEOIP_DATABASES_TEXT, std::move(record)};
    return {true, std::string(), std::move(record)};
}

std::vector<DatabaseSource> GeoIPEngine::database_sources(bool with_sha256,
                                                          const std::string& digest_dir) {
    // Held through the digest too, since source_of may fill the reader's mutable sha256.
    std::lock_guard guard(_lock);
    std::vector<DatabaseSource> out;
    for (const geo_detail::SharedReader* reader : {&_city_reader, &_country_reader, &_asn_reader}) {
        if (*reader) out.push_back(geo_detail::source_of(**reader, with_sha256, digest_dir));
    }
    return out;
}

// Returns a copy, because set_paths may replace the member as soon as the lock is released.
std::string GeoIPEngine::city_path() const {
    std::lock_guard guard(_lock);
    return _city_path;
}

std::string GeoIPEngine::country_path() const {
    std::lock_guard guard(_lock);
    return _country_path;
}

std::string GeoIPEngine::asn_path() const {
    std::lock_guard guard(_lock);
    return _asn_path;
}

}  // namespace tarvelin
