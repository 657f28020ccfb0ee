#pragma once
// One attempt of a large download over HTTPS into a partial file that
// outlives it: a later attempt asks only for the bytes still missing. An
// attempt ends when its transfer stalls, never on its total time.

#include "core/result.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

namespace varnet {

struct DownloadConfig {
  std::chrono::seconds connect_timeout{30};
  // The transfer ends once it has moved fewer than `stall_bytes_per_s` bytes
  // a second for the whole `stall_window` (no byte at all included).
  std::chrono::seconds stall_window{60};
  long stall_bytes_per_s = 1024;
  // When set, ends the transfer within a poll (0.1 s) once it holds true,
  // without waiting for a name lookup under way: it is the agent's end.
  const std::atomic<bool>* stop = nullptr;
  // Test seams, empty in the product, as in HttpClientConfig.
  std::string connect_to;
  std::string ca_file;
};

// Fetches `url` (redirects followed, HTTPS only) into `partial`, asking for
// the range after the bytes it already holds. An answer that is not the
// range asked for starts the file again: a whole file (200) is written from
// the start; a range elsewhere, or none to give (416), empties the file and
// fails the attempt. On failure, a stop included, the bytes received stay for
// the next attempt.
Result<void> download_resuming(const DownloadConfig& config, const std::string& url,
                               const std::filesystem::path& partial);

}  // namespace varnet
