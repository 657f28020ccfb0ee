#pragma once
// A second launch of the agent finds the running instance on the local API
// port and hands it the launch's pairing link and a focus request, as raw
// HTTP/1.1 over loopback.

#include "core/settings.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnet {

// True when something accepts connections on the API port in time.
bool probe_local_api(const Settings& settings);

// POST /v1/handshake/ingest {"url": link}; the answer is not read.
void forward_pairing_link(const Settings& settings, std::string_view link);

// GET /v1/focus; reads at most 64 bytes of the answer and drops them.
void forward_focus(const Settings& settings);

// The first argument, program path included, that is a pairing link.
std::optional<std::string> find_link_argument(const Settings& settings, const std::vector<std::string>& arguments);

// Everything a second launch does before it ends.
void hand_off_to_running_instance(const Settings& settings, const std::vector<std::string>& arguments);

}  // namespace varnet
