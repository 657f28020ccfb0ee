/*
 * Answers one call from the page: the name picks a branch, the arguments are read on demand from
 * their JSON text, and the outcome becomes compact JSON or a rejection text. Commands on the
 * agent's state or the native engine first pass a gate that rejects them while that state is
 * absent; the others need only the context's settings, folders, launch arguments or browser
 * opener. A name that matches no branch yields no reply, which leaves the rejection to the caller.
 */
#include "bridge/command_handler.hpp"

#include "bridge/store_room.hpp"

#include "core/state_commands.hpp"
#include "core/text.hpp"
#include "native_engine/engine_install.hpp"
#include "native_engine/engine_status.hpp"
#include "platform/paths.hpp"

#include <exception>

namespace varnet {

namespace {

CommandReply resolved(const OrderedJson& value) { return compact_json(value); }

// A step that gives back nothing resolves with null.
CommandReply resolved_or_rejected(const Result<void>& done) {
  if (!done) return done.failure();
  return resolved(nullptr);
}

// Reads one named argument; the rejection text names the command and the key.
class Arguments {
 public:
  Arguments(const std::string& command, const std::string& json) : command_(command) {
    auto parsed = parse_json(json);
    // Text that is not a JSON object leaves the empty object in place, so the fault surfaces later
    // as a missing argument, and commands that read none still run.
    if (parsed && parsed->is_object()) object_ = std::move(*parsed);
  }

  Result<Json> any(const char* key) const {
    const auto found = object_.find(key);
    if (found == object_.end()) return Failure{"command " + command_ + ": missing argument " + key};
    return *found;
  }

  Result<std::string> text(const char* key) const {
    auto value = any(key);
    if (!value) return value.failure();
    // No conversion is tried: the number 5 is refused rather than read as "5", with a text
    // distinct from that of an absent key.
    if (!value->is_string()) return Failure{"command " + command_ + ": argument " + key + " must be a string"};
    return value->get<std::string>();
  }

 private:
  std::string command_;
  Json object_ = Json::object();
};

Failure state_not_ready(const std::string& name) {
  return Failure{"command " + name + ": the agent's state is not ready"};
}

// Runs a command that needs the agent's state; refused while there is none.
template <class Command>
CommandReply with_state(const std::string& name, const CommandContext& context, Command&& command) {
  // The state is tested before the command reads its arguments, so a call lacking both is rejected
  // for the state.
  if (!context.state) return state_not_ready(name);
  return command(*context.state);
}

// The same for a command of the native engine, which has a state of its own.
template <class Command>
CommandReply with_engine(const std::string& name, const CommandContext& context, Command&& command) {
  // Both pointers are required although only the engine is handed on, so an engine command is also
  // refused until the agent's state is registered.
  if (!context.state || !context.engine) return state_not_ready(name);
  return command(*context.engine);
}

CommandReply current_links(const CommandContext& context) {
  const std::string prefix = context.settings.deep_link_scheme + ":";
  OrderedJson links = OrderedJson::array();
  for (std::size_t i = 1; i < context.launch_arguments.size(); ++i) {
    const std::string& argument = context.launch_arguments[i];
    // Only the argument is lowered, so the configured scheme must be in lower case to match. With
    // a scheme of "abc", "ABC:1" is listed with its case kept, while "abcd:1" is left out because
    // its fourth character is not the colon.
    if (ascii_lower(argument.substr(0, prefix.size())) == prefix) links.push_back(argument);
  }
  return resolved(links.empty() ? OrderedJson() : links);
}

CommandReply store_room(const CommandContext& context) {
  const auto room =
      varnet::store_room(context.settings, context.web_view_folder, platform::web_processes_temp_folder());
  if (!room) return Failure{"command store_room: " + room.failure().text};
  return resolved(OrderedJson{{"copiesOnDisk", room->copies_on_disk},
                              {"diskRoom", room->disk_room},
                              {"quota", room->quota},
                              {"usage", room->usage}});
}

}  // namespace

CommandReply unknown_command(const std::string& name) { return Failure{"unknown command: " + name}; }

// The reference points into `reply`, so it must not be used after `reply` is gone.
const std::string& reply_payload(const CommandReply& reply) { return reply ? *reply : reply.failure().text; }

std::optional<CommandReply> command_handler(const std::string& name, const std::string& args_json,
                                            const CommandContext& context) {
  const Arguments args(name, args_json);

  if (name == "publish_job") {
    return with_state(name, context, [&](LocalState& state) -> CommandReply {
      auto job_id = args.text("jobId");
      if (!job_id) return job_id.failure();
      auto body = args.any("body");
      if (!body) return body.failure();
      // The body may be any JSON value, null included, and is turned back into text before it is
      // handed on.
      return resolved_or_rejected(publish_job(state, *job_id, compact_json(*body)));
    });
  }
  if (name == "take_commands") {
    return with_state(name, context, [](LocalState& state) -> CommandReply {
      auto taken = take_commands(state);
      if (!taken) return taken.failure();
      // Starting from an array makes an empty take resolve as [] rather than null.
      OrderedJson list = OrderedJson::array();
      for (const auto& command : *taken) list.push_back(direct_form(command));
      return resolved(list);
    });
  }
  if (name == "webview_ready") {
    return with_state(name, context, [](LocalState& state) { return resolved_or_rejected(webview_ready(state)); });
  }
  if (name == "open_varnet_update") {
    auto url = args.text("url");
    if (!url) return CommandReply(url.failure());
    return resolved_or_rejected(open_varnet_update(context.open_url, context.settings, *url));
  }
  if (name == "open_orlenta_site") return resolved_or_rejected(open_orlenta_site(context.open_url, context.settings));
  if (name == "native_transcription_status") {
    return with_engine(name, context, [&](EngineState& engine) {
      return resolved(status_json(native_transcription_status(context.settings, context.engine_roots, engine)));
    });
  }
  if (name == "install_native_transcription") {
    return with_engine(name, context, [&](EngineState& engine) -> CommandReply {
      // An exception from the installation becomes a rejection here, so the page still gets an
      // answer.
      try {
        const auto installed = run_native_install(context.settings, context.engine_roots, engine);
        if (!installed) return installed.failure();
        return resolved(status_json(*installed));
      } catch (const std::exception& error) {
        return Failure{std::string("A instalação do motor nativo foi interrompida: ") + error.what()};
      }
    });
  }
  if (name == kCurrentLinksCommand) return current_links(context);
  if (name == kStoreRoomCommand) return store_room(context);
  return std::nullopt;
}

}  // namespace varnet
