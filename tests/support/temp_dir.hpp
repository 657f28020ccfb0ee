#pragma once
// A private folder for one test, removed with everything in it, and the
// system temporary folder pointed elsewhere for a while.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnet::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnet-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points the system temporary folder (TMPDIR) at a fresh folder, or at the
// one given, while it lives, so a test sees whatever the code under test
// leaves there.
class TemporaryFolderOverride {
 public:
  TemporaryFolderOverride() : TemporaryFolderOverride(std::nullopt) {}
  explicit TemporaryFolderOverride(const std::filesystem::path& folder)
      : TemporaryFolderOverride(std::optional{folder}) {}
  ~TemporaryFolderOverride() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  TemporaryFolderOverride(const TemporaryFolderOverride&) = delete;
  TemporaryFolderOverride& operator=(const TemporaryFolderOverride&) = delete;

  // The names left in the folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  explicit TemporaryFolderOverride(const std::optional<std::filesystem::path>& folder)
      : folder_(folder ? *folder : own_.path()) {
    if (const char* previous = std::getenv("TMPDIR")) previous_ = previous;
    ::setenv("TMPDIR", folder_.c_str(), 1);
  }

  TempDir own_;
  std::filesystem::path folder_;
  std::optional<std::string> previous_;
};

}  // namespace varnet::testing
