/*
 * Sorts a cache location by its prefix into a PostgreSQL or SQLite store, holds the broken state
 * both stores share, judges the age of kept answers and words the texts shown to people. One
 * prefix test serves opening, display and password removal, so they agree on what counts as a URL.
 * A store reports trouble through fail; the first text kept is both the warning and the mark that
 * the store is broken, and nothing clears it. Times are whole seconds since the epoch, and the age
 * rules take now as a parameter instead of reading the clock.
 */
#include "registry/cache/registry_cache.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>

#include "registry/cache/postgres_cache.h"
#include "registry/cache/sqlite_cache.h"

namespace tarvelin {
namespace {

// Searching backwards from position 0 can match only at the start. The test is case-sensitive, and
// a location that fails it is treated as a file path.
bool is_postgres_url(std::string_view location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

// The password of a postgresql:// URL: in its user part (user:password@) or as a
// password=... parameter; empty when there is none.
std::vector<std::string> passwords_of(std::string_view location) {
    std::vector<std::string> out;
    if (!is_postgres_url(location)) return out;
    const std::size_t start = location.find("://") + 3;
    const std::size_t end_of_authority = location.find_first_of("/?", start);
    const std::string_view authority = location.substr(
        start, end_of_authority == std::string_view::npos ? std::string_view::npos
                                                          : end_of_authority - start);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user_part = authority.substr(0, at);
        if (const std::size_t colon = user_part.find(':'); colon != std::string_view::npos) {
            out.emplace_back(user_part.substr(colon + 1));
        }
    }
    for (std::size_t pos = location.find("password=", 0); pos != std::string_view::npos;
         pos = location.find("password=", pos + 1)) {
        // Counts only where a parameter begins, right after '?' or '&', not inside a longer name
        // or a value.
        if (pos == 0 || (location[pos - 1] != '?' && location[pos - 1] != '&')) continue;
        const std::size_t value = pos + 9;
        const std::size_t end = location.find('&', value);
        out.emplace_back(location.substr(
            value, end == std::string_view::npos ? std::string_view::npos : end - value));
    }
    return out;
}

}  // namespace

std::string RegistryCache::warning() const {
    std::lock_guard lock(_warning_mutex);
    return _warning;
}

std::vector<std::optional<CachedAddress>> RegistryCache::find_addresses(
    const std::vector<std::string>& addresses, bool with_bodies, int fields_version) {
    std::vector<std::optional<CachedAddress>> out(addresses.size());
    // The hit is copied because a store may reuse one object for all its rows, as the SQLite store
    // does.
    find_addresses(addresses, with_bodies, fields_version,
                   [&out](std::size_t at, const CachedAddress& hit) { out[at] = hit; });
    // Trouble midway leaves some places filled; they are emptied so that a broken store gives
    // misses only.
    if (broken()) out.assign(addresses.size(), std::nullopt);
    return out;
}

bool RegistryCache::broken() const {
    std::lock_guard lock(_warning_mutex);
    return !_warning.empty();
}

void RegistryCache::fail(const std::string& what) {
    std::lock_guard lock(_warning_mutex);
    // Tests the text directly: broken() would lock the same non-recursive mutex again and
    // deadlock.
    if (_warning.empty()) _warning = what;
}

std::string default_cache_location() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // A relative or empty XDG_CACHE_HOME is passed over in favour of HOME, so the cache never
    // depends on the working directory through it.
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/tarvelin/registry.sqlite";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.cache/tarvelin/registry.sqlite";
    }
    // open_registry_cache answers an empty location with a null store and a warning.
    return {};
}

std::string displayed_location(std::string_view location) {
    std::string out(location);
    if (!is_postgres_url(location)) return out;
    // user:password@ becomes user@.
    const std::size_t start = out.find("://") + 3;
    const std::size_t end_of_authority = out.find_first_of("/?", start);
    const std::size_t at = out.rfind('@', end_of_authority);
    // An '@' before the authority belongs to no user part. The colon must also come before the
    // '@', so the port in "ann@db:5432" stays.
    if (at != std::string::npos && at >= start) {
        const std::size_t colon = out.find(':', start);
        if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
    }
    // password=... parameters are dropped.
    for (std::size_t pos = out.find("password="); pos != std::string::npos;
         pos = out.find("password=", pos)) {
        if (pos == 0 || (out[pos - 1] != '?' && out[pos - 1] != '&')) {
            ++pos;
            continue;
        }
        std::size_t end = out.find('&', pos);
        if (end == std::string::npos) {
            out.erase(pos - 1);  // with its '?' or '&'
        } else {
            // The separator before it stays for the next parameter: "?password=x&a=1" becomes
            // "?a=1".
            out.erase(pos, end + 1 - pos);
        }
    }
    return out;
}

std::string without_password(std::string text, std::string_view location) {
    for (const std::string& password : passwords_of(location)) {
        // An empty text matches at every position, so the loop below would insert asterisks
        // without end.
        if (password.empty()) continue;
        for (std::size_t pos = text.find(password); pos != std::string::npos;
             pos = text.find(password, pos)) {
            text.replace(pos, password.size(), "***");
            // Steps past the mask, or a password of "*" would be found again in its own
            // replacement.
            pos += 3;
        }
    }
    return text;
}

