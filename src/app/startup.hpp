#pragma once
// The agent's whole life: the second-launch check, the shared state, the
// local API, the window and its command bridge, pairing links, logging.

#include "core/settings.hpp"

namespace varnet {

// Returns the process's exit status once the window has closed, or at once
// for a second launch.
int run(int argc, char** argv, const Settings& settings);

}  // namespace varnet
