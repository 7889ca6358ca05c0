#include "registry/cache/sqlite_cache.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/utf8.h"
#include "registry/cache/answer_head.h"

namespace tarvelin {
namespace {

// 2: each address keeps the stored form of its row's fields beside its origin, and the bodies
// have a table of their own, so that reading an answer without its body and marking it used
// touch only the answers' short rows.
// 3: the addresses are a table without row ids, and each address row carries a copy of what a
// list read needs of its answer (its head, answer_head.h, its use number, and when it was last
// marked used), so that a list read walks one b-tree and joins nothing; every write of an
// answer writes the copies of all its addresses in the same transaction. The time marked lets
// a run leave an answer marked within the last hour unwritten.
constexpr int SCHEMA_VERSION = 3;
constexpr int BUSY_TIMEOUT_MS = 10000;
// A list read steps over at most this many kept addresses that were not asked before it seeks
// the next asked one: a step costs about a row, a seek a few.
constexpr int MAX_STEPS_OVER = 4;

// The addresses' table after its name, as made for a new file and by the move from schema 2.
// head, last_used, marked_at: the copies of its answer's.
constexpr const char* ADDRESSES_SHAPE =
    " (address TEXT PRIMARY KEY,"
    " answer_id INTEGER NOT NULL REFERENCES answers (id) ON DELETE CASCADE,"
    " origin TEXT NOT NULL, fields BLOB NOT NULL DEFAULT x'',"
    " fields_version INTEGER NOT NULL DEFAULT 0, head BLOB NOT NULL DEFAULT x'',"
    " last_used INTEGER NOT NULL DEFAULT 0, marked_at INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID";

const std::vector<std::string>& schema() {
    static const std::vector<std::string> statements = {
        "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS answers ("
        " id INTEGER PRIMARY KEY, registry TEXT NOT NULL, family INTEGER NOT NULL,"
        " range_start BLOB NOT NULL, range_end BLOB NOT NULL,"
        " request_url TEXT NOT NULL, final_url TEXT NOT NULL,"
        " http_status INTEGER NOT NULL, fetched_at INTEGER NOT NULL,"
        // last_used: the order of use (higher: used later), for the size cap
        " last_used INTEGER NOT NULL,"
        " not_found INTEGER NOT NULL,"
        " UNIQUE (registry, family, range_start, range_end, not_found))",
        "CREATE INDEX IF NOT EXISTS answers_by_range ON answers (family, range_start)",
        "CREATE INDEX IF NOT EXISTS answers_by_use ON answers (last_used)",
        "CREATE TABLE IF NOT EXISTS bodies ("
        " answer_id INTEGER PRIMARY KEY REFERENCES answers (id) ON DELETE CASCADE,"
        " body BLOB NOT NULL, entity_bodies BLOB NOT NULL)",
        std::string("CREATE TABLE IF NOT EXISTS addresses") + ADDRESSES_SHAPE,
        "CREATE INDEX IF NOT EXISTS addresses_by_answer ON addresses (answer_id)",
        "CREATE TABLE IF NOT EXISTS origins ("
        " family INTEGER NOT NULL, prefix_start BLOB NOT NULL, prefix_end BLOB NOT NULL,"
        " origin TEXT NOT NULL, fetched_at INTEGER NOT NULL,"
        " PRIMARY KEY (family, prefix_start, prefix_end))",
    };
    return statements;
}

// From schema 2: the addresses move into a table without row ids, every one kept with the
// copies of its answer's use number (its head is written after it, fill_heads) and a time
// marked of 0 (not known: the first run marks it as before).
std::string from_schema_2() {
    return std::string("CREATE TABLE addresses_3") + ADDRESSES_SHAPE +
           ";"
           " INSERT INTO addresses_3 (address, answer_id, origin, fields, fields_version,"
           " last_used) SELECT d.address, d.answer_id, d.origin, d.fields, d.fields_version,"
           " coalesce(a.last_used, 0) FROM addresses d LEFT JOIN answers a ON a.id = d.answer_id;"
           " DROP TABLE addresses;"
           " ALTER TABLE addresses_3 RENAME TO addresses;"
           " CREATE INDEX addresses_by_answer ON addresses (answer_id)";
}

// An answer's head, use number and time marked into the copies of all its addresses.
constexpr const char* PUT_COPIES =
    "UPDATE addresses SET head = ?1, last_used = ?2, marked_at = ?3 WHERE answer_id = ?4";

// The connection's message tells more than the code; the code's general text serves when there is
// no connection.
std::string sqlite_text(sqlite3* db, int code) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return message != nullptr ? message : sqlite3_errstr(code);
}

bool is_damage(int code) {
    // Extended result codes keep the primary code in the low byte: SQLITE_CORRUPT_INDEX is 779,
    // and 779 & 0xFF is 11, SQLITE_CORRUPT.
    const int primary = code & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// One prepared statement; reset before each use.
class Statement {
  public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(_stmt); }

    void finalize() {
        sqlite3_finalize(_stmt);
        _stmt = nullptr;
    }
    int prepare(sqlite3* db, const char* sql) {
        sqlite3_finalize(_stmt);
        _stmt = nullptr;
        return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &_stmt, nullptr);
    }
    sqlite3_stmt* use() {
        // A reset alone keeps the old bindings, so they are cleared too; a parameter left unbound
        // is then NULL and not a value from the previous call.
        sqlite3_reset(_stmt);
        sqlite3_clear_bindings(_stmt);
        return _stmt;
    }

