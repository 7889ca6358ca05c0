/*
 * Builds the JSON values that tell where each answer came from, and turns them back into readable
 * lines. The value functions each make one part, sources_value joins the parts, and sources_text
 * and old_database_notes read them by key. Those keys are the contract between the two halves: a
 * renamed key would not fail, its text would just go missing. Unknown values are mostly stored as
 * null rather than as empty text.
 */
#include "export/sources.h"

#include <sys/stat.h>

#include <utility>

#include "common/json_text.h"
#include "common/timestamps.h"

namespace tarvelin {
namespace {

// Lets the record tell "not known" (null) from a real value; member_text turns the null back into
// "".
ValueTree text_or_null(const std::string& text) {
    if (text.empty()) return nullptr;
    return text;
}

// Missing and null members both give "", which callers use as the sign to leave out that piece of
// text. Values that are no strings, such as ages and counts, go through text_form.
std::string member_text(const ValueTree& object, const char* key) {
    const ValueTree* v = find_member(object, key);
    if (v == nullptr || v->is_null()) return "";
    if (v->is_string()) return v->get<std::string>();
    return text_form(*v);
}

}  // namespace

// Division drops the part of a day: 2678399 seconds, one short of 31 days, gives 30. A build time
// later than `now`, as with a wrong clock, gives 0.
std::int64_t database_age_days(std::int64_t build_epoch, std::time_t now) {
    constexpr std::int64_t DAY = 86400;
    const std::int64_t seconds = static_cast<std::int64_t>(now) - build_epoch;
    return seconds <= 0 ? 0 : seconds / DAY;
}

// All ages are measured against the same `now`, so they agree within one record.
ValueTree database_sources_value(const std::vector<DatabaseSource>& databases, std::time_t now) {
    ValueTree out = ValueTree::array();
    for (const DatabaseSource& db : databases) {
        out.push_back({{"slot", db.slot},
                       {"file", db.file_name},
                       {"path", db.path},
                       {"sha256", db.sha256},
                       {"type", text_or_null(db.type)},
                       {"build_date", db.build_date},
                       {"age_days", database_age_days(db.build_epoch, now)}});
    }
    return out;
}

ValueTree exit_list_source_value(const AnalysisEngine& analysis) {
    const std::string path = analysis.exit_list_path.string();
    struct stat st {};
    // Anything but a regular file, such as a folder, counts as unreadable and gets a null date.
    // The entry count comes from the set held in memory, not from the file.
    const bool readable = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return {{"file", analysis.exit_list_path.filename().string()},
            {"path", path},
            {"entries", analysis._exit_set.size()},
            {"date", readable ? ValueTree(utc_iso_of(st.st_mtim.tv_sec)) : ValueTree(nullptr)}};
}

// `ok` wins over `kind`, so the kind is ignored for an answered lookup. Any kind not named here
// counts as "failed".
std::string registry_status(bool ok, RegistryFailure kind) {
    if (ok) return "answered";
    if (kind == RegistryFailure::NotFound) return "not found";
    if (kind == RegistryFailure::SpecialPurpose) return "special-purpose";
    return "failed";
}

ValueTree registry_source_value(bool ok, RegistryFailure kind, const std::string& error,
                                const AnswerOrigin& origin) {
    ValueTree out = ValueTree::object();
    out["status"] = registry_status(ok, kind);
    out["registry"] = text_or_null(origin.registry);
    out["request_url"] = text_or_null(origin.request_url);
    out["final_url"] = text_or_null(origin.final_url);
    // A status of 0 means there was no HTTP answer and is stored as null.
    out["http_status"] = origin.http_status != 0 ? ValueTree(origin.http_status) : nullptr;
    out["fetched_at"] = text_or_null(origin.fetched_at);
    // `from_cache` means something only when there was a fetch, so an empty `fetched_at` makes
    // this null instead of "live".
    out["from"] = origin.fetched_at.empty() ? ValueTree(nullptr)
                                            : ValueTree(origin.from_cache ? "cache" : "live");
    // The `failure` key is present either way, as null on success. "not found" and
    // "special-purpose" also carry a failure, since neither is `ok`.
    if (ok) {
        out["failure"] = nullptr;
    } else {
        out["failure"] = {{"kind", registry_failure_name(kind)}, {"text", error}};
    }
    return out;
}

// Holds the status alone; sources_text then prints a single registry line, as the other members
// are missing.
ValueTree registry_not_asked_value() {
    return {{"status", "not asked"}};
}

ValueTree batch_registry_source_value(const BulkSummary& summary, bool answer_bytes_kept) {
    ValueTree lines = ValueTree::array();
    const std::string text = bulk_summary_text(summary);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Blank lines inside the text are kept, but a final LF adds none: "a\n\nb\n" gives "a", ""
        // and "b". Without a final LF, `end` is npos and substr stops at the end of the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {{"status", "asked"},
            {"answers", "answers/"},
            {"answer_bytes_kept", answer_bytes_kept},
            {"summary", std::move(lines)}};
}

