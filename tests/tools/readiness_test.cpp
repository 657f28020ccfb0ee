#include "tools/media_tools.hpp"
#include "tools/twitchdl.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace varnet {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

TEST(Readiness, CutAndFfmpegRules) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool cut_present;
    bool ffmpeg_missing;
  } cases[] = {
      {"empty folder", [](const fs::path&) {}, false, true},
      {"all present",
       [](const fs::path& d) {
         write(d / "yt-dlp", "x");
         write(d / "ffmpeg", "x");
         write(d / "ffprobe", "x");
       },
       true, false},
      {"folder named yt-dlp",
       [](const fs::path& d) {
         fs::create_directories(d / "yt-dlp");
         write(d / "ffmpeg", "x");
       },
       false, true},
      {"empty ffprobe",
       [](const fs::path& d) {
         write(d / "ffmpeg", "x");
         write(d / "ffprobe", "");
       },
       false, true},
      {"empty ffmpeg counts as present",
       [](const fs::path& d) {
         write(d / "yt-dlp", "");
         write(d / "ffmpeg", "");
         write(d / "ffprobe", "x");
       },
       true, false},
      {"link to a file counts",
       [](const fs::path& d) {
         write(d / "real", "x");
         fs::create_symlink(d / "real", d / "yt-dlp");
         fs::create_symlink(d / "real", d / "ffmpeg");
         fs::create_symlink(d / "real", d / "ffprobe");
       },
       true, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.make(dir.path());
    EXPECT_EQ(cut_tools_present(dir.path()), c.cut_present) << c.name;
    EXPECT_EQ(ytdlp_cut_ready(dir.path()), c.cut_present) << c.name;
    EXPECT_EQ(ffmpeg_tools_missing(dir.path()), c.ffmpeg_missing) << c.name;
  }
}

TEST(MediaToolsDir, InsideTheDataFolderOnlyWhenItIsKnown) {
  EXPECT_EQ(media_tools_dir("/home/u/.local/share/x", "media-tools").value(),
            fs::path("/home/u/.local/share/x/media-tools"));
  EXPECT_TRUE(media_tools_dir("", "media-tools")
                  .failure()
                  .text.starts_with("não foi possível localizar a pasta de dados do Varnet: "));
}

TEST(FindFileRecursive, DepthFirstExactNameCyclesCut) {
  TempDir dir;
  const fs::path root = dir.path();
  write(root / "a" / "FFMPEG", "x");
  fs::create_directories(root / "a" / "ffmpeg");
  write(root / "a" / "ffmpeg" / "inner" / "ffmpeg", "x");
  fs::create_directory_symlink(root, root / "a" / "loop");
  const auto found = find_file_recursive(root, "ffmpeg");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->filename(), "ffmpeg");
  EXPECT_EQ(found->parent_path().filename(), "inner");
  EXPECT_FALSE(find_file_recursive(root, "ffprobe"));
  EXPECT_FALSE(find_file_recursive(root / "absent", "ffmpeg"));
}

// A receipt and tool files as a verified installation leaves them.
struct Installation {
  explicit Installation(const fs::path& tools) : folder(twitchdl_folder(tools)) {
    write(folder / "TwitchDownloaderCLI", "#!/bin/sh\n" + std::string(65536, '#'));
    write(folder / "COPYRIGHT.txt", "c");
    write(folder / "THIRD-PARTY-LICENSES.txt", "licenses");
  }
  std::string receipt(const std::string& digest, const std::string& eol = "\n") const {
    return "TwitchDownloaderCLI/1.56.5" + eol + digest + eol + "TwitchDownloaderCLI|65546" + eol + "COPYRIGHT.txt|1" +
           eol + "THIRD-PARTY-LICENSES.txt|8" + eol;
  }
  fs::path folder;
};

TEST(TwitchdlReceipt, Table) {
  const std::string digest(64, 'a');
  const struct {
    const char* name;
    std::function<void(Installation&)> change;
    bool ready;
  } cases[] = {
      {"verified", [&](Installation& i) { write(i.folder / "ready.txt", i.receipt(digest)); }, true},
      {"CRLF lines", [&](Installation& i) { write(i.folder / "ready.txt", i.receipt(digest, "\r\n")); }, true},
      {"no final line feed",
       [&](Installation& i) {
         auto text = i.receipt(digest);
         text.pop_back();
         write(i.folder / "ready.txt", text);
       },
       true},
      {"extra empty line", [&](Installation& i) { write(i.folder / "ready.txt", i.receipt(digest) + "\n"); }, false},
      {"digest in capitals", [&](Installation& i) { write(i.folder / "ready.txt", i.receipt(std::string(64, 'A'))); },
       false},
      {"other digest", [&](Installation& i) { write(i.folder / "ready.txt", i.receipt(std::string(64, 'b'))); }, false},
      {"size differs",
       [&](Installation& i) {
         write(i.folder / "ready.txt", i.receipt(digest));
         write(i.folder / "COPYRIGHT.txt", "cc");
       },
       false},
      {"receipt over 1024 bytes",
       [&](Installation& i) { write(i.folder / "ready.txt", i.receipt(digest) + std::string(1025, ' ')); }, false},
      {"no program magic",
       [&](Installation& i) {
         write(i.folder / "TwitchDownloaderCLI", "MZ" + std::string(65544, '#'));
         write(i.folder / "ready.txt", i.receipt(digest));
       },
       false},
      {"tool file is a link",
       [&](Installation& i) {
         write(i.folder / "ready.txt", i.receipt(digest));
         write(i.folder.parent_path() / "elsewhere.txt", "c");
         fs::remove(i.folder / "COPYRIGHT.txt");
         fs::create_symlink(i.folder.parent_path() / "elsewhere.txt", i.folder / "COPYRIGHT.txt");
       },
       false},
      {"no receipt", [](Installation&) {}, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Installation installation(dir.path());
    c.change(installation);
    EXPECT_EQ(twitchdl_ready(dir.path(), digest), c.ready) << c.name;
  }
}

TEST(TwitchdlReceipt, ToolsFolderThatIsALinkIsNeverReady) {
  TempDir dir;
  const std::string digest(64, 'a');
  Installation installation(dir.path() / "real");
  write(installation.folder / "ready.txt", installation.receipt(digest));
  ASSERT_TRUE(twitchdl_ready(dir.path() / "real", digest));
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "linked");
  EXPECT_FALSE(twitchdl_ready(dir.path() / "linked", digest));
}

}  // namespace
}  // namespace varnet
