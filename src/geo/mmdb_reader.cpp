// The slot reader over libmaxminddb: libmaxminddb opens and checks the file (a sealed copy of
// it, file_snapshot.h) and holds the metadata; SearchTree (search_tree.h) finds the entry of an
// address, and the values of the entry are read with DataSection (mmdb_data.h), one walk per map.
#include "geo/mmdb_reader.h"

#include <maxminddb.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include "common/sha256.h"
#include "common/utf8.h"
#include "geo/digest_cache.h"
#include "geo/file_snapshot.h"
#include "geo/mmdb_data.h"
#include "geo/mmdb_layout.h"
#include "geo/search_tree.h"

namespace tarvelin::geo_detail {

namespace {

// The digests of the files read in this process, by identity: a reload of an unchanged file
// does not read it again for its digest.
std::mutex digest_lock;
std::map<FileStamp, std::string>& known_digests() {
    static std::map<FileStamp, std::string> digests;
    return digests;
}

}  // namespace

class MmdbReader {
  public:
    MMDB_s mmdb{};
    std::optional<SearchTree> tree;  // set once the file is open
    // Recognised once at open, for the slot the file was opened in.
    Slot slot = Slot::City;
    MmdbLayout layout = MmdbLayout::Unknown;
    bool holds_ipv4 = true;
    bool holds_ipv6 = true;
    // The error of every lookup that finds an entry, when the records cannot fill this slot.
    std::optional<std::string> unusable;
    std::string path;  // as given
    // The file's identity when it did not change while it was read; its digest is then kept
    // for the next time the same file is opened.
    std::optional<FileStamp> identity;
    mutable std::optional<std::string> sha256;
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

// Reads the values of one entry. A key that the entry lacks, or a path through a value of
// another kind, gives NONE and so null; damaged bytes anywhere on the way mark the whole
// entry as damaged.
class EntryReader {
  public:
    static constexpr std::uint32_t NONE = DataSection::NOT_FOUND;

    EntryReader(const MMDB_s& mmdb, std::uint32_t root)
        : _data(mmdb.data_section, mmdb.data_section_size), _root(root) {}

    bool damaged() const { return _damaged; }
    std::uint32_t root() const { return _root; }

    // The offsets of the values of `keys` in the map at `at`, in one walk over the map.
    template <std::size_t N>
    std::array<std::uint32_t, N> find(std::uint32_t at,
                                      const std::array<std::string_view, N>& keys) {
        std::array<std::uint32_t, N> found;
        found.fill(NONE);
        if (at != NONE && !_data.find(at, keys.data(), N, found.data())) _damaged = true;
        return found;
    }

    std::uint32_t get(std::uint32_t at, std::string_view key) {
        return find(at, std::array<std::string_view, 1>{key})[0];
    }

    void prefetch(std::initializer_list<std::uint32_t> offsets) const {
        for (const std::uint32_t at : offsets) _data.prefetch(at);
    }

    std::uint32_t last_element(std::uint32_t at) {
        std::uint32_t last = NONE;
        if (at != NONE && !_data.last_element(at, last)) _damaged = true;
        return last;
    }

    ValueTree text(std::uint32_t at) {
        DataItem v;
        if (!item(at, v) || v.type != DataType::Utf8String) return nullptr;
        // Almost every text is valid UTF-8 already and is taken as it is.
        const std::string_view bytes = _data.bytes(v);
        return is_valid_utf8(bytes) ? std::string(bytes) : decode_utf8_lossy(bytes);
    }

    ValueTree integer(std::uint32_t at) {
        DataItem v;
        if (!item(at, v)) return nullptr;
        return integer_of(v);
    }

    // A text of the flat layouts, where "" stands for an unknown value.
    ValueTree known_text(std::uint32_t at) {
        DataItem v;
        if (!item(at, v) || v.type != DataType::Utf8String || v.size == 0) return nullptr;
        return text(at);
    }

