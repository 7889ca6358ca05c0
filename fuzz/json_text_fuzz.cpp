// Any bytes parsed as JSON into a ValueTree, then rendered by every text form the program
// writes: safe_json must stay valid UTF-8 and parse back as JSON; compact_json the same on one
// line; text_form and _flatten_dict must not fail.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/display_rows.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "common/value_tree.h"

namespace {

// Deeper trees never reach the renderers: every reader of outside JSON bounds its nesting
// (the RDAP decoder at 64 levels), and the renderers recurse once per level.
constexpr int MAX_DEPTH = 128;

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "json_text property broken: %s\noutput: %s\n", what, text.c_str());
    std::abort();
}

void check_rendered(const std::string& text, bool one_line) {
    if (!tarvelin::is_valid_utf8(text)) fail("output is not valid UTF-8", text);
    if (one_line && text.find('\n') != std::string::npos)
        fail("compact output has a line break", text);
    const tarvelin::ValueTree back = tarvelin::ValueTree::parse(text, nullptr, false);
    if (back.is_discarded()) fail("output does not parse back as JSON", text);
}

void walk(const tarvelin::ValueTree& v) {
    (void)tarvelin::text_form(v);
    if (v.is_object()) {
        (void)tarvelin::_flatten_dict(v);
        (void)tarvelin::_flatten_dict(v, "p.");
    }
    if (v.is_structured()) {
        std::size_t n = 0;
        for (const auto& child : v) {
            if (++n > 16) break;  // the first members are enough; keeps each run short
            walk(child);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto depth_bound = [](int depth, tarvelin::ValueTree::parse_event_t,
                                tarvelin::ValueTree&) { return depth <= MAX_DEPTH; };
    tarvelin::ValueTree value = tarvelin::ValueTree::parse(bytes, depth_bound, false);
    if (value.is_discarded()) {
        // Not JSON: still a valid string value whose bytes may be anything.
        value = std::string(bytes);
    }

    check_rendered(tarvelin::safe_json(value), false);
    check_rendered(tarvelin::compact_json(value), true);
    walk(value);

    // The same value inside an object, as every record holds its values.
    tarvelin::ValueTree record = tarvelin::ValueTree::object();
    record["k\xff"] = value;
    record[std::string(bytes.substr(0, 64))] = value;
    check_rendered(tarvelin::safe_json(record), false);
    for (const tarvelin::DisplayRow& row : tarvelin::_flatten_dict(record)) {
        if (!tarvelin::is_valid_utf8(row.value) && value.is_structured()) {
            fail("an array cell is not valid UTF-8", row.value);
        }
    }
    return 0;
}
