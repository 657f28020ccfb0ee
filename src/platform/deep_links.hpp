#pragma once
// Pairing links reach the agent as command-line arguments: the desktop starts
// the program with the link when an orlenta: URL is opened. A second launch
// hands its link to the running instance over the local API.

#include "core/result.hpp"
#include "platform/paths.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varnet::platform {

// Every argument in order, the program's own path first; which is a link is the caller's call.
std::vector<std::string> launch_links(int argc, const char* const argv[]);

// Who handles links of which scheme.
struct SchemeHandler {
  std::string scheme;        // "orlenta"
  std::string identifier;    // names the .desktop file
  std::string product_name;  // its Name=
};

// The .desktop entry that makes the executable the handler of the scheme's URLs.
std::string scheme_handler_entry(const SchemeHandler& handler, const std::filesystem::path& executable);

// Writes <data_home>/applications/<identifier>.desktop, then asks xdg-mime (when
// installed) to make it the default handler; that last step is best-effort.
// The .desktop file written, or why it could not be.
Result<std::filesystem::path> register_scheme_handler(const Folders& folders, const SchemeHandler& handler,
                                                      const std::filesystem::path& executable);

}  // namespace varnet::platform
