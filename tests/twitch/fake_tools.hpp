#pragma once
// Shell scripts standing in for the Twitch tools: each records its argv, one
// argument a line, and does what its test asks.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace varnet::testing {

// "#!/bin/sh" that first writes its arguments to `argv_file`, then `body`.
inline std::filesystem::path write_fake_tool(const std::filesystem::path& path, const std::filesystem::path& argv_file,
                                             const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << argv_file.string() << "'\n"
                      << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> recorded_argv(const std::filesystem::path& argv_file) {
  std::vector<std::string> lines;
  std::ifstream file(argv_file);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

}  // namespace varnet::testing
