#pragma once
// The web view's temporary folder: a private folder of the agent's own that
// the web processes get as their TMPDIR (see hand_temp_folder_to_web_processes).
// It lies on the disk beside the store (Folders::web_temp), not in the user's
// temporary folder, which is often held in memory: a long join would hold a
// copy as large as the joined file there.
//
// WebKitGTK writes every writable stream of the origin-private store to a copy
// there, "FileSystemWritableStream-XXXXXX": its network process writes the
// copy, reads it back into the store file when the stream closes, then closes
// the copy and never touches or removes it again (docs/platform.md). The folder
// removes each copy at that last close, and sweeps away copies that no process
// of the agent holds open and that have not changed for a while (a stream
// aborted, an engine that ended mid-write). It goes with everything in it when
// its owner goes. Where the store's disk cannot have it (full, read-only),
// start-up makes it in the system temporary folder instead, held and watched
// the same way, and removes those that dead agents left in either place.

#include "core/result.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

namespace varnet::platform {

inline constexpr std::string_view kWebTempFolderPrefix = "varnet-webview-";

class PrivateFolder;

class WebTempFolder {
 public:
  // A new folder in `parent`, which is made private when missing, watched from
  // then on; the system's text when it cannot be made or watched.
  static Result<std::unique_ptr<WebTempFolder>> create(const std::filesystem::path& parent,
                                                       std::chrono::milliseconds sweep_interval);
  // The same in the system temporary folder, where PrivateFolder::create makes its folders.
  static Result<std::unique_ptr<WebTempFolder>> create_in_system_temp(std::chrono::milliseconds sweep_interval);
  ~WebTempFolder();
  WebTempFolder(const WebTempFolder&) = delete;
  WebTempFolder& operator=(const WebTempFolder&) = delete;

  const std::filesystem::path& path() const;

 private:
  struct Watch;
  static Result<std::unique_ptr<WebTempFolder>> watch(PrivateFolder folder, std::chrono::milliseconds sweep_interval);
  explicit WebTempFolder(std::unique_ptr<Watch> watch);
  std::unique_ptr<Watch> watch_;
};

}  // namespace varnet::platform
