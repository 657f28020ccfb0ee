#pragma once
// The private folder a cut works in, and the files read back from it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>

namespace varnet {

class CutWorkDir {
 public:
  // A new folder of mode 0700 in the system temporary folder, or the
  // system's error text.
  static std::variant<CutWorkDir, std::string> create();

  CutWorkDir(CutWorkDir&& other) noexcept;
  CutWorkDir& operator=(CutWorkDir&&) = delete;
  CutWorkDir(const CutWorkDir&) = delete;
  // Removes the folder with everything in it; errors are ignored.
  ~CutWorkDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit CutWorkDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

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
