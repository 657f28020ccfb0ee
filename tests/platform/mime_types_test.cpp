#include "platform/mime_types.hpp"
#include "platform/app_scheme.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace varnet::platform {
namespace {

TEST(MimeTypes, ExactTypeByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},
      {"/assets/index-BXSJzq_r.js", "text/javascript"},
      {"/assets/worker.mjs", "text/javascript"},
      {"/assets/ffmpeg-core.wasm", "application/wasm"},
      {"/assets/index.css", "text/css"},
      {"/locales/pt-BR.json", "application/json"},
      {"/icons/mark.svg", "image/svg+xml"},
      {"/icons/mark.PNG", "image/png"},
      {"/photo.jpeg", "image/jpeg"},
      {"/fonts/inter.woff2", "font/woff2"},
      {"/model.onnx", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"},
      {"/dir.js/README", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(AppScheme, OnlyTheAppsOwnOriginCounts) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"varnet://localhost/index.html", true},
      {"varnet://localhost/", true},
      {"VARNET://LOCALHOST/assets/a.js", true},
      {"varnet://localhost:8080/index.html", false},
      {"varnet://user@localhost/index.html", false},
      {"varnet://evil.example/index.html", false},
      {"http://localhost/index.html", false},
      {"https://varnet.localhost/index.html", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"not a url", false},
  };
  for (const auto& [uri, ok] : cases) EXPECT_EQ(is_app_url(uri), ok) << uri;
  EXPECT_EQ(app_url("index.html"), "varnet://localhost/index.html");
}

}  // namespace
}  // namespace varnet::platform