    // An AS number written "AS13335" (or stored as an integer) in the flat layouts.
    ValueTree as_number(std::uint32_t at) {
        DataItem v;
        if (!item(at, v)) return nullptr;
        if (v.type == DataType::Utf8String) {
            const auto number = parse_as_number(_data.bytes(v));
            if (!number) return nullptr;
            return *number;
        }
        const ValueTree i = integer_of(v);
        if (i.is_number_unsigned()) return i.get<std::uint64_t>() <= 0xFFFFFFFFu ? i : nullptr;
        if (i.is_number_integer() && i.get<std::int64_t>() >= 0) return i;  // a 32-bit int
        return nullptr;
    }

    ValueTree real(std::uint32_t at) {
        DataItem v;
        if (!item(at, v)) return nullptr;
        double value = 0;
        if (v.type == DataType::Double) {
            value = std::bit_cast<double>(_data.unsigned_value(v));
        } else if (v.type == DataType::Float) {
            value = std::bit_cast<float>(static_cast<std::uint32_t>(_data.unsigned_value(v)));
        } else {
            const ValueTree i = integer_of(v);
            if (i.is_null()) return nullptr;
            value = i.get<double>();
        }
        if (!std::isfinite(value)) return nullptr;
        return value;
    }

    bool flag(std::uint32_t at) {
        DataItem v;
        return item(at, v) && v.type == DataType::Boolean && v.size == 1;
    }

  private:
    // False when absent or damaged; damage is remembered.
    bool item(std::uint32_t at, DataItem& v) {
        if (at == NONE) return false;
        if (_data.read(at, v)) return true;
        _damaged = true;
        return false;
    }

    ValueTree integer_of(const DataItem& v) const {
        switch (v.type) {
            case DataType::Uint16:
            case DataType::Uint32:
            case DataType::Uint64:
                return _data.unsigned_value(v);
            case DataType::Int32:
                // Fewer than four bytes are the low bytes of a non-negative number.
                return static_cast<std::int32_t>(
                    static_cast<std::uint32_t>(_data.unsigned_value(v)));
            case DataType::Uint128: {
                const std::string_view b = _data.bytes(v);
                for (std::size_t i = 0; i + 8 < b.size(); ++i) {
                    if (b[i] != 0) return nullptr;  // wider than 64 bits
                }
                return _data.unsigned_value(v);
            }
            default:
                return nullptr;
        }
    }

    DataSection _data;
    std::uint32_t _root;
    bool _damaged = false;
};

// An object filled in key order with keys known to be distinct: each pair is appended to the
// object's storage, sized once, without the key search of operator[].
class ObjectBuilder {
  public:
    explicit ObjectBuilder(std::size_t size)
        : _object(ValueTree::object()), _items(_object.get_ref<ValueTree::object_t&>()) {
        _items.reserve(size);
    }
    void add(std::string_view key, ValueTree value) {
        _items.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                            std::forward_as_tuple(std::move(value)));
    }
    ValueTree take() { return std::move(_object); }

