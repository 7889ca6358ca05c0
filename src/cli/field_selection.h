// -f/--fields: the parts of an output a user asked for.
//   Of a JSON record: dotted paths ("ip,geoip.country"); the selection keeps the record's shape
//   (the same paths lead to the same values) with only the asked parts, in the order asked; a
//   path that leads nowhere in a record gives null there.
//   Of the IP CSV: column names, the columns in the order asked.
// A name that is no field fails with a text that names it and the closest valid one.
// Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value_tree.h"

namespace tarvelin::cli {

// The top-level fields of the report record, in its order.
extern const std::vector<std::string> REPORT_FIELDS;

// The comma-separated names; empty names are dropped.
std::vector<std::string> split_fields(std::string_view text);

// nullopt when each path starts with a field of `top_level`; else the failure's text.
std::optional<std::string> check_record_fields(const std::vector<std::string>& paths,
                                               const std::vector<std::string>& top_level);

ValueTree select_record_fields(const ValueTree& record, const std::vector<std::string>& paths);

// nullopt when each name is a column of the CSV header; else the failure's text.
std::optional<std::string> check_csv_fields(const std::vector<std::string>& names,
                                            std::string_view header);

// The CSV text (header first, fields without quoting) with only the named columns.
std::string select_csv_columns(std::string_view csv, std::string_view header,
                               const std::vector<std::string>& names);

}  // namespace tarvelin::cli