  private:
    sqlite3_stmt* _stmt = nullptr;
};

void bind_text(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
void bind_blob(sqlite3_stmt* s, int i, const std::string& bytes) {
    sqlite3_bind_blob(s, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}
void bind_address(sqlite3_stmt* s, int i, const IpAddress& a) {
    sqlite3_bind_blob(s, i, a.bytes.data(), static_cast<int>(a.bytes.size()), SQLITE_TRANSIENT);
}
// Into a text already there, so that a list read reuses its room row after row.
void column_into(sqlite3_stmt* s, int i, std::string& out) {
    const void* data = sqlite3_column_blob(s, i);
    const int size = sqlite3_column_bytes(s, i);
    if (data == nullptr) {
        out.clear();
    } else {
        out.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
    }
}
std::string_view column_view(sqlite3_stmt* s, int i) {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(s, i));
    if (data == nullptr) return {};
    return {data, static_cast<std::size_t>(sqlite3_column_bytes(s, i))};
}
std::string column_bytes(sqlite3_stmt* s, int i) {
    std::string out;
    column_into(s, i, out);
    return out;
}
IpAddress column_address(sqlite3_stmt* s, int i, bool v4) {
    IpAddress a;
    a.v4 = v4;
    const void* data = sqlite3_column_blob(s, i);
    if (data != nullptr && static_cast<std::size_t>(sqlite3_column_bytes(s, i)) == a.bytes.size()) {
        std::memcpy(a.bytes.data(), data, a.bytes.size());
    }
    return a;
}

void answer_into(sqlite3_stmt* s, CachedAnswer& a) {
    a.id = sqlite3_column_int64(s, 0);
    column_into(s, 1, a.registry);
    const bool v4 = sqlite3_column_int(s, 2) == 4;
    a.range_start = column_address(s, 3, v4);
    a.range_end = column_address(s, 4, v4);
    column_into(s, 5, a.body);
    column_into(s, 6, a.entity_bodies);
    column_into(s, 7, a.request_url);
    column_into(s, 8, a.final_url);
    a.http_status = static_cast<long>(sqlite3_column_int64(s, 9));
    a.fetched_at = sqlite3_column_int64(s, 10);
    a.not_found = sqlite3_column_int(s, 11) != 0;
}

CachedAnswer answer_of_row(sqlite3_stmt* s) {
    CachedAnswer a;
    answer_into(s, a);
    return a;
}

// The answers touched as a JSON array in the order of their last use, each once, without those
// read with a use number at or above `unwritten_from` (the marking would leave them as they
// are: use numbers only grow, so such an answer is at or above it still).
std::string use_order_json(const std::vector<UsedAnswer>& used, std::int64_t unwritten_from) {
    std::unordered_map<std::int64_t, std::size_t> last;
    last.reserve(used.size());
    for (std::size_t i = 0; i < used.size(); ++i) last[used[i].id] = i;
    std::string out = "[";
    char digits[24];
    for (std::size_t i = 0; i < used.size(); ++i) {
        const UsedAnswer& u = used[i];
        if (last[u.id] != i || (u.last_used != 0 && u.last_used >= unwritten_from)) continue;
        if (out.size() > 1) out += ',';
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, u.id);
        out.append(digits, end);
    }
    out += ']';
    return out;
}

std::string aside_name(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    std::string aside = path + ".corrupt-" + stamp;
    // Two repairs within one second keep both files.
    for (int n = 2; std::filesystem::exists(aside); ++n) {
        aside = path + ".corrupt-" + stamp + "-" + std::to_string(n);
    }
    return aside;
}

class SqliteCache final : public RegistryCache {
  public:
    SqliteCache(std::string path, std::uint64_t cap)
        : RegistryCache(path), _path(std::move(path)), _cap(cap) {}
    ~SqliteCache() override { close(); }

    // Opens the file; the error text, or empty. `damaged` tells a file that is no database.
    std::string open(bool& damaged);

    std::optional<CachedAddress> find_address(const std::string& address) override;
    void find_addresses(const std::vector<std::string>& addresses, bool with_bodies,
                        int fields_version, const FoundAddress& found) override;
    std::optional<CachedAnswer> find_network(const IpAddress& address,
                                             std::int64_t not_before) override;
    std::optional<std::string> find_origin(const IpAddress& address,
                                           std::int64_t not_before) override;
    bool store(const std::vector<AnswerToStore>& answers,
               const std::vector<OriginToStore>& origins) override;
    bool store_fields(const std::vector<FieldsToStore>& forms) override;
    void touch(const std::vector<UsedAnswer>& used) override;
    std::optional<CacheInfo> info() override;
    std::optional<std::uint64_t> prune(std::int64_t before) override;
    bool clear() override;

