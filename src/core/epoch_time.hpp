#pragma once
// Time stamps of the native side: whole seconds since 1970-01-01 UTC as text.

#include <chrono>
#include <string>

namespace varnet {

// "0" for any moment before 1970.
std::string epoch_text(std::chrono::system_clock::time_point at);
std::string now_epoch_text();

}  // namespace varnet
