#include "bridge/command_handler.hpp"

#include "core/state_commands.hpp"

namespace varnet {

namespace {

CommandReply resolved(const OrderedJson& value) { return {true, compact_json(value)}; }
CommandReply rejected(std::string text) { return {false, std::move(text)}; }
CommandReply from_failure(const std::optional<std::string>& failure) {
  return failure ? rejected(*failure) : resolved(nullptr);
}
CommandReply from_failure(const std::optional<CommandFailure>& failure) {
  return failure ? rejected(failure->message) : resolved(nullptr);
}

// Reads one named argument; the rejection text names the command and the key.
class Arguments {
 public:
  Arguments(const std::string& command, const std::string& json) : command_(command) {
    auto parsed = parse_json(json);
    if (parsed && parsed->is_object()) object_ = std::move(*parsed);
  }

  std::variant<Json, CommandReply> any(const char* key) const {
    const auto found = object_.find(key);
    if (found == object_.end()) return rejected("command " + command_ + ": missing argument " + key);
    return *found;
  }

  std::variant<Json, CommandReply> text(const char* key) const {
    auto value = any(key);
    if (const auto* json = std::get_if<Json>(&value); json && !json->is_string()) {
      return rejected("command " + command_ + ": argument " + key + " must be a string");
    }
    return value;
  }

 private:
  std::string command_;
  Json object_ = Json::object();
};

std::optional<CommandReply> missing_state(const std::string& name, const CommandContext& context) {
  if (context.state) return std::nullopt;
  return rejected("command " + name + ": the agent's state is not ready");
}

}  // namespace

CommandReply unknown_command(const std::string& name) { return rejected("unknown command: " + name); }

std::optional<CommandReply> command_handler(const std::string& name, const std::string& args_json,
                                            const CommandContext& context) {
  const Arguments args(name, args_json);

  if (name == "publish_job") {
    if (auto refusal = missing_state(name, context)) return refusal;
    auto job_id = args.text("jobId");
    if (auto* refusal = std::get_if<CommandReply>(&job_id)) return *refusal;
    auto body = args.any("body");
    if (auto* refusal = std::get_if<CommandReply>(&body)) return *refusal;
    return from_failure(
        publish_job(*context.state, std::get<Json>(job_id).get<std::string>(), std::move(std::get<Json>(body))));
  }
  if (name == "take_commands") {
    if (auto refusal = missing_state(name, context)) return refusal;
    auto taken = take_commands(*context.state);
    if (auto* failure = std::get_if<CommandFailure>(&taken)) return rejected(failure->message);
    OrderedJson list = OrderedJson::array();
    for (const auto& command : std::get<std::vector<SiteCommand>>(taken)) list.push_back(direct_form(command));
    return resolved(list);
  }
  if (name == "webview_ready") {
    if (auto refusal = missing_state(name, context)) return refusal;
    return from_failure(webview_ready(*context.state));
  }
  if (name == "open_varnet_update") {
    auto url = args.text("url");
    if (auto* refusal = std::get_if<CommandReply>(&url)) return *refusal;
    return from_failure(open_varnet_update(context.open_browser, context.settings,
                                           std::get<Json>(url).get_ref<const std::string&>()));
  }
  if (name == "open_orlenta_site") return from_failure(open_orlenta_site(context.open_browser, context.settings));
  return std::nullopt;
}

}  // namespace varnet
