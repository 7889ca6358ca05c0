// The slot reader over libmaxminddb.
//
// An entry is read with a few path look-ups on its sub-maps (country, location, traits ...)
// rather than one look-up per field from the top of the entry: every top-level look-up walks
// the keys of the whole entry, and the sub-map ones walk only a handful.
#include "geo/mmdb_reader.h"

#include <maxminddb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/utf8.h"

namespace tarvelin::geo_detail {

class MmdbReader {
  public:
    MMDB_s mmdb{};
};

void MmdbReaderDeleter::operator()(MmdbReader* reader) const {
    if (reader == nullptr) return;
    MMDB_close(&reader->mmdb);
    delete reader;
}

namespace {

const char* slot_name(Slot slot) {
    switch (slot) {
        case Slot::City:
            return "City";
        case Slot::Country:
            return "Country";
        case Slot::Asn:
            break;
    }
    return "ASN";
}

// Reads values of one entry. A path that the entry lacks, or that runs through a value of
// another kind, is absent; any other failure means damaged data and is kept in `status`.
class EntryReader {
  public:
    explicit EntryReader(MMDB_entry_s entry) : _root(entry) {}

    int status() const { return _status; }
    MMDB_entry_s root() const { return _root; }

    // The value at `path` (NULL-terminated) below `start`, or nullopt when absent.
    std::optional<MMDB_entry_data_s> get(MMDB_entry_s start, const char* const* path) {
        MMDB_entry_data_s data{};
        const int rc = MMDB_aget_value(&start, &data, path);
        if (rc == MMDB_SUCCESS) {
            if (!data.has_data) return std::nullopt;
            return data;
        }
        // A path element that does not fit the data (a missing key, an index past the end,
        // a key asked of an array) is absence, not damage.
        if (rc != MMDB_LOOKUP_PATH_DOES_NOT_MATCH_DATA_ERROR &&
            rc != MMDB_INVALID_LOOKUP_PATH_ERROR && _status == MMDB_SUCCESS) {
            _status = rc;
        }
        return std::nullopt;
    }

    // The map or array stored at `path`, as an entry to read below; nullopt when absent or of
    // another kind.
    std::optional<MMDB_entry_s> container(MMDB_entry_s start, const char* const* path,
                                          std::uint32_t type) {
        const auto data = get(start, path);
        if (!data || data->type != type) return std::nullopt;
        return MMDB_entry_s{_root.mmdb, data->offset};
    }

    ValueTree text(MMDB_entry_s start, const char* const* path) {
        const auto d = get(start, path);
        if (!d || d->type != MMDB_DATA_TYPE_UTF8_STRING) return nullptr;
        return decode_utf8_lossy(std::string_view(d->utf8_string, d->data_size));
    }

    ValueTree integer(MMDB_entry_s start, const char* const* path) {
        const auto d = get(start, path);
        if (!d) return nullptr;
        return integer_of(*d);
    }

    ValueTree real(MMDB_entry_s start, const char* const* path) {
        const auto d = get(start, path);
        if (!d) return nullptr;
        double value = 0;
        switch (d->type) {
            case MMDB_DATA_TYPE_DOUBLE:
                value = d->double_value;
                break;
            case MMDB_DATA_TYPE_FLOAT:
                value = d->float_value;
                break;
            default: {
                const ValueTree i = integer_of(*d);
                if (i.is_null()) return nullptr;
                value = i.get<double>();
            }
        }
        if (!std::isfinite(value)) return nullptr;
        return value;
    }

    bool flag(MMDB_entry_s start, const char* const* path) {
        const auto d = get(start, path);
        return d && d->type == MMDB_DATA_TYPE_BOOLEAN && d->boolean;
    }

  private:
    static ValueTree integer_of(const MMDB_entry_data_s& d) {
        switch (d.type) {
            case MMDB_DATA_TYPE_UINT16:
                return d.uint16;
            case MMDB_DATA_TYPE_UINT32:
                return d.uint32;
            case MMDB_DATA_TYPE_INT32:
                return d.int32;
            case MMDB_DATA_TYPE_UINT64:
                return d.uint64;
            case MMDB_DATA_TYPE_UINT128:
#if MMDB_UINT128_IS_BYTE_ARRAY
                for (int i = 0; i < 8; ++i) {
                    if (d.uint128[i] != 0) return nullptr;
                }
                {
                    std::uint64_t v = 0;
                    for (int i = 8; i < 16; ++i) v = (v << 8) | d.uint128[i];
                    return v;
                }
#else
                if ((d.uint128 >> 64) != 0) return nullptr;
                return static_cast<std::uint64_t>(d.uint128);
#endif
            default:
                return nullptr;
        }
    }

