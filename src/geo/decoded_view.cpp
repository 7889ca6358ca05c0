/*
 * Answers GeoIP lookups from decoded tables, one per open database, instead of walking the
 * databases for each address. open takes the engine's readers, loads each table from the cache
 * folder or builds it, and fixes the positions used everywhere after: 0 City, 1 Country, 2 ASN,
 * with null for a database that is not open. A lookup then has two steps: find gives one hit per
 * slot (an outcome, a record number and a netmask), and details, text, number or city_flag turn
 * hits into output. Hits hold record numbers, so they have meaning only with the view that gave
 * them.
 */
#include "geo/decoded_view.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <tuple>
#include <utility>

#include "common/cores.h"
#include "common/sha256.h"
#include "geo/mmdb_reader.h"
#include "geo/view_table.h"

namespace tarvelin {

using geo_detail::ViewRecord;
using geo_detail::ViewTable;

// What a lookup needs of one database besides its table: facts copied from the reader in open, so
// that find_in and add_slot need not go back to the reader.
struct GeoDecodedView::Slot {
    geo_detail::Slot slot = geo_detail::Slot::City;
    std::unique_ptr<ViewTable> table;
    // The error text that add_slot reports for a record whose status is Unusable.
    std::string unusable;
    int ip_version = 6;
    // find_in refuses an address family outright only when its flag is false and the other one is
    // true; with both false the table is still searched.
    bool holds_ipv4 = true;
    bool holds_ipv6 = true;
};

namespace {

// Bytes 8 to 11 of an IPv4-mapped address.
constexpr std::array<std::uint8_t, 4> MAPPED_MARK = {0, 0, 0xFF, 0xFF};

// The title is shown as the source's slot and, in lower case, ends the name of the cached view
// file, so changing one makes existing cache files unfindable.
const char* slot_title(geo_detail::Slot slot) {
    switch (slot) {
        case geo_detail::Slot::City:
            return "City";
        case geo_detail::Slot::Country:
            return "Country";
        case geo_detail::Slot::Asn:
            break;
    }
    return "ASN";
}

// Takes getenv's result directly: an unset variable (null) and an empty one both count as not
// absolute.
bool absolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// One folder level made 0700 when missing; an existing one must be a folder of this user,
// not a link. False with `why` set otherwise.
bool private_folder(const std::string& path, std::string& why) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "cannot create " + path + ": " +
              std::error_code(errno, std::generic_category()).message();
        return false;
    }
    // mkdir also reports EEXIST for a plain file or a link, so the kind is checked afterwards;
    // lstat looks at the link itself and not at its target.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = path + " is not a folder";
        return false;
    }
    return true;
}

// The cache folder, made when missing: its parent as an ordinary private folder, the folder
// itself 0700 and owned by this user.
bool prepare_cache_dir(const std::string& dir, std::string& why) {
    // For /home/u/.cache/tarvelin the parent is /home/u/.cache. Only this one level is made, so a
    // missing /home/u makes the mkdir fail. A name without a slash, or directly under the root,
    // has no parent to make.
    const std::size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = dir.substr(0, slash);
        struct stat st {};
        // stat follows links here, so an existing parent may be a link to a folder, while the
        // cache folder itself may not.
        if (::stat(parent.c_str(), &st) != 0 && !private_folder(parent, why)) return false;
    }
    if (!private_folder(dir, why)) return false;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) {
        why = dir + " belongs to another user";
        return false;
    }
    // Covers a folder that existed with wider rights as well as one whose mode the umask narrowed
    // when it was made.
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
        why = "cannot make " + dir + " private";
        return false;
    }
    return true;
}

// An object filled in key order with keys known to be distinct.
class ObjectBuilder {
  public:
    // `_items` refers into `_object`, so `_object` must stay declared before it. `size` is only a
    // reservation, but the callers pass the exact number of keys so that the storage is allocated
    // once.
    explicit ObjectBuilder(std::size_t size)
        : _object(ValueTree::object()), _items(_object.get_ref<ValueTree::object_t&>()) {
        _items.reserve(size);
    }
    void add(std::string_view key, ValueTree value) {
        // Appends without looking for an equal key: adding a key twice would leave both in the
        // object.
        _items.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                            std::forward_as_tuple(std::move(value)));
    }
    // Empties the builder; it must be the last call on it.
    ValueTree take() { return std::move(_object); }

  private:
    ValueTree _object;
    ValueTree::object_t& _items;
};

