#include "platform/browser.hpp"

#include "platform/glib_handles.hpp"
#include "platform/paths.hpp"

#include <gio/gio.h>

namespace varnet::platform {

Result<void> open_in_browser(const std::string& url) {
  // The browser keeps the user's temporary folder, not the one handed to the web view.
  GObjectHandle<GAppLaunchContext> context(g_app_launch_context_new());
  if (const auto tmpdir = user_tmpdir()) {
    g_app_launch_context_setenv(context.get(), "TMPDIR", tmpdir->c_str());
  } else {
    g_app_launch_context_unsetenv(context.get(), "TMPDIR");
  }
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), context.get(), &raw_error)) return {};
  GErrorHandle error(raw_error);
  return Failure{error ? error->message : "no browser could be started"};
}

}  // namespace varnet::platform
