#pragma once
// Logging of the agent: level Info and above, to standard output and, when
// the folder can be used, to a size-capped file in it. The folder is made
// 0700 and the file 0600.

#include "core/result.hpp"

#include <cstddef>
#include <filesystem>

namespace varnet {

// Installs the process's logger once. Fails with the reason when the file
// cannot be used; standard output is logged to in every case.
Result<void> init_logging(const std::filesystem::path& log_folder, std::size_t max_file_bytes);

}  // namespace varnet
