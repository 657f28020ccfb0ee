#include "cut/hls_rendition.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace varnet::testing {

void make_hls_rendition(const std::filesystem::path& folder, int seconds, int width, int height) {
  std::filesystem::create_directories(folder);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + size + ":rate=25 -f lavfi -i sine=frequency=440 -t " +
      std::to_string(seconds) +
      " -c:v libx264 -preset ultrafast -g 50 -c:a aac -f hls -hls_time 2 -hls_list_size 0 -hls_segment_filename '" +
      (folder / "seg%d.ts").string() + "' -master_pl_name master.m3u8 '" + (folder / "index.m3u8").string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
}

}  // namespace varnet::testing
