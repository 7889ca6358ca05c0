/*
 * Keeps registry answers, the addresses that were asked and BGP origins in PostgreSQL tables, over
 * one libpq connection guarded by one mutex. open_postgres_cache connects, creates or upgrades the
 * tables in a single transaction and hands out the store only if that succeeds. Addresses answered
 * by the same network point to one answer row, so its body is kept once, while the origin and the
 * stored fields sit on the address row. Lookups go by address text or by the byte range that holds
 * the address. After opening, a failed statement is reported through fail and the method returns
 * its empty or false result.
 */
#include "registry/cache/postgres_cache.h"

#include <libpq-fe.h>

#include <cstring>
#include <memory>

#include "common/utf8.h"

namespace tarvelin {
namespace {

// 2: each address keeps the stored form of its row's fields beside its origin.
// 3: each answer keeps when it was last marked used, so that a run leaves an answer marked
// within the last hour unwritten (as the SQLite store's schema 3).
constexpr int PG_SCHEMA_VERSION = 3;
// Two first uses at once create the tables one after the other.
constexpr const char* SCHEMA_LOCK = "SELECT pg_advisory_xact_lock(7311002701)";

// Run in this order on every open, so each statement has to tolerate what exists already, and
// tarvelin_answers has to come before the tarvelin_addresses that refers to it. CREATE TABLE IF
// NOT EXISTS leaves an older table as it is: a new column must be added both here and by an ALTER
// TABLE in open. Deleting an answer deletes its addresses through the cascade, and the UNIQUE key
// is the conflict target in store.
constexpr const char* PG_SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS tarvelin_schema_version (version INTEGER NOT NULL)",
    // The order of use of the answers (higher: used later).
    "CREATE SEQUENCE IF NOT EXISTS tarvelin_use_order",
    "CREATE TABLE IF NOT EXISTS tarvelin_answers ("
    " id BIGSERIAL PRIMARY KEY, registry TEXT NOT NULL, family INTEGER NOT NULL,"
    " range_start BYTEA NOT NULL, range_end BYTEA NOT NULL, body BYTEA NOT NULL,"
    " entity_bodies BYTEA NOT NULL, request_url TEXT NOT NULL, final_url TEXT NOT NULL,"
    " http_status BIGINT NOT NULL, fetched_at BIGINT NOT NULL, last_used BIGINT NOT NULL,"
    " not_found INTEGER NOT NULL, marked_at BIGINT NOT NULL DEFAULT 0,"
    " UNIQUE (registry, family, range_start, range_end, not_found))",
    "CREATE INDEX IF NOT EXISTS tarvelin_answers_by_range ON tarvelin_answers"
    " (family, range_start)",
    "CREATE INDEX IF NOT EXISTS tarvelin_answers_by_use ON tarvelin_answers (last_used)",
    "CREATE TABLE IF NOT EXISTS tarvelin_addresses ("
    " address TEXT PRIMARY KEY,"
    " answer_id BIGINT NOT NULL REFERENCES tarvelin_answers (id) ON DELETE CASCADE,"
    " origin TEXT NOT NULL, fields BYTEA NOT NULL DEFAULT ''::bytea,"
    " fields_version INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS tarvelin_addresses_by_answer ON tarvelin_addresses (answer_id)",
    "CREATE TABLE IF NOT EXISTS tarvelin_origins ("
    " family INTEGER NOT NULL, prefix_start BYTEA NOT NULL, prefix_end BYTEA NOT NULL,"
    " origin TEXT NOT NULL, fetched_at BIGINT NOT NULL,"
    " PRIMARY KEY (family, prefix_start, prefix_end))",
};

// answer_of_row reads these twelve columns by position, 0 to 11. find_address appends its own from
// 12 on, and find_addresses repeats the same order in its own SELECT, so a column added in the
// middle shifts them all.
constexpr const char* ANSWER_SELECT =
    "SELECT a.id, a.registry, a.family, a.range_start, a.range_end, a.body, a.entity_bodies,"
    " a.request_url, a.final_url, a.http_status, a.fetched_at, a.not_found";

struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// The parameters of one statement: texts, or bytes sent as binary.
class Params {
  public:
    Params& text(std::string value) {
        _values.push_back(std::move(value));
        _binary.push_back(0);
        return *this;
    }
    // Sent as text with no type, which is why the statements cast these parameters, as in
    // $4::bigint.
    Params& number(long long value) { return text(std::to_string(value)); }
    Params& bytes(std::string value) {
        _values.push_back(std::move(value));
        _binary.push_back(1);
        return *this;
    }
    // BYTEA compares byte by byte from the left, so with the leading byte of the address first,
    // `<=` and `>=` on the range columns order addresses by value.
    Params& address(const IpAddress& a) {
        return bytes(std::string(reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size()));
    }
    PGresult* exec(PGconn* conn, const char* sql) const {
        std::vector<const char*> values;
        std::vector<int> lengths;
        // The pointers lead into _values, which stays unchanged until PQexecParams returns. The
        // lengths matter for the binary values, which may hold zero bytes; libpq ignores them for
        // text, which ends at its first zero byte.
        for (const std::string& v : _values) {
            values.push_back(v.data());
            lengths.push_back(static_cast<int>(v.size()));
        }
        // No parameter types are given, so the server infers them from the statement. The last 0
        // asks for results as text, the form that bytea_field and the number parsing expect.
        return PQexecParams(conn, sql, static_cast<int>(_values.size()), nullptr, values.data(),
                            lengths.data(), _binary.data(), 0);
    }