    MMDB_entry_s _root;
    int _status = MMDB_SUCCESS;
};

// Path pieces, each a NULL-terminated list for MMDB_aget_value.
#define TARVELIN_PATH(name, ...) constexpr const char* name[] = {__VA_ARGS__, nullptr}
TARVELIN_PATH(P_COUNTRY, "country");
TARVELIN_PATH(P_NAMES_EN, "names", "en");
TARVELIN_PATH(P_ISO_CODE, "iso_code");
TARVELIN_PATH(P_SUBDIVISIONS, "subdivisions");
TARVELIN_PATH(P_LAST, "-1");
TARVELIN_PATH(P_CITY_NAME, "city", "names", "en");
TARVELIN_PATH(P_POSTAL_CODE, "postal", "code");
TARVELIN_PATH(P_LOCATION, "location");
TARVELIN_PATH(P_LATITUDE, "latitude");
TARVELIN_PATH(P_LONGITUDE, "longitude");
TARVELIN_PATH(P_TIME_ZONE, "time_zone");
TARVELIN_PATH(P_ACCURACY_RADIUS, "accuracy_radius");
TARVELIN_PATH(P_TRAITS, "traits");
TARVELIN_PATH(P_IS_ANONYMOUS_PROXY, "is_anonymous_proxy");
TARVELIN_PATH(P_IS_SATELLITE_PROVIDER, "is_satellite_provider");
TARVELIN_PATH(P_IS_LEGITIMATE_PROXY, "is_legitimate_proxy");
TARVELIN_PATH(P_AS_NUMBER, "autonomous_system_number");
TARVELIN_PATH(P_AS_ORGANIZATION, "autonomous_system_organization");
#undef TARVELIN_PATH

// `country` and `country_iso`, read from the entry's own country map only.
void add_country(EntryReader& r, ValueTree& out) {
    const auto country = r.container(r.root(), P_COUNTRY, MMDB_DATA_TYPE_MAP);
    out["country"] = country ? r.text(*country, P_NAMES_EN) : ValueTree();
    out["country_iso"] = country ? r.text(*country, P_ISO_CODE) : ValueTree();
}

ValueTree city_object(EntryReader& r) {
    ValueTree out = ValueTree::object();
    add_country(r, out);

    // The last subdivision is the most specific one.
    std::optional<MMDB_entry_s> last;
    if (const auto subs = r.container(r.root(), P_SUBDIVISIONS, MMDB_DATA_TYPE_ARRAY)) {
        last = r.container(*subs, P_LAST, MMDB_DATA_TYPE_MAP);
    }
    out["subdivision"] = last ? r.text(*last, P_NAMES_EN) : ValueTree();
    out["subdivision_iso"] = last ? r.text(*last, P_ISO_CODE) : ValueTree();

    out["city"] = r.text(r.root(), P_CITY_NAME);
    out["postal"] = r.text(r.root(), P_POSTAL_CODE);

    ValueTree location = ValueTree::object();
    const auto loc = r.container(r.root(), P_LOCATION, MMDB_DATA_TYPE_MAP);
    location["latitude"] = loc ? r.real(*loc, P_LATITUDE) : ValueTree();
    location["longitude"] = loc ? r.real(*loc, P_LONGITUDE) : ValueTree();
    location["time_zone"] = loc ? r.text(*loc, P_TIME_ZONE) : ValueTree();
    location["accuracy_radius_km"] = loc ? r.integer(*loc, P_ACCURACY_RADIUS) : ValueTree();
    out["location"] = std::move(location);

    ValueTree traits = ValueTree::object();
    const auto tr = r.container(r.root(), P_TRAITS, MMDB_DATA_TYPE_MAP);
    traits["is_anonymous_proxy"] = tr && r.flag(*tr, P_IS_ANONYMOUS_PROXY);
    traits["is_satellite_provider"] = tr && r.flag(*tr, P_IS_SATELLITE_PROVIDER);
    traits["is_legitimate_proxy"] = tr && r.flag(*tr, P_IS_LEGITIMATE_PROXY);
    traits["autonomous_system_number"] = tr ? r.integer(*tr, P_AS_NUMBER) : ValueTree();
    traits["autonomous_system_organization"] = tr ? r.text(*tr, P_AS_ORGANIZATION) : ValueTree();
    out["traits"] = std::move(traits);
    return out;
}

ValueTree country_object(EntryReader& r) {
    ValueTree out = ValueTree::object();
    add_country(r, out);
    ValueTree traits = ValueTree::object();
    const auto tr = r.container(r.root(), P_TRAITS, MMDB_DATA_TYPE_MAP);
    traits["is_anonymous_proxy"] = tr && r.flag(*tr, P_IS_ANONYMOUS_PROXY);
    traits["is_satellite_provider"] = tr && r.flag(*tr, P_IS_SATELLITE_PROVIDER);
    out["traits"] = std::move(traits);
    return out;
}

// The matched network: the address with every bit past the prefix cleared. A tree that
// keeps IPv4 under an IPv6 root counts an IPv4 prefix within 128 bits, 96 more than within
// the IPv4 address itself.
std::string network_text(const MMDB_s& mmdb, const IpAddress& address, int netmask) {
    const int bits = address.v4 ? 32 : 128;
    int prefix = netmask;
    if (address.v4 && mmdb.metadata.ip_version == 6) prefix -= 96;
    if (prefix < 0) prefix = 0;
    if (prefix > bits) prefix = bits;

    IpAddress network = address;
    network.zone.clear();
    for (int i = 0; i < bits / 8; ++i) {
        const int keep = prefix - i * 8;
        if (keep >= 8) continue;
        network.bytes[i] &= keep <= 0 ? 0 : static_cast<std::uint8_t>(0xFF << (8 - keep));
    }
    return network.canonical() + "/" + std::to_string(prefix);
}

ValueTree asn_object(EntryReader& r, const MMDB_s& mmdb, const IpAddress& address, int netmask) {
    ValueTree out = ValueTree::object();
    out["asn"] = r.integer(r.root(), P_AS_NUMBER);
    out["org"] = r.text(r.root(), P_AS_ORGANIZATION);
    out["network"] = network_text(mmdb, address, netmask);
    return out;
}

}  // namespace

bool reader_available() {
    return true;
}

OpenResult open_reader(const std::string& path, Slot slot) {
    const auto failure = [&](const std::string& why) {
        return OpenResult{nullptr, std::string("Cannot open the ") + slot_name(slot) +
                                       " database " + decode_utf8_lossy(path) + ": " + why};
    };
    // Only a regular file is opened: opening a pipe would block until someone writes to it.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(status)) return failure("it is a folder, not a file");
    if (!ec && !std::filesystem::is_regular_file(status)) return failure("not a regular file");

    ReaderPtr reader(new MmdbReader);
    errno = 0;
    const int rc = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &reader->mmdb);
    const int os_error = errno;
    if (rc == MMDB_SUCCESS) return {std::move(reader), std::string()};

