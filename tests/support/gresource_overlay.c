/* Preloaded into the agent by window tests: answers the lookups of the web
 * interface's compiled-in files from a folder instead (a test build of the
 * page), so the real binary, its scheme handler and its window serve a page
 * that the product build never contains. GLib's own G_RESOURCE_OVERLAYS does
 * not apply, because the agent looks into its resource directly.
 *
 * Environment: VARNET_TEST_WEB_PREFIX (the resource prefix, such as
 * "/com/orlenta/varnet/web") and VARNET_TEST_WEB_DIST (the folder). A path
 * under the prefix that the folder lacks is not found, as in the real resource.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <string.h>

typedef GBytes* (*lookup_fn)(GResource*, const char*, GResourceLookupFlags, GError**);

GBytes* g_resource_lookup_data(GResource* resource, const char* path, GResourceLookupFlags flags,
                               GError** error) {
  const char* prefix = g_getenv("VARNET_TEST_WEB_PREFIX");
  const char* dist = g_getenv("VARNET_TEST_WEB_DIST");
  size_t length = prefix ? strlen(prefix) : 0;
  if (prefix && dist && length > 0 && strncmp(path, prefix, length) == 0 && path[length] == '/' &&
      strstr(path, "/../") == NULL) {
    char* file = g_build_filename(dist, path + length, NULL);
    char* contents = NULL;
    gsize size = 0;
    gboolean read = g_file_get_contents(file, &contents, &size, NULL);
    g_free(file);
    if (read) return g_bytes_new_take(contents, size);
    g_set_error(error, G_RESOURCE_ERROR, G_RESOURCE_ERROR_NOT_FOUND, "%s not in the test build", path);
    return NULL;
  }
  /* POSIX's way from dlsym's object pointer to a function pointer, which ISO C does not allow by a cast. */
  static lookup_fn real = NULL;
  if (!real) {
    void* symbol = dlsym(RTLD_NEXT, "g_resource_lookup_data");
    memcpy(&real, &symbol, sizeof real);
  }
  return real(resource, path, flags, error);
}
