// Address rules on any bytes: clean-up, the strict grammar and validation never crash, agree
// with each other, and the canonical text of a valid address validates to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/utf8.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& detail) {
    std::fprintf(stderr, "address property broken: %s\ninput: %.*s\ndetail: %s\n", what,
                 static_cast<int>(input.size()), input.data(), detail.c_str());
    std::abort();
}

// A canonical text starts with a digit or ':', so only a zone's end can differ here.
bool zone_end_meets_cleanup(const std::string& canonical) {
    return canonical.find('%') != std::string::npos &&
           (tarvelin::trim_unicode(canonical) != canonical || canonical.back() == '[' ||
            canonical.back() == ']');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string normalized = tarvelin::normalize_ip(text);
    const std::optional<std::string> tried = tarvelin::try_validate_ip(text);
    std::optional<std::string> validated;
    try {
        validated = tarvelin::validate_ip(text);
    } catch (const tarvelin::InvalidIpError& e) {
        if (e.text() != normalized)
            fail("the error does not carry the normalized text", text, e.text());
    }
    if (tried != validated) fail("try_validate_ip and validate_ip disagree", text, normalized);

    const std::optional<tarvelin::IpAddress> parsed = tarvelin::parse_ip_address(text);
    const std::optional<std::string> strict = tarvelin::parse_ip(text);
    if (parsed.has_value() != strict.has_value()) {
        fail("parse_ip_address and parse_ip disagree", text, strict.value_or("-"));
    }
    if (parsed && parsed->canonical() != *strict) fail("two canonical texts", text, *strict);

    // A zone is kept as typed, and only its end can meet the clean-up: a zone that ends in
    // white space or a bracket (which brackets around the whole text shield from the trim)
    // loses that end when the canonical text is validated again. Every other canonical text
    // validates to itself.
    if (tried && !zone_end_meets_cleanup(*tried)) {
        const std::optional<std::string> again = tarvelin::try_validate_ip(*tried);
        if (!again || *again != *tried) {
            fail("canonical text does not validate to itself", text, *tried);
        }
    }
    for (const std::optional<std::string>* canonical : {&tried, &strict}) {
        if (!canonical->has_value()) continue;
        const std::optional<std::string> again = tarvelin::parse_ip(**canonical);
        if (!again || *again != **canonical)
            fail("canonical text is not canonical", text, **canonical);
    }
    return 0;
}
