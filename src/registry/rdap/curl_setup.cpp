/*
 * Guards curl_global_init with a once_flag, so concurrent first callers wait until it has
 * finished.
 */
#include "registry/rdap/curl_setup.h"

#include <curl/curl.h>

#include <mutex>

namespace tarvelin::rdap {

void ensure_curl_initialized() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace tarvelin::rdap
