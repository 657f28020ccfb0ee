#include "platform/web_view_proxy.hpp"

#include "platform/glib_handles.hpp"
#include "platform/proxy_environment.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

namespace varnet::platform {

void apply_environment_proxies(WebKitWebsiteDataManager* manager) {
  const auto choice = environment_proxies();
  if (!choice) return;
  if (!choice->any_proxy()) {
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    return;
  }
  std::vector<const char*> ignore;
  for (const auto& host : choice->ignore_hosts) ignore.push_back(host.c_str());
  ignore.push_back(nullptr);
  const std::unique_ptr<WebKitNetworkProxySettings, ReleaseWith<webkit_network_proxy_settings_free>> settings(
      webkit_network_proxy_settings_new(choice->all.empty() ? nullptr : choice->all.c_str(), ignore.data()));
  if (!choice->http.empty())
    webkit_network_proxy_settings_add_proxy_for_scheme(settings.get(), "http", choice->http.c_str());
  if (!choice->https.empty()) {
    webkit_network_proxy_settings_add_proxy_for_scheme(settings.get(), "https", choice->https.c_str());
  }
  webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings.get());
}

}  // namespace varnet::platform
