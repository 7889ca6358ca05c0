/*
 * Formats a time_t as local or UTC text. The now_ functions read the clock at each call, so two
 * calls can fall in different seconds; for matching texts, take one time_t and pass it to the _of
 * functions.
 */
#include "common/timestamps.h"

namespace tarvelin {
namespace {

std::string format_local(std::time_t t, const char* format) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    // The length comes from strftime, which returns 0 when the text does not fit, giving an empty
    // string.
    return std::string(buf, n);
}

}  // namespace

std::string utc_iso_of(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf, n);
}

std::string now_utc_iso() {
    return utc_iso_of(std::time(nullptr));
}

std::string stamp_of(std::time_t t) {
    return format_local(t, "%Y%m%d_%H%M%S");
}
std::string iso_of(std::time_t t) {
    return format_local(t, "%Y-%m-%dT%H:%M:%S");
}
std::string log_time_of(std::time_t t) {
    return format_local(t, "%H:%M:%S");
}

std::string now_stamp() {
    return stamp_of(std::time(nullptr));
}
std::string now_iso() {
    return iso_of(std::time(nullptr));
}
std::string now_log_time() {
    return log_time_of(std::time(nullptr));
}

}  // namespace tarvelin