  private:
    void close() {
        _find_address.finalize();
        _find_addresses.finalize();
        _find_fields.finalize();
        _find_network.finalize();
        _find_origin.finalize();
        _put_answer.finalize();
        _put_address.finalize();
        _put_origin.finalize();
        _put_body.finalize();
        _put_fields.finalize();
        _touch.finalize();
        _put_copies.finalize();
        _touch_copies.finalize();
        if (_db != nullptr) sqlite3_close_v2(_db);
        _db = nullptr;
    }
    bool exec(const char* sql) { return sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) == 0; }
    // Records trouble met by `what` (reading, writing); the store is unused from then on.
    void trouble(const char* what) {
        fail("registry cache " + location() + ": cannot " + what + ": " + sqlite_text(_db, 0) +
             "; going on without it");
    }
    bool usable() const { return _db != nullptr && !broken(); }
    // A writing transaction: begun, or trouble recorded; ended by commit when `ok`, else rolled
    // back with the trouble recorded. Both give whether the writing went through.
    bool begin_writing() {
        if (exec("BEGIN IMMEDIATE")) return true;
        trouble("write");
        return false;
    }
    bool end_writing(bool ok) {
        if (ok) ok = exec("COMMIT");
        if (!ok) {
            trouble("write");
            exec("ROLLBACK");
        }
        return ok;
    }
    bool drop_to_cap();  // inside the writing transaction
    // Every address's copies of its answer's head and use number, from the answers' columns;
    // inside a transaction, before the statements are prepared.
    int fill_heads();
    // The copies of answer `id`'s head, use number and time marked into all its addresses.
    bool copy_to_addresses(std::int64_t id, const std::string& head, std::int64_t last_used,
                           std::int64_t marked_at);
    // The row of `address` read in full (its body, entity bodies and origin) into `hit`;
    // false when it is not kept or on trouble (recorded).
    bool read_in_full(std::string_view address, CachedAddress& hit);

    std::string _path;
    std::uint64_t _cap;
    std::mutex _mutex;
    sqlite3* _db = nullptr;
    Statement _find_address, _find_addresses, _find_fields, _find_network, _find_origin;
    Statement _put_answer, _put_body, _put_address, _put_origin, _put_fields, _touch;
    Statement _put_copies, _touch_copies;
};

