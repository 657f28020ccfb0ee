#include "platform/proxy_environment.hpp"

#include <gtest/gtest.h>

#include <map>

namespace varnet::platform {
namespace {

VariableLookup from(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    if (found == variables.end() || found->second.empty()) return std::nullopt;
    return found->second;
  };
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ProxyEnvironment, LoopbackJoinsTheUsersNoProxyLists) {
  const std::string loopback(kLoopbackNoProxy);
  const struct {
    const char* name;
    std::map<std::string, std::string> variables;
    std::string curl;  // what the agent's own transfers use
    Pairs child;
  } cases[] = {
      {"none set", {}, loopback, {{"no_proxy", loopback}, {"NO_PROXY", loopback}}},
      {"lower case only",
       {{"no_proxy", "corp.example, .lan"}},
       "corp.example, .lan," + loopback,
       {{"no_proxy", "corp.example, .lan," + loopback}, {"NO_PROXY", "corp.example, .lan," + loopback}}},
      {"upper case only",
       {{"NO_PROXY", "corp.example"}},
       "corp.example," + loopback,
       {{"no_proxy", "corp.example," + loopback}, {"NO_PROXY", "corp.example," + loopback}}},
      {"both, each kept",
       {{"no_proxy", "a.example"}, {"NO_PROXY", "b.example"}},
       "a.example," + loopback,
       {{"no_proxy", "a.example," + loopback}, {"NO_PROXY", "b.example," + loopback}}},
      {"loopback entries already there are not repeated",
       {{"no_proxy", "LOCALHOST,127.0.0.1,x.example,"}},
       "LOCALHOST,127.0.0.1,x.example,,127.0.0.0/8,::1",
       {{"no_proxy", "LOCALHOST,127.0.0.1,x.example,,127.0.0.0/8,::1"},
        {"NO_PROXY", "LOCALHOST,127.0.0.1,x.example,,127.0.0.0/8,::1"}}},
      {"every host already", {{"no_proxy", "*"}}, "*", {{"no_proxy", "*"}, {"NO_PROXY", "*"}}},
      {"empty counts as unset",
       {{"no_proxy", ""}, {"NO_PROXY", "z.example"}},
       "z.example," + loopback,
       {{"no_proxy", "z.example," + loopback}, {"NO_PROXY", "z.example," + loopback}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loopback_no_proxy(from(c.variables)), c.curl) << c.name;
    EXPECT_EQ(loopback_no_proxy_variables(from(c.variables)), c.child) << c.name;
  }
}

TEST(ProxyEnvironment, WebViewKeepsTheUsersProxiesForOutsideHosts) {
  EXPECT_FALSE(environment_proxies(from({{"no_proxy", "x.example"}})));

  const auto all = environment_proxies(from({{"HTTPS_PROXY", "https://secure.example:8443"},
                                             {"http_proxy", "proxy.example:3128"},
                                             {"ALL_PROXY", "socks5://socks.example:1080"},
                                             {"NO_PROXY", ".corp.example"}}));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->http, "http://proxy.example:3128");
  EXPECT_EQ(all->https, "https://secure.example:8443");
  EXPECT_EQ(all->all, "socks5://socks.example:1080");
  EXPECT_EQ(all->ignore_hosts,
            (std::vector<std::string>{".corp.example", "127.0.0.0/8", "127.0.0.1", "localhost", "::1"}));

  const auto none = environment_proxies(from({{"http_proxy", "http://p.example:1"}, {"no_proxy", " * "}}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->any_proxy());
}

}  // namespace
}  // namespace varnet::platform
