// Shared pieces of the tarvelin-cli tests: the shared test data, a private folder for the files
// a test hands the program, and the test-only endpoints file that points the program's RDAP
// lookup at a loopback registry.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "common/value_tree.h"
#include "registry/registry_options.h"
#include "support/loopback_registry.h"
#include "support/temp_dir.h"

namespace tarvelin::testing {

inline std::string mmdb_file(const std::string& name) {
    return (testdata_dir() / "mmdb" / name).string();
}
inline std::string rdap_file(const std::string& name) {
    return (testdata_dir() / "rdap" / name).string();
}

inline const std::string CITY_DB = "GeoLite2-City-Test.mmdb";
inline const std::string COUNTRY_DB = "GeoLite2-Country-Test.mmdb";
inline const std::string ASN_DB = "GeoLite2-ASN-Test.mmdb";

// The database options of the shared City, Country and ASN test databases.
inline std::vector<std::string> database_args() {
    return {"--city", mmdb_file(CITY_DB), "--country", mmdb_file(COUNTRY_DB),
            "--asn",  mmdb_file(ASN_DB)};
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TempFolder {
  public:
    TempFolder() : path_(make_temp_dir("tarvelin-cli-test")) {}
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Writes the bytes under `name` and gives the full path.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
        out << bytes;
        return file(name);
    }

  private:
    std::filesystem::path path_;
};

// Standard error without the notes that name a database older than 30 days with its age
// (the shared test databases are years old; CliEvidence checks the notes themselves).
inline std::string without_age_notes(const std::string& err) {
    static const std::regex NOTE(
        "tarvelin-cli: warning: the (City|Country|ASN) database .* is \\d+ days old \\(built "
        "[-0-9]+\\)");
    std::string out;
    std::size_t start = 0;
    while (start < err.size()) {
        const std::size_t end = err.find('\n', start);
        const std::size_t stop = end == std::string::npos ? err.size() : end + 1;
        const std::string line = err.substr(start, stop - start);
        // A terminal ends its lines in CR LF.
        std::string bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.pop_back();
        if (!std::regex_match(bare, NOTE)) out += line;
        start = stop;
    }
    return out;
}

// The endpoints file of --rdap-test-endpoints for these options.
inline std::string write_endpoints(const TempFolder& folder, const RegistryOptions& options) {
    ValueTree urls = ValueTree::object();
    for (const auto& [registry, url] : options.rdap_base_urls) urls[registry] = url;
    ValueTree file = {{"dns_server", options.dns_server},
                      {"cymru_whois_host", options.cymru_whois_host},
                      {"cymru_whois_port", options.cymru_whois_port},
                      {"rdap_base_urls", urls},
                      {"allow_plain_http", options.allow_plain_http},
                      {"deadline_ms", options.deadline.count()}};
    if (!options.ca_file.empty()) file["ca_file"] = options.ca_file;
    return folder.write("endpoints.json", file.dump());
}

}  // namespace tarvelin::testing
