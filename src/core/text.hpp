#pragma once
// Byte text as the agent reads it from files, requests and child processes.

#include <string>
#include <string_view>
#include <vector>

namespace varnet {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Each maximal ill-formed sequence becomes one U+FFFD, as browsers decode.
std::string utf8_lossy(std::string_view bytes);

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

// The lines of a text split at LF, a CR before the LF dropped; a final LF
// ends the last line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace varnet
