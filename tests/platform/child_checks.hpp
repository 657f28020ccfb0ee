#pragma once
// What the process tests look at: files children write and whether a pid
// still runs.

#include "platform/process.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace varnet::platform::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Children write their results while they keep running.
inline std::string wait_for_content(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto text = read_file(path); !text.empty()) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

// The state letter of /proc/PID/stat: 'S', 'R', 'Z', ...; absent once the pid is gone.
inline std::optional<char> process_state(int pid) {
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

// Gone or a zombie nobody reaps: either way it no longer runs.
inline bool has_ended(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    const auto state = process_state(pid);
    if (!state || *state == 'Z') return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

inline ProcessSpec sh(std::string script) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.arguments = {"-c", std::move(script)};
  return spec;
}

// The first line of a file a child wrote its pid to.
inline int pid_in(const std::filesystem::path& file) { return std::stoi(wait_for_content(file)); }

// A tool that starts a child, which starts a grandchild in a session of its
// own; each of the three writes its pid to `pid_file`, and the tool then
// runs `then` ("$1" is the pid file).
inline ProcessSpec tree_tool(const std::filesystem::path& pid_file, const std::string& then) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.arguments = {"-c",
                    R"sh(echo $$ >> "$1"
sh -c 'echo $$ >> "$1"; setsid sh -c '\''echo $$ >> "$1"; exec sleep 60'\'' sh "$1" & exec sleep 60' sh "$1" &
)sh" + then,
                    "sh", pid_file.string()};
  return spec;
}

// Shell text that waits until the tree's three pids are written.
inline constexpr const char* kTreeWritten = R"sh(while [ "$(wc -l < "$1")" -lt 3 ]; do sleep 0.01; done)sh";

// The pids of a file, one a line.
inline std::vector<int> pids_in(const std::filesystem::path& file) {
  std::vector<int> pids;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) pids.push_back(std::stoi(line));
  return pids;
}

// The pids of a file once it holds `count` of them, or what it holds after 10 s.
inline std::vector<int> wait_for_pids(const std::filesystem::path& file, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto pids = pids_in(file);
  while (pids.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pids = pids_in(file);
  }
  return pids;
}

// Gone from /proc altogether, zombies included, within 2 s.
inline bool left_proc(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::filesystem::exists("/proc/" + std::to_string(pid))) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace varnet::platform::testing
