/* Preloaded into the agent by window tests that read the page's console: every
 * WebKitSettings the agent makes writes the page's console messages to the web
 * process's output, which is the agent's ("CONSOLE LOG <text>"). The agent
 * leaves them off, so otherwise nothing outside the window sees them.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <glib-object.h>
#include <string.h>

typedef gpointer (*settings_fn)(void);

gpointer webkit_settings_new(void) {
  /* POSIX's way from dlsym's object pointer to a function pointer, which ISO C does not allow by a cast. */
  static settings_fn real = NULL;
  if (!real) {
    void* symbol = dlsym(RTLD_NEXT, "webkit_settings_new");
    memcpy(&real, &symbol, sizeof real);
  }
  gpointer settings = real();
  g_object_set(settings, "enable-write-console-messages-to-stdout", TRUE, NULL);
  return settings;
}
