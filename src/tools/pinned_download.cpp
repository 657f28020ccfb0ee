#include "tools/pinned_download.hpp"

#include "net/resumable_download.hpp"
#include "platform/files.hpp"
#include "platform/partial_file.hpp"
#include "tools/file_digest.hpp"

#include <thread>

namespace varnet {

namespace fs = std::filesystem;

namespace {

DownloadConfig download_config(const Settings& settings) {
  DownloadConfig config;
  config.connect_timeout = std::chrono::seconds(settings.download_connect_time_limit_s);
  config.stall_window = std::chrono::seconds(settings.download_stall_window_s);
  config.stall_bytes_per_s = settings.download_stall_bytes_per_s;
  config.connect_to = settings.test_connect_to;
  config.ca_file = settings.test_ca_file;
  return config;
}

Result<void, DownloadFailure> attempt(const Settings& settings, const DownloadPin& pin, const fs::path& partial,
                                      const fs::path& destination, int n) {
  if (auto fetched = download_resuming(download_config(settings), pin.url, partial); !fetched) {
    return DownloadFailure{DownloadFailure::Kind::transfer, fetched.failure().text, n};
  }
  std::error_code error;
  if (const auto mismatch = pin_mismatch(pin, partial)) {
    fs::remove(partial, error);
    return DownloadFailure{*mismatch, {}, n};
  }
  fs::permissions(partial, pin.mode, error);
  if (error) return DownloadFailure{DownloadFailure::Kind::not_placed, error.message(), n};
  if (auto placed = platform::replace_durably(partial, destination); !placed) {
    return DownloadFailure{DownloadFailure::Kind::not_placed, placed.failure().text, n};
  }
  return {};
}

}  // namespace

std::optional<DownloadFailure::Kind> pin_mismatch(const DownloadPin& pin, const fs::path& file) {
  const auto info = platform::entry_info(file);
  if (!info || info->kind != platform::FileInfo::Kind::regular || info->size < pin.min_bytes) {
    return DownloadFailure::Kind::too_small;
  }
  if (pin.bytes && info->size != *pin.bytes) return DownloadFailure::Kind::wrong_size;
  if (pin.sha256 && file_sha256(file) != *pin.sha256) return DownloadFailure::Kind::wrong_digest;
  return std::nullopt;
}

Result<void, DownloadFailure> download_pinned_file(const Settings& settings, const DownloadPin& pin,
                                                   DownloadAttempts attempts, const fs::path& destination) {
  const fs::path partial = destination.string() + "." + platform::unique_suffix() + ".part";
  DownloadFailure last;
  for (int n = 1; n <= attempts.count; ++n) {
    auto done = attempt(settings, pin, partial, destination, n);
    if (done) return {};
    last = done.failure();
    if (n < attempts.count) std::this_thread::sleep_for(attempts.pause * n);
  }
  std::error_code ignored;
  fs::remove(partial, ignored);
  return last;
}

}  // namespace varnet