    // libmaxminddb has already freed what a failed open allocated: nothing is left to close.
    delete reader.release();
    std::string why = MMDB_strerror(rc);
    if ((rc == MMDB_FILE_OPEN_ERROR || rc == MMDB_IO_ERROR) && os_error != 0) {
        why += " (" + std::error_code(os_error, std::generic_category()).message() + ")";
    }
    return failure(why);
}

void lookup_into(const MmdbReader& reader, Slot slot, const IpAddress& address,
                 const std::string& canonical, ValueTree& record) {
    const char* key = slot == Slot::City ? "city" : slot == Slot::Country ? "country" : "asn";
    const auto fail = [&](std::string text) {
        record[std::string(key) + "_error"] = std::move(text);
    };

    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr* target = nullptr;
    if (address.v4) {
        v4.sin_family = AF_INET;
        std::memcpy(&v4.sin_addr, address.bytes.data(), 4);
        target = reinterpret_cast<const sockaddr*>(&v4);
    } else {
        v6.sin6_family = AF_INET6;
        std::memcpy(&v6.sin6_addr, address.bytes.data(), 16);
        target = reinterpret_cast<const sockaddr*>(&v6);
    }

    int mmdb_error = MMDB_SUCCESS;
    const MMDB_lookup_result_s found = MMDB_lookup_sockaddr(&reader.mmdb, target, &mmdb_error);
    if (mmdb_error != MMDB_SUCCESS) return fail(MMDB_strerror(mmdb_error));
    if (!found.found_entry) {
        return fail("The address " + canonical + " is not in the " + slot_name(slot) +
                    " database.");
    }

    EntryReader entry(found.entry);
    ValueTree object = slot == Slot::City ? city_object(entry)
                       : slot == Slot::Country
                           ? country_object(entry)
                           : asn_object(entry, reader.mmdb, address, found.netmask);
    if (entry.status() != MMDB_SUCCESS) return fail(MMDB_strerror(entry.status()));
    record[key] = std::move(object);
}

ValueTree describe(const MmdbReader& reader) {
    const MMDB_metadata_s& meta = reader.mmdb.metadata;
    if (meta.database_type == nullptr) {
        return ValueTree{{"error", "The database declares no database_type."}};
    }
    ValueTree out = ValueTree::object();
    out["database_type"] = decode_utf8_lossy(meta.database_type);
    out["build_epoch"] = meta.build_epoch;
    ValueTree languages = ValueTree::array();
    for (std::size_t i = 0; i < meta.languages.count; ++i) {
        if (meta.languages.names[i] != nullptr) {
            languages.push_back(decode_utf8_lossy(meta.languages.names[i]));
        }
    }
    out["languages"] = std::move(languages);
    out["node_count"] = meta.node_count;
    out["record_size"] = meta.record_size;
    return out;
}

}  // namespace tarvelin::geo_detail
