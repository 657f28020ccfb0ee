#include "platform/mime_types.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace varnet::platform {
namespace {

// Exact types without parameters: module scripts and WebAssembly streaming reject anything looser.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
    {"html", "text/html"},    {"htm", "text/html"},         {"js", "text/javascript"},   {"mjs", "text/javascript"},
    {"css", "text/css"},      {"json", "application/json"}, {"map", "application/json"}, {"wasm", "application/wasm"},
    {"svg", "image/svg+xml"}, {"png", "image/png"},         {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},     {"webp", "image/webp"},       {"avif", "image/avif"},      {"ico", "image/x-icon"},
    {"woff", "font/woff"},    {"woff2", "font/woff2"},      {"ttf", "font/ttf"},         {"otf", "font/otf"},
    {"txt", "text/plain"},    {"xml", "application/xml"},
}};

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  const auto name = path.substr(path.find_last_of('/') + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kTypes) {
    if (known == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace varnet::platform
