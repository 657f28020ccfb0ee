// The address of an update installer on any text: only the maker's release
// host and installer path are ever handed to the browser.

#include "bridge/browser_opening.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const varnet::Settings settings;
  std::string opened;
  const varnet::OpenUrl open = [&](const std::string& url) -> varnet::Result<void> {
    opened = url;
    return {};
  };
  const auto result =
      varnet::open_varnet_update(open, settings, std::string_view(reinterpret_cast<const char*>(data), size));
  if (!result.ok()) return 0;
  const std::string host = "https://" + settings.release_host;
  if (!opened.starts_with(host) || opened.size() == host.size()) std::abort();
  if (opened[host.size()] != '/' && opened[host.size()] != ':') std::abort();
  return 0;
}
