/*
 * Gathers the latest lookup results into one record and renders that record as JSON and as plain
 * text, so both files describe the same data. build_report_record fills gaps first, _human_report
 * reads only the finished record, and write_report_files takes the record with a base name and
 * stops at the first failed write. Nothing is shared between calls except a constant ruler line.
 */
#include "export/report.h"

#include "common/address.h"
#include "common/app_info.h"
#include "common/json_text.h"
#include "common/text_file.h"
#include "common/utf8.h"
#include "export/sources.h"

namespace tarvelin {
namespace {

// Parentheses pick the count-and-character constructor; braces would make a two-character string
// instead.
const std::string RULE(78, '=');

// A missing member and one that is no string both read as "", so the text report prints a bare
// label instead of throwing.
std::string string_member(const ValueTree& report, const char* key) {
    const ValueTree* found = find_member(report, key);
    if (found == nullptr || !found->is_string()) return "";
    return found->get<std::string>();
}

// Only a missing or null member becomes {}; any other type is returned unchanged, so the result is
// not guaranteed to be an object.
ValueTree object_member(const ValueTree& report, const char* key) {
    const ValueTree* found = find_member(report, key);
    if (found == nullptr || found->is_null()) return ValueTree::object();
    return *found;
}

ValueTree or_empty(const ValueTree& v) {
    return v.is_null() ? ValueTree::object() : v;
}

}  // namespace

// Lookups that left null are stored as {}, so their keys are present in every record. `sources` is
// the exception: a null leaves the key out.
ValueTree build_report_record(std::string_view entry_text, const std::string& timestamp,
                              const LastResults& last) {
    ValueTree report = ValueTree::object();
    report["app"] = {{"title", APP_TITLE}, {"version", APP_VERSION}};
    report["timestamp"] = timestamp;
    report["ip"] = normalize_ip(trim_unicode(entry_text));
    report["geoip"] = or_empty(last.geo);
    report["rdap_summary"] = or_empty(last.who_summary);
    report["rdap_raw"] = or_empty(last.who_raw);
    report["system_whois"] = last.system_whois;
    report["analysis"] = or_empty(last.analysis);
    if (!last.sources.is_null()) report["sources"] = last.sources;
    return report;
}

// The raw registry answer is not printed here; it appears only in the JSON file.
std::string _human_report(const ValueTree& report) {
    std::string out;
    const auto line = [&out](const std::string& text) {
        out += text;
        out += '\n';
    };
    line(RULE);
    line(std::string(APP_TITLE) + "  v" + APP_VERSION);
    line(RULE);
    line("Timestamp: " + string_member(report, "timestamp"));
    line("IP:        " + string_member(report, "ip"));
    line("");
    line("[ANALYSIS]");
    line(safe_json(object_member(report, "analysis")));
    line("");
    line("[GEOIP]");
    line(safe_json(object_member(report, "geoip")));
    line("");
    line("[RDAP SUMMARY]");
    line(safe_json(object_member(report, "rdap_summary")));
    line("");
    line("[SYSTEM WHOIS]");
    const std::string whois = string_member(report, "system_whois");
    line(whois.empty() ? "(none)" : whois);
    if (const ValueTree* sources = find_member(report, "sources");
        sources != nullptr && sources->is_object()) {
        line("");
        line("[SOURCES]");
        // Appended directly because sources_text already ends its lines; `line` would add a blank
        // one.
        out += sources_text(*sources);
    }
    return out;
}

// For example "2001:db8::1" with stamp "S" gives "report_2001_db8__1_S". The stamp is copied
// unchanged.
std::string report_base_name(std::string_view ip, std::string_view stamp) {
    std::string safe(ip);
    for (char& c : safe) {
        if (c == ':' || c == '/' || c == '\\') c = '_';
    }
    return "report_" + safe + "_" + std::string(stamp);
}

ReportFiles write_report_files(const std::string& reports_dir, const std::string& base,
                               const ValueTree& report) {
    ReportFiles result;
    // A NUL byte would silently cut the name short at the system call.
    if (base.find('\0') != std::string::npos) {
        result.error = "Invalid file name: the address text holds a NUL character";
        return result;
    }
    // Both texts are built before the first write, so an exception while rendering leaves no file
    // behind.
    const std::pair<std::string, std::string> files[] = {
        {base + ".json", safe_json(report)},
        {base + ".txt", _human_report(report)},
    };
    for (const auto& [name, text] : files) {
        if (auto err = write_file_atomic(reports_dir + "/" + name, text)) {
            result.error = std::move(err);
            return result;
        }
        // Added only after success: if the text file fails, `written` still names the JSON file.
        result.written.push_back(name);
    }
    return result;
}

}  // namespace tarvelin
