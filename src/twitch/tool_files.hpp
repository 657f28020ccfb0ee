#pragma once
// The files a Twitch tool leaves in its work folder, read under caps: the
// folder's total size and one result file.

#include "core/result.hpp"
#include "core/settings.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace varnet {

// Total bytes of the regular files under the folder. Deeper than
// `twitch_work_dir_max_depth`: 413 "Cache Twitch excedeu a profundidade
// permitida."; more than `twitch_work_dir_max_entries` entries, or an entry
// that is neither a regular file nor a folder (a link, FIFO, socket or
// device, never followed): 413 "Saída Twitch incompatível."; a folder that
// cannot be listed: 500 "Falha na pasta temporária Twitch."; an entry that
// cannot be read: 500 "Falha na saída Twitch.".
Result<std::uint64_t> work_dir_size(const Settings& settings, const std::filesystem::path& folder);

// The file's bytes. Missing or unopenable: 502 "A ferramenta não produziu o
// arquivo esperado."; unreadable: 500 "Falha na leitura da mídia local.";
// more than `cap` bytes: 413 "Saída Twitch excedeu o limite."; not a regular
// file: 413 "Saída Twitch incompatível.".
Result<std::string> read_tool_output(const std::filesystem::path& path, std::uint64_t cap);

}  // namespace varnet
