#pragma once
// Cancels an operation whose client closed its connection: nobody would read
// what it makes. Twitch operations and the editor's transcription use it.

#include "twitch/cancel_flag.hpp"

#include <chrono>
#include <functional>
#include <thread>

namespace varnet {

// Whether the client that asked has gone; empty when it cannot be told.
using ClientGone = std::function<bool()>;

// Asks `gone` every `poll` until destroyed and sets `flag` (the flag a cancel
// sets) once it says yes.
class HangUpWatch {
 public:
  HangUpWatch(ClientGone gone, CancelFlag flag, std::chrono::milliseconds poll);
  HangUpWatch(const HangUpWatch&) = delete;
  HangUpWatch& operator=(const HangUpWatch&) = delete;

 private:
  std::jthread thread_;  // stopped and joined when the watch goes
};

}  // namespace varnet