// `asked` is checked first, so the other arguments do not matter when it is false. The error text
// is kept only for a failed lookup, even if one is passed with `ok`.
ValueTree whois_source_value(bool asked, bool ok, const std::string& fetched_at,
                             const std::string& error) {
    if (!asked) return {{"status", "not asked"}};
    return {{"status", ok ? "answered" : "failed"},
            {"fetched_at", text_or_null(fetched_at)},
            {"error", ok ? ValueTree(nullptr) : ValueTree(error)}};
}

ValueTree sources_value(ValueTree databases, ValueTree registry, ValueTree system_whois,
                        ValueTree exit_list) {
    return {{"databases", std::move(databases)},
            {"registry", std::move(registry)},
            {"system_whois", std::move(system_whois)},
            {"exit_list", std::move(exit_list)}};
}

// The database part is always printed, if only as "(none open)"; the other three parts appear only
// when their member exists.
std::string sources_text(const ValueTree& sources) {
    std::string out;
    const auto line = [&out](const std::string& text) {
        out += text;
        out += '\n';
    };
    const ValueTree* databases = find_member(sources, "databases");
    if (databases == nullptr || !databases->is_array() || databases->empty()) {
        line("Databases:    (none open)");
    } else {
        for (const ValueTree& db : *databases) {
            line("Database " + member_text(db, "slot") + ": " + member_text(db, "path") +
                 " (type " + member_text(db, "type") + ", built " + member_text(db, "build_date") +
                 ", " + member_text(db, "age_days") + " days old)");
            line("  SHA-256 " + member_text(db, "sha256"));
        }
    }
    if (const ValueTree* registry = find_member(sources, "registry")) {
        // The line grows by what is known, from "Registry:     failed" up to "Registry:
        // answered by R at T (cache)".
        std::string text = "Registry:     " + member_text(*registry, "status");
        if (const std::string name = member_text(*registry, "registry"); !name.empty()) {
            text += " by " + name;
        }
        if (const std::string at = member_text(*registry, "fetched_at"); !at.empty()) {
            text += " at " + at + " (" + member_text(*registry, "from") + ")";
        }
        line(text);
        if (const std::string url = member_text(*registry, "request_url"); !url.empty()) {
            line("  request " + url);
        }
        const std::string final_url = member_text(*registry, "final_url");
        if (!final_url.empty()) {
            line("  answer  " + final_url + " (HTTP " + member_text(*registry, "http_status") +
                 ")");
        }
        // An answered lookup stores null here, so this line is printed only when there is a kind
        // and text to show.
        if (const ValueTree* failure = find_member(*registry, "failure");
            failure != nullptr && failure->is_object()) {
            line("  " + member_text(*failure, "kind") + ": " + member_text(*failure, "text"));
        }
    }
    if (const ValueTree* whois = find_member(sources, "system_whois")) {
        std::string text = "System whois: " + member_text(*whois, "status");
        if (const std::string at = member_text(*whois, "fetched_at"); !at.empty()) {
            text += " at " + at;
        }
        // The error is null after a successful lookup and reads as "", so the brackets appear only
        // after a failure.
        if (const std::string error = member_text(*whois, "error"); !error.empty()) {
            text += " (" + error + ")";
        }
        line(text);
    }
    if (const ValueTree* exits = find_member(sources, "exit_list")) {
        const std::string date = member_text(*exits, "date");
        line("Exit list:    " + member_text(*exits, "path") + ", " +
             member_text(*exits, "entries") + " entries" +
             (date.empty() ? ", not readable" : ", dated " + date));
    }
    return out;
}

// Expects the array made by database_sources_value; anything else gives no notes.
std::vector<std::string> old_database_notes(const ValueTree& databases) {
    std::vector<std::string> notes;
    if (!databases.is_array()) return notes;
    for (const ValueTree& db : databases) {
        const ValueTree* age = find_member(db, "age_days");
        // The limit itself is not yet old: 30 days gives no note, 31 does. An entry whose age is
        // missing or no integer is skipped, which also keeps the get below from throwing.
        if (age == nullptr || !age->is_number_integer() ||
            age->get<std::int64_t>() <= OLD_DATABASE_DAYS) {
            continue;
        }
        notes.push_back("the " + member_text(db, "slot") + " database " + member_text(db, "file") +
                        " is " + member_text(db, "age_days") + " days old (built " +
                        member_text(db, "build_date") + ")");
    }
    return notes;
}

// The kind matters only when RDAP did not succeed. Special-purpose is tested before the general
// failure because no registry was asked. Unlike in registry_status, NotFound has no wording of its
// own here and is named inside "RDAP failed (...)".
std::string registry_step_status(bool rdap_ok, RegistryFailure kind, bool whois_ok) {
    const std::string whois = whois_ok ? "WHOIS complete." : "WHOIS failed.";
    if (rdap_ok)
        return whois_ok ? "CIDR / RDAP / WHOIS complete." : "CIDR / RDAP complete; " + whois;
    if (kind == RegistryFailure::SpecialPurpose) {
        return "Private or special-purpose address: no registry asked; " + whois;
    }
    return std::string("RDAP failed (") + registry_failure_name(kind) + "); " + whois;
}

}  // namespace tarvelin
