#pragma once
// Installation of the media tools: yt-dlp, FFmpeg with ffprobe, then
// TwitchDownloaderCLI. Each download comes from a pinned address in Settings
// and is checked against its SHA-256 before anything is put in place.

#include "core/result.hpp"
#include "core/settings.hpp"
#include "tools/twitchdl.hpp"

#include <filesystem>
#include <mutex>

namespace varnet {

// What the installers share for the life of the process.
struct ToolsState {
  explicit ToolsState(const Settings& settings) : twitchdl(settings) {}
  std::mutex installing;  // a second install waits for the first, then finds the tools present
  TwitchdlInstaller twitchdl;
};

// The media-tools folder once what was missing is installed, or the failure
// text. A TwitchDownloaderCLI failure does not fail it (it is logged and kept
// as the last installation error).
Result<std::filesystem::path> install_media_tools(const Settings& settings, const std::filesystem::path& data_folder,
                                                  ToolsState& state);

// Copies ffmpeg and ffprobe found under the unpacked archive into the tools
// folder, each under a temporary name first.
Result<void> install_ffmpeg_binaries(const std::filesystem::path& tools, const std::filesystem::path& unpacked);

inline constexpr const char* kTwitchdlNotReady =
    "TwitchDownloaderCLI ainda não está pronto. Aguarde a instalação e tente novamente.";

}  // namespace varnet
