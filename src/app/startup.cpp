#include "app/startup.hpp"

#include "api/pairing.hpp"
#include "api/server.hpp"
#include "app/hand_off.hpp"
#include "app/logging.hpp"
#include "app/shutdown.hpp"
#include "app/temp_folders.hpp"
#include "bridge/command_handler.hpp"
#include "platform/big_stack_thread.hpp"
#include "platform/browser.hpp"
#include "platform/deep_links.hpp"
#include "platform/desktop.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/sockets.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace varnet {

namespace {

constexpr const char* kAlreadyRunning = "Orlenta Varnet já está em execução.";

int fail_start(const std::string& error) {
  std::fprintf(stderr, "erro ao iniciar o Orlenta Varnet: %s\n", error.c_str());
  return 1;
}

platform::WindowLook window_look(const Settings& settings) {
  return {settings.product_name, settings.window_width, settings.window_height, settings.window_min_width,
          settings.window_min_height};
}

platform::WebStore web_store(const Settings& settings) { return {settings.web_store_disk_share}; }

int second_launch(const Settings& settings, const std::vector<std::string>& arguments) {
  hand_off_to_running_instance(settings, arguments);
  return fail_start(kAlreadyRunning);
}

// The window as the API's threads see it: absent until it opens and after it
// closes, so a focus request at either moment does nothing.
class WindowHandle {
 public:
  void attach(platform::Desktop* desktop) {
    std::lock_guard lock(mutex_);
    desktop_ = desktop;
  }
  void focus_main_window() {
    std::lock_guard lock(mutex_);
    if (desktop_) desktop_->focus_main_window();  // only queues work for the main thread
  }
  void set_size(int width, int height) {
    std::lock_guard lock(mutex_);
    if (desktop_) desktop_->set_size(width, height);
  }

 private:
  std::mutex mutex_;
  platform::Desktop* desktop_ = nullptr;
};

// What the window needs before GTK starts. Built on a thread with an 8 MiB
// stack so the build gets the same stack on every platform, whatever the
// main thread's own size.
struct AppContext {
  platform::Folders folders;
};

std::optional<AppContext> build_context_on_large_stack(const Settings& settings) {
  AppContext context;
  const bool ran = platform::run_on_big_stack(8 * 1024 * 1024, [&] {
    const auto executable = platform::executable_path();
    context.folders = platform::resolve_folders(platform::current_environment(), settings.identifier, executable);
  });
  if (!ran) return std::nullopt;
  return context;
}

// Best effort: unregistered, orlenta: links do not reach the agent, which runs
// all the same. xdg-mime is a child process that takes tens of milliseconds,
// so it runs beside the start-up instead of before the API listens.
void register_links_in_background(const Settings& settings, const platform::Folders& folders) {
  std::thread([folders, handler = platform::SchemeHandler{settings.deep_link_scheme, settings.identifier,
                                                          settings.product_name}] {
    static_cast<void>(platform::register_scheme_handler(folders, handler, platform::executable_path()));
  }).detach();
}

platform::BridgeHandler bridge_handler(CommandContext context) {
  return [context = std::move(context)](const std::string& command, const std::string& args_json) {
    const auto reply = command_handler(command, args_json, context).value_or(unknown_command(command));
    return platform::BridgeReply{reply.ok(), reply_payload(reply)};
  };
}

}  // namespace

int run(int argc, char** argv, const Settings& settings) {
  const auto started_at = std::chrono::system_clock::now();
  platform::ignore_broken_pipes();
  platform::raise_descriptor_limit();
  const auto arguments = platform::launch_links(argc, argv);

  if (probe_local_api(settings)) return second_launch(settings, arguments);

  const auto context = build_context_on_large_stack(settings);
  if (!context) return fail_start("unable to create thread with 8MiB stack");
  platform::set_holder_folder(context->folders.local / settings.holder_folder);

  auto state = LocalState::create();
  auto engine = std::make_shared<EngineState>();
  const EngineRoots engine_roots{context->folders.roaming, context->folders.resources};
  auto window = std::make_shared<WindowHandle>();
  const std::function<void()> focus = [window] { window->focus_main_window(); };

  // Before any thread of ours logs: replacing the logger later would free it under them.
  if (const auto logging = init_logging(context->folders.logs, settings.log_file_max_bytes); !logging) {
    std::fprintf(stderr, "[varnet] logging em arquivo indisponível: %s\n", logging.failure().text.c_str());
  }
  // Before any thread that reads the environment starts, as this changes it (the folder's own
  // watch thread never reads it); the web processes start later, with the window.
  const auto web_temp =
      make_web_temp_folder(context->folders.web_temp, std::chrono::milliseconds(settings.web_temp_sweep_ms));
  if (web_temp) platform::hand_temp_folder_to_web_processes(web_temp->path());
  // Before the API listens, so a link forwarded by a later launch is the newer one.
  for (const auto& link : arguments) accept_pairing_link({settings, *state, focus}, link);

  auto started = LocalApi::start(ApiContext{.settings = settings,
                                            .origins = OriginRules(settings),
                                            .state = state,
                                            .focus_main_window = focus,
                                            .kick = std::make_shared<KickState>(settings),
                                            .twitch = std::make_shared<TwitchState>(settings),
                                            .data_folder = context->folders.roaming,
                                            .tools = std::make_shared<ToolsState>(settings),
                                            .engine_roots = engine_roots,
                                            .engine = engine});
  if (started) {
    spdlog::info("[app] {} {} pronto: API em http://{}:{}, dados em {}", settings.product_name, settings.version,
                 settings.api_host, settings.api_port, context->folders.roaming.string());
  } else {
    // Two launches at once: the other one bound the port after our probe.
    if (started.failure().address_in_use && probe_local_api(settings)) return second_launch(settings, arguments);
    report_port_failure(settings.api_port, started.failure());
  }
  register_links_in_background(settings, context->folders);
  remove_dead_agents_folders(context->folders, started_at);

  auto opened =
      platform::Desktop::open(window_look(settings), context->folders.web_view, web_store(settings),
                              bridge_handler(CommandContext{settings, state, platform::open_in_browser, engine_roots,
                                                            engine, arguments, context->folders.web_view}));
  if (!opened) return fail_start(opened.failure().text);
  platform::Desktop& desktop = **opened;
  window->attach(&desktop);

  std::thread([window, settings] {
    std::this_thread::sleep_for(std::chrono::milliseconds(settings.first_sizing_delay_ms));
    window->set_size(settings.window_width, settings.window_height);
    window->focus_main_window();
  }).detach();

  desktop.run();
  window->attach(nullptr);
  end_requests(started ? started.value().get() : nullptr);
  spdlog::info("[app] {} encerrado", settings.product_name);
  return 0;
}

}  // namespace varnet
