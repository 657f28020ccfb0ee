#include "platform/private_folder.hpp"

#include "platform/system_error.hpp"

#include <stdlib.h>

#include <cerrno>
#include <utility>

namespace varnet::platform {

Result<PrivateFolder> PrivateFolder::create(std::string_view prefix) {
  std::error_code error;
  const auto temporary = std::filesystem::temp_directory_path(error);
  if (error) return Failure{error.message()};
  std::string pattern = (temporary / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return Failure{system_error_text(errno)};
  return PrivateFolder(std::move(pattern));
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace varnet::platform
