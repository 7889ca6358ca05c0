// Answers of the origin AS service and the address ranges of registry answers. The input is
// read three ways: its lines as DNS TXT texts (origin and AS name), the whole of it as a
// verbose port-43 answer, and the fields of each line as registry addresses, ranges and CIDR
// blocks. Property: the blocks of a range are canonical CIDR texts that tile the range.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "registry/rdap/cymru_origin.h"
#include "registry/rdap/ip_range.h"

namespace {

namespace rdap = tarvelin::rdap;
using tarvelin::IpAddress;

// Aborting is what makes the fuzzer count the input as a crash and keep it; returning would let
// the run go on.
[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "cymru property broken: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// Cuts at each separator and stops after max_parts pieces, dropping the rest: "a|b|c" with a limit
// of 2 gives "a" and "b". Empty text gives one empty piece.
std::vector<std::string> split(std::string_view text, char sep, std::size_t max_parts) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (out.size() < max_parts) {
        const std::size_t at = text.find(sep, start);
        out.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

// Even indexes give IPv4 and odd ones IPv6. The table is parsed once, on the first call.
const IpAddress& fixed_address(std::size_t i) {
    static const IpAddress addresses[] = {*tarvelin::parse_ip_address("74.125.225.229"),
                                          *tarvelin::parse_ip_address("2001:4860:4860::8888"),
                                          *tarvelin::parse_ip_address("0.0.0.0"),
                                          *tarvelin::parse_ip_address("::")};
    return addresses[i % 4];
}

// An empty result ends the check, so callers may pass the two addresses in either order or from
// different families. The blocks must come in ascending order, since the first is tested against
// the start and the last against the end.
void check_range(const IpAddress& start, const IpAddress& end) {
    const std::vector<std::string> blocks = rdap::range_to_cidrs(start, end);
    if (blocks.empty()) return;
    // Splitting a range of 128-bit addresses into aligned blocks takes at most 2 * 128 - 2 = 254
    // of them, so 256 is never reached by a minimal split.
    if (blocks.size() > 2 * 128) fail("too many blocks for one range", blocks.front());
    for (const std::string& block : blocks) {
        const auto slash = block.find('/');
        if (slash == std::string::npos) fail("a block without a length", block);
        // std::stoll throws when no number follows the slash, which also ends the run. It ignores
        // trailing characters, but the comparison with the rebuilt text catches those.
        const long long length = std::stoll(block.substr(slash + 1));
        const auto again = rdap::cidr_text(block.substr(0, slash), length);
        if (!again || *again != block) fail("a block that is not a canonical CIDR", block);
    }
    if (!rdap::cidr_contains(blocks.front(), start))
        fail("start outside the first block", blocks.front());
    if (!rdap::cidr_contains(blocks.back(), end)) fail("end outside the last block", blocks.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = split(input, '\n', 64);

    (void)rdap::parse_origin_txt(lines);
    (void)rdap::parse_as_name_txt(lines);
    for (std::size_t i = 0; i < 4; ++i) (void)rdap::parse_whois_verbose(input, fixed_address(i));

    std::vector<IpAddress> seen;
    for (const std::string& line : lines) {
        const std::vector<std::string> fields = split(line, '|', 8);
        for (const std::string& field : fields) {
            if (auto address = rdap::parse_registry_address(field)) {
                if (!address->zone.empty()) fail("a registry address with a zone", field);
                // Each search reads the whole input again: two of them are enough.
                if (seen.size() < 2) (void)rdap::parse_whois_verbose(input, *address);
                // Added after the search above, so the first two addresses, met at sizes 0 and 1,
                // are the ones searched for.
                if (seen.size() < 8) seen.push_back(*address);
            }
            for (std::size_t i = 0; i < 4; ++i) (void)rdap::cidr_contains(field, fixed_address(i));
            const auto slash = field.find('/');
            if (slash != std::string::npos) {
                const std::string length = field.substr(slash + 1, 20);
                // Text without leading digits counts as 0, and "24x" as 24. Stopping above 1000
                // keeps the value at 10009 or less, so it can't overflow, while lengths too large
                // for a prefix still reach cidr_text.
                long long value = 0;
                for (char c : length) {
                    if (c < '0' || c > '9') break;
                    value = value * 10 + (c - '0');
                    if (value > 1000) break;
                }
                if (auto block = rdap::cidr_text(field.substr(0, slash), value)) {
                    for (const IpAddress& a : seen) (void)rdap::cidr_contains(*block, a);
                }
            }
        }
    }
    // Writing i + 1 on the left avoids the unsigned wrap of size() - 1 when no address was found.
    // Eight addresses give 7 neighbouring pairs, so 14 range checks.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        check_range(seen[i], seen[i + 1]);
        check_range(seen[i + 1], seen[i]);
    }
    return 0;
}
