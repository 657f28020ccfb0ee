#include "platform/bridge_channel.hpp"

#include "platform/glib_handles.hpp"
#include "platform/main_thread.hpp"

#include <webkit2/webkit2.h>

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace varnet::platform {
namespace {

using ReplyHandle = std::unique_ptr<WebKitScriptMessageReply, ReleaseWith<webkit_script_message_reply_unref>>;

struct Call {
  std::string command;
  std::string args_json;
};

std::optional<Call> decode(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  GObjectHandle<JSCValue> cmd(jsc_value_object_get_property(message, "cmd"));
  if (!cmd || !jsc_value_is_string(cmd.get())) return std::nullopt;
  GCharHandle name(jsc_value_to_string(cmd.get()));
  GObjectHandle<JSCValue> args(jsc_value_object_get_property(message, "args"));
  GCharHandle json(args && !jsc_value_is_undefined(args.get()) ? jsc_value_to_json(args.get(), 0) : nullptr);
  return Call{name.get(), json ? json.get() : "{}"};
}

// Successes travel as JSON text in a string; the page parses it back.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const BridgeReply& result) {
  if (result.ok) {
    GObjectHandle<JSCValue> value(jsc_value_new_string(context, result.payload.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  } else {
    webkit_script_message_reply_return_error_message(reply, result.payload.c_str());
  }
}

BridgeReply run_guarded(const BridgeHandler& handler, const Call& call) {
  try {
    return handler(call.command, call.args_json);
  } catch (const std::exception& e) {
    return {false, e.what()};
  } catch (...) {
    return {false, "command failed: " + call.command};
  }
}

}  // namespace

struct BridgeChannel::State {
  GObjectHandle<WebKitUserContentManager> content;
  std::shared_ptr<const BridgeHandler> handler;
  WindowCommands window_commands;
  gulong signal_id = 0;

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply,
                             gpointer data) {
    static_cast<State*>(data)->dispatch(message, raw_reply);
    return TRUE;
  }

  void dispatch(JSCValue* message, WebKitScriptMessageReply* raw_reply) {
    ReplyHandle reply(webkit_script_message_reply_ref(raw_reply));
    GObjectHandle<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
    auto call = decode(message);
    if (!call) {
      answer(reply.get(), context.get(), {false, "invalid command call"});
      return;
    }
    if (auto it = window_commands.find(call->command); it != window_commands.end()) {
      it->second();
      answer(reply.get(), context.get(), {true, "null"});
      return;
    }
    // A handler may block for seconds; the window must keep drawing meanwhile.
    auto work = [handler = handler, call = std::move(*call), reply = std::move(reply),
                 context = std::move(context)]() mutable {
      auto result = run_guarded(*handler, call);
      post_to_main_thread([reply = std::shared_ptr<WebKitScriptMessageReply>(std::move(reply)),
                           context = std::shared_ptr<JSCContext>(std::move(context)),
                           result = std::move(result)] { answer(reply.get(), context.get(), result); });
    };
    try {
      std::thread(std::move(work)).detach();
    } catch (const std::system_error& e) {
      g_warning("[varnet] cannot start a command thread: %s", e.what());
    }
  }
};

BridgeChannel::BridgeChannel(WebKitUserContentManager* content, BridgeHandler handler, WindowCommands window_commands)
    : state_(std::make_unique<State>(
          State{GObjectHandle<WebKitUserContentManager>(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))),
                std::make_shared<const BridgeHandler>(std::move(handler)), std::move(window_commands)})) {
  const std::string name(kBridgeName);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), nullptr);
  state_->signal_id = g_signal_connect(content, ("script-message-with-reply-received::" + name).c_str(),
                                       G_CALLBACK(State::on_message), state_.get());
}

BridgeChannel::~BridgeChannel() {
  g_signal_handler_disconnect(state_->content.get(), state_->signal_id);
  const std::string name(kBridgeName);
  webkit_user_content_manager_unregister_script_message_handler(state_->content.get(), name.c_str());
}

}  // namespace varnet::platform
