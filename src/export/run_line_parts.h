// What the two readers of a run's lines share (run_lines.cpp, run_line_scan.cpp): the line
// without its CR, the blank line, the fields of an IP CSV line. Private to the library.
#pragma once

#include <string_view>

#include "export/run_lines.h"

namespace tarvelin::run_line_parts {

std::string_view without_cr(std::string_view line);
// Only spaces and tabs, or nothing.
bool is_blank_line(std::string_view line);
// The address and compared fields of an IP CSV line (split at ','; 15 fields, the address not
// empty), as views into `line`; false when the line is no IP CSV row.
bool csv_row(std::string_view line, RunRowView& row);

}  // namespace tarvelin::run_line_parts
