#pragma once
// The files a cut reads back from its private folder.

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>

namespace varnet {

struct MissingFile {};
struct ReadFailure {
  std::string text;  // the system's error text
};

// A regular file's whole content, MissingFile when there is no regular file
// at that path, or why it could not be read.
std::variant<std::string, MissingFile, ReadFailure> read_whole_file(const std::filesystem::path& path);

// At most the last `max_bytes` of a file; empty when it cannot be read.
std::string read_file_tail(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace varnet
