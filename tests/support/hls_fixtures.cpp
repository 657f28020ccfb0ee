#include "support/hls_fixtures.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace varnet::testing {

namespace {

void make(const std::filesystem::path& folder, const std::string& options) {
  std::filesystem::create_directories(folder);
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=128x72:rate=10 -f lavfi -i sine=frequency=440 -t 3"
      " -c:v libx264 -preset ultrafast -g 10 -c:a aac -f hls -hls_time 1 -hls_list_size 0 " +
      options + " '" + (folder / "index.m3u8").string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
}

std::filesystem::path make_all() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varnet-hls-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path root = pattern;
  make(root / "ts", "-hls_segment_filename '" + (root / "ts" / "seg%d.ts").string() + "' -master_pl_name master.m3u8");
  make(root / "fmp4", "-hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 -hls_segment_filename '" +
                          (root / "fmp4" / "seg%d.m4s").string() + "'");
  make(root / "single", "-hls_flags single_file");
  return root;
}

struct Fixtures {
  std::filesystem::path root = make_all();
  ~Fixtures() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

}  // namespace

const std::filesystem::path& hls_fixtures() {
  static const Fixtures fixtures;
  return fixtures.root;
}

}  // namespace varnet::testing
