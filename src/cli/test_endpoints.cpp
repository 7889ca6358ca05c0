/*
 * Turns a JSON text into registry options, accepting it whole or not at all. read_test_endpoints()
 * loads the file and passes its text to parse_test_endpoints(), which checks each member before
 * storing it and then checks that the required ones were seen. The first problem ends the parse
 * through refused(), so options filled in so far are dropped.
 */
#include "cli/test_endpoints.h"

#include <chrono>

#include "cli/json_input.h"
#include "common/text_file.h"

namespace tarvelin::cli {
namespace {

// Starts from a fresh result, so `ok` is false and no half-read options reach the caller.
EndpointsResult refused(std::string text) {
    EndpointsResult out;
    out.error = std::move(text);
    return out;
}

bool is_text(const ValueTree& v) {
    return v.is_string() && !v.get_ref<const std::string&>().empty();
}

// Both bounds are included. The type is checked before the number is read.
bool is_int_in(const ValueTree& v, long long low, long long high) {
    if (!v.is_number_integer()) return false;
    const auto n = v.get<long long>();
    return n >= low && n <= high;
}

}  // namespace

EndpointsResult parse_test_endpoints(std::string_view text) {
    const JsonInput parsed = parse_json_text(text);
    if (!parsed.ok) return refused(parsed.error);
    if (!parsed.value.is_object()) return refused("not a JSON object");

    EndpointsResult out;
    // The options start with defaults, so their values cannot show whether the file named a
    // member; these flags do.
    bool have_dns = false, have_host = false, have_port = false, have_urls = false;
    for (const auto& [key, value] : parsed.value.items()) {
        if (key == "dns_server") {
            if (!is_text(value)) return refused("dns_server: expected \"host:port\"");
            out.options.dns_server = value.get<std::string>();
            have_dns = true;
        } else if (key == "cymru_whois_host") {
            if (!is_text(value)) return refused("cymru_whois_host: expected a host");
            out.options.cymru_whois_host = value.get<std::string>();
            have_host = true;
        } else if (key == "cymru_whois_port") {
            if (!is_int_in(value, 1, 65535)) return refused("cymru_whois_port: expected 1-65535");
            out.options.cymru_whois_port = value.get<int>();
            have_port = true;
        } else if (key == "rdap_base_urls") {
            if (!value.is_object() || value.empty()) {
                return refused("rdap_base_urls: expected an object of registry names and URLs");
            }
            // Drops the default URLs first: a file that names only "arin" leaves a map with that
            // one entry, not a mix with the defaults.
            out.options.rdap_base_urls.clear();
            for (const auto& [registry, url] : value.items()) {
                if (!is_text(url))
                    return refused("rdap_base_urls: " + registry + ": expected a URL");
                out.options.rdap_base_urls[registry] = url.get<std::string>();
            }
            have_urls = true;
        } else if (key == "ca_file") {
            if (!is_text(value)) return refused("ca_file: expected a path");
            out.options.ca_file = value.get<std::string>();
        } else if (key == "allow_plain_http") {
            if (!value.is_boolean()) return refused("allow_plain_http: expected true or false");
            out.options.allow_plain_http = value.get<bool>();
        } else if (key == "deadline_ms") {
            if (!is_int_in(value, 1, 600000)) return refused("deadline_ms: expected 1-600000");
            out.options.deadline = std::chrono::milliseconds(value.get<long long>());
        } else {
            // A misspelt optional member fails here instead of silently leaving its default in
            // force.
            return refused("unknown member \"" + key + "\"");
        }
    }
    // An empty object passes the loop and is caught here.
    if (!have_dns || !have_host || !have_port || !have_urls) {
        return refused(
            "dns_server, cymru_whois_host, cymru_whois_port and rdap_base_urls are all required");
    }
    out.ok = true;
    return out;
}

EndpointsResult read_test_endpoints(const std::string& path) {
    const ReadResult read = read_text_file(path);
    if (!read.ok) return refused("cannot read " + read.error);
    EndpointsResult out = parse_test_endpoints(read.text);
    // The parser knows only the text, so the file's name is put in front here.
    if (!out.ok) out.error = path + ": " + out.error;
    return out;
}

}  // namespace tarvelin::cli