std::string SqliteCache::open(bool& damaged) {
    damaged = false;
    // The store's own mutex serialises every use of the connection, so the library's is left out.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(_path.c_str(), &_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = sqlite_text(_db, rc);
        close();
        return text;
    }
    sqlite3_extended_result_codes(_db, 1);
    sqlite3_busy_timeout(_db, BUSY_TIMEOUT_MS);
    // The first read of the file tells a database from anything else.
    rc = sqlite3_exec(_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(_db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(_db,
                          "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"
                          // A run reads the answers of all its addresses: the file is mapped
                          // rather than read page by page through the small page cache.
                          " PRAGMA mmap_size=1073741824; BEGIN IMMEDIATE",
                          nullptr, nullptr, nullptr);
    }
    for (const std::string& sql : schema()) {
        if (rc == SQLITE_OK) rc = sqlite3_exec(_db, sql.c_str(), nullptr, nullptr, nullptr);
    }

    int version = 0;
    if (rc == SQLITE_OK) {
        Statement s;
        rc = s.prepare(_db, "SELECT max(version) FROM schema_version");
        if (rc == SQLITE_OK) {
            sqlite3_stmt* st = s.use();
            rc = sqlite3_step(st);
            if (rc == SQLITE_ROW) {
                version = sqlite3_column_int(st, 0);
                rc = SQLITE_OK;
            }
        }
    }
    // A file of the first schema moves its bodies to their table and gains the stored forms
    // (none kept yet: every one is a miss); then it goes on as one of the second.
    if (rc == SQLITE_OK && version == 1) {
        rc = sqlite3_exec(_db,
                          "INSERT INTO bodies (answer_id, body, entity_bodies)"
                          " SELECT id, body, entity_bodies FROM answers;"
                          " ALTER TABLE answers DROP COLUMN body;"
                          " ALTER TABLE answers DROP COLUMN entity_bodies;"
                          " ALTER TABLE addresses ADD COLUMN fields BLOB NOT NULL DEFAULT x'';"
                          " ALTER TABLE addresses ADD COLUMN"
                          " fields_version INTEGER NOT NULL DEFAULT 0",
                          nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) version = 2;
    }
    if (rc == SQLITE_OK && version == 2) {
        rc = sqlite3_exec(_db, (from_schema_2() + "; DELETE FROM schema_version").c_str(), nullptr,
                          nullptr, nullptr);
        if (rc == SQLITE_OK) rc = fill_heads();
        if (rc == SQLITE_OK) version = 0;
    }
    if (rc == SQLITE_OK && version == 0) {
        Statement s;
        rc = s.prepare(_db, "INSERT INTO schema_version (version) VALUES (?)");
        if (rc == SQLITE_OK) {
            sqlite3_stmt* st = s.use();
            sqlite3_bind_int(st, 1, SCHEMA_VERSION);
            rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
        }
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        damaged = is_damage(rc) || is_damage(sqlite3_extended_errcode(_db));
        std::string text = sqlite_text(_db, rc);
        close();
        return text;
    }
    if (version > SCHEMA_VERSION) {
        close();
        return "written by a newer version of this program (schema " + std::to_string(version) +
               ")";
    }
    const std::pair<Statement*, const char*> statements[] = {
        {&_find_address,
         "SELECT a.id, a.registry, a.family, a.range_start, a.range_end, b.body,"
         " b.entity_bodies, a.request_url, a.final_url, a.http_status, a.fetched_at,"
         " a.not_found, d.origin, d.fields, d.fields_version FROM addresses d"
         " JOIN answers a ON a.id = d.answer_id JOIN bodies b ON b.answer_id = a.id"
         " WHERE d.address = ?"},
        // The addresses of a run in one statement, walked in the order of their key from the
        // first address asked (find_addresses steps over the few kept between two asked ones
        // and seeks again past a wider gap): in full, with the bodies...
        {&_find_addresses,
         "SELECT a.id, a.registry, a.family, a.range_start, a.range_end,"
         " (SELECT body FROM bodies WHERE answer_id = a.id),"
         " (SELECT entity_bodies FROM bodies WHERE answer_id = a.id),"
         " a.request_url, a.final_url, a.http_status, a.fetched_at, a.not_found,"
         " d.origin, d.fields, d.fields_version, a.last_used, d.address, d.marked_at"
         " FROM addresses d JOIN answers a ON a.id = d.answer_id WHERE d.address >= ?1"
         " ORDER BY d.address"},
        // ... or the stored forms and the copies of the answers' heads alone, from the
        // addresses' b-tree (a row whose form cannot stand for its body is read again in full).
        {&_find_fields,
         "SELECT address, fields, fields_version, answer_id, head, last_used, marked_at"
         " FROM addresses WHERE address >= ?1 ORDER BY address"},
        {&_find_network,
         "SELECT a.id, a.registry, a.family, a.range_start, a.range_end, b.body,"
         " b.entity_bodies, a.request_url, a.final_url, a.http_status, a.fetched_at,"
         " a.not_found FROM answers a JOIN bodies b ON b.answer_id = a.id"
         " WHERE a.family = ? AND a.range_start <= ?"
         " AND a.range_end >= ? AND a.not_found = 0 AND a.fetched_at >= ?"
         " ORDER BY a.range_start DESC, a.range_end ASC LIMIT 1"},
        {&_find_origin,
         "SELECT origin FROM origins WHERE family = ? AND prefix_start <= ? AND prefix_end >= ?"
         " AND fetched_at >= ? ORDER BY prefix_start DESC, prefix_end ASC LIMIT 1"},
        {&_put_answer,
         "INSERT INTO answers (registry, family, range_start, range_end,"
         " request_url, final_url, http_status, fetched_at, last_used, not_found)"
         " VALUES (?1, ?2, ?3, ?4, ?7, ?8, ?9, ?10,"
         " (SELECT coalesce(max(last_used), 0) + 1 FROM answers), ?11)"
         " ON CONFLICT (registry, family, range_start, range_end, not_found) DO UPDATE SET"
         " request_url = excluded.request_url, final_url = excluded.final_url,"
         " http_status = excluded.http_status, fetched_at = excluded.fetched_at,"
         " last_used = excluded.last_used RETURNING id, last_used"},
        {&_put_copies, PUT_COPIES},
        {&_put_body,
         "INSERT INTO bodies (answer_id, body, entity_bodies) VALUES (?, ?, ?)"
         " ON CONFLICT (answer_id) DO UPDATE SET body = excluded.body,"
         " entity_bodies = excluded.entity_bodies"},
        {&_put_address,
         "INSERT INTO addresses (address, answer_id, origin, fields, fields_version)"
         " VALUES (?, ?, ?, ?, ?) ON CONFLICT (address) DO UPDATE SET"
         " answer_id = excluded.answer_id, origin = excluded.origin,"
         " fields = excluded.fields, fields_version = excluded.fields_version"},
        {&_put_fields,
         "UPDATE addresses SET fields = ?, fields_version = ? WHERE address = ?"
         " AND answer_id = ?"},
        {&_put_origin,
         "INSERT INTO origins (family, prefix_start, prefix_end, origin, fetched_at)"
         " VALUES (?, ?, ?, ?, ?) ON CONFLICT (family, prefix_start, prefix_end) DO UPDATE"
         " SET origin = excluded.origin, fetched_at = excluded.fetched_at"},
        // Each answer gets the use number after ?1 of its place in the list, once it has sunk
        // into the least recently used quarter of the use numbers (below ?3): the size cap
        // drops a tenth at a time from that end, and an answer above it keeps its place there
        // for a while yet, so it is left unwritten (a row written costs a list a microsecond;
        // an answer read above that quarter is left out of the list before it is bound).
        {&_touch,
         "UPDATE answers SET last_used = ?1 + j.key + 1 FROM json_each(?2) j"
         " WHERE answers.id = j.value AND answers.last_used < ?3"},
        // The answers just written (their use numbers moved) into their addresses' copies.
        {&_touch_copies,
         "UPDATE addresses SET last_used = a.last_used, marked_at = ?2 FROM answers a"
         " WHERE a.id IN (SELECT value FROM json_each(?1)) AND addresses.answer_id = a.id"
         " AND addresses.last_used <> a.last_used"},
    };
    for (const auto& [statement, sql] : statements) {
        rc = statement->prepare(_db, sql);
        if (rc != SQLITE_OK) {
            std::string text = sqlite_text(_db, rc);
            close();
            return text;
        }
    }
    return {};
}

std::optional<CachedAddress> SqliteCache::find_address(const std::string& address) {
    std::lock_guard lock(_mutex);
    if (!usable()) return std::nullopt;
    sqlite3_stmt* s = _find_address.use();
    bind_text(s, 1, address);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        CachedAddress out{answer_of_row(s), column_bytes(s, 12), column_bytes(s, 13),
                          sqlite3_column_int(s, 14)};
        sqlite3_reset(s);
        return out;
    }
    if (rc != SQLITE_DONE) trouble("read");
    sqlite3_reset(s);
    return std::nullopt;
}

