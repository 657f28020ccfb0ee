#pragma once
// UTF-8 text read as Unicode code points: white space, trimming and counting
// the way the Twitch tools' output and HLS playlists are judged.

#include <cstddef>
#include <string>
#include <string_view>

namespace varnet {

// One code point and the bytes it took; an ill-formed byte reads as U+FFFD of length 1.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};
CodePoint next_code_point(std::string_view text);

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);
// The white space characters that end a line.
bool is_unicode_line_break(char32_t c);

// Without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// C0, DEL and C1 control characters, and ill-formed bytes, written as "\xNN",
// so that a value read from outside cannot break a line or reach a terminal.
std::string escape_controls(std::string_view text);

std::size_t code_point_count(std::string_view text);
// The bytes of the code points from `first` on, at most `count` of them.
std::string_view code_point_slice(std::string_view text, std::size_t first, std::size_t count);

}  // namespace varnet