  private:
    std::vector<std::string> _values;
    std::vector<int> _binary;
};

// A NULL column reads as empty text, so find_addresses asks PQgetisnull where the difference
// matters.
std::string field(PGresult* r, int row, int column) {
    return std::string(PQgetvalue(r, row, column),
                       static_cast<std::size_t>(PQgetlength(r, row, column)));
}

// Undoes the text form in which the server sends BYTEA. The buffer is allocated by libpq and has
// to be given back with PQfreemem; a failed allocation gives an empty string.
std::string bytea_field(PGresult* r, int row, int column) {
    std::size_t size = 0;
    unsigned char* bytes =
        PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, column)), &size);
    if (bytes == nullptr) return {};
    std::string out(reinterpret_cast<const char*>(bytes), size);
    PQfreemem(bytes);
    return out;
}

IpAddress address_field(PGresult* r, int row, int column, bool v4) {
    IpAddress a;
    a.v4 = v4;
    const std::string bytes = bytea_field(r, row, column);
    // Bytes of another length are not copied, which keeps memcpy inside the array; `a` then keeps
    // the bytes it was built with.
    if (bytes.size() == a.bytes.size()) std::memcpy(a.bytes.data(), bytes.data(), bytes.size());
    return a;
}

// Needs the columns of ANSWER_SELECT at 0 to 11. It sets neither body_left_out nor marked_at,
// which find_addresses fills in itself. The number columns must not be NULL, since stoll and stol
// throw on empty text.
CachedAnswer answer_of_row(PGresult* r, int row) {
    CachedAnswer a;
    a.id = std::stoll(field(r, row, 0));
    a.registry = field(r, row, 1);
    const bool v4 = field(r, row, 2) == "4";
    a.range_start = address_field(r, row, 3, v4);
    a.range_end = address_field(r, row, 4, v4);
    a.body = bytea_field(r, row, 5);
    a.entity_bodies = bytea_field(r, row, 6);
    a.request_url = field(r, row, 7);
    a.final_url = field(r, row, 8);
    a.http_status = std::stol(field(r, row, 9));
    a.fetched_at = std::stoll(field(r, row, 10));
    a.not_found = field(r, row, 11) != "0";
    return a;
}

