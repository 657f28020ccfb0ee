#pragma once
// Owning handles for the GLib, GObject and libsoup values the platform layer keeps.

#include <glib-object.h>

#include <memory>

namespace varnet::platform {

template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* p) const noexcept {
    Release(p);
  }
};

template <class T>
using GObjectHandle = std::unique_ptr<T, ReleaseWith<g_object_unref>>;
using GCharHandle = std::unique_ptr<char, ReleaseWith<g_free>>;
using GBytesHandle = std::unique_ptr<GBytes, ReleaseWith<g_bytes_unref>>;
using GErrorHandle = std::unique_ptr<GError, ReleaseWith<g_error_free>>;

}  // namespace varnet::platform