// A text the record does not have becomes null, which keeps it apart from a text that is present
// but empty.
ValueTree text_value(const ViewTable& t, const ViewRecord& r, geo_detail::ViewText field) {
    if (!ViewTable::has_text(r, field)) return nullptr;
    return std::string(t.text(r, field));
}

// Each number is kept as one 64-bit word whose meaning depends on its kind: the word
// 0x3FF0000000000000 is 1.0 as Double, and a word with all bits set is -1 as Signed. Reading it
// without the kind gives a wrong value.
ValueTree number_of(const ViewRecord& r, const geo_detail::ViewNumbers& n,
                    geo_detail::ViewNumber field) {
    switch (r.kind[field]) {
        case geo_detail::NumberKind::Double:
            return std::bit_cast<double>(n.number[field]);
        case geo_detail::NumberKind::Unsigned:
            return n.number[field];
        case geo_detail::NumberKind::Signed:
            return static_cast<std::int64_t>(n.number[field]);
        case geo_detail::NumberKind::Null:
            break;
    }
    return nullptr;
}

// Builds the JSON object of one found record. The keys stand in the order of the add calls, so
// moving a call changes the output; missing values appear as null and their keys are not left out.
ValueTree slot_object(const ViewTable& t, geo_detail::Slot slot, std::uint32_t index,
                      int ip_version, const IpAddress& address, int netmask) {
    using namespace geo_detail;
    const ViewRecord& r = t.record(index);
    const auto number_value = [&](ViewNumber field) {
        return number_of(r, t.numbers(index), field);
    };
    if (slot == geo_detail::Slot::Asn) {
        ObjectBuilder out(3);
        out.add("asn", number_value(ASN));
        out.add("org", text_value(t, r, ORG));
        out.add("network", network_text(ip_version, address, netmask));
        return out.take();
    }
    const bool city = slot == geo_detail::Slot::City;
    // City has two country keys, four for subdivision, city and postal, then location and traits,
    // 8 in all; Country has the two country keys and traits, 3 in all.
    ObjectBuilder out(city ? 8 : 3);
    out.add("country", text_value(t, r, COUNTRY));
    out.add("country_iso", text_value(t, r, COUNTRY_ISO));
    if (city) {
        out.add("subdivision", text_value(t, r, SUBDIVISION));
        out.add("subdivision_iso", text_value(t, r, SUBDIVISION_ISO));
        out.add("city", text_value(t, r, CITY));
        out.add("postal", text_value(t, r, POSTAL));
        ObjectBuilder place(4);
        place.add("latitude", number_value(LATITUDE));
        place.add("longitude", number_value(LONGITUDE));
        place.add("time_zone", text_value(t, r, TIME_ZONE));
        place.add("accuracy_radius_km", number_value(ACCURACY));
        out.add("location", place.take());
    }
    ObjectBuilder traits(city ? 5 : 2);
    traits.add("is_anonymous_proxy", (r.flags & FLAG_ANONYMOUS) != 0);
    traits.add("is_satellite_provider", (r.flags & FLAG_SATELLITE) != 0);
    if (city) {
        // These two values come from the City database's own record; the separate ASN slot does
        // not feed them.
        traits.add("is_legitimate_proxy", (r.flags & FLAG_LEGITIMATE) != 0);
        traits.add("autonomous_system_number", number_value(ASN));
        traits.add("autonomous_system_organization", text_value(t, r, ORG));
    }
    out.add("traits", traits.take());
    return out.take();
}

}  // namespace

// An absolute XDG_CACHE_HOME wins; a relative one is ignored and HOME is tried next. The result is
// empty when neither is absolute, which callers treat as having no cache folder. Nothing is
// created here.
std::string view_cache_dir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (absolute(xdg)) return std::string(xdg) + "/tarvelin";
    const char* home = std::getenv("HOME");
    if (absolute(home)) return std::string(home) + "/.cache/tarvelin";
    return {};
}

// Like view_cache_dir, but the folder exists and is private when a name is returned. The reason
// for a failure is dropped; an empty text is the only sign.
std::string prepared_view_cache_dir() {
    const std::string dir = view_cache_dir();
    std::string why;
    if (dir.empty() || !prepare_cache_dir(dir, why)) return {};
    return dir;
}