// `texts` as the text of a PostgreSQL array, each element quoted.
std::string array_literal(const std::vector<std::string>& texts) {
    std::string out = "{";
    for (const std::string& text : texts) {
        if (out.size() > 1) out += ',';
        out += '"';
        for (const char c : decode_utf8_lossy(text)) {
            // Inside the quotes just the quote and the backslash need escaping: a"b becomes
            // {"a\"b"}, while commas, braces, an empty text or the word NULL are taken as plain
            // text.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

// Bytes as an element of a bytea array literal: "\\x" and their hex digits.
std::string bytea_element(const std::string& bytes) {
    static constexpr char HEX[] = "0123456789abcdef";
    // The array parser turns the doubled backslash into one, leaving \x and the digits for the
    // bytea parser: the two bytes 4; are written as "\\x343b", quotes included.
    std::string out = "\"\\\\x";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += HEX[byte >> 4];
        out += HEX[byte & 0xF];
    }
    out += '"';
    return out;
}

bool ok_status(PGresult* r) {
    const ExecStatusType s = PQresultStatus(r);
    // Both count as success, because command also runs statements that return rows, such as
    // SCHEMA_LOCK.
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// A store over a single PGconn, which libpq does not let two threads use at once, so each lookup
// and write method locks _mutex before it touches the connection. The private helpers do not lock:
// they run with the lock held, or from open before the object is shared. std::mutex does not nest,
// so a method that locks must not call another that does.
class PostgresCache final : public RegistryCache {
  public:
    explicit PostgresCache(std::string url)
        : RegistryCache(displayed_location(url)), _url(std::move(url)) {}
    ~PostgresCache() override {
        // A connection that failed to open still has to go to PQfinish to be freed.
        if (_conn != nullptr) PQfinish(_conn);
    }

    std::string open();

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
    // The server's last message, one line, without the password of the URL.
    std::string server_text() const {
        std::string text = _conn != nullptr ? PQerrorMessage(_conn) : "no connection";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        for (char& c : text) {
            if (c == '\n') c = ' ';
        }
        return without_password(decode_utf8_lossy(text), _url);
    }
    void trouble(const char* what) {
        fail("registry cache " + location() + ": cannot " + what + ": " + server_text() +
             "; going on without it");
    }
    bool usable() const { return _conn != nullptr && !broken(); }
    bool command(const char* sql) {
        Result r(PQexec(_conn, sql));
        return ok_status(r.get());
    }
    // Reports first, since running ROLLBACK replaces the connection's error message. The result is
    // false whatever the ROLLBACK does, so a caller can return it directly.
    bool rollback(const char* what) {
        trouble(what);
        Result r(PQexec(_conn, "ROLLBACK"));
        return false;
    }

    std::string _url;
    std::mutex _mutex;
    PGconn* _conn = nullptr;
};

// Connects and brings the tables to PG_SCHEMA_VERSION, giving an empty string on success or the
// reason on failure. Lock, creation, upgrades and version row are one transaction, so a failed
// step leaves the tables as they were. An empty version table reads as 0 and simply gets its row;
// version 1 passes through both upgrade steps, version 2 through the second alone, and version 3
// needs none.
std::string PostgresCache::open() {
    _conn = PQconnectdb(_url.c_str());
    if (_conn == nullptr || PQstatus(_conn) != CONNECTION_OK) return server_text();
    // Silences the notices that CREATE ... IF NOT EXISTS gives for what is already there. The
    // advisory lock is held until the transaction ends.
    bool ok =
        command("SET client_min_messages = warning") && command("BEGIN") && command(SCHEMA_LOCK);
    // Once one statement fails the rest are skipped, so the connection still holds the message of
    // that failure.
    for (const char* sql : PG_SCHEMA) ok = ok && command(sql);
    int version = 0;
    if (ok) {
        Result r(PQexec(_conn, "SELECT coalesce(max(version), 0) FROM tarvelin_schema_version"));
        ok = PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) == 1;
        if (ok) version = std::stoi(field(r.get(), 0, 0));
    }
    // A database of the first schema gains the stored forms (none kept yet: every one a miss);
    // only then is a table altered, which its owner alone may do.
    if (ok && version == 1) {
        ok = command(
            "ALTER TABLE tarvelin_addresses ADD COLUMN IF NOT EXISTS fields BYTEA NOT NULL"
            " DEFAULT ''::bytea, ADD COLUMN IF NOT EXISTS fields_version INTEGER NOT NULL"
            " DEFAULT 0");
        version = 2;
    }
    // One of the second gains the answers' times marked (0: not known, marked as before).
    if (ok && version == 2) {
        ok = command(
                 "ALTER TABLE tarvelin_answers ADD COLUMN IF NOT EXISTS marked_at BIGINT NOT"
                 " NULL DEFAULT 0") &&
             command("DELETE FROM tarvelin_schema_version");
        // With the old row deleted, 0 makes the block below insert the current version, so the
        // table goes on holding a single row.
        version = 0;
    }
    if (ok && version == 0) {
        Result r(
            Params()
                .number(PG_SCHEMA_VERSION)
                .exec(_conn, "INSERT INTO tarvelin_schema_version (version) VALUES ($1::integer)"));
        ok = ok_status(r.get());
    }
    if (ok) ok = command("COMMIT");
    if (!ok) {
        // Taken before the ROLLBACK, which would replace the message.
        std::string text = server_text();
        command("ROLLBACK");
        return text;
    }
    // `version` is 0 here after a first use or an upgrade and otherwise what was read, so just a
    // higher schema, such as 4, is turned away.
    if (version > PG_SCHEMA_VERSION) {
        return "written by a newer version of this program (schema " + std::to_string(version) +
               ")";
    }
    return {};
}

std::optional<CachedAddress> PostgresCache::find_address(const std::string& address) {
    std::lock_guard lock(_mutex);
    if (!usable()) return std::nullopt;
    const std::string sql = std::string(ANSWER_SELECT) +
                            ", d.origin, d.fields, d.fields_version FROM tarvelin_addresses d"
                            " JOIN tarvelin_answers a ON a.id = d.answer_id WHERE d.address = $1";
    Result r(Params().text(address).exec(_conn, sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        trouble("read");
        return std::nullopt;
    }
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return CachedAddress{answer_of_row(r.get(), 0), field(r.get(), 0, 12),
                         bytea_field(r.get(), 0, 13), std::stoi(field(r.get(), 0, 14))};
}

// `found` gets each hit with its position in `addresses`; misses are passed over, and the
// statement fixes no order. It runs with _mutex held, so it must not call back into this cache.
void PostgresCache::find_addresses(const std::vector<std::string>& addresses, bool with_bodies,
                                   int fields_version, const FoundAddress& found) {
    std::lock_guard lock(_mutex);
    if (!usable() || addresses.empty()) return;
    // The addresses of a run in one statement: the bodies read only where the stored form
    // cannot stand for them.
    Result r(Params()
                 .text(array_literal(addresses))
                 .text(with_bodies ? "true" : "false")
                 .number(fields_version)
                 .exec(_conn,
                       "SELECT a.id, a.registry, a.family, a.range_start, a.range_end,"
                       " CASE WHEN $2::boolean OR d.fields_version <> $3::integer THEN a.body"
                       " END, CASE WHEN $2::boolean OR d.fields_version <> $3::integer THEN"
                       " a.entity_bodies END, a.request_url, a.final_url, a.http_status,"
                       " a.fetched_at, a.not_found, CASE WHEN $2::boolean OR"
                       " d.fields_version <> $3::integer OR a.not_found <> 0 THEN d.origin END,"
                       " d.fields, d.fields_version, j.n, a.marked_at"
                       " FROM unnest($1::text[]) WITH ORDINALITY AS j(address, n)"
                       " JOIN tarvelin_addresses d ON d.address = j.address"
                       " JOIN tarvelin_answers a ON a.id = d.answer_id"));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        trouble("read");
        return;
    }
    for (int row = 0; row < PQntuples(r.get()); ++row) {
        // WITH ORDINALITY counts from 1, so n = 3 stands for addresses[2]; the test below keeps
        // the index inside the vector.
        const auto at = std::stoull(field(r.get(), row, 15));
        if (at == 0 || at > addresses.size()) continue;
        CachedAddress hit;
        hit.answer = answer_of_row(r.get(), row);
        // The body column is NOT NULL, so a NULL here comes from the CASE and means the body was
        // not read, which an empty stored body does not.
        hit.answer.body_left_out = PQgetisnull(r.get(), row, 5) != 0;
        hit.origin = field(r.get(), row, 12);
        hit.fields = bytea_field(r.get(), row, 13);
        hit.fields_version = std::stoi(field(r.get(), row, 14));
        hit.answer.marked_at = std::stoll(field(r.get(), row, 16));
        found(static_cast<std::size_t>(at - 1), hit);
    }
}

std::optional<CachedAnswer> PostgresCache::find_network(const IpAddress& address,
                                                        std::int64_t not_before) {
    std::lock_guard lock(_mutex);
    if (!usable()) return std::nullopt;
    const std::string sql =
        std::string(ANSWER_SELECT) +
        " FROM tarvelin_answers a WHERE a.family = $1::integer AND a.range_start <= $2"
        " AND a.range_end >= $3 AND a.not_found = 0 AND a.fetched_at >= $4::bigint"
        " ORDER BY a.range_start DESC, a.range_end ASC LIMIT 1";
    Result r(Params()
                 .number(address.v4 ? 4 : 6)
                 .address(address)
                 .address(address)
                 .number(not_before)
                 .exec(_conn, sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        trouble("read");
        return std::nullopt;
    }
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return answer_of_row(r.get(), 0);
}

// The same search as find_network, over the BGP prefixes. Two prefixes either nest or do not meet,
// so the order picks the longest one that holds the address.
std::optional<std::string> PostgresCache::find_origin(const IpAddress& address,
                                                      std::int64_t not_before) {
    std::lock_guard lock(_mutex);
    if (!usable()) return std::nullopt;
    Result r(Params()
                 .number(address.v4 ? 4 : 6)
                 .address(address)
                 .address(address)
                 .number(not_before)
                 .exec(_conn,
                       "SELECT origin FROM tarvelin_origins WHERE family = $1::integer"
                       " AND prefix_start <= $2 AND prefix_end >= $3"
                       " AND fetched_at >= $4::bigint"
                       " ORDER BY prefix_start DESC, prefix_end ASC LIMIT 1"));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        trouble("read");
        return std::nullopt;
    }
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return field(r.get(), 0, 0);
}

// Writes everything or nothing: a failed statement rolls the transaction back and gives false.
// Answers with the same registry, family, range and not_found share one row, which is refreshed in
// place. With nothing to write it succeeds without touching the connection, even an unusable one.
bool PostgresCache::store(const std::vector<AnswerToStore>& answers,
                          const std::vector<OriginToStore>& origins) {
    if (answers.empty() && origins.empty()) return true;
    std::lock_guard lock(_mutex);
    if (!usable()) return false;
    if (!command("BEGIN")) return rollback("write");
    const std::int64_t now = cache_now();  // a stored answer counts as used now
    for (const OriginToStore& o : origins) {
        Result r(Params()
                     .number(o.prefix_start.v4 ? 4 : 6)
                     .address(o.prefix_start)
                     .address(o.prefix_end)
                     .text(decode_utf8_lossy(o.origin))
                     .number(o.fetched_at)
                     .exec(_conn,
                           "INSERT INTO tarvelin_origins (family, prefix_start, prefix_end,"
                           " origin, fetched_at) VALUES ($1::integer, $2, $3, $4, $5::bigint)"
                           " ON CONFLICT (family, prefix_start, prefix_end) DO UPDATE SET"
                           " origin = excluded.origin, fetched_at = excluded.fetched_at"));
        if (!ok_status(r.get())) return rollback("write");
    }
    for (const AnswerToStore& a : answers) {
        const CachedAnswer& c = a.answer;
        Result r(Params()
                     .text(c.registry)
                     .number(c.range_start.v4 ? 4 : 6)
                     .address(c.range_start)
                     .address(c.range_end)
                     .bytes(c.body)
                     .bytes(c.entity_bodies)
                     .text(decode_utf8_lossy(c.request_url))
                     .text(decode_utf8_lossy(c.final_url))
                     .number(c.http_status)
                     .number(c.fetched_at)
                     .number(c.not_found ? 1 : 0)
                     .number(now)
                     .exec(_conn,
                           "INSERT INTO tarvelin_answers (registry, family, range_start,"
                           " range_end, body, entity_bodies, request_url, final_url,"
                           " http_status, fetched_at, last_used, not_found, marked_at) VALUES ($1,"
                           " $2::integer, $3, $4, $5, $6, $7, $8, $9::bigint, $10::bigint,"
                           " nextval('tarvelin_use_order'), $11::integer, $12::bigint) ON CONFLICT"
                           " (registry, family, range_start, range_end, not_found) DO UPDATE SET"
                           " body = excluded.body, entity_bodies = excluded.entity_bodies,"
                           " request_url = excluded.request_url, final_url = excluded.final_url,"
                           " http_status = excluded.http_status,"
                           " fetched_at = excluded.fetched_at, last_used = excluded.last_used,"
                           " marked_at = excluded.marked_at RETURNING id"));
        // RETURNING id gives one row for an insert as well as for an update, and the address row
        // below refers to that id.
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) {
            return rollback("write");
        }
        // An address asked again is pointed at the new answer, and its origin and stored form are
        // replaced in the same step, so a form made from the former answer does not stay behind.
        Result d(Params()
                     .text(decode_utf8_lossy(a.address))
                     .text(field(r.get(), 0, 0))
                     .text(decode_utf8_lossy(a.origin))
                     .bytes(a.fields)
                     .number(a.fields_version)
                     .exec(_conn,
                           "INSERT INTO tarvelin_addresses (address, answer_id, origin, fields,"
                           " fields_version) VALUES ($1, $2::bigint, $3, $4, $5::integer)"
                           " ON CONFLICT (address) DO UPDATE SET answer_id = excluded.answer_id,"
                           " origin = excluded.origin, fields = excluded.fields,"
                           " fields_version = excluded.fields_version"));
        if (!ok_status(d.get())) return rollback("write");
    }
    if (!command("COMMIT")) return rollback("write");
    return true;
}

// Fills in stored forms on address rows that exist already. A row is written only while it still
// points to the answer named with the form; a form whose address is gone or has moved to another
// answer is dropped, and the result is still true.
bool PostgresCache::store_fields(const std::vector<FieldsToStore>& forms) {
    if (forms.empty()) return true;
    std::lock_guard lock(_mutex);
    if (!usable()) return false;
    // unnest walks the four arrays side by side, so entry i of each must belong to the same form.
    std::vector<std::string> addresses, ids, versions;
    std::string bodies = "{";
    for (const FieldsToStore& f : forms) {
        addresses.push_back(f.address);
        ids.push_back(std::to_string(f.answer_id));
        versions.push_back(std::to_string(f.fields_version));
        if (bodies.size() > 1) bodies += ',';
        // array_literal would pass the bytes through decode_utf8_lossy, so the forms are written
        // as hex instead.
        bodies += bytea_element(f.fields);
    }
    bodies += '}';
    // Every form in one statement, which is its own transaction.
    Result r(Params()
                 .text(array_literal(addresses))
                 .text(array_literal(ids))
                 .text(bodies)
                 .text(array_literal(versions))
                 .exec(_conn,
                       "UPDATE tarvelin_addresses d SET fields = f.fields,"
                       " fields_version = f.version FROM unnest($1::text[], $2::bigint[],"
                       " $3::bytea[], $4::integer[]) AS f(address, answer_id, fields, version)"
                       " WHERE d.address = f.address AND d.answer_id = f.answer_id"));
    if (!ok_status(r.get())) {
        trouble("write");
        return false;
    }
    return true;
}

void PostgresCache::touch(const std::vector<UsedAnswer>& used) {
    if (used.empty()) return;
    std::lock_guard lock(_mutex);
    if (!usable()) return;
    // Plain numbers need no quoting in an array literal. An id no longer in the table matches
    // nothing.
    std::string list = "{";
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (i != 0) list += ',';
        list += std::to_string(used[i].id);
    }
    list += '}';
    Result r(Params()
                 .number(cache_now())
                 .text(list)
                 .exec(_conn,
                       "UPDATE tarvelin_answers SET last_used = $1::bigint, marked_at = $1::bigint"
                       " WHERE id = ANY($2::bigint[])"));
    if (!ok_status(r.get())) trouble("write");
}