  private:
    ValueTree _object;
    ValueTree::object_t& _items;
};

template <std::size_t N>
using Keys = std::array<std::string_view, N>;

// `country` and `country_iso`, read from the entry's own country map only.
void add_country(EntryReader& r, std::uint32_t country, ObjectBuilder& out) {
    const auto [names, iso] = r.find(country, Keys<2>{"names", "iso_code"});
    out.add("country", r.text(r.get(names, "en")));
    out.add("country_iso", r.text(iso));
}

// The trait flags are false unless the entry holds true; the City object has three more.
void add_traits(EntryReader& r, std::uint32_t at, bool city, ObjectBuilder& out) {
    const auto t =
        r.find(at, Keys<5>{"is_anonymous_proxy", "is_satellite_provider", "is_legitimate_proxy",
                           "autonomous_system_number", "autonomous_system_organization"});
    ObjectBuilder traits(city ? 5 : 2);
    traits.add("is_anonymous_proxy", r.flag(t[0]));
    traits.add("is_satellite_provider", r.flag(t[1]));
    if (city) {
        traits.add("is_legitimate_proxy", r.flag(t[2]));
        traits.add("autonomous_system_number", r.integer(t[3]));
        traits.add("autonomous_system_organization", r.text(t[4]));
    }
    out.add("traits", traits.take());
}

ValueTree city_object(EntryReader& r) {
    // The entry is walked level by level, and every map of the next level is asked for before
    // any of them is read: the cache misses of independent maps then overlap instead of
    // following one another, which is most of the cost of a lookup in a large database.
    const auto [country, subdivisions, city, postal, location, traits] = r.find(
        r.root(), Keys<6>{"country", "subdivisions", "city", "postal", "location", "traits"});
    r.prefetch({country, subdivisions, city, postal, location, traits});

    const auto [country_names, country_iso] = r.find(country, Keys<2>{"names", "iso_code"});
    // The last subdivision is the most specific one.
    const std::uint32_t last = r.last_element(subdivisions);
    const std::uint32_t city_names = r.get(city, "names");
    const std::uint32_t postal_code = r.get(postal, "code");
    const auto loc =
        r.find(location, Keys<4>{"latitude", "longitude", "time_zone", "accuracy_radius"});
    r.prefetch({country_names, country_iso, last, city_names, postal_code, loc[2]});

    const auto [sub_names, sub_iso] = r.find(last, Keys<2>{"names", "iso_code"});
    const std::uint32_t country_en = r.get(country_names, "en");
    const std::uint32_t city_en = r.get(city_names, "en");
    r.prefetch({sub_names, sub_iso, country_en, city_en});
    const std::uint32_t sub_en = r.get(sub_names, "en");

    ObjectBuilder out(8);
    out.add("country", r.text(country_en));
    out.add("country_iso", r.text(country_iso));
    out.add("subdivision", r.text(sub_en));
    out.add("subdivision_iso", r.text(sub_iso));
    out.add("city", r.text(city_en));
    out.add("postal", r.text(postal_code));

    ObjectBuilder place(4);
    place.add("latitude", r.real(loc[0]));
    place.add("longitude", r.real(loc[1]));
    place.add("time_zone", r.text(loc[2]));
    place.add("accuracy_radius_km", r.integer(loc[3]));
    out.add("location", place.take());

    add_traits(r, traits, true, out);
    return out.take();
}

ValueTree country_object(EntryReader& r) {
    const auto [country, traits] = r.find(r.root(), Keys<2>{"country", "traits"});
    ObjectBuilder out(3);
    add_country(r, country, out);
    add_traits(r, traits, false, out);
    return out.take();
}

// The fields of one entry of a flat layout, already in the record's terms.
struct FlatEntry {
    ValueTree country, country_iso, subdivision, subdivision_iso, city, postal;
    ValueTree latitude, longitude, time_zone;
    bool anonymous = false;
    bool satellite = false;
    ValueTree asn, org;
};

FlatEntry read_flat(EntryReader& r, MmdbLayout layout) {
    FlatEntry e;
    const std::uint32_t root = r.root();
    switch (layout) {
        case MmdbLayout::GeoIP2Asn: {
            // Read as the ASN object reads them.
            const auto [number, organization] =
                r.find(root, Keys<2>{"autonomous_system_number", "autonomous_system_organization"});
            e.asn = r.integer(number);
            e.org = r.text(organization);
            break;
        }
        case MmdbLayout::IpinfoLite: {
            const auto k = r.find(root, Keys<4>{"country", "country_code", "asn", "as_name"});
            e.country = r.known_text(k[0]);
            e.country_iso = r.known_text(k[1]);
            e.asn = r.as_number(k[2]);
            e.org = r.known_text(k[3]);
            break;
        }
        case MmdbLayout::IpinfoCore: {
            const auto k =
                r.find(root, Keys<13>{"country", "country_code", "region", "region_code", "city",
                                      "postal_code", "latitude", "longitude", "timezone",
                                      "is_anonymous", "is_satellite", "asn", "as_name"});
            e.country = r.known_text(k[0]);
            e.country_iso = r.known_text(k[1]);
            e.subdivision = r.known_text(k[2]);
            e.subdivision_iso = r.known_text(k[3]);
            e.city = r.known_text(k[4]);
            e.postal = r.known_text(k[5]);
            e.latitude = r.real(k[6]);
            e.longitude = r.real(k[7]);
            e.time_zone = r.known_text(k[8]);
            e.anonymous = r.flag(k[9]);
            e.satellite = r.flag(k[10]);
            e.asn = r.as_number(k[11]);
            e.org = r.known_text(k[12]);
            break;
        }
        case MmdbLayout::IpinfoCountry:
        case MmdbLayout::IpinfoCountryAsn: {
            // Here `country` holds the ISO code and `country_name` the name.
            const auto k = r.find(root, Keys<4>{"country_name", "country", "asn", "as_name"});
            e.country = r.known_text(k[0]);
            e.country_iso = r.known_text(k[1]);
            if (layout == MmdbLayout::IpinfoCountryAsn) {
                e.asn = r.as_number(k[2]);
                e.org = r.known_text(k[3]);
            }
            break;
        }
        case MmdbLayout::IpinfoAsn: {
            const auto [number, name] = r.find(root, Keys<2>{"asn", "name"});
            e.asn = r.as_number(number);
            e.org = r.known_text(name);
            break;
        }
        case MmdbLayout::FlatCity: {
            const auto k = r.find(root, Keys<8>{"country_code", "state1", "state2", "city",
                                                "postcode", "latitude", "longitude", "timezone"});
            e.country_iso = r.known_text(k[0]);
            // The second state level, when known, is the more specific subdivision.
            e.subdivision = r.known_text(k[2]);
            if (e.subdivision.is_null()) e.subdivision = r.known_text(k[1]);
            e.city = r.known_text(k[3]);
            e.postal = r.known_text(k[4]);
            e.latitude = r.real(k[5]);
            e.longitude = r.real(k[6]);
            e.time_zone = r.known_text(k[7]);
            break;
        }
        case MmdbLayout::FlatCountry: {
            const auto [code, name] = r.find(root, Keys<2>{"country_code", "country_name"});
            e.country_iso = r.known_text(code);
            e.country = r.known_text(name);
            break;
        }
        case MmdbLayout::GeoIP2:
        case MmdbLayout::Unknown:
            break;
    }
    return e;
}

ValueTree flat_city_object(FlatEntry& e) {
    ObjectBuilder out(8);
    out.add("country", std::move(e.country));
    out.add("country_iso", std::move(e.country_iso));
    out.add("subdivision", std::move(e.subdivision));
    out.add("subdivision_iso", std::move(e.subdivision_iso));
    out.add("city", std::move(e.city));
    out.add("postal", std::move(e.postal));
    ObjectBuilder place(4);
    place.add("latitude", std::move(e.latitude));
    place.add("longitude", std::move(e.longitude));
    place.add("time_zone", std::move(e.time_zone));
    place.add("accuracy_radius_km", nullptr);
    out.add("location", place.take());
    ObjectBuilder traits(5);
    traits.add("is_anonymous_proxy", e.anonymous);
    traits.add("is_satellite_provider", e.satellite);
    traits.add("is_legitimate_proxy", false);
    traits.add("autonomous_system_number", std::move(e.asn));
    traits.add("autonomous_system_organization", std::move(e.org));
    out.add("traits", traits.take());
    return out.take();
}

ValueTree flat_country_object(FlatEntry& e) {
    ObjectBuilder out(3);
    out.add("country", std::move(e.country));
    out.add("country_iso", std::move(e.country_iso));
    ObjectBuilder traits(2);
    traits.add("is_anonymous_proxy", e.anonymous);
    traits.add("is_satellite_provider", e.satellite);
    out.add("traits", traits.take());
    return out.take();
}

// The AS number and organisation of an entry of any layout.
std::pair<ValueTree, ValueTree> asn_fields(EntryReader& r, MmdbLayout layout) {
    ValueTree asn;
    ValueTree org;
    if (layout == MmdbLayout::GeoIP2Asn || layout == MmdbLayout::GeoIP2) {
        // A GeoIP2 layout file (an Enterprise database) keeps the AS in its traits.
        const std::uint32_t at =
            layout == MmdbLayout::GeoIP2 ? r.get(r.root(), "traits") : r.root();
        const auto [number, organization] =
            r.find(at, Keys<2>{"autonomous_system_number", "autonomous_system_organization"});
        asn = r.integer(number);
        org = r.text(organization);
    } else {
        FlatEntry e = read_flat(r, layout);
        asn = std::move(e.asn);
        org = std::move(e.org);
    }
    return {std::move(asn), std::move(org)};
}

ValueTree asn_object(EntryReader& r, MmdbLayout layout, const MMDB_s& mmdb,
                     const IpAddress& address, int netmask) {
    auto [asn, org] = asn_fields(r, layout);
    ObjectBuilder out(3);
    out.add("asn", std::move(asn));
    out.add("org", std::move(org));
    out.add("network", network_text(static_cast<int>(mmdb.metadata.ip_version), address, netmask));
    return out.take();
}

// The file's name, as the messages about its records show it.
std::string file_name(const std::string& path) {
    return decode_utf8_lossy(std::filesystem::path(path).filename().string());
}

// Addresses that the well-known databases all hold, asked first when recognising a file.
constexpr std::array<const char*, 8> WELL_KNOWN = {"1.1.1.1",
                                                   "8.8.8.8",
                                                   "1.0.0.1",
                                                   "81.2.69.160",
                                                   "2.125.160.216",
                                                   "89.160.20.112",
                                                   "2001:4860:4860::8888",
                                                   "2a02:cf80::1"};
constexpr std::size_t SAMPLE_ENTRIES = 16;
constexpr std::size_t SAMPLE_NODES = 4096;
constexpr std::size_t IPV6_SEARCH_NODES = std::size_t{1} << 20;

// The top-level keys of a few real entries: those of the well-known addresses, then the first
// ones a bounded walk of the tree finds. Entries that cannot be read are passed over.
MmdbRecordKeys sample_record_keys(const MmdbReader& reader) {
    std::vector<std::uint32_t> offsets;
    for (const char* text : WELL_KNOWN) {
        const auto address = parse_ip_address(text);
        if (!address) continue;
        const SearchTree::Result r = reader.tree->find(*address);
        if (r.outcome == SearchTree::Outcome::Found &&
            std::find(offsets.begin(), offsets.end(), r.offset) == offsets.end()) {
            offsets.push_back(r.offset);
        }
    }
    for (const std::uint32_t at : reader.tree->sample_entries(SAMPLE_ENTRIES, SAMPLE_NODES)) {
        if (std::find(offsets.begin(), offsets.end(), at) == offsets.end()) offsets.push_back(at);
    }
    const DataSection data(reader.mmdb.data_section, reader.mmdb.data_section_size);
    MmdbRecordKeys keys;
    std::vector<std::pair<std::string_view, DataType>> entries;
    for (const std::uint32_t at : offsets) {
        if (!data.entries(at, entries)) continue;
        for (const auto& [key, type] : entries) {
            const MmdbKeyKind kind = type == DataType::Map          ? MmdbKeyKind::Map
                                     : type == DataType::Utf8String ? MmdbKeyKind::Text
                                                                    : MmdbKeyKind::Other;
            keys.emplace(std::string(key), kind);
        }
    }
    return keys;
}

void recognise(MmdbReader& reader, Slot slot, const std::string& path) {
    const char* declared = reader.mmdb.metadata.database_type;
    const std::string_view type = declared == nullptr ? std::string_view() : declared;
    const MmdbRecordKeys keys = sample_record_keys(reader);
    reader.slot = slot;
    reader.layout = recognise_layout(type, keys, !keys.empty());
    reader.holds_ipv4 = reader.tree->holds_ipv4();
    reader.holds_ipv6 = reader.tree->holds_ipv6(IPV6_SEARCH_NODES);

    const std::string prefix = "GeoIP database '" + file_name(path) + "': ";
    if (reader.layout == MmdbLayout::Unknown) {
        reader.unusable = prefix + "record layout not recognised";
    } else if (layout_fills(reader.layout, slot, type).empty()) {
        reader.unusable =
            prefix + slot_hint(reader.layout, slot, type)
                         .value_or(std::string("nothing for the ") + slot_name(slot) + " slot");
    }
}

}  // namespace

