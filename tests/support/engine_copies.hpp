#pragma once
// The copies that the web engine keeps in its temporary folder, written as
// the engine writes them, and a wait for one to go.

#include "support/eventually.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace varnet::testing {

// True once `path` is gone, looked for every 10 ms for at most `limit`.
inline bool gone_within(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  return eventually([&] { return !std::filesystem::exists(path); }, limit);
}

// A copy as the engine makes one: an exclusive create and a close, then the
// writer that stays open while the stream's bytes go in.
inline int open_writer(const std::filesystem::path& path) {
  ::close(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  const int writer = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  EXPECT_EQ(::write(writer, "segment", 7), 7);
  return writer;
}

// The stream's close: the copy read back into the store, then the writer closed.
inline void read_back_and_close(const std::filesystem::path& path, int writer) {
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char bytes[16];
  EXPECT_EQ(::read(reader, bytes, sizeof bytes), 7);
  ::close(reader);
  ::close(writer);
}

}  // namespace varnet::testing
