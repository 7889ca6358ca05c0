// The registry cache: registry answers kept across runs, keyed by registry and the network
// range each answer covers, with the body verbatim, the request URL, the final URL after
// redirects, the HTTP status and the time fetched (UTC). Two stores share this interface: an
// SQLite file in the user's cache folder (one analyst) and a PostgreSQL database (a team).
//
// A store never fails a run. Every operation reports trouble by its return value; the first
// trouble also leaves one warning text (warning()) that names the store, and from then on the
// store answers every lookup with a miss and writes nothing. Each store serialises its own
// calls, so one instance may serve several threads at once. Nothing here touches the network
// except a PostgreSQL store, which talks to its server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "registry/answer_origin.h"

namespace tarvelin {

// One registry answer as kept. A "no such network" answer has no body; its range is the
// address asked.
struct CachedAnswer {
    std::int64_t id = 0;  // the store's key; 0 for an answer not yet stored
    std::string registry;
    IpAddress range_start;
    IpAddress range_end;
    std::string body;           // the network answer, byte for byte
    std::string entity_bodies;  // entity answers fetched by handle: JSON {handle: body}
    std::string request_url;
    std::string final_url;
    long http_status = 0;
    std::int64_t fetched_at = 0;  // seconds since the epoch, UTC
    bool not_found = false;
    bool body_left_out = false;  // read without its body and entity bodies (find_addresses)
    std::int64_t last_used = 0;  // its order of use when read by find_addresses; 0: not read
    // When it was last marked used (stored, or written by touch), seconds since the epoch, as
    // read by find_addresses; 0: not read, or not marked since the file gained the time.
    std::int64_t marked_at = 0;
};

// An answer a run used: its key, and its order of use as read (CachedAnswer::last_used; 0 when
// not read), which lets a store leave an answer it knows to be used recently unwritten.
struct UsedAnswer {
    std::int64_t id = 0;
    std::int64_t last_used = 0;
};

// An answer found for an address: the answer and the origin AS members kept with the address
// (compact JSON of the raw record's asn_* members; empty when none were kept), and the stored
// form of what a row reads of the address's answer (cached_rdap.h) with its version (0: none).
struct CachedAddress {
    CachedAnswer answer;
    std::string origin;
    std::string fields;
    int fields_version = 0;
};

// What to store for one asked address.
struct AnswerToStore {
    std::string address;  // canonical, as asked
    std::string origin;   // the asn_* members, compact JSON
    CachedAnswer answer;
    std::string fields;  // the stored form of the row's fields; empty with version 0
    int fields_version = 0;
};

// A stored form written back for an address whose kept answer was decoded again: it replaces
// the address's form only while the address still refers to that answer.
struct FieldsToStore {
    std::string address;
    std::int64_t answer_id = 0;
    std::string fields;
    int fields_version = 0;
};

// An origin AS answer kept by its BGP prefix.
struct OriginToStore {
    IpAddress prefix_start;
    IpAddress prefix_end;
    std::string origin;  // the asn_* members, compact JSON
    std::int64_t fetched_at = 0;
};

struct CacheInfo {
    std::string location;     // as shown to people (never a password)
    std::uint64_t bytes = 0;  // space the answers take
    std::map<std::string, std::uint64_t> answers_by_registry;
    std::uint64_t addresses = 0;
    std::uint64_t origins = 0;
    std::int64_t oldest = 0;  // fetched_at of the oldest answer; 0 when empty
    std::int64_t newest = 0;
};

// The default size cap: past it the least recently used answers are dropped.
inline constexpr std::uint64_t DEFAULT_CACHE_CAP = 1ull << 30;

class RegistryCache {
  public:
    virtual ~RegistryCache() = default;

    // Where the store is, as shown to people: a path, or a URL without its password.
    const std::string& location() const { return _location; }

    // The first trouble met, naming the store; empty while the store works.
    std::string warning() const;
    bool broken() const;

