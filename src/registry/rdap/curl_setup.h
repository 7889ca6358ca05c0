// Private to the RDAP client: libcurl's process-wide set-up, done once before the first handle.
#pragma once

namespace tarvelin::rdap {

void ensure_curl_initialized();

}  // namespace tarvelin::rdap
