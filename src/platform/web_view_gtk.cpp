#include "platform/web_view.hpp"

#include "platform/app_scheme.hpp"
#include "platform/glib_handles.hpp"
#include "platform/web_view_proxy.hpp"

#include <webkit2/webkit2.h>

#include <array>
#include <string_view>
#include <utility>

namespace varnet::platform {
namespace {

// The origin-private file system needs the first four, and the store's estimate
// the fifth; timers must keep running while the window is hidden; WebGPU has no
// adapter here and would only make the page try it first.
constexpr std::array<std::pair<std::string_view, bool>, 8> kFeatures{{
    {"StorageAPI", true},
    {"FileSystem", true},
    {"FileSystemWritableStream", true},
    {"AccessHandle", true},
    {"StorageAPIEstimate", true},
    {"HiddenPageDOMTimerThrottling", false},
    {"DOMTimersThrottling", false},
    {"WebGPU", false},
}};

void apply_features(WebKitSettings* settings) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    for (const auto& [name, enabled] : kFeatures) {
      if (name == id) webkit_settings_set_feature_enabled(settings, feature, enabled);
    }
  }
  webkit_feature_list_unref(all);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !is_app_url(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

WebKitWebView* create_web_view(const std::filesystem::path& data_dir, const WebStore& store) {
  const auto data = (data_dir / "data").string();
  const auto cache = (data_dir / "cache").string();
  // The page is the one origin that stores, so only its own quota is set: a total
  // quota would only ever evict that origin's data (docs/decisions.md).
  GObjectHandle<WebKitWebsiteDataManager> manager(
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                      "origin-storage-ratio", store.disk_share, nullptr));
  apply_environment_proxies(manager.get());
  GObjectHandle<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(manager.get()));
  register_app_scheme(context.get());

  GObjectHandle<WebKitSettings> settings(webkit_settings_new());
  apply_features(settings.get());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

  GObjectHandle<WebKitUserContentManager> content(webkit_user_content_manager_new());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings",
                                            settings.get(), "user-content-manager", content.get(), nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), nullptr);
  return view;
}

}  // namespace varnet::platform
