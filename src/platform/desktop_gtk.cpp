#include "platform/desktop.hpp"

#include "platform/app_scheme.hpp"
#include "platform/bridge_channel.hpp"
#include "platform/glib_handles.hpp"
#include "platform/main_thread.hpp"
#include "platform/web_view.hpp"

#include <cairo.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <optional>
#include <utility>
#include <vector>

namespace varnet::platform {

namespace {

// The page is a small interface that mostly stands still. Drawn without the
// compositor it costs next to nothing; composited, every animation frame goes
// through OpenGL, which without a GPU is software and takes a core or more.
void draw_without_compositing(WebKitWebView* view) {
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace

struct Desktop::Window {
  struct Press {
    gint button;
    gint x_root;
    gint y_root;
    guint32 time;
  };

  std::unique_ptr<GMainLoop, ReleaseWith<g_main_loop_unref>> loop{g_main_loop_new(nullptr, FALSE)};
  GtkWidget* window = nullptr;  // null once GTK has destroyed it
  WebKitWebView* view = nullptr;
  std::unique_ptr<BridgeChannel> bridge;
  std::optional<Press> last_press;  // a drag asked for by the page starts from this press

  void begin_drag() {
    Press press{1, 0, 0, GDK_CURRENT_TIME};
    if (last_press) {
      press = *last_press;
    } else {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &press.x_root, &press.y_root);
    }
    gtk_window_begin_move_drag(GTK_WINDOW(window), press.button, press.x_root, press.y_root, press.time);
  }

  void toggle_maximize() {
    if (gtk_window_is_maximized(GTK_WINDOW(window))) {
      gtk_window_unmaximize(GTK_WINDOW(window));
    } else {
      gtk_window_maximize(GTK_WINDOW(window));
    }
  }

  WindowCommands page_commands() {
    return {
        {std::string(kWindowStartDrag), [this] { begin_drag(); }},
        {std::string(kWindowMinimize), [this] { gtk_window_iconify(GTK_WINDOW(window)); }},
        {std::string(kWindowToggleMaximize), [this] { toggle_maximize(); }},
        {std::string(kWindowClose), [this] { gtk_window_close(GTK_WINDOW(window)); }},
    };
  }

  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    static_cast<Window*>(data)->last_press = Press{static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                                                   static_cast<gint>(event->y_root), event->time};
    return FALSE;
  }

  // A page whose process died leaves the window blank and the jobs queued
  // for ever; loaded afresh, the interface reports itself ready again.
  static void on_page_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // asked for, as when the window closes
    spdlog::error("[window] o processo da página terminou ({}); recarregando a interface",
                  reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "limite de memória" : "falha");
    webkit_web_view_load_uri(view, app_url("index.html").c_str());
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    self->bridge.reset();
    self->window = nullptr;
    self->view = nullptr;
    g_main_loop_quit(self->loop.get());
  }
};

Result<std::unique_ptr<Desktop>> Desktop::open(const WindowLook& look, const std::filesystem::path& web_view_dir,
                                               const WebStore& store, BridgeHandler handler) {
  if (!gtk_init_check(nullptr, nullptr)) return Failure{"cannot open the display"};

  auto self = std::make_shared<Window>();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), look.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), look.width, look.height);
  GdkGeometry hints{};
  hints.min_width = look.min_width;
  hints.min_height = look.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);

  g_mkdir_with_parents(web_view_dir.c_str(), 0700);
  WebKitWebView* view = create_web_view(web_view_dir, store);
  draw_without_compositing(view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  self->window = window;
  self->view = view;
  self->bridge = std::make_unique<BridgeChannel>(webkit_web_view_get_user_content_manager(view), std::move(handler),
                                                 self->page_commands());
  g_signal_connect(window, "destroy", G_CALLBACK(Window::on_destroy), self.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK(Window::on_press), self.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Window::on_page_gone), nullptr);

  webkit_web_view_load_uri(view, app_url("index.html").c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return std::unique_ptr<Desktop>(new Desktop(std::move(self)));
}

