#pragma once
// The end of a run while requests may still be working inside a cut, a
// stream or a download.

#include "api/server.hpp"

namespace varnet {

// Stops every child the agent runs and the API (`api` may be absent), and
// waits a bounded time for the requests' threads. Should some still run,
// ends the process here, before the static destructors that would free the
// logger and the libraries under them.
void end_requests(LocalApi* api);

}  // namespace varnet