void SqliteCache::find_addresses(const std::vector<std::string>& addresses, bool with_bodies,
                                 int fields_version, const FoundAddress& found) {
    std::lock_guard lock(_mutex);
    if (!usable() || addresses.empty()) return;
    // The places of `addresses` in the order of their texts, which is the key's (bytes, then
    // length), so that the kept addresses are met in one walk.
    std::vector<std::uint32_t> order(addresses.size());
    std::iota(order.begin(), order.end(), 0u);
    if (!std::is_sorted(addresses.begin(), addresses.end())) {
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
            return addresses[x] < addresses[y];
        });
    }
    // One snapshot for the whole walk, whatever another process writes between two seeks.
    if (!exec("BEGIN")) {
        trouble("read");
        return;
    }
    sqlite3_stmt* s = with_bodies ? _find_addresses.use() : _find_fields.use();
    const int key_column = with_bodies ? 16 : 0;
    CachedAddress hit;     // one answer at a time, its texts' room kept from row to row
    std::size_t next = 0;  // the first place of `order` not yet met
    bool seek = true;
    int passed = 0;  // kept addresses stepped over since the last asked one
    int rc = SQLITE_ROW;
    while (next < order.size()) {
        if (seek) {
            const std::string& from = addresses[order[next]];
            sqlite3_reset(s);
            sqlite3_bind_text(s, 1, from.data(), static_cast<int>(from.size()), SQLITE_STATIC);
            seek = false;
            passed = 0;
        }
        rc = sqlite3_step(s);
        if (rc != SQLITE_ROW) break;
        const std::string_view key = column_view(s, key_column);
        // An asked address before the kept one met is not kept.
        while (next < order.size() && std::string_view(addresses[order[next]]) < key) ++next;
        if (next < order.size() && addresses[order[next]] == key) {
            if (with_bodies) {
                answer_into(s, hit.answer);
                hit.answer.body_left_out = sqlite3_column_type(s, 5) == SQLITE_NULL;
                hit.answer.last_used = sqlite3_column_int64(s, 15);
                hit.answer.marked_at = sqlite3_column_int64(s, 17);
                column_into(s, 12, hit.origin);
                column_into(s, 13, hit.fields);
                hit.fields_version = sqlite3_column_int(s, 14);
            } else if (sqlite3_column_int(s, 2) == fields_version &&
                       read_answer_head(column_view(s, 4), hit.answer) && !hit.answer.not_found) {
                hit.answer.id = sqlite3_column_int64(s, 3);
                hit.answer.body.clear();
                hit.answer.entity_bodies.clear();
                hit.answer.body_left_out = true;
                hit.answer.last_used = sqlite3_column_int64(s, 5);
                hit.answer.marked_at = sqlite3_column_int64(s, 6);
                hit.origin.clear();
                column_into(s, 1, hit.fields);
                hit.fields_version = fields_version;
            } else {
                // A form of another version (or none), a "no such network" answer or a head
                // that does not read: the row as a whole, with its body and origin.
                const std::int64_t last_used = sqlite3_column_int64(s, 5);
                const std::int64_t marked_at = sqlite3_column_int64(s, 6);
                if (!read_in_full(key, hit)) {
                    if (broken()) break;
                    continue;
                }
                hit.answer.last_used = last_used;
                hit.answer.marked_at = marked_at;
            }
            for (; next < order.size() && addresses[order[next]] == key; ++next) {
                found(order[next], hit);
            }
            passed = 0;
        } else if (++passed > MAX_STEPS_OVER) {
            seek = true;  // a wide gap between asked addresses costs one seek, not a walk
        }
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) trouble("read");
    sqlite3_reset(s);
    exec("COMMIT");
}

