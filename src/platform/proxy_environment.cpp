#include "platform/proxy_environment.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cstdlib>

namespace varnet::platform {

namespace {

// Lower case first, as curl, Python and .NET all prefer it.
std::optional<std::string> either_case(const VariableLookup& lookup, std::string_view lower, std::string_view upper) {
  if (auto value = lookup(lower)) return value;
  return lookup(upper);
}

std::vector<std::string> entries_of(std::string_view list) {
  std::vector<std::string> entries;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view entry = trim_blank(list.substr(0, comma));
    if (!entry.empty()) entries.emplace_back(entry);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return entries;
}

bool is_everything(const std::optional<std::string>& list) { return list && trim_blank(*list) == "*"; }

std::string with_scheme(const std::string& proxy) {
  return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

std::string with_loopback(std::optional<std::string> user_list) {
  if (is_everything(user_list)) return *user_list;
  std::string list = user_list.value_or("");
  const auto present = entries_of(list);
  for (const auto& entry : entries_of(kLoopbackNoProxy)) {
    const bool listed =
        std::any_of(present.begin(), present.end(), [&](const auto& p) { return ascii_iequals(p, entry); });
    if (listed) continue;
    if (!trim_blank(list).empty()) list += ",";
    list += entry;
  }
  return list;
}

}  // namespace

std::optional<std::string> process_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::string loopback_no_proxy(const VariableLookup& lookup) {
  return with_loopback(either_case(lookup, "no_proxy", "NO_PROXY"));
}

std::vector<std::pair<std::string, std::string>> loopback_no_proxy_variables(const VariableLookup& lookup) {
  auto lower = lookup("no_proxy");
  auto upper = lookup("NO_PROXY");
  return {{"no_proxy", with_loopback(lower ? lower : upper)}, {"NO_PROXY", with_loopback(upper ? upper : lower)}};
}

std::optional<ProxyChoice> environment_proxies(const VariableLookup& lookup) {
  ProxyChoice choice;
  const auto all = either_case(lookup, "all_proxy", "ALL_PROXY");
  const auto http = either_case(lookup, "http_proxy", "HTTP_PROXY");
  const auto https = either_case(lookup, "https_proxy", "HTTPS_PROXY");
  if (!all && !http && !https) return std::nullopt;
  const auto no_proxy = either_case(lookup, "no_proxy", "NO_PROXY");
  if (is_everything(no_proxy)) return choice;
  choice.all = all ? with_scheme(*all) : "";
  choice.http = http ? with_scheme(*http) : "";
  choice.https = https ? with_scheme(*https) : "";
  choice.ignore_hosts = entries_of(with_loopback(no_proxy));
  return choice;
}

}  // namespace varnet::platform
