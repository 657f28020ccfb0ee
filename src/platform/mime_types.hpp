#pragma once
// The Content-Type the app scheme sends for a file, chosen by its extension.

#include <string_view>

namespace varnet::platform {

// Case-insensitive on the extension; application/octet-stream when unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace varnet::platform