GeoDecodedView::GeoDecodedView() = default;
GeoDecodedView::~GeoDecodedView() = default;

// Gives null when the reader is unavailable, no database is open, a table cannot be built, or a
// run without `build` lacks a cached table for some open database. With `build` set, cache trouble
// is not fatal: it ends up in the source's note and the table is built in memory.
std::shared_ptr<const GeoDecodedView> GeoDecodedView::open(GeoIPEngine& engine,
                                                           const GeoViewOptions& options) {
    if (!geo_detail::reader_available()) return nullptr;
    std::shared_ptr<GeoDecodedView> view(new GeoDecodedView);
    // From here on an empty `dir` means that no cache is used, whether by option or because no
    // folder could be named.
    std::string dir = options.use_cache
                          ? (options.cache_dir.empty() ? view_cache_dir() : options.cache_dir)
                          : std::string();
    std::string dir_problem;
    if (!dir.empty() && !options.build) {
        // Only read: a folder that is not there is not made.
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    } else if (!dir.empty() && !prepare_cache_dir(dir, dir_problem)) {
        // The build goes on without a cache; `dir_problem` keeps the reason for the notes below.
        dir.clear();
    }
    const unsigned threads = options.threads != 0 ? options.threads : usable_cores();

    // The open databases are taken under the engine's lock, with their digests (which the
    // reader keeps); the lock is not held while a view is read or built, so a reload meanwhile
    // waits for nothing, and the databases taken stay open until the view is made.
    struct Taken {
        geo_detail::SharedReader reader;
        std::string sha256;
    };
    std::array<Taken, 3> taken;
    // Digests are kept beside the views, in a folder made private here; a run that only reads
    // the cache takes them from the files.
    const std::string digest_dir = options.build ? dir : std::string();
    {
        std::lock_guard guard(engine._lock);
        // This order sets the slot numbers that the finds, the prefetches and the accessors rely
        // on.
        const geo_detail::SharedReader* readers[] = {&engine._city_reader, &engine._country_reader,
                                                     &engine._asn_reader};
        for (std::size_t i = 0; i < taken.size(); ++i) {
            taken[i].reader = *readers[i];
            if (taken[i].reader) {
                taken[i].sha256 = geo_detail::content_sha256(*taken[i].reader, digest_dir);
            }
        }
    }
    bool any = false;
    for (Taken& t : taken) {
        const geo_detail::SharedReader& reader = t.reader;
        if (!reader) {
            // The null entry keeps the later databases at their fixed positions; without it ASN
            // would move to 1 when Country is not open.
            view->_slots.push_back(nullptr);
            continue;
        }
        any = true;
        const geo_detail::ReaderFacts f = geo_detail::facts(*reader);
        auto slot = std::make_unique<Slot>();
        slot->slot = f.slot;
        slot->unusable = f.unusable != nullptr ? *f.unusable : std::string();
        slot->ip_version = f.ip_version;
        slot->holds_ipv4 = f.holds_ipv4;
        slot->holds_ipv6 = f.holds_ipv6;

        GeoViewSource source;
        source.slot = slot_title(f.slot);
        source.sha256 = std::move(t.sha256);
        std::string lower = source.slot;
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // The digest in the name ties a view to the exact content of its database: an updated
        // database looks for another file and never meets the view of the old one.
        const std::string path =
            dir.empty() ? std::string() : dir + "/" + source.sha256 + "-" + lower + ".view";
        if (!path.empty()) {
            std::string why;
            slot->table = ViewTable::load(path, f.slot, source.sha256, why, threads);
            // find_in judges the address family by the reader's facts before it asks the table, so
            // a cached table made with other facts is dropped and treated like a failed load.
            if (slot->table && (slot->table->ip_version() != f.ip_version ||
                                slot->table->holds_ipv4() != f.holds_ipv4 ||
                                slot->table->holds_ipv6() != f.holds_ipv6)) {
                slot->table.reset();
                why = "describes another tree";
            }
            source.from_cache = slot->table != nullptr;
            if (!slot->table) source.note = why;
        } else if (options.use_cache) {
            source.note = dir_problem.empty() ? "no cache folder" : dir_problem;
        }
        // One missing table fails the whole open, even when the other databases were loaded from
        // the cache.
        if (!slot->table && !options.build) return nullptr;
        if (!slot->table) {
            slot->table = ViewTable::build(*reader, source.sha256, threads, options.progress);
            if (!slot->table) return nullptr;
            if (!path.empty()) {
                std::string why;
                // A failed write leaves the view usable, and its reason replaces the note on why
                // the load failed.
                source.written = slot->table->write(path, why);
                if (!source.written) source.note = why;
            }
        }
        // The index is the slot's position, so this must come before the push_back. The raw
        // pointer stays good after the move, because moving a unique_ptr does not move the table
        // it owns.
        view->_tables[view->_slots.size()] = slot->table.get();
        view->_slots.push_back(std::move(slot));
        view->_sources.push_back(std::move(source));
    }
    if (!any) return nullptr;
    return view;
}