OpenedCache open_registry_cache(const std::string& location, std::uint64_t size_cap) {
    if (location.empty()) {
        return {nullptr,
                "registry cache: no location (neither XDG_CACHE_HOME nor HOME is set); going on "
                "without it"};
    }
    // A size_cap of 0 turns the dropping off in the SQLite store.
    if (is_postgres_url(location)) return open_postgres_cache(location);
    return open_sqlite_cache(location, size_cap);
}

std::optional<std::chrono::seconds> parse_cache_age(std::string_view text) {
    if (text.size() < 2) return std::nullopt;
    const char unit = text.back();
    const std::string_view digits = text.substr(0, text.size() - 1);
    // Nine digits keep the arithmetic far from overflow: 999999999 days is about 8.6e13 seconds.
    if (digits.size() > 9) return std::nullopt;
    long long value = 0;
    for (const char c : digits) {
        // The cast matters because isdigit is undefined for negative char values. Signs and spaces
        // are refused here too.
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value == 0) return std::nullopt;
    switch (unit) {
        case 's':
            return std::chrono::seconds(value);
        case 'm':
            return std::chrono::minutes(value);
        case 'h':
            return std::chrono::hours(value);
        case 'd':
            return std::chrono::hours(24 * value);
        default:
            return std::nullopt;
    }
}

// With a max_age of 24 h a "no such network" answer still expires after 3600 s; with 30 min it
// expires after 1800 s. An age equal to the limit is fresh, and a fetch time up to 60 s ahead of
// now is tolerated.
bool cache_fresh(const CachedAnswer& answer, std::chrono::seconds max_age, std::int64_t now) {
    const std::int64_t age_limit =
        answer.not_found ? std::min(max_age, NOT_FOUND_MAX_AGE).count() : max_age.count();
    return answer.fetched_at <= now + 60 && now - answer.fetched_at <= age_limit;
}

// A marked_at of 0 means not known, so the answer counts as due for marking. The limit is
// exclusive: 3599 s ago is recent, 3600 s is not.
bool marked_recently(const CachedAnswer& answer, std::int64_t now) {
    return answer.marked_at != 0 && answer.marked_at <= now &&
           now - answer.marked_at < MARK_USE_EVERY.count();
}

namespace {

// Seconds since the epoch of "2026-12-14T10:02:00Z"; nullopt for another text.
std::optional<std::int64_t> utc_seconds(const std::string& text) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    if (end == nullptr || *end != '\0') return std::nullopt;
    // timegm reads the fields as UTC, where mktime would apply the local time zone.
    return static_cast<std::int64_t>(timegm(&tm));
}

// Divisions round down, and hours run up to two days: 172799 s gives "47 h old", 172800 s gives "2
// d old".
std::string age_text(std::int64_t seconds) {
    if (seconds < 60) return "less than a minute old";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min old";
    if (seconds < 2 * 86400) return std::to_string(seconds / 3600) + " h old";
    return std::to_string(seconds / 86400) + " d old";
}

}  // namespace

std::string answer_origin_line(const AnswerOrigin& origin, std::int64_t now) {
    std::string out = origin.registry.empty() ? "RDAP" : origin.registry + " RDAP";
    const auto fetched = utc_seconds(origin.fetched_at);
    if (fetched) {
        // "2026-12-14 10:02 UTC"
        out += ", fetched " + origin.fetched_at.substr(0, 10) + " " +
               origin.fetched_at.substr(11, 5) + " UTC";
    }
    if (!origin.from_cache) return out + ", live";
    out += ", from cache";
    // A fetch time ahead of now counts as age 0, giving "less than a minute old".
    if (fetched) out += ", " + age_text(std::max<std::int64_t>(0, now - *fetched));
    return out;
}

std::int64_t cache_now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string utc_text(std::int64_t seconds) {
    // Every answer of a run from the cache carries its time: the calendar is worked out here
    // for the years of four digits, the C library's formatting kept for any other.
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds(seconds)};
    // floor rounds towards the past, so the time of day is never negative: -1 gives 1969-12-31 and
    // 23:59:59.
    const sys_days day = floor<days>(at);
    const year_month_day date(day);
    const hh_mm_ss<std::chrono::seconds> time(at - day);
    const int y = static_cast<int>(date.year());
    if (y >= 0 && y <= 9999) {
        std::string text = "0000-00-00T00:00:00Z";
        // Fills digits from the right at a fixed offset of the template, zero-padded: put(5, 3, 2)
        // writes "03" over the month and leaves the separators alone.
        const auto put = [&text](std::size_t at, unsigned value, std::size_t digits) {
            for (std::size_t i = 0; i < digits; ++i) {
                text[at + digits - 1 - i] = static_cast<char>('0' + value % 10);
                value /= 10;
            }
        };
        put(0, static_cast<unsigned>(y), 4);
        put(5, static_cast<unsigned>(date.month()), 2);
        put(8, static_cast<unsigned>(date.day()), 2);
        put(11, static_cast<unsigned>(time.hours().count()), 2);
        put(14, static_cast<unsigned>(time.minutes().count()), 2);
        put(17, static_cast<unsigned>(time.seconds().count()), 2);
        return text;
    }
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace tarvelin
