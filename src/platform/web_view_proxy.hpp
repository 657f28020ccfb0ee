#pragma once
// The web view's proxies: those of the user's environment for outside hosts,
// never one for loopback, where the page reaches the agent's API.

typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;

namespace varnet::platform {

// Leaves the system's settings alone when the environment names no proxy.
void apply_environment_proxies(WebKitWebsiteDataManager* manager);

}  // namespace varnet::platform
