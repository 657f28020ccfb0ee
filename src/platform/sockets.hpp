#pragma once
// What the agent does with sockets beside Boost.Asio and libcurl:
// connections close-on-exec from the start, a listener that can be stopped
// from another thread, and a look at whether a client is still there.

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

// Whether the peer of a connected socket has closed it or the socket failed,
// without waiting and without taking any byte it sent.
bool peer_has_left(NativeSocket socket);

// Wakes a thread blocked in accept_connection on `listener`; it then finds
// the listener stopped.
void stop_accepting(NativeSocket listener);

}  // namespace varnet::platform
