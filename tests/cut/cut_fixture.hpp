#pragma once
// What the cut tests share: a media-tools folder with Debian's ffmpeg and
// ffprobe beside a fake yt-dlp, and a log of the records a cut writes.

#include "cut/cut_request.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace varnet::testing {

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class MediaTools {
 public:
  MediaTools() {
    std::filesystem::create_directories(folder());
    std::filesystem::create_symlink("/usr/bin/ffmpeg", folder() / "ffmpeg");
    std::filesystem::create_symlink("/usr/bin/ffprobe", folder() / "ffprobe");
  }

  // A yt-dlp that writes its arguments, one a line, to argv_file(), its
  // output folder's mode to mode_file(), and then runs `behaviour` with the
  // -o path in $out.
  void fake_ytdlp(const std::string& behaviour) const {
    const auto script = folder() / "yt-dlp";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << argv_file().string() << "'\n"
                          << "prev=; for a in \"$@\"; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n"
                          << "stat -c %a \"$(dirname \"$out\")\" > '" << mode_file().string() << "'\n"
                          << behaviour << "\n";
    ::chmod(script.c_str(), 0755);
  }

  const std::filesystem::path& data_folder() const { return data_.path(); }
  std::filesystem::path folder() const { return data_.path() / "media-tools"; }
  std::filesystem::path argv_file() const { return data_.path() / "argv.txt"; }
  std::filesystem::path mode_file() const { return data_.path() / "mode.txt"; }

 private:
  TempDir data_;
};

struct CutRecord {
  std::string job_id;
  std::string status;
  int percent;
  std::string detail;
  bool operator==(const CutRecord&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const CutRecord& record) {
  return out << record.job_id << " " << record.status << " " << record.percent << " " << record.detail;
}

// The records of cuts called directly, in the order they were written.
class RecordLog {
 public:
  CutRecorder recorder() {
    return [this](const std::string& job_id, std::string_view status, int percent, std::string_view detail) {
      std::lock_guard lock(mutex_);
      records_.push_back({job_id, std::string(status), percent, std::string(detail)});
    };
  }
  std::vector<CutRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<CutRecord> records_;
};

}  // namespace varnet::testing
