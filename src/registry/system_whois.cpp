// The system whois half of WhoisEngine: one run of the operating system's whois command for
// the canonical address, its answer reduced to an ok flag and one text.
#include <string>
#include <vector>

#include "common/address.h"
#include "common/utf8.h"
#include "registry/command_runner.h"
#include "registry/whois_engine.h"

namespace tarvelin {

namespace {
constexpr const char* WHOIS_MISSING = "system whois not found. Install: sudo apt install whois";
}  // namespace

SystemWhoisResult WhoisEngine::lookup_system_whois(std::string_view ip) const {
    // The canonical text is the only argument: brackets, a port or white space typed around
    // the address never reach the command.
    const std::string address = validate_ip(ip);
    // Looked up afresh on every call: whois may be installed while the program runs.
    if (!is_cmd_available(_options.whois_command)) return {false, WHOIS_MISSING};

    const RunResult run = run_cmd({_options.whois_command, address}, _options.whois_timeout);
    std::string text = trim_unicode(run.out);
    if (text.empty()) text = trim_unicode(run.err);
    const bool ok = run.code == 0 && !text.empty();
    return {ok, std::move(text)};
}

}  // namespace tarvelin
