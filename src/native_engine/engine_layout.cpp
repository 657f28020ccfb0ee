#include "native_engine/engine_layout.hpp"

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "tools/media_tools.hpp"

#include <optional>

namespace varnet {

namespace fs = std::filesystem;

namespace {

std::optional<NativeEngineLayout> layout_in(const Settings& settings, const fs::path& folder) {
  const fs::path model = folder / settings.native_model_file;
  if (!is_whole_file(model, settings.native_model_min_bytes)) return std::nullopt;
  for (const auto& candidate : server_programs()) {
    const auto server = find_file_recursive(folder, candidate.name);
    if (!server) continue;
    const bool cuda = candidate.cuda_build || is_whole_file(folder / "cuda.marker", 0);
    return NativeEngineLayout{*server, model, cuda ? "cuda" : "cpu"};
  }
  return std::nullopt;
}

}  // namespace

fs::path engine_folder(const Settings& settings, const fs::path& root) { return root / settings.native_engine_folder; }

std::vector<ServerProgram> server_programs() {
  return {{platform::executable_name("whisper-server-cuda"), true},
          {platform::executable_name("whisper-server"), false}};
}

bool is_whole_file(const fs::path& path, std::uint64_t min_bytes) {
  const auto info = platform::entry_info(path);
  return info && info->kind == platform::FileInfo::Kind::regular && info->size >= min_bytes;
}

Result<NativeEngineLayout> locate_native_engine(const Settings& settings, const EngineRoots& roots) {
  for (const fs::path& root : {roots.data_folder, roots.resource_folder}) {
    if (root.empty()) continue;
    if (auto layout = layout_in(settings, engine_folder(settings, root))) return *std::move(layout);
  }
  return Failure{kEngineNotInstalled};
}

}  // namespace varnet