std::optional<CacheInfo> PostgresCache::info() {
    std::lock_guard lock(_mutex);
    if (!usable()) return std::nullopt;
    CacheInfo out;
    out.location = location();
    Result by(PQexec(_conn,
                     "SELECT registry, count(*) FROM tarvelin_answers GROUP BY registry"
                     " ORDER BY 1"));
    // coalesce gives 0 for both times when no answers are kept. The size counts indexes and
    // out-of-line storage as well as the rows.
    Result totals(PQexec(
        _conn,
        "SELECT coalesce(min(fetched_at), 0), coalesce(max(fetched_at), 0),"
        " (SELECT count(*) FROM tarvelin_addresses), (SELECT count(*) FROM tarvelin_origins),"
        " pg_total_relation_size('tarvelin_answers') + pg_total_relation_size("
        "'tarvelin_addresses') + pg_total_relation_size('tarvelin_origins')"
        " FROM tarvelin_answers"));
    if (PQresultStatus(by.get()) != PGRES_TUPLES_OK ||
        PQresultStatus(totals.get()) != PGRES_TUPLES_OK || PQntuples(totals.get()) != 1) {
        trouble("read");
        return std::nullopt;
    }
    for (int i = 0; i < PQntuples(by.get()); ++i) {
        out.answers_by_registry[field(by.get(), i, 0)] = std::stoull(field(by.get(), i, 1));
    }
    out.oldest = std::stoll(field(totals.get(), 0, 0));
    out.newest = std::stoll(field(totals.get(), 0, 1));
    out.addresses = std::stoull(field(totals.get(), 0, 2));
    out.origins = std::stoull(field(totals.get(), 0, 3));
    out.bytes = std::stoull(field(totals.get(), 0, 4));
    return out;
}

