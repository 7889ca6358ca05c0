// Local wall-clock time without zone, in the three forms the program writes:
// file stamp 20240131_154502, report timestamp 2024-01-31T15:45:02, log time 15:45:02;
// and UTC with its Z (2024-01-31T14:45:02Z) for the times that say where an answer came from.
// Thread-safe (localtime_r, gmtime_r).
#pragma once

#include <ctime>
#include <string>

namespace tarvelin {

std::string now_stamp();     // "%Y%m%d_%H%M%S"
std::string now_iso();       // "%Y-%m-%dT%H:%M:%S"
std::string now_log_time();  // "%H:%M:%S"

// The same forms for a given moment, for tests and for callers that need one moment twice.
std::string stamp_of(std::time_t t);
std::string iso_of(std::time_t t);
std::string log_time_of(std::time_t t);

// "2024-01-31T14:45:02Z".
std::string utc_iso_of(std::time_t t);
std::string now_utc_iso();

}  // namespace tarvelin
