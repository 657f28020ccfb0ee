#pragma once
// Byte text as the agent reads it from files, requests and child processes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnet {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that `bytes` starts with, or 0
// when it starts with none (empty, ill-formed or cut short).
std::size_t utf8_sequence_length(std::string_view bytes);

// Each maximal ill-formed sequence becomes one U+FFFD, as browsers decode.
std::string utf8_lossy(std::string_view bytes);

// Character classes of ASCII only, whatever the process locale.
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One line of a text and the line end written after it: "\n", "\r\n", or
// nothing for a last line without one.
struct TextLine {
  std::string_view content;
  std::string_view end;
};

// The lines of a text split at each "\n", a "\r" before it counted as part of
// the line end; joining every content and end gives the text back. An empty
// text has no lines.
std::vector<TextLine> split_lines(std::string_view text);

// ASCII letters A to Z as a to z; every other byte as it is.
std::string ascii_lower(std::string_view text);

// Equal when ASCII letters are folded to lower case; other bytes must match.
bool ascii_iequals(std::string_view a, std::string_view b);

// Without ASCII white space at either end.
std::string_view trim_blank(std::string_view text);

// One of the bytes trim_blank removes.
bool is_ascii_blank(char c);

// Every byte one of 0 to 9; true for the empty text.
bool is_ascii_digits(std::string_view text);

// Seconds with exactly three decimals, whatever the process locale.
std::string seconds_text(double seconds);

}  // namespace varnet