std::size_t GeoDecodedView::size_bytes() const {
    std::size_t total = 0;
    for (const auto& slot : _slots) {
        // A slot that is not null always has a table, since open gives up before storing one
        // without; the other methods count on this too.
        if (slot) total += slot->table->size_bytes();
    }
    return total;
}

// Searches one slot. A null `address` means that `v4_address` is the question; otherwise
// `v4_address` is ignored. The family checks come first and answer without touching the table.
GeoViewHit GeoDecodedView::find_in(const Slot& slot, const IpAddress* address,
                                   std::uint32_t v4_address) const {
    using Kind = GeoViewHit::Kind;
    const bool v4 = address == nullptr;
    GeoViewHit hit;
    if (v4 && !slot.holds_ipv4 && slot.holds_ipv6) {
        hit.kind = Kind::OnlyIpv6;
        return hit;
    }
    if (!v4 && !slot.holds_ipv6 && slot.holds_ipv4) {
        hit.kind = Kind::OnlyIpv4;
        return hit;
    }
    // Reached only when the flags above did not already settle the question; a version 4 tree has
    // no place for a 128-bit address.
    if (!v4 && slot.ip_version == 4) {
        hit.kind = Kind::Ipv6InIpv4;
        return hit;
    }
    const ViewTable::Found found =
        v4 ? slot.table->find_v4(v4_address) : slot.table->find(*address);
    // Set before the outcome is known, so NotFound and Corrupt hits carry a netmask as well.
    hit.netmask = static_cast<std::uint8_t>(found.netmask);
    // `value` is either one of two marks or a record number, so both marks must be ruled out
    // before it is used as an index into the records.
    if (found.value == geo_detail::VIEW_NOT_FOUND) {
        hit.kind = Kind::NotFound;
    } else if (found.value == geo_detail::VIEW_CORRUPT) {
        hit.kind = Kind::Corrupt;
    } else {
        hit.record = found.value;
        switch (slot.table->record(found.value).status) {
            case geo_detail::RecordStatus::Object:
                hit.kind = Kind::Record;
                break;
            case geo_detail::RecordStatus::Damaged:
                hit.kind = Kind::Damaged;
                break;
            case geo_detail::RecordStatus::Unusable:
                hit.kind = Kind::Unusable;
                break;
        }
    }
    return hit;
}

// Every file answers an IPv4-mapped address (::ffff:0:0/96) as the IPv4 address.
std::optional<std::uint32_t> GeoDecodedView::answered_as_ipv4(const IpAddress& address) {
    const std::uint8_t* b = address.bytes.data();
    if (!address.v4) {
        std::uint64_t high = 0;
        std::uint32_t middle = 0;
        std::memcpy(&high, b, 8);
        std::memcpy(&middle, b + 8, 4);
        // Both sides are the same four bytes read in the machine's own order, so the comparison
        // holds on either byte order.
        if (high != 0 || middle != std::bit_cast<std::uint32_t>(MAPPED_MARK)) return std::nullopt;
        b += 12;
    }
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
}

// Runs one prefetch method of the table on City and ASN. Country is left out because find_hits
// searches it only when City gives no record.
void GeoDecodedView::prefetch_step(std::uint32_t ipv4,
                                   void (geo_detail::ViewTable::*step)(std::uint32_t) const) const {
    if (_slots[0]) (*_slots[0]->table.*step)(ipv4);
    if (_slots[2]) (*_slots[2]->table.*step)(ipv4);
}

