#pragma once
// What every libcurl transfer of the agent shares: the library's set-up and
// the options that keep loopback off the user's proxy and give tests their
// seams.

#include <curl/curl.h>

#include <string>

namespace varnet {

// curl_global_init, once for the process. Never undone: a name lookup left
// behind by leave_lookup_behind may still run while the process exits.
void init_curl_once();

// No signals, the loopback no-proxy list, and when given a connect-to list
// and a CA file; false when libcurl refuses one of them.
bool set_common_options(CURL* easy, curl_slist* connect_to, const std::string& ca_file);

// From now on, leaving the multi handle and the clean-up of `easy` do not wait
// for a name lookup under way: its resolver thread is detached and frees only
// its own data when the lookup returns. For the agent's end alone, since that
// thread may outlive the transfer by as long as a dead DNS server takes.
void leave_lookup_behind(CURL* easy);

}  // namespace varnet
