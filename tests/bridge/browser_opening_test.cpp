#include "bridge/browser_opening.hpp"

#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

struct RecordingBrowser {
  std::vector<std::string> opened;
  std::optional<std::string> failure;
  OpenUrl open_url() {
    return [this](const std::string& url) -> Result<void> {
      opened.push_back(url);
      if (failure) return Failure{*failure};
      return {};
    };
  }
};

std::optional<std::string> failure_text(const Result<void>& opened) {
  if (opened) return std::nullopt;
  return opened.failure().text;
}

TEST(UpdateUrl, Table) {
  const Settings settings;
  const std::string host = "https://" + settings.release_host;
  const char* kRefused = "URL de atualização não autorizada.";
  const struct {
    std::string url;
    std::optional<std::string> failure;
    std::string opened;
  } cases[] = {
      {host + "/orlenta-varnet-setup-v0.1.22.exe", std::nullopt, host + "/orlenta-varnet-setup-v0.1.22.exe"},
      {host + "/orlenta-varnet-setup-v2.exe", std::nullopt, host + "/orlenta-varnet-setup-v2.exe"},
      {host + ":8443/orlenta-varnet-setup-v0.1.22.exe", std::nullopt, host + ":8443/orlenta-varnet-setup-v0.1.22.exe"},
      {"HTTPS://" + std::string("ORLENTA-VARNET-RELEASES.OBJECTSTORE.EXAMPLE") + "/orlenta-varnet-setup-v1&^.exe",
       std::nullopt, host + "/orlenta-varnet-setup-v1&^.exe"},
      {host + "/orlenta-varnet-setup-v1 2.exe", std::nullopt, host + "/orlenta-varnet-setup-v1%202.exe"},
      {host + "/orlenta-varnet-setup-v.exe", kRefused, ""},
      {host + "/orlenta-varnet-setup-v0.1.22.EXE", kRefused, ""},
      {host + "/orlenta-varnet-setup-v0.1.22.msi", kRefused, ""},
      {host + "/orlenta-varnet-setup-v0.1.22.exe?x=1", kRefused, ""},
      {host + "/orlenta-varnet-setup-v0.1.22.exe?", kRefused, ""},
      {host + "/orlenta-varnet-setup-v0.1.22.exe#", kRefused, ""},
      {host + "/orlenta-varnet-setup-v1/../../evil.exe", kRefused, ""},
      {"http://" + settings.release_host + "/orlenta-varnet-setup-v0.1.22.exe", kRefused, ""},
      {"https://evil.example/orlenta-varnet-setup-v0.1.22.exe", kRefused, ""},
      // Look-alikes of the release host: it is matched whole, not as a suffix or a prefix.
      {"https://evil-" + settings.release_host + "/orlenta-varnet-setup-v0.1.22.exe", kRefused, ""},
      {host + ".evil.example/orlenta-varnet-setup-v0.1.22.exe", kRefused, ""},
      {"https://u@" + settings.release_host + "/orlenta-varnet-setup-v0.1.22.exe", kRefused, ""},
      {"ftp://" + settings.release_host + "/orlenta-varnet-setup-v0.1.22.exe", kRefused, ""},
      {"not a url", "URL de atualização inválida.", ""},
      {"https://", "URL de atualização inválida.", ""},
  };
  for (const auto& c : cases) {
    RecordingBrowser browser;
    EXPECT_EQ(failure_text(open_varnet_update(browser.open_url(), settings, c.url)), c.failure) << c.url;
    EXPECT_EQ(browser.opened, c.failure ? std::vector<std::string>{} : std::vector<std::string>{c.opened}) << c.url;
  }
}

TEST(OpenInBrowser, LaunchFailureNamesWhatWasOpened) {
  const Settings settings;
  RecordingBrowser browser;
  EXPECT_TRUE(open_orlenta_site(browser.open_url(), settings).ok());
  EXPECT_EQ(browser.opened, std::vector<std::string>{"https://orlenta.example/varnet?from=varnet"});

  browser.failure = "no browser";
  const testing::LogCapture log;
  EXPECT_EQ(failure_text(open_orlenta_site(browser.open_url(), settings)),
            "Não foi possível abrir o site no navegador: no browser");
  EXPECT_EQ(failure_text(open_varnet_update(browser.open_url(), settings,
                                            "https://" + settings.release_host + "/orlenta-varnet-setup-v0.1.22.exe")),
            "Não foi possível abrir a atualização no navegador: no browser");
  // The page shows its own short message; the cause goes to the agent's log.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "warning [browser] Não foi possível abrir o site no navegador: no browser",
                             "warning [browser] Não foi possível abrir a atualização no navegador: no browser",
                         }));
}

}  // namespace
}  // namespace varnet