Desktop::Desktop(std::shared_ptr<Window> window) : window_(std::move(window)) {}

Desktop::~Desktop() {
  if (window_->window) gtk_widget_destroy(window_->window);
}

void Desktop::run() {
  if (!window_->window) return;
  // A terminal's Ctrl-C or the session's SIGTERM ends the agent the way closing
  // the window does, so running requests are ended and the end is logged.
  std::vector<guint> stop_sources;
  for (const int stop_signal : {SIGINT, SIGTERM, SIGHUP}) {
    stop_sources.push_back(g_unix_signal_add(
        stop_signal,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_CONTINUE;
        },
        window_->loop.get()));
  }
  g_main_loop_run(window_->loop.get());
  for (const guint source : stop_sources) g_source_remove(source);
}

void Desktop::quit() {
  post([loop = window_->loop.get(), weak = std::weak_ptr<Window>(window_)] {
    if (weak.lock()) g_main_loop_quit(loop);
  });
}

void Desktop::post(std::function<void()> work) { post_to_main_thread(std::move(work)); }

void Desktop::on_window(std::function<void(Window&)> request) {
  post_to_main_thread([weak = std::weak_ptr<Window>(window_), request = std::move(request)] {
    if (auto self = weak.lock(); self && self->window) request(*self);
  });
}

void Desktop::show() {
  on_window([](Window& w) { gtk_widget_show(w.window); });
}

void Desktop::unminimize() {
  on_window([](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}

void Desktop::focus() {
  on_window([](Window& w) { gtk_window_present(GTK_WINDOW(w.window)); });
}

void Desktop::focus_main_window() {
  show();
  unminimize();
  focus();
}

void Desktop::set_size(int width, int height) {
  on_window([width, height](Window& w) { gtk_window_resize(GTK_WINDOW(w.window), width, height); });
}

void Desktop::begin_drag() {
  on_window([](Window& w) { w.begin_drag(); });
}

void Desktop::minimize() {
  on_window([](Window& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
}

void Desktop::toggle_maximize() {
  on_window([](Window& w) { w.toggle_maximize(); });
}

void Desktop::close() {
  on_window([](Window& w) { gtk_window_close(GTK_WINDOW(w.window)); });
}

namespace {

struct SnapshotJob {
  std::filesystem::path file;
  std::function<void(std::string)> done;
};

void snapshot_ready(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotJob> job(static_cast<SnapshotJob*>(data));
  GError* raw_error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw_error);
  GErrorHandle error(raw_error);
  if (!surface) {
    job->done(error ? error->message : "snapshot failed");
    return;
  }
  const cairo_status_t status = cairo_surface_write_to_png(surface, job->file.c_str());
  cairo_surface_destroy(surface);
  job->done(status == CAIRO_STATUS_SUCCESS ? "" : cairo_status_to_string(status));
}

struct ScriptJob {
  std::function<void(BridgeReply)> done;
};

void script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptJob> job(static_cast<ScriptJob*>(data));
  GError* raw_error = nullptr;
  GObjectHandle<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
  GErrorHandle error(raw_error);
  if (!value) {
    job->done({false, error ? error->message : "script failed"});
    return;
  }
  GCharHandle json(jsc_value_to_json(value.get(), 0));
  job->done({true, json ? json.get() : "null"});
}

}  // namespace

void Desktop::snapshot(std::filesystem::path png_file, std::function<void(std::string)> done) {
  post_to_main_thread(
      [weak = std::weak_ptr<Window>(window_), png_file = std::move(png_file), done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self || !self->view) return done("no window");
        webkit_web_view_get_snapshot(self->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     snapshot_ready, new SnapshotJob{std::move(png_file), std::move(done)});
      });
}

void Desktop::call_script(std::string body, std::function<void(BridgeReply)> done) {
  post_to_main_thread(
      [weak = std::weak_ptr<Window>(window_), body = std::move(body), done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self || !self->view) return done({false, "no window"});
        webkit_web_view_call_async_javascript_function(self->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                       script_done, new ScriptJob{std::move(done)});
      });
}

}  // namespace varnet::platform