    // The answer kept for an address asked before, whatever its age; nullopt on a miss.
    virtual std::optional<CachedAddress> find_address(const std::string& address) = 0;
    // The answers kept for many addresses in one read (one statement): `found` is called for
    // each address the store holds, with its place in `addresses` and its answer, in no set
    // order, one at a time, while the store is held (it must not call the store). A body (with
    // its entity bodies and the address's origin members) is read only when `with_bodies`, or
    // when the address's stored form is not of `fields_version`, or for a "no such network"
    // answer; else the answer says body_left_out and the origin is empty. Trouble ends the
    // read; the answers given until then stand.
    using FoundAddress = std::function<void(std::size_t at, const CachedAddress& hit)>;
    virtual void find_addresses(const std::vector<std::string>& addresses, bool with_bodies,
                                int fields_version, const FoundAddress& found) = 0;
    // The same, collected: one entry per entry of `addresses`, nullopt for a miss (every one
    // after trouble).
    std::vector<std::optional<CachedAddress>> find_addresses(
        const std::vector<std::string>& addresses, bool with_bodies, int fields_version);
    // The smallest kept network range (not a "no such network" answer) that holds `address`,
    // fetched at or after `not_before`.
    virtual std::optional<CachedAnswer> find_network(const IpAddress& address,
                                                     std::int64_t not_before) = 0;
    // The origin answer of the smallest kept BGP prefix that holds `address`, fetched at or
    // after `not_before`.
    virtual std::optional<std::string> find_origin(const IpAddress& address,
                                                   std::int64_t not_before) = 0;
    // Stores a group of answers in one transaction; an answer for a range already kept
    // replaces it. False when nothing could be stored.
    virtual bool store(const std::vector<AnswerToStore>& answers,
                       const std::vector<OriginToStore>& origins) = 0;
    // Writes back stored forms in one transaction; false when nothing could be written.
    virtual bool store_fields(const std::vector<FieldsToStore>& forms) = 0;
    // Marks answers as used now (the size cap drops the least recently used first), in one
    // statement; an answer named twice counts as used at its last place. An answer written
    // gets now as its time marked (CachedAnswer::marked_at).
    virtual void touch(const std::vector<UsedAnswer>& used) = 0;
    virtual std::optional<CacheInfo> info() = 0;
    // Drops the answers fetched before `before`; the count dropped, nullopt on failure.
    virtual std::optional<std::uint64_t> prune(std::int64_t before) = 0;
    virtual bool clear() = 0;

  protected:
    explicit RegistryCache(std::string location) : _location(std::move(location)) {}
    // Records the first trouble; later ones are dropped.
    void fail(const std::string& what);

  private:
    std::string _location;
    mutable std::mutex _warning_mutex;
    std::string _warning;
};

// How a lookup uses the cache: none, or a store with a maximum age, and whether to ask the
// registries again anyway (the answers are still stored).
struct CacheUse {
    std::shared_ptr<RegistryCache> store;  // null: no cache
    std::chrono::seconds max_age{std::chrono::hours(24)};
    bool refresh = false;
};

// A "no such network" answer is kept this long, whatever the maximum age.
inline constexpr std::chrono::seconds NOT_FOUND_MAX_AGE{3600};

// The size cap needs the order of use to within this, not the time of every read: an answer
// marked used this recently is left out of the marking (see marked_recently).
inline constexpr std::chrono::seconds MARK_USE_EVERY{3600};

// True when a kept answer, as read by find_addresses, was marked used within MARK_USE_EVERY
// before `now` (a time marked after `now` is not trusted).
bool marked_recently(const CachedAnswer& answer, std::int64_t now);

// True when a kept answer is young enough at `now`: within `max_age` (a "no such network"
// answer: within NOT_FOUND_MAX_AGE at most), and not from the future.
bool cache_fresh(const CachedAnswer& answer, std::chrono::seconds max_age, std::int64_t now);

// The default location: $XDG_CACHE_HOME/tarvelin/registry.sqlite, else
// ~/.cache/tarvelin/registry.sqlite; empty when neither variable is set.
std::string default_cache_location();

// A location as it may be shown: a postgresql:// URL loses its password (user:***@ is kept
// as user@, password=... parameters are dropped); a path is kept as it is.
std::string displayed_location(std::string_view location);

// Removes every copy of the password of `location` (a postgresql:// URL) from `text`.
std::string without_password(std::string text, std::string_view location);

// Opens the store at `location`: a postgresql:// (or postgres://) URL, else an SQLite file
// path. The size cap applies to the SQLite file. On failure: null and the warning text.
struct OpenedCache {
    std::shared_ptr<RegistryCache> store;
    std::string warning;  // also set when the store opened after a repair (a corrupt file)
};
OpenedCache open_registry_cache(const std::string& location,
                                std::uint64_t size_cap = DEFAULT_CACHE_CAP);

// "30m", "12h", "7d", "90s" to a duration; nullopt for anything else (zero included).
std::optional<std::chrono::seconds> parse_cache_age(std::string_view text);

// Seconds since the epoch, now.
std::int64_t cache_now();

// "2026-12-14T10:02:00Z" for seconds since the epoch.
std::string utc_text(std::int64_t seconds);

// Where a registry answer came from, in one line for people: "ripencc RDAP, fetched 2026-12-14
// 10:02 UTC, from cache, 3 h old", or "... , live"; the parts not known are left out.
std::string answer_origin_line(const AnswerOrigin& origin, std::int64_t now);

}  // namespace tarvelin
