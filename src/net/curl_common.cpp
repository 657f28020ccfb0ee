#include "net/curl_common.hpp"

#include "platform/proxy_environment.hpp"

#include <mutex>

namespace varnet {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool set_common_options(CURL* easy, curl_slist* connect_to, const std::string& ca_file) {
  bool ok = curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // Setting the list replaces the environment's, so it carries the user's entries too.
  const std::string no_proxy = platform::loopback_no_proxy();
  ok = ok && curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str()) == CURLE_OK;
  if (connect_to) ok = ok && curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to) == CURLE_OK;
  if (!ca_file.empty()) ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str()) == CURLE_OK;
  return ok;
}

void leave_lookup_behind(CURL* easy) { curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L); }

}  // namespace varnet
