/*
 * Turns a row's registry fields into one compact string and back. Each text is preceded by its
 * byte length, so it may hold any byte, ';' and ':' included, without escaping. Writer and reader
 * each name the fields themselves, so their order must stay the same in both.
 */
#include "registry/cache/fields_form.h"

#include <charconv>

#include "common/text_clean.h"

namespace tarvelin {
namespace {

void append_text(std::string& out, const std::string& text) {
    out += std::to_string(text.size());
    out += ':';
    out += text;
}

// Reads one "<length>:<bytes>" from the front of `rest`.
bool read_text(std::string_view& rest, std::string& out) {
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), length);
    // The end of the input is tested before `*end` is read. A length with no digits, or too large
    // for size_t, fails here too.
    if (ec != std::errc() || end == rest.data() || end == rest.data() + rest.size() ||
        *end != ':') {
        return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()) + 1);
    if (length > rest.size()) return false;
    out.assign(rest.substr(0, length));
    rest.remove_prefix(length);
    return true;
}

}  // namespace

std::string fields_form(const RegistryFields& fields) {
    std::string out;
    if (fields.asn) out += std::to_string(*fields.asn);
    out += ';';
    append_text(out, fields.asn_description);
    append_text(out, fields.asn_country);
    append_text(out, fields.rir_country);
    append_text(out, fields.best_cidr);
    return out;
}

bool read_fields_form(std::string_view form, RegistryFields& out) {
    const auto semicolon = form.find(';');
    if (semicolon == std::string_view::npos) return false;
    out.asn.reset();
    if (semicolon != 0) {
        std::int64_t asn = 0;
        const char* end = form.data() + semicolon;
        const auto [at, ec] = std::from_chars(form.data(), end, asn);
        // The digits must reach the ';', so "12x;" is refused.
        if (ec != std::errc() || at != end) return false;
        out.asn = asn;
    }
    std::string_view rest = form.substr(semicolon + 1);
    for (std::string* text :
         {&out.asn_description, &out.asn_country, &out.rir_country, &out.best_cidr}) {
        if (!read_text(rest, *text)) return false;
    }
    // Bytes left after the fourth text make the form unreadable.
    return rest.empty();
}

std::optional<RegistryFields> fields_from_form(std::string_view form) {
    RegistryFields out;
    if (!read_fields_form(form, out)) return std::nullopt;
    return out;
}

RegistryFields kept_fields(const ValueTree& summary) {
    // Cleaned in a copy, as the stripping works in place.
    ValueTree clean = summary;
    strip_control_characters_in(clean);
    return registry_fields(clean);
}

}  // namespace tarvelin
