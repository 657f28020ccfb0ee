#pragma once
// SHA-256 of a file, as 64 lower-case hexadecimal characters.

#include <filesystem>
#include <optional>
#include <string>

namespace varnet {

// Absent when the file cannot be read.
std::optional<std::string> file_sha256(const std::filesystem::path& file);

}  // namespace varnet
