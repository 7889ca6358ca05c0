// The slot reader over libmaxminddb: libmaxminddb opens and checks the file (a sealed copy of
// it, file_snapshot.h) and holds the metadata; SearchTree (search_tree.h) finds the entry of an
// address, and the values of the entry are read with DataSection (mmdb_data.h), one walk per map.
#include "geo/mmdb_reader.h"

#include <maxminddb.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include "common/utf8.h"
#include "geo/file_snapshot.h"
#include "geo/mmdb_data.h"
#include "geo/search_tree.h"

namespace tarvelin::geo_detail {

class MmdbReader {
  public:
    MMDB_s mmdb{};
    std::optional<SearchTree> tree;  // set once the file is open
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
    const auto [number, organization] =
        r.find(r.root(), Keys<2>{"autonomous_system_number", "autonomous_system_organization"});
    ObjectBuilder out(3);
    out.add("asn", r.integer(number));
    out.add("org", r.text(organization));
    out.add("network", network_text(mmdb, address, netmask));
    return out.take();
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
    const auto system_failure = [&](int mmdb_error, int os_error) {
        return failure(std::string(MMDB_strerror(mmdb_error)) + " (" +
                       std::error_code(os_error, std::generic_category()).message() + ")");
    };
    // Only a regular file is opened: opening a pipe would block until someone writes to it.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(status)) return failure("it is a folder, not a file");
    if (!ec && !std::filesystem::is_regular_file(status)) return failure("not a regular file");

    const FileSnapshot snapshot(path);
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
        return failure(MMDB_strerror(rc));
    }

    // The tree must lie whole inside the file; libmaxminddb computes its size in 32 bits,
    // which a huge node count wraps around.
    const MMDB_metadata_s& meta = reader->mmdb.metadata;
    const std::uint64_t tree_bytes = std::uint64_t{meta.node_count} * (meta.record_size / 4u);
    const bool tree_fits =
        (meta.record_size == 24 || meta.record_size == 28 || meta.record_size == 32) &&
        tree_bytes + 16 <= static_cast<std::uint64_t>(reader->mmdb.file_size);
    if (!tree_fits || (meta.ip_version != 4 && meta.ip_version != 6)) {
        return failure(MMDB_strerror(MMDB_INVALID_METADATA_ERROR));
    }
    reader->tree.emplace(reader->mmdb.file_content, meta.node_count, meta.record_size,
                         meta.ip_version, reader->mmdb.data_section_size);
    return {std::move(reader), std::string()};
}

void lookup_into(const MmdbReader& reader, Slot slot, const IpAddress& address,
                 const std::string& canonical, ValueTree& record) {
    const char* key = slot == Slot::City ? "city" : slot == Slot::Country ? "country" : "asn";
    const auto fail = [&](std::string text) {
        record[std::string(key) + "_error"] = std::move(text);
    };

    const SearchTree::Result found = reader.tree->find(address);
    switch (found.outcome) {
        case SearchTree::Outcome::Found:
            break;
        case SearchTree::Outcome::NotFound:
            return fail("The address " + canonical + " is not in the " + slot_name(slot) +
                        " database.");
        case SearchTree::Outcome::Ipv6InIpv4Database:
            return fail(MMDB_strerror(MMDB_IPV6_LOOKUP_IN_IPV4_DATABASE_ERROR));
        case SearchTree::Outcome::Corrupt:
            return fail(MMDB_strerror(MMDB_CORRUPT_SEARCH_TREE_ERROR));
    }

    EntryReader entry(reader.mmdb, found.offset);
    ValueTree object = slot == Slot::City ? city_object(entry)
                       : slot == Slot::Country
                           ? country_object(entry)
                           : asn_object(entry, reader.mmdb, address, found.netmask);
    if (entry.damaged()) return fail(MMDB_strerror(MMDB_INVALID_DATA_ERROR));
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
