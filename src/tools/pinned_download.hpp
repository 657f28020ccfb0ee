#pragma once
// The one download of a pinned file, for the media tools and the speech
// model: attempts that resume a partial file beside the destination, checks
// on the whole file, then a rename that survives a power loss. The partial
// file has one name per destination, so a later call, in a later run too,
// resumes what an earlier one was cut off from; installs run one at a time.

#include "core/result.hpp"
#include "core/settings.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varnet {

// What a downloaded file must be before it is put in place.
struct DownloadPin {
  std::string url;
  std::uint64_t min_bytes = 0;
  std::optional<std::uint64_t> bytes;
  std::optional<std::string> sha256;
  std::filesystem::perms mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
};

struct DownloadAttempts {
  int count = 1;
  std::chrono::milliseconds pause{0};  // before the next attempt, times the failed one's number
};

// Why the last attempt failed; `text` tells it for a transfer or a rename.
// `agent_ending`: the agent's end stopped the transfer, and no attempt follows.
struct DownloadFailure {
  enum class Kind { transfer, too_small, wrong_size, wrong_digest, not_placed, agent_ending };
  Kind kind = Kind::transfer;
  std::string text;
  int attempt = 0;
};

// How a file differs from its pin; absent when it matches.
std::optional<DownloadFailure::Kind> pin_mismatch(const DownloadPin& pin, const std::filesystem::path& file);

// "<destination>.part".
std::filesystem::path partial_path(const std::filesystem::path& destination);

// The bytes of a failed or stopped transfer are kept in the partial file for
// the next attempt or call; a file that came whole but does not match its pin
// is dropped, and so is an empty one. Partial files of an earlier naming are
// removed first.
Result<void, DownloadFailure> download_pinned_file(const Settings& settings, const DownloadPin& pin,
                                                   DownloadAttempts attempts, const std::filesystem::path& destination);

}  // namespace varnet