void GeoDecodedView::prefetch_index(std::uint32_t ipv4) const {
    prefetch_step(ipv4, &geo_detail::ViewTable::prefetch_v4_index);
}

void GeoDecodedView::prefetch_entries(std::uint32_t ipv4) const {
    prefetch_step(ipv4, &geo_detail::ViewTable::prefetch_v4_entries);
}

// Slots that are not open keep the default value in the result; prefetch_texts tests the same
// slots and so does not use it.
GeoDecodedView::FoundAhead GeoDecodedView::prefetch_records(std::uint32_t ipv4) const {
    FoundAhead found;
    if (_slots[0]) found.city = _slots[0]->table->prefetch_v4_record(ipv4);
    if (_slots[2]) found.asn = _slots[2]->table->prefetch_v4_record(ipv4);
    return found;
}

void GeoDecodedView::prefetch_texts(const FoundAhead& found) const {
    if (_slots[0]) _slots[0]->table->prefetch_texts(found.city);
    if (_slots[2]) _slots[2]->table->prefetch_texts(found.asn);
}

// Country is a fallback: it is searched when City is not open or its outcome is anything but a
// usable record. If City is damaged, for example, details can report City's error next to a
// Country object.
GeoViewHits GeoDecodedView::find_hits(const IpAddress* address, std::uint32_t v4_address) const {
    GeoViewHits hits;
    if (_slots[0]) hits.city = find_in(*_slots[0], address, v4_address);
    if (_slots[1] && hits.city.kind != GeoViewHit::Kind::Record) {
        hits.country = find_in(*_slots[1], address, v4_address);
    }
    if (_slots[2]) hits.asn = find_in(*_slots[2], address, v4_address);
    return hits;
}

// The IPv4 form is tried first so that a mapped address takes the same path, and gets the same
// hits, as the plain IPv4 address in find_ipv4.
GeoViewHits GeoDecodedView::find(const IpAddress& address) const {
    const std::optional<std::uint32_t> ipv4 = answered_as_ipv4(address);
    return ipv4 ? find_hits(nullptr, *ipv4) : find_hits(&address, 0);
}

GeoViewHits GeoDecodedView::find_ipv4(std::uint32_t address) const {
    return find_hits(nullptr, address);
}

// Writes one slot's outcome into `record`: the object under the slot's key, or a message under
// that key with _error added. Closed adds nothing, which details relies on to notice that no
// database answered.
void GeoDecodedView::add_slot(const Slot& slot, const GeoViewHit& hit, const IpAddress& address,
                              const std::string& canonical, ValueTree& record) const {
    using Kind = GeoViewHit::Kind;
    const std::string_view key = geo_detail::slot_key(slot.slot);
    const auto fail = [&](std::string text) {
        record[std::string(key) + "_error"] = std::move(text);
    };
    switch (hit.kind) {
        case Kind::Closed:
            return;
        case Kind::Record:
            break;
        case Kind::Damaged:
            return fail(geo_detail::invalid_data_text());
        case Kind::Unusable:
            return fail(slot.unusable);
        case Kind::NotFound:
            return fail(geo_detail::outcome_text(geo_detail::SearchTree::Outcome::NotFound,
                                                 slot.slot, canonical));
        case Kind::Corrupt:
            return fail(geo_detail::outcome_text(geo_detail::SearchTree::Outcome::Corrupt,
                                                 slot.slot, canonical));
        case Kind::Ipv6InIpv4:
            return fail(geo_detail::outcome_text(
                geo_detail::SearchTree::Outcome::Ipv6InIpv4Database, slot.slot, canonical));
        case Kind::OnlyIpv4:
            return fail(geo_detail::holds_only_text(slot.slot, canonical, "IPv4"));
        case Kind::OnlyIpv6:
            return fail(geo_detail::holds_only_text(slot.slot, canonical, "IPv6"));
    }
    // The network is written from the IPv4 form of a mapped address, in step with the search,
    // which was made with that form too.
    const IpAddress a = mapped_ipv4(address).value_or(address);
    record[key] = slot_object(*slot.table, slot.slot, hit.record, slot.ip_version, a, hit.netmask);
}

