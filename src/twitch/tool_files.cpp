/*
 * Measures a folder and reads one file, both under limits, and turns each way of failing into a
 * message and a status. The folder walk keeps its own stack of pending folders instead of
 * recursing, and it gives up at the first limit passed, so a huge tree isn't walked to its end.
 */
#include "twitch/tool_files.hpp"

#include "platform/files.hpp"

#include <limits>
#include <utility>
#include <vector>

namespace varnet {

namespace {

Failure incompatible() { return Failure{"Saída Twitch incompatível.", 413}; }

}  // namespace

Result<std::uint64_t> work_dir_size(const Settings& settings, const std::filesystem::path& folder) {
  using Kind = platform::FileInfo::Kind;
  // The folder itself has depth 0 and its direct subfolders depth 1.
  std::vector<std::pair<std::filesystem::path, int>> pending{{folder, 0}};
  std::uint64_t total = 0;
  std::size_t entries = 0;
  while (!pending.empty()) {
    const auto current = std::move(pending.back().first);
    const int depth = pending.back().second;
    pending.pop_back();
    if (depth > settings.twitch_work_dir_max_depth) {
      return Failure{"Cache Twitch excedeu a profundidade permitida.", 413};
    }
    bool refused = false;
    const auto listed = platform::for_each_entry(current, [&](const platform::FolderEntry& entry) {
      const Kind kind = entry.info.kind;
      // One counter serves the whole walk, not one for each folder, and folders count too: with a
      // limit of 100, the 101st entry is refused.
      refused = ++entries > settings.twitch_work_dir_max_entries || (kind != Kind::folder && kind != Kind::regular);
      if (refused) return false;
      if (kind == Kind::folder) {
        pending.emplace_back(entry.path, depth + 1);
      } else {
        // The sum stops at the type's maximum instead of wrapping, as a wrapped total would look
        // small and pass a caller's cap.
        const auto room = std::numeric_limits<std::uint64_t>::max() - total;
        total = entry.info.size > room ? std::numeric_limits<std::uint64_t>::max() : total + entry.info.size;
      }
      return true;
    });
    if (!listed) {
      switch (listed.failure()) {
        // A folder that is gone by the time it is listed adds nothing, and the walk goes on with
        // the next one; a running tool may delete its own folders.
        case platform::ListingFailure::missing: continue;
        case platform::ListingFailure::unlistable: return Failure{"Falha na pasta temporária Twitch.", 500};
        case platform::ListingFailure::entry_unreadable: return Failure{"Falha na saída Twitch.", 500};
      }
    }
    if (refused) return incompatible();
  }
  return total;
}

Result<std::string> read_tool_output(const std::filesystem::path& path, std::uint64_t cap) {
  auto bytes = platform::read_regular_file_capped(path, cap);
  if (bytes) return std::move(bytes).value();
  switch (bytes.failure()) {
    case platform::CappedReadFailure::cannot_open: return Failure{"A ferramenta não produziu o arquivo esperado.", 502};
    case platform::CappedReadFailure::not_regular: return incompatible();
    case platform::CappedReadFailure::unreadable: return Failure{"Falha na leitura da mídia local.", 500};
    case platform::CappedReadFailure::over_cap: break;
  }
  return Failure{"Saída Twitch excedeu o limite.", 413};
}

}  // namespace varnet
