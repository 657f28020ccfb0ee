#include "core/text.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

TEST(AsciiEquality, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(ascii_iequals("App.Orlenta.Example", "app.orlenta.example"));
  EXPECT_FALSE(ascii_iequals("orlenta.example", "orlenta.exampl"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
}

}  // namespace
}  // namespace varnet