// `hits` must come from this view and from the same address, since the address is used again for
// the network and the error texts.
GeoIPResult GeoDecodedView::details(const GeoViewHits& hits, const IpAddress& address,
                                    const std::string& canonical) const {
    ValueTree record = ValueTree::object();
    record.get_ref<ValueTree::object_t&>().reserve(4);
    record["ip"] = canonical;
    if (_slots[0]) add_slot(*_slots[0], hits.city, address, canonical, record);
    if (_slots[1]) add_slot(*_slots[1], hits.country, address, canonical, record);
    if (_slots[2]) add_slot(*_slots[2], hits.asn, address, canonical, record);
    // Only the ip entry is there, so no slot added an object or an error.
    if (record.size() == 1) return {false, NO_GEOIP_DATABASES_TEXT, std::move(record)};
    return {true, std::string(), std::move(record)};
}

GeoIPResult GeoDecodedView::lookup(std::string_view ip) const {
    // A text without a zone that is an address by the strict grammar has nothing that
    // normalize_ip would take away (no blank, bracket or port): the clean-up is needed only
    // for the others. (A zone may hold blanks, which the clean-up trims.)
    if (ip.find('%') == std::string_view::npos) {
        if (const std::optional<IpAddress> plain = parse_ip_address(ip)) {
            return details(find(*plain), *plain, plain->canonical());
        }
    }
    // The second parse judges the cleaned text, and the exception carries that text, not the one
    // passed in.
    const std::string typed = normalize_ip(ip);
    const std::optional<IpAddress> address = parse_ip_address(typed);
    if (!address) throw InvalidIpError(typed);
    return details(find(*address), *address, address->canonical());
}

// text converts a Field to a ViewText by its number alone, so the two enumerations must keep the
// same order; this stops the build when these two members drift apart.
static_assert(static_cast<int>(GeoDecodedView::Field::Org) == geo_detail::ORG &&
              static_cast<int>(GeoDecodedView::Field::Coordinates) == geo_detail::COORDINATES);

// `hit` must come from the same slot, because record numbers count within one table. The text is
// not copied, so it must not be used after the view is gone. Any outcome other than Record gives
// an empty text.
std::string_view GeoDecodedView::text(std::size_t slot, const GeoViewHit& hit, Field field) const {
    const ViewTable* t = _tables[slot];
    if (hit.kind != GeoViewHit::Kind::Record || t == nullptr) return {};
    return t->text(t->record(hit.record), static_cast<geo_detail::ViewText>(field));
}

// Passes on the kind with the stored word still undecoded, so the caller has to read the word by
// its kind, as number_of does. A null number, a hit without a record and a closed slot all give
// the default Number.
GeoDecodedView::Number GeoDecodedView::number(std::size_t slot, const GeoViewHit& hit,
                                              NumberField field) const {
    static_assert(static_cast<int>(NumberField::Asn) == geo_detail::ASN);
    const ViewTable* t = _tables[slot];
    if (hit.kind != GeoViewHit::Kind::Record || t == nullptr) return {};
    const ViewRecord& r = t->record(hit.record);
    const auto n = static_cast<geo_detail::ViewNumber>(field);
    switch (r.kind[n]) {
        case geo_detail::NumberKind::Double:
            return {Number::Kind::Double, t->numbers(hit.record).number[n]};
        case geo_detail::NumberKind::Unsigned:
            return {Number::Kind::Unsigned, t->numbers(hit.record).number[n]};
        case geo_detail::NumberKind::Signed:
            return {Number::Kind::Signed, t->numbers(hit.record).number[n]};
        case geo_detail::NumberKind::Null:
            break;
    }
    return {};
}

// Reads the City table whatever hit it is given, so only the city hit of a lookup fits. False can
// mean a cleared flag or no record at all; check the hit's kind to tell them apart.
bool GeoDecodedView::city_flag(const GeoViewHit& hit, Flag flag) const {
    static_assert(static_cast<int>(Flag::AnonymousProxy) == geo_detail::FLAG_ANONYMOUS &&
                  static_cast<int>(Flag::SatelliteProvider) == geo_detail::FLAG_SATELLITE &&
                  static_cast<int>(Flag::LegitimateProxy) == geo_detail::FLAG_LEGITIMATE);
    const ViewTable* t = _tables[0];
    if (hit.kind != GeoViewHit::Kind::Record || t == nullptr) return false;
    return (t->record(hit.record).flags & static_cast<std::uint8_t>(flag)) != 0;
}

}  // namespace tarvelin
