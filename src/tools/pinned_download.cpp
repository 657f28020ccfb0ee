#include "tools/pinned_download.hpp"

#include "net/resumable_download.hpp"
#include "platform/child_run.hpp"
#include "platform/files.hpp"
#include "platform/partial_file.hpp"
#include "tools/file_digest.hpp"

#include <algorithm>
#include <string_view>
#include <thread>
#include <vector>

namespace varnet {

namespace fs = std::filesystem;

namespace {

DownloadConfig download_config(const Settings& settings) {
  DownloadConfig config;
  config.connect_timeout = std::chrono::seconds(settings.download_connect_time_limit_s);
  config.stall_window = std::chrono::seconds(settings.download_stall_window_s);
  config.stall_bytes_per_s = settings.download_stall_bytes_per_s;
  config.stop = &platform::agent_ending();
  config.connect_to = settings.test_connect_to;
  config.ca_file = settings.test_ca_file;
  return config;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<name>.<pid>-<ns>.part": the earlier naming, a new file for every call.
bool is_old_partial_of(std::string_view entry, std::string_view name) {
  constexpr std::string_view kEnd = ".part";
  if (!entry.starts_with(name) || !entry.ends_with(kEnd) || entry.size() <= name.size() + kEnd.size()) return false;
  entry = entry.substr(name.size(), entry.size() - name.size() - kEnd.size());
  const auto dash = entry.find('-');
  return entry.front() == '.' && dash != std::string_view::npos && all_digits(entry.substr(1, dash - 1)) &&
         all_digits(entry.substr(dash + 1));
}

// Those that calls cut short left behind, one per try.
void remove_old_partials(const fs::path& destination) {
  const std::string name = destination.filename().string();
  std::vector<fs::path> old;
  static_cast<void>(platform::for_each_entry(destination.parent_path(), [&](const platform::FolderEntry& entry) {
    if (entry.info.kind == platform::FileInfo::Kind::regular &&
        is_old_partial_of(entry.path.filename().string(), name)) {
      old.push_back(entry.path);
    }
    return true;
  }));
  std::error_code ignored;
  for (const auto& path : old) fs::remove(path, ignored);
}

// The pause before the next attempt, cut short by the agent's end.
void pause_before_next(std::chrono::milliseconds pause) {
  const auto until = std::chrono::steady_clock::now() + pause;
  while (!platform::agent_ending() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
  }
}

Result<void, DownloadFailure> attempt(const Settings& settings, const DownloadPin& pin, const fs::path& partial,
                                      const fs::path& destination, int n) {
  // A call ended between the last byte and the rename left the whole file.
  const auto kept = platform::entry_info(partial);
  const bool whole = pin.bytes && kept && kept->size >= *pin.bytes;
  if (auto fetched = whole ? Result<void>() : download_resuming(download_config(settings), pin.url, partial);
      !fetched) {
    if (platform::agent_ending()) return DownloadFailure{DownloadFailure::Kind::agent_ending, {}, n};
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

fs::path partial_path(const fs::path& destination) { return destination.string() + ".part"; }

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
  const fs::path partial = partial_path(destination);
  remove_old_partials(destination);
  DownloadFailure last;
  for (int n = 1; n <= attempts.count; ++n) {
    auto done = attempt(settings, pin, partial, destination, n);
    if (done) return {};
    last = done.failure();
    if (last.kind == DownloadFailure::Kind::agent_ending) break;
    if (n < attempts.count) pause_before_next(attempts.pause * n);
  }
  if (platform::is_plain_file_of_size(partial, 0)) {
    std::error_code ignored;
    fs::remove(partial, ignored);
  }
  return last;
}

}  // namespace varnet