bool SqliteCache::read_in_full(std::string_view address, CachedAddress& hit) {
    sqlite3_stmt* s = _find_address.use();
    sqlite3_bind_text(s, 1, address.data(), static_cast<int>(address.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        answer_into(s, hit.answer);
        hit.answer.body_left_out = false;
        column_into(s, 12, hit.origin);
        column_into(s, 13, hit.fields);
        hit.fields_version = sqlite3_column_int(s, 14);
    } else if (rc != SQLITE_DONE) {
        trouble("read");
    }
    sqlite3_reset(s);
    return rc == SQLITE_ROW;
}

int SqliteCache::fill_heads() {
    Statement read;
    int rc = _put_copies.prepare(_db, PUT_COPIES);
    if (rc == SQLITE_OK)
        rc = read.prepare(_db,
                          "SELECT id, registry, family, range_start, range_end, NULL, NULL,"
                          " request_url, final_url, http_status, fetched_at, not_found, last_used"
                          " FROM answers");
    if (rc != SQLITE_OK) return rc;
    sqlite3_stmt* r = read.use();
    CachedAnswer answer;
    while ((rc = sqlite3_step(r)) == SQLITE_ROW) {
        answer_into(r, answer);
        if (!copy_to_addresses(answer.id, answer_head(answer), sqlite3_column_int64(r, 12), 0)) {
            return sqlite3_extended_errcode(_db);
        }
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool SqliteCache::copy_to_addresses(std::int64_t id, const std::string& head,
                                    std::int64_t last_used, std::int64_t marked_at) {
    sqlite3_stmt* s = _put_copies.use();
    bind_blob(s, 1, head);
    sqlite3_bind_int64(s, 2, last_used);
    sqlite3_bind_int64(s, 3, marked_at);
    sqlite3_bind_int64(s, 4, id);
    const bool ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    return ok;
}

std::optional<CachedAnswer> SqliteCache::find_network(const IpAddress& address,
                                                      std::int64_t not_before) {
    std::lock_guard lock(_mutex);
    if (!usable()) return std::nullopt;
    sqlite3_stmt* s = _find_network.use();
    sqlite3_bind_int(s, 1, address.v4 ? 4 : 6);
    bind_address(s, 2, address);
    // The same address is bound twice, once against the start of the range and once against its
    // end; both ends belong to the range.
    bind_address(s, 3, address);
    sqlite3_bind_int64(s, 4, not_before);
    const int rc = sqlite3_step(s);
    std::optional<CachedAnswer> out;
    if (rc == SQLITE_ROW) {
        out = answer_of_row(s);
    } else if (rc != SQLITE_DONE) {
        trouble("read");
    }
    sqlite3_reset(s);
    return out;
}

std::optional<std::string> SqliteCache::find_origin(const IpAddress& address,
                                                    std::int64_t not_before) {
    std::lock_guard lock(_mutex);
    if (!usable()) return std::nullopt;
    sqlite3_stmt* s = _find_origin.use();
    sqlite3_bind_int(s, 1, address.v4 ? 4 : 6);
    bind_address(s, 2, address);
    bind_address(s, 3, address);
    sqlite3_bind_int64(s, 4, not_before);
    const int rc = sqlite3_step(s);
    std::optional<std::string> out;
    if (rc == SQLITE_ROW) {
        out = column_bytes(s, 0);
    } else if (rc != SQLITE_DONE) {
        trouble("read");
    }
    sqlite3_reset(s);
    return out;
}

// Deletes answers until the used space fits the cap or no answer is left, and gives false on an
// SQLite error so that store() rolls the whole group back. Answers just stored carry the highest
// last_used and go last. Origins are not deleted here, though their pages count towards the used
// space.
bool SqliteCache::drop_to_cap() {
    for (;;) {
        sqlite3_int64 pages = 0, free_pages = 0, page_size = 0, rows = 0;
        const std::pair<const char*, sqlite3_int64*> reads[] = {
            {"PRAGMA page_count", &pages},
            {"PRAGMA freelist_count", &free_pages},
            {"PRAGMA page_size", &page_size},
            {"SELECT count(*) FROM answers", &rows}};
        for (const auto& [sql, out] : reads) {
            Statement s;
            if (s.prepare(_db, sql) != SQLITE_OK) return false;
            sqlite3_stmt* st = s.use();
            if (sqlite3_step(st) != SQLITE_ROW) return false;
            *out = sqlite3_column_int64(st, 0);
        }
        // Deleted rows leave free pages in the file, so page_count alone would not fall and the
        // loop would empty the table. With 1000 pages of 4096 bytes and 100 of them free, 3686400
        // bytes are in use.
        const auto used = static_cast<std::uint64_t>((pages - free_pages) * page_size);
        if (used <= _cap || rows == 0) return true;
        // A tenth of the answers at a time, the least recently used first.
        Statement drop;
        if (drop.prepare(_db,
                         "DELETE FROM answers WHERE id IN"
                         " (SELECT id FROM answers ORDER BY last_used ASC, id ASC LIMIT ?)") !=
            SQLITE_OK) {
            return false;
        }
        sqlite3_stmt* st = drop.use();
        // 250 answers lose 25 in a round and 5 answers lose 1; the minimum of one makes each round
        // progress.
        sqlite3_bind_int64(st, 1, std::max<sqlite3_int64>(1, rows / 10));
        if (sqlite3_step(st) != SQLITE_DONE) return false;
    }
}

bool SqliteCache::store(const std::vector<AnswerToStore>& answers,
                        const std::vector<OriginToStore>& origins) {
    if (answers.empty() && origins.empty()) return true;
    std::lock_guard lock(_mutex);
    if (!usable() || !begin_writing()) return false;
    bool ok = true;
    const std::int64_t now = cache_now();  // a stored answer counts as used now
    for (const OriginToStore& o : origins) {
        sqlite3_stmt* s = _put_origin.use();
        sqlite3_bind_int(s, 1, o.prefix_start.v4 ? 4 : 6);
        bind_address(s, 2, o.prefix_start);
        bind_address(s, 3, o.prefix_end);
        bind_text(s, 4, o.origin);
        sqlite3_bind_int64(s, 5, o.fetched_at);
        ok = ok && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
        if (!ok) break;
    }
    for (const AnswerToStore& a : answers) {
        if (!ok) break;
        const CachedAnswer& c = a.answer;
        sqlite3_stmt* s = _put_answer.use();
        bind_text(s, 1, c.registry);
        sqlite3_bind_int(s, 2, c.range_start.v4 ? 4 : 6);
        bind_address(s, 3, c.range_start);
        bind_address(s, 4, c.range_end);
        bind_text(s, 7, c.request_url);
        bind_text(s, 8, c.final_url);
        sqlite3_bind_int64(s, 9, c.http_status);
        sqlite3_bind_int64(s, 10, c.fetched_at);
        sqlite3_bind_int(s, 11, c.not_found ? 1 : 0);
        std::int64_t id = 0, last_used = 0;
        if (sqlite3_step(s) == SQLITE_ROW) {
            id = sqlite3_column_int64(s, 0);
            last_used = sqlite3_column_int64(s, 1);
            ok = sqlite3_step(s) == SQLITE_DONE;
        } else {
            ok = false;
        }
        sqlite3_reset(s);
        if (!ok) break;
        sqlite3_stmt* b = _put_body.use();
        sqlite3_bind_int64(b, 1, id);
        bind_blob(b, 2, c.body);
        bind_blob(b, 3, c.entity_bodies);
        ok = sqlite3_step(b) == SQLITE_DONE;
        sqlite3_reset(b);
        if (!ok) break;
        sqlite3_stmt* d = _put_address.use();
        bind_text(d, 1, a.address);
        sqlite3_bind_int64(d, 2, id);
        bind_text(d, 3, a.origin);
        bind_blob(d, 4, a.fields);
        sqlite3_bind_int(d, 5, a.fields_version);
        ok = sqlite3_step(d) == SQLITE_DONE;
        sqlite3_reset(d);
        ok = ok && copy_to_addresses(id, answer_head(c), last_used, now);
    }
    if (ok && _cap != 0) ok = drop_to_cap();
    return end_writing(ok);
}

bool SqliteCache::store_fields(const std::vector<FieldsToStore>& forms) {
    if (forms.empty()) return true;
    std::lock_guard lock(_mutex);
    if (!usable() || !begin_writing()) return false;
    bool ok = true;
    for (const FieldsToStore& f : forms) {
        sqlite3_stmt* s = _put_fields.use();
        bind_blob(s, 1, f.fields);
        sqlite3_bind_int(s, 2, f.fields_version);
        bind_text(s, 3, f.address);
        sqlite3_bind_int64(s, 4, f.answer_id);
        ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
        if (!ok) break;
    }
    return end_writing(ok);
}

void SqliteCache::touch(const std::vector<UsedAnswer>& used) {
    if (used.empty()) return;
    std::lock_guard lock(_mutex);
    if (!usable() || !begin_writing()) return;
    // The lowest and highest use numbers are read once, as no other writer runs inside the
    // transaction.
    bool ok = true;
    sqlite3_int64 lowest = 0, highest = 0;
    {
        Statement range;
        ok = range.prepare(_db,
                           "SELECT coalesce(min(last_used), 0), coalesce(max(last_used), 0)"
                           " FROM answers") == SQLITE_OK;
        sqlite3_stmt* st = ok ? range.use() : nullptr;
        ok = ok && sqlite3_step(st) == SQLITE_ROW;
        if (ok) {
            lowest = sqlite3_column_int64(st, 0);
            highest = sqlite3_column_int64(st, 1);
        }
    }
    if (ok) {
        const sqlite3_int64 unwritten_from = lowest + (highest - lowest) / 4 + 1;
        const std::string list = use_order_json(used, unwritten_from);
        if (list.size() > 2) {
            sqlite3_stmt* s = _touch.use();
            sqlite3_bind_int64(s, 1, highest);
            sqlite3_bind_text(s, 2, list.data(), static_cast<int>(list.size()), SQLITE_STATIC);
            sqlite3_bind_int64(s, 3, unwritten_from);
            ok = sqlite3_step(s) == SQLITE_DONE;
            sqlite3_reset(s);
            sqlite3_stmt* c = _touch_copies.use();
            sqlite3_bind_text(c, 1, list.data(), static_cast<int>(list.size()), SQLITE_STATIC);
            sqlite3_bind_int64(c, 2, cache_now());
            ok = ok && sqlite3_step(c) == SQLITE_DONE;
            sqlite3_reset(c);
        }
    }
    end_writing(ok);
}

std::optional<CacheInfo> SqliteCache::info() {
    std::lock_guard lock(_mutex);
    if (!usable()) return std::nullopt;
    CacheInfo out;
    out.location = location();
    std::error_code ec;
    out.bytes = std::filesystem::file_size(_path, ec);
    // On failure file_size returns the largest possible value, so the error code decides.
    if (ec) out.bytes = 0;
    // Recent commits stay in the -wal file until a checkpoint copies them into the main file, so
    // its size is added when it exists.
    const auto wal = std::filesystem::file_size(_path + "-wal", ec);
    if (!ec) out.bytes += wal;
    Statement s;
    if (s.prepare(_db, "SELECT registry, count(*) FROM answers GROUP BY registry ORDER BY 1") !=
        SQLITE_OK) {
        trouble("read");
        return std::nullopt;
    }
    sqlite3_stmt* st = s.use();
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        out.answers_by_registry[column_bytes(st, 0)] =
            static_cast<std::uint64_t>(sqlite3_column_int64(st, 1));
    }
    if (rc != SQLITE_DONE) {
        trouble("read");
        return std::nullopt;
    }
    Statement t;
    // min() and max() are NULL on an empty table, and coalesce turns them into the 0 that
    // CacheInfo uses for an empty cache.
    if (t.prepare(_db,
                  "SELECT coalesce(min(fetched_at), 0), coalesce(max(fetched_at), 0),"
                  " (SELECT count(*) FROM addresses), (SELECT count(*) FROM origins)"
                  " FROM answers") != SQLITE_OK) {
        trouble("read");
        return std::nullopt;
    }
    st = t.use();
    if (sqlite3_step(st) != SQLITE_ROW) {
        trouble("read");
        return std::nullopt;
    }
    out.oldest = sqlite3_column_int64(st, 0);
    out.newest = sqlite3_column_int64(st, 1);
    out.addresses = static_cast<std::uint64_t>(sqlite3_column_int64(st, 2));
    out.origins = static_cast<std::uint64_t>(sqlite3_column_int64(st, 3));
    return out;
}

std::optional<std::uint64_t> SqliteCache::prune(std::int64_t before) {
    std::lock_guard lock(_mutex);
    if (!usable()) return std::nullopt;
    Statement a, o;
    // Both statements are prepared before BEGIN, so a failure in this condition leaves no
    // transaction to roll back.
    if (a.prepare(_db, "DELETE FROM answers WHERE fetched_at < ?") != SQLITE_OK ||
        o.prepare(_db, "DELETE FROM origins WHERE fetched_at < ?") != SQLITE_OK ||
        !exec("BEGIN IMMEDIATE")) {
        trouble("write");
        return std::nullopt;
    }
    sqlite3_stmt* sa = a.use();
    sqlite3_bind_int64(sa, 1, before);
    bool ok = sqlite3_step(sa) == SQLITE_DONE;
    // Read before the second DELETE replaces the count. It covers the answers deleted directly,
    // not the addresses removed by the cascade, and the origins dropped next are not counted
    // either.
    const auto dropped = static_cast<std::uint64_t>(sqlite3_changes64(_db));
    if (ok) {
        sqlite3_stmt* so = o.use();
        sqlite3_bind_int64(so, 1, before);
        ok = sqlite3_step(so) == SQLITE_DONE;
    }
    if (ok) ok = exec("COMMIT");
    if (!ok) {
        trouble("write");
        exec("ROLLBACK");
        return std::nullopt;
    }
    return dropped;
}

bool SqliteCache::clear() {
    std::lock_guard lock(_mutex);
    if (!usable()) return false;
    if (!exec("BEGIN IMMEDIATE; DELETE FROM addresses; DELETE FROM bodies; DELETE FROM answers;"
              " DELETE FROM origins; COMMIT")) {
        trouble("write");
        exec("ROLLBACK");
        return false;
    }
    exec("VACUUM");  // the space goes back to the disk
    return true;
}

// The folder, made 0700 when it is made here.
std::string make_folder(const std::filesystem::path& folder) {
    // A bare file name has no parent folder, and nothing needs making.
    if (folder.empty()) return {};
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return {};
    // Parents are made first; the comparison ends the recursion at the root, whose parent is
    // itself.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (std::string why = make_folder(folder.parent_path()); !why.empty()) return why;
    }
    // EEXIST is accepted because another process may have made the folder since the check above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot create the folder " + decode_utf8_lossy(folder.string()) + ": " +
               std::strerror(errno);
    }
    return {};
}

}  // namespace

