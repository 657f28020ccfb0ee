#pragma once
// The desktop session: GTK, its main loop, the one frameless window and its
// web view showing the embedded interface, and the page's command bridge.
//
// Open and run it on the main thread. Every other member may be called from
// any thread: it is queued to the main thread and does nothing once the
// window is gone. Nothing here touches the display before open(), so a second
// launch that never opens a Desktop needs no display.

#include "core/result.hpp"
#include "platform/bridge.hpp"
#include "platform/web_view.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace varnet::platform {

class Desktop;

// The one window's look.
struct WindowLook {
  std::string title;
  int width = 0;  // logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

class Desktop {
 public:
  // Starts GTK, creates the window (its look, centred, no decorations), keeps website data under
  // web_view_dir (Folders::web_view), loads varnet://localhost/index.html and shows the window. Fails when GTK
  // cannot start.
  static Result<std::unique_ptr<Desktop>> open(const WindowLook& look, const std::filesystem::path& web_view_dir,
                                               const WebStore& store, BridgeHandler handler);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Main thread; returns when the window has closed or quit() was called.
  void run();
  void quit();
  void post(std::function<void()> work);

  // Window requests, in the order they are made.
  void show();
  void unminimize();
  void focus();
  void focus_main_window();              // show, unminimize, focus
  void set_size(int width, int height);  // logical pixels
  void begin_drag();
  void minimize();
  void toggle_maximize();
  void close();

  // Writes the visible web view as PNG; done runs on the main thread with "" or the error.
  void snapshot(std::filesystem::path png_file, std::function<void(std::string error)> done);
  // Runs body as the body of an async function in the page; done gets its JSON value.
  void call_script(std::string body, std::function<void(BridgeReply)> done);

 private:
  struct Window;
  explicit Desktop(std::shared_ptr<Window> window);
  void on_window(std::function<void(Window&)> request);
  std::shared_ptr<Window> window_;
};

}  // namespace varnet::platform
