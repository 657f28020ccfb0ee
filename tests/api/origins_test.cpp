/*
 * Checks how an Origin header is sorted into three overlapping classes: web pages of the service
 * or of loopback development servers, the app's own interface, and the union of both. One table
 * runs every origin through all the OriginRules predicates, so a change to one class shows its
 * effect on the others. The Host header check is separate and takes the API port as an argument.
 * These are direct calls on the rules, with no server running.
 */
#include "api/origins.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

struct OriginCase {
  // Optional, because a missing header and an empty one are treated differently.
  RequestOrigin origin;
  bool web;
  bool app;
  bool local_ui;
};

TEST(OriginClasses, Table) {
  const Settings settings;  // apex domain orlenta.example
  const OriginRules rules(settings);
  const OriginCase cases[] = {
      // The service's site
      {"https://orlenta.example", true, true, false},
      {"https://app.orlenta.example", true, true, false},
      {"https://orlenta.example/", true, true, false},
      {"https://orlenta.example:443", true, true, false},
      {"HTTPS://APP.ORLENTA.EXAMPLE", true, true, false},
      {"https://orlenta.example:8443", false, false, false},
      {"https://orlenta.example/x", false, false, false},
      {"https://orlenta.example?", false, false, false},
      {"https://orlenta.example/?a=1", false, false, false},
      {"https://orlenta.example#top", false, false, false},
      {"https://user@orlenta.example", false, false, false},
      {"https://user:pw@orlenta.example", false, false, false},
      {"https://evil.orlenta.example", false, false, false},
      {"https://orlenta.example.evil.test", false, false, false},
      {"http://orlenta.example", false, false, false},
      {"http://orlenta.example:8080", false, false, false},
      {"https://orlenta.example:99999", false, false, false},
      // Loopback development pages
      {"http://localhost:3000", true, true, false},
      {"http://127.0.0.1:5173/", true, true, false},
      {"http://LOCALHOST:3000", true, true, false},
      {"http://[::1]:8080", true, true, false},
      {"http://[0:0:0:0:0:0:0:1]:8080", true, true, false},
      {"http://localhost", false, false, false},
      {"http://localhost:80", false, false, false},
      {"http://localhost:", false, false, false},
      {"https://localhost:3000", false, false, false},
      {"http://127.0.0.2:3000", false, false, false},
      {"http://[::2]:3000", false, false, false},
      {"http://[::1:3000", false, false, false},
      // The interface's development server
      {"http://localhost:1420", true, true, true},
      {"http://127.0.0.1:1420", true, true, true},
      {"http://[::1]:1420", true, true, true},
      {"http://localhost:1420/", true, true, false},
      // The packaged interface
      {"varnet://localhost", false, true, true},
      {"http://varnet.localhost", false, true, true},
      {"https://varnet.localhost", false, true, true},
      {"varnet://localhost/", false, false, false},
      {"VARNET://localhost", false, false, false},
      // Not origins at all
      {"null", false, false, false},
      {"", false, false, false},
      {"file://", false, false, false},
      {std::nullopt, false, false, false},
  };
  for (const auto& c : cases) {
    const std::string label = c.origin.value_or("<absent>");
    EXPECT_EQ(rules.is_allowed_web_origin(c.origin), c.web) << label;
    EXPECT_EQ(rules.is_app_or_web_origin(c.origin), c.app) << label;
    // Port 1420 with a trailing slash shows the difference in strictness: it still counts as a web
    // origin but not as the local interface.
    EXPECT_EQ(rules.is_local_ui_origin(c.origin), c.local_ui) << label;
    // A request without an Origin header is let through here although it belongs to no class. An
    // empty one is present and unrecognised, so it is refused.
    EXPECT_EQ(rules.request_origin_allowed(c.origin), !c.origin || c.app) << label;
  }
}

TEST(OriginClasses, ApexDomainIsASetting) {
  Settings settings;
  // The setting replaces the default domain rather than adding to it, so the default site stops
  // being accepted.
  settings.site_apex_domain = "other-site.example";
  const OriginRules rules(settings);
  EXPECT_TRUE(rules.is_allowed_web_origin("https://app.other-site.example"));
  EXPECT_FALSE(rules.is_allowed_web_origin("https://orlenta.example"));
}

TEST(HostHeader, OnlyLoopbackNamesWithTheApiPort) {
  const struct {
    std::optional<std::string> host;
    bool allowed;
  } cases[] = {
      {std::nullopt, true},      {"127.0.0.1:17842", true},     {"localhost:17842", true},
      {"LocalHost:17842", true}, {"[::1]:17842", true},         {"127.0.0.1", false},
      {"127.0.0.1:8080", false}, {"evil.example:17842", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host_header_allowed(c.host, 17842), c.allowed) << c.host.value_or("<absent>");
}

}  // namespace
}  // namespace varnet
