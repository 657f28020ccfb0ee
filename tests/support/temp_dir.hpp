#pragma once
// A private folder for one test, removed with everything in it, and the
// system temporary folder pointed elsewhere for a while.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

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

// TMPDIR set to `folder` until destroyed.
struct TempFolderEnv {
  explicit TempFolderEnv(const std::filesystem::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) previous = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TempFolderEnv() {
    if (previous.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", previous.c_str(), 1);
    }
  }
  TempFolderEnv(const TempFolderEnv&) = delete;
  TempFolderEnv& operator=(const TempFolderEnv&) = delete;
  std::string previous;
};

}  // namespace varnet::testing