// The matched network: the address with every bit past the prefix cleared. A tree that
// keeps IPv4 under an IPv6 root counts an IPv4 prefix within 128 bits, 96 more than within
// the IPv4 address itself.
std::string network_text(int ip_version, const IpAddress& address, int netmask) {
    const int bits = address.v4 ? 32 : 128;
    int prefix = netmask;
    if (address.v4 && ip_version == 6) prefix -= 96;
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

bool reader_available() {
    return true;
}

OpenResult open_reader(const std::string& path, Slot slot) {
    const auto failure = [&](const std::string& why) {
        return OpenResult{nullptr, std::string("Cannot open the ") + slot_name(slot) +
                                       " database " + decode_utf8_lossy(path) + ": " + why};
    };
    const auto system_failure = [&](int mmdb_error, int os_error) {
        return failure(std::string(MMDB_strerror(mmdb_error)) + " (" +
                       std::error_code(os_error, std::generic_category()).message() + ")");
    };
    // Only a regular file is opened: opening a pipe would block until someone writes to it.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(status)) return failure("it is a folder, not a file");
    if (!ec && !std::filesystem::is_regular_file(status)) return failure("not a regular file");

    const std::optional<FileStamp> before = stamp_of(path);
    const FileSnapshot snapshot(path);
    const std::optional<FileStamp> after = stamp_of(path);
    if (snapshot.error() != 0) {
        return system_failure(snapshot.failed_to_open() ? MMDB_FILE_OPEN_ERROR : MMDB_IO_ERROR,
                              snapshot.error());
    }

    ReaderPtr reader(new MmdbReader);
    errno = 0;
    const int rc = MMDB_open(snapshot.open_path().c_str(), MMDB_MODE_MMAP, &reader->mmdb);
    const int os_error = errno;
    if (rc != MMDB_SUCCESS) {
        // libmaxminddb has already freed what a failed open allocated: nothing is left to close.
        delete reader.release();
        if ((rc == MMDB_FILE_OPEN_ERROR || rc == MMDB_IO_ERROR) && os_error != 0) {
            return system_failure(rc, os_error);
        }
        // Anything that is no whole database (cut short, or another kind of file) ends here.
        return failure(std::string(MMDB_strerror(rc)) + ": truncated, or not a MaxMind DB file");
    }

    // The tree must lie whole inside the file; libmaxminddb computes its size in 32 bits,
    // which a huge node count wraps around.
    const MMDB_metadata_s& meta = reader->mmdb.metadata;
    const std::uint64_t tree_bytes = std::uint64_t{meta.node_count} * (meta.record_size / 4u);
    const bool tree_fits =
        (meta.record_size == 24 || meta.record_size == 28 || meta.record_size == 32) &&
        tree_bytes + 16 <= static_cast<std::uint64_t>(reader->mmdb.file_size);
    if (!tree_fits || (meta.ip_version != 4 && meta.ip_version != 6)) {
        return failure(std::string(MMDB_strerror(MMDB_INVALID_METADATA_ERROR)) +
                       ": truncated, or not a MaxMind DB file");
    }
    reader->tree.emplace(reader->mmdb.file_content, meta.node_count, meta.record_size,
                         meta.ip_version, reader->mmdb.data_section_size);
    recognise(*reader, slot, path);
    reader->path = path;
    if (before && after && *before == *after) reader->identity = before;
    return {std::move(reader), std::string()};
}

namespace {

// The object of a file of any layout but GeoIP2's in the City or the Country slot, kept out of
// line so that the GeoIP2 path stays as short as it was.
[[gnu::noinline]] ValueTree flat_object(EntryReader& entry, MmdbLayout layout, Slot slot) {
    FlatEntry flat = read_flat(entry, layout);
    return slot == Slot::City ? flat_city_object(flat) : flat_country_object(flat);
}

void lookup_address(const MmdbReader& reader, Slot slot, const IpAddress& address,
                    const std::string& canonical, ValueTree& record) {
    const std::string_view key = slot_key(slot);
    const auto fail = [&](std::string text) {
        record[std::string(key) + "_error"] = std::move(text);
    };

    if (address.v4 && !reader.holds_ipv4 && reader.holds_ipv6) {
        return fail(holds_only_text(slot, canonical, "IPv6"));
    }
    if (!address.v4 && !reader.holds_ipv6 && reader.holds_ipv4) {
        return fail(holds_only_text(slot, canonical, "IPv4"));
    }

    const SearchTree::Result found = reader.tree->find(address);
    if (found.outcome != SearchTree::Outcome::Found) {
        return fail(outcome_text(found.outcome, slot, canonical));
    }

    if (reader.unusable) {
        // Damage is the more precise answer where there is some.
        std::uint32_t end = 0;
        const DataSection data(reader.mmdb.data_section, reader.mmdb.data_section_size);
        if (!data.skip(found.offset, end)) return fail(invalid_data_text());
        return fail(*reader.unusable);
    }

    EntryReader entry(reader.mmdb, found.offset);
    ValueTree object;
    if (slot == Slot::Asn) {
        object = asn_object(entry, reader.layout, reader.mmdb, address, found.netmask);
    } else if (reader.layout == MmdbLayout::GeoIP2) {
        object = slot == Slot::City ? city_object(entry) : country_object(entry);
    } else {
        object = flat_object(entry, reader.layout, slot);
    }
    if (entry.damaged()) return fail(invalid_data_text());
    record[key] = std::move(object);
}

}  // namespace

std::string_view slot_key(Slot slot) {
    return slot == Slot::City ? "city" : slot == Slot::Country ? "country" : "asn";
}

std::string holds_only_text(Slot slot, const std::string& canonical, const char* family) {
    return "The address " + canonical + " is not in the " + slot_name(slot) +
           " database: this database holds " + family + " addresses only";
}

std::string outcome_text(SearchTree::Outcome outcome, Slot slot, const std::string& canonical) {
    switch (outcome) {
        case SearchTree::Outcome::Found:
            break;
        case SearchTree::Outcome::NotFound:
            return "The address " + canonical + " is not in the " + slot_name(slot) + " database.";
        case SearchTree::Outcome::Ipv6InIpv4Database:
            return MMDB_strerror(MMDB_IPV6_LOOKUP_IN_IPV4_DATABASE_ERROR);
        case SearchTree::Outcome::Corrupt:
            return MMDB_strerror(MMDB_CORRUPT_SEARCH_TREE_ERROR);
    }
    return {};
}

std::string invalid_data_text() {
    return MMDB_strerror(MMDB_INVALID_DATA_ERROR);
}

ReaderFacts facts(const MmdbReader& reader) {
    ReaderFacts f;
    f.tree = &*reader.tree;
    f.slot = reader.slot;
    f.ip_version = static_cast<int>(reader.mmdb.metadata.ip_version);
    f.holds_ipv4 = reader.holds_ipv4;
    f.holds_ipv6 = reader.holds_ipv6;
    f.unusable = reader.unusable ? &*reader.unusable : nullptr;
    f.file = reader.mmdb.file_content;
    f.file_size = static_cast<std::size_t>(reader.mmdb.file_size);
    return f;
}

const std::string& content_sha256(const MmdbReader& reader, const std::string& digest_dir) {
    if (reader.sha256) return *reader.sha256;
    if (reader.identity) {
        std::lock_guard guard(digest_lock);
        const auto it = known_digests().find(*reader.identity);
        if (it != known_digests().end()) return reader.sha256.emplace(it->second);
    }
    // A digest kept on disk is taken only for the very file that was opened; a file that
    // changed while it was opened has no identity and is always read.
    std::optional<std::string> kept;
    if (reader.identity) kept = lookup_digest(digest_dir, *reader.identity);
    if (kept) {
        reader.sha256 = std::move(*kept);
    } else {
        reader.sha256 = sha256_hex(std::span<const std::uint8_t>(
            reader.mmdb.file_content, static_cast<std::size_t>(reader.mmdb.file_size)));
        if (reader.identity) store_digest(digest_dir, *reader.identity, *reader.sha256);
    }
    if (reader.identity) {
        std::lock_guard guard(digest_lock);
        known_digests()[*reader.identity] = *reader.sha256;
    }
    return *reader.sha256;
}

DatabaseSource source_of(const MmdbReader& reader, bool with_sha256,
                         const std::string& digest_dir) {
    DatabaseSource source;
    source.slot = slot_name(reader.slot);
    source.path = reader.path;
    source.file_name = std::filesystem::path(reader.path).filename().string();
    if (with_sha256) source.sha256 = content_sha256(reader, digest_dir);
    const MMDB_metadata_s& meta = reader.mmdb.metadata;
    if (meta.database_type != nullptr) source.type = decode_utf8_lossy(meta.database_type);
    source.build_epoch = static_cast<std::int64_t>(meta.build_epoch);
    source.build_date = build_date_text(meta.build_epoch);
    return source;
}

EntryAnswer decode_entry(const MmdbReader& reader, std::uint32_t offset) {
    EntryAnswer answer;
    if (reader.unusable) {
        std::uint32_t end = 0;
        const DataSection data(reader.mmdb.data_section, reader.mmdb.data_section_size);
        answer.status =
            data.skip(offset, end) ? EntryAnswer::Status::Unusable : EntryAnswer::Status::Damaged;
        return answer;
    }
    EntryReader entry(reader.mmdb, offset);
    if (reader.slot == Slot::Asn) {
        auto [asn, org] = asn_fields(entry, reader.layout);
        ObjectBuilder out(2);
        out.add("asn", std::move(asn));
        out.add("org", std::move(org));
        answer.object = out.take();
    } else if (reader.layout == MmdbLayout::GeoIP2) {
        answer.object = reader.slot == Slot::City ? city_object(entry) : country_object(entry);
    } else {
        answer.object = flat_object(entry, reader.layout, reader.slot);
    }
    if (entry.damaged()) {
        answer.status = EntryAnswer::Status::Damaged;
        answer.object = nullptr;
    }
    return answer;
}

void lookup_into(const MmdbReader& reader, Slot slot, const IpAddress& address,
                 const std::string& canonical, ValueTree& record) {
    // Every file answers an IPv4-mapped address as the IPv4 address, whether its tree links
    // ::ffff:0:0/96 to the IPv4 part or not.
    if (const auto v4 = mapped_ipv4(address)) {
        return lookup_address(reader, slot, *v4, canonical, record);
    }
    lookup_address(reader, slot, address, canonical, record);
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
    out["family"] = layout_name(reader.layout);
    out["build_date"] = build_date_text(meta.build_epoch);
    out["ip_versions"] = ip_versions_text(reader.holds_ipv4, reader.holds_ipv6);
    ValueTree fills = ValueTree::array();
    for (std::string& field : layout_fills(reader.layout, reader.slot, meta.database_type)) {
        fills.push_back(std::move(field));
    }
    out["fills"] = std::move(fills);
    const auto hint = slot_hint(reader.layout, reader.slot, meta.database_type);
    out["hint"] = hint ? ValueTree(*hint) : ValueTree(nullptr);
    return out;
}

}  // namespace tarvelin::geo_detail
