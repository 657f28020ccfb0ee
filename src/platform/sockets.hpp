#pragma once
// What the local API's server does with its sockets beside Boost.Asio:
// connections close-on-exec from the start, and a listener that can be
// stopped from another thread.

#include "platform/unique_fd.hpp"

namespace varnet::platform {

// A socket as the system names it.
using NativeSocket = int;

// A write to a connection its peer closed fails with an error instead of
// ending the agent.
void ignore_broken_pipes();

// Keeps a socket from being inherited by the agent's children.
void keep_from_children(NativeSocket socket);

struct Accepted {
  UniqueFd connection;  // none when the next one could not be taken yet
  bool listener_stopped = false;
};

// Blocks for the next connection, close-on-exec from the start. Without a
// connection and not stopped: out of descriptors, or a connection reset
// before it was taken; worth trying again shortly.
Accepted accept_connection(NativeSocket listener);

// Wakes a thread blocked in accept_connection on `listener`; it then finds
// the listener stopped.
void stop_accepting(NativeSocket listener);

}  // namespace varnet::platform
