#pragma once
// What every libcurl transfer of the agent shares: the library's set-up and
// the options that keep loopback off the user's proxy and give tests their
// seams.

#include <curl/curl.h>

#include <string>

namespace varnet {

// curl_global_init, once for the process.
void init_curl_once();

// No signals, the loopback no-proxy list, and when given a connect-to list
// and a CA file; false when libcurl refuses one of them.
bool set_common_options(CURL* easy, curl_slist* connect_to, const std::string& ca_file);

}  // namespace varnet
