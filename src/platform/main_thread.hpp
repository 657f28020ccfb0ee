#pragma once
// Runs work on the thread that runs the default GLib main context (the GTK thread).

#include <functional>

namespace varnet::platform {

// Callable from any thread; the work is always queued, never run inside the call.
void post_to_main_thread(std::function<void()> work);

}  // namespace varnet::platform
