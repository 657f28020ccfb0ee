#include "platform/browser.hpp"

#include "platform/glib_handles.hpp"

#include <gio/gio.h>

namespace varnet::platform {

Result<void> open_in_browser(const std::string& url) {
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error)) return {};
  GErrorHandle error(raw_error);
  return Failure{error ? error->message : "no browser could be started"};
}

}  // namespace varnet::platform
