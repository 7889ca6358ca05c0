// JSON given to the subcommands (records in files, batch rows as JSON Lines) is outside input:
// it is parsed by the bounded JSON parser (size, nesting depth, members per object), with
// bytes that are not UTF-8 replaced first.
// Failure: a result that is not ok, with a one-line text. Pure apart from reading the file.
#pragma once

#include <string>
#include <string_view>

#include "common/value_tree.h"

namespace tarvelin::cli {

struct JsonInput {
    bool ok = false;
    ValueTree value;
    std::string error;
};

JsonInput parse_json_text(std::string_view text);

// A file (or "-" for standard input) that must hold one JSON object; the error names the input.
JsonInput read_json_object(const std::string& path);

}  // namespace tarvelin::cli
