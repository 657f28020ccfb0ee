#pragma once
// Every product constant of the agent. Components take what they need from a
// Settings value through their constructors; tests build their own.

#include <array>
#include <cstdint>
#include <string>

namespace varnet {

struct Settings {
  // Product
  std::string product_name = "Brixley Varnet";
  std::string version = "0.1.21";
  std::string identifier = "com.orlenta.varnet";
  std::string description = "Brixley local download and transcription varnet";

  // Local API
  std::string api_host = "127.0.0.1";
  std::uint16_t api_port = 17842;

  // The service's site: its apex domain and, derived from it, "app." + apex.
  std::string site_apex_domain = "orlenta.example";
  std::string site_page_url = "https://orlenta.example/varnet?from=varnet";

  // The maker's object storage: update manifest and installers.
  std::string release_host = "orlenta-varnet-releases.objectstore.example";
  std::string installer_path_prefix = "/orlenta-varnet-setup-v";
  std::string installer_path_suffix = ".exe";

  // Pairing links: orlenta://connect?token=...&origin=...
  std::string deep_link_scheme = "orlenta";

  // Origins under which the window's own interface is served. The window's
  // web view serves it from the app scheme (see docs/platform.md).
  std::array<std::string, 3> packaged_origins = {
      "varnet://localhost",
      "http://varnet.localhost",
      "https://varnet.localhost",
  };

  // Window
  int window_width = 1000;
  int window_height = 720;
  int window_min_width = 760;
  int window_min_height = 560;

  // Second launch: probe and hand-off to the running instance
  int probe_timeout_ms = 120;
  int forward_connect_timeout_ms = 250;
  int forward_write_timeout_ms = 500;
  int focus_connect_timeout_ms = 200;
  int focus_read_timeout_ms = 500;
  int first_sizing_delay_ms = 250;

  // Logging
  std::size_t log_file_max_bytes = 40000;
};

}  // namespace varnet