OpenedCache open_sqlite_cache(const std::string& path, std::uint64_t size_cap) {
    OpenedCache out;
    const std::string shown = decode_utf8_lossy(path);
    // Leaves `store` null and fills in the warning. The messages use the lossy UTF-8 form, while
    // file calls keep the exact bytes of `path`.
    const auto cannot = [&](const std::string& why) {
        out.warning =
            "registry cache " + shown + " cannot be opened: " + why + "; going on without it";
        return out;
    };
    if (std::string why = make_folder(std::filesystem::path(path).parent_path()); !why.empty()) {
        return cannot(why);
    }
    // The file is the user's alone: made 0600 before the library opens it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return cannot(std::strerror(errno));
    ::close(fd);

    auto cache = std::make_shared<SqliteCache>(path, size_cap);
    bool damaged = false;
    std::string why = cache->open(damaged);
    if (why.empty()) {
        out.store = std::move(cache);
        return out;
    }
    // A locked file, missing rights or a newer schema also end here, and the file stays in place.
    if (!damaged) return cannot(why);
    // A damaged file is kept for a look later, and a fresh cache takes its place.
    const std::string aside = aside_name(path);
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    if (ec) return cannot(why + "; moving it aside failed: " + ec.message());
    // SQLite finds these files by name, so left behind they would be paired with the fresh
    // database; renamed alike, they still belong to the damaged one.
    for (const char* suffix : {"-wal", "-shm"}) {
        std::error_code ignored;
        if (std::filesystem::exists(path + suffix, ignored)) {
            std::filesystem::rename(path + suffix, aside + suffix, ignored);
        }
    }
    const int fresh = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fresh >= 0) ::close(fresh);
    cache = std::make_shared<SqliteCache>(path, size_cap);
    // `damaged` is not looked at again, so a second failure ends in a warning and not in another
    // repair.
    if (std::string again = cache->open(damaged); !again.empty()) return cannot(again);
    out.store = std::move(cache);
    out.warning = "registry cache " + shown + " was damaged (" + why + "); moved aside to " +
                  decode_utf8_lossy(aside) + " and a fresh cache started";
    return out;
}

}  // namespace tarvelin