// Deletes the answers and origins fetched earlier than `before`; a row fetched exactly then stays.
// Addresses go with their answers through the cascade. The number given back counts answers alone,
// not origins or addresses.
std::optional<std::uint64_t> PostgresCache::prune(std::int64_t before) {
    std::lock_guard lock(_mutex);
    if (!usable()) return std::nullopt;
    if (!command("BEGIN")) {
        rollback("write");
        return std::nullopt;
    }
    Result a(Params().number(before).exec(
        _conn, "DELETE FROM tarvelin_answers WHERE fetched_at < $1::bigint"));
    Result o(Params().number(before).exec(
        _conn, "DELETE FROM tarvelin_origins WHERE fetched_at < $1::bigint"));
    if (!ok_status(a.get()) || !ok_status(o.get()) || !command("COMMIT")) {
        rollback("write");
        return std::nullopt;
    }
    return std::stoull(PQcmdTuples(a.get()));
}

// Empties the three tables in one transaction and leaves the version row, so the next open finds
// the schema as it is. The chain stops at the first failure, whose message rollback then reports.
bool PostgresCache::clear() {
    std::lock_guard lock(_mutex);
    if (!usable()) return false;
    if (!command("BEGIN") || !command("DELETE FROM tarvelin_addresses") ||
        !command("DELETE FROM tarvelin_answers") || !command("DELETE FROM tarvelin_origins") ||
        !command("COMMIT")) {
        return rollback("write");
    }
    return true;
}

}  // namespace

// A cache that does not open is no error for the caller: `store` is left unset and the reason goes
// into `warning`. Dropping the local pointer then closes the connection.
OpenedCache open_postgres_cache(const std::string& url) {
    OpenedCache out;
    auto cache = std::make_shared<PostgresCache>(url);
    if (std::string why = cache->open(); !why.empty()) {
        out.warning = "registry cache " + cache->location() + " cannot be opened: " + why +
                      "; going on without it";
        return out;
    }
    out.store = std::move(cache);
    return out;
}

}  // namespace tarvelin
