#include "platform/main_thread.hpp"

#include <glib.h>

#include <exception>
#include <utility>

namespace varnet::platform {

void post_to_main_thread(std::function<void()> work) {
  auto* task = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          g_warning("[varnet] main-thread task failed: %s", e.what());
        } catch (...) {
          g_warning("[varnet] main-thread task failed");
        }
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace varnet::platform
