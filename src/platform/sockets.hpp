#pragma once
// What the agent does with sockets beside Boost.Asio and libcurl:
// connections close-on-exec from the start, a listener that can be stopped
// from another thread, a look at whether a client is still there, transfers
// with deadlines, and the process's limit on open descriptors.

#include "platform/unique_fd.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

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

// What can be told of a connection's peer without waiting and without taking
// any byte it sent. A peer that shut only its sending side and one that
// closed the connection look alike until something is sent to it.
enum class PeerState { present, sending_ended, left };
PeerState peer_state(NativeSocket socket);

// Wakes a thread blocked in accept_connection on `listener`; it then finds
// the listener stopped.
void stop_accepting(NativeSocket listener);

using Deadline = std::chrono::steady_clock::time_point;

enum class TransferEnd { none, peer_closed, deadline, failed };

struct Transferred {
  std::size_t bytes = 0;
  TransferEnd end = TransferEnd::none;  // none whenever bytes moved
};

// Takes what has arrived on a connection, waiting until `deadline` for at
// least one byte.
Transferred receive_some(NativeSocket connection, std::span<char> into, Deadline deadline);

using Piece = std::span<const char>;

// Sends what the connection takes of the pieces, in order and in one go,
// waiting until `deadline` for room.
Transferred send_some(NativeSocket connection, std::span<const Piece> pieces, Deadline deadline);

// The peer reads the end of the stream after what was sent.
void stop_sending(NativeSocket connection);

// Ends both ways of a connection still open, from any thread: whoever waits
// on it wakes and finds it ended, and so does a check for the peer's leaving.
void end_connection(NativeSocket connection);

// Sends what the connection takes at once, ends it and closes it, dropping
// what the peer sent first so that the close does not reset what was sent.
void send_and_close(UniqueFd connection, std::string_view bytes);

// Raises the soft limit on open descriptors to the hard one.
void raise_descriptor_limit();

// The soft limit on open descriptors now in force.
std::uint64_t descriptor_limit();

}  // namespace varnet::platform
