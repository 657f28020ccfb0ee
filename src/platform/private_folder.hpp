#pragma once
// A folder of mode 0700 in the system temporary folder for one operation,
// removed with everything in it when the owner goes.

#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace varnet::platform {

class PrivateFolder {
 public:
  // "<prefix>XXXXXX" made unique, or the system's error text.
  static Result<PrivateFolder> create(std::string_view prefix);

  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  ~PrivateFolder();  // errors of the removal are ignored

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace varnet::platform
