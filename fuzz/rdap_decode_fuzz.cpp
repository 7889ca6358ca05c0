// RDAP answers as a registry could send them: the input is an ip network answer, optionally
// followed by entity answers, each after a NUL byte (which no JSON text holds). The network
// answer is decoded, every entity answer merged under the handles that lacked a contact card,
// and the raw record that the client builds from them is summarized and rendered.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "common/utf8.h"
#include "registry/rdap/rdap_decode.h"
#include "registry/whois_engine.h"

namespace {

using tarvelin::ValueTree;
namespace rdap = tarvelin::rdap;

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "rdap_decode property broken: %s\n%s\n", what, text.c_str());
    std::abort();
}

std::vector<std::string_view> split_at_nul(std::string_view input) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t nul = input.find('\0');
        parts.push_back(input.substr(0, nul));
        if (nul == std::string_view::npos || parts.size() == 8) break;
        input.remove_prefix(nul + 1);
    }
    return parts;
}

void summarize(const ValueTree& raw) {
    try {
        const ValueTree summary = tarvelin::WhoisEngine::_summarize(raw);
        const std::string text = tarvelin::safe_json(summary);
        if (!tarvelin::is_valid_utf8(text)) fail("summary text is not valid UTF-8", text);
    } catch (const tarvelin::RdapShapeError&) {
        // the documented refusal of a record of another shape
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> parts = split_at_nul(input);

    // The bounds themselves, small enough that inputs reach them.
    const tarvelin::ParsedJson tight = tarvelin::parse_bounded_json(
        parts[0], {.max_bytes = 4096, .max_depth = 6, .max_members = 8});
    if (tight.ok != tight.error.empty()) fail("ok and error disagree", tight.error);

    // The answer fed to the summary as it stands, as a record of any shape could be.
    const tarvelin::ParsedJson parsed = tarvelin::parse_bounded_json(parts[0]);
    if (parsed.ok) {
        summarize(parsed.value);
        if (const auto it = parsed.value.find("vcardArray"); it != parsed.value.end()) {
            (void)rdap::decode_jcard(*it);
        }
        (void)rdap::decode_jcard(parsed.value);
    }

    // decode_rdap_answer parses again; on large inputs its steps are taken on the parse above,
    // which keeps the executions per second up.
    rdap::DecodedNetwork decoded;
    if (parts[0].size() <= 2048) {
        decoded = rdap::decode_rdap_answer(parts[0]);
    } else if (!parsed.ok) {
        decoded.error = parsed.error;
    } else if (rdap::registry_notice(parsed.value).kind != rdap::RegistryNotice::Kind::None) {
        decoded.error = "refused";
    } else {
        decoded = rdap::decode_ip_network(parsed.value);
    }
    if (!decoded.ok) {
        if (decoded.error.empty()) fail("a failed decode without an error text", "");
        if (!tarvelin::is_valid_utf8(decoded.error)) fail("error is not UTF-8", decoded.error);
        return 0;
    }

    std::vector<std::string> handles = decoded.without_contact;
    if (handles.empty()) handles.push_back("FUZZ-HANDLE");
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const tarvelin::ParsedJson entity = tarvelin::parse_bounded_json(parts[i]);
        if (!entity.ok) continue;
        const std::string& handle = handles[(i - 1) % handles.size()];
        (void)rdap::merge_entity_answer(decoded.objects, handle, entity.value);
        if (const auto it = entity.value.find("vcardArray"); it != entity.value.end()) {
            (void)rdap::decode_jcard(*it);
        }
    }

    ValueTree raw = ValueTree::object();
    raw["query"] = "192.0.2.1";
    raw["asn_registry"] = "arin";
    raw["asn"] = "64496";
    raw["network"] = std::move(decoded.network);
    raw["nets"] = std::move(decoded.nets);
    raw["objects"] = std::move(decoded.objects);
    raw["entities"] = std::move(decoded.entities);
    const std::string raw_text = tarvelin::safe_json(raw);
    if (!tarvelin::is_valid_utf8(raw_text)) fail("raw record text is not valid UTF-8", raw_text);
    // What the decoder builds is exactly what the summary reads: it never refuses it.
    try {
        (void)tarvelin::WhoisEngine::_summarize(raw);
    } catch (const tarvelin::RdapShapeError& e) {
        fail("the summary refuses a decoded record", e.what());
    }
    return 0;
}
