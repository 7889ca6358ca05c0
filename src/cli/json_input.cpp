/*
 * Wraps the bounded parser's answer in a JsonInput and, for files and standard input, adds the
 * object check and the input's name to the error.
 */
#include "cli/json_input.h"

#include "cli/input_text.h"
#include "common/bounded_json.h"

namespace tarvelin::cli {

JsonInput parse_json_text(std::string_view text) {
    ParsedJson parsed = parse_bounded_json(text);
    JsonInput out;
    out.ok = parsed.ok;
    out.value = std::move(parsed.value);
    out.error = std::move(parsed.error);
    return out;
}

JsonInput read_json_object(const std::string& path) {
    JsonInput out;
    const ReadResult read = read_input_text(path);
    if (!read.ok) {
        out.error = "cannot read " + read.error;
        return out;
    }
    out = parse_json_text(read.text);
    if (out.ok && !out.value.is_object()) {
        out.ok = false;
        out.error = "not a JSON object";
    }
    // A text such as [1] parses but is refused here: its value is dropped, so a failed result
    // carries no data.
    if (!out.ok) {
        out.value = nullptr;
        out.error = input_name(path) + ": " + out.error;
    }
    return out;
}

}  // namespace tarvelin::cli
