/*
 * Turns raw tool output into one bounded log line. The text is split into words at white space,
 * and each word is redacted or escaped as it is closed. The length is cut last, so the shortening
 * works on text that is already redacted.
 */
#include "twitch/tool_diagnostic.hpp"

#include "core/text.hpp"
#include "core/unicode_text.hpp"

#include <array>

namespace varnet {

namespace {

constexpr std::size_t kLongest = 1000;
constexpr std::size_t kHead = 650;
constexpr std::size_t kTail = 350;
constexpr std::array<std::string_view, 5> kKeyWords = {"token", "signature", "sig=", "cookie", "authorization"};

bool holds_key_word(std::string_view lowered) {
  for (const auto key : kKeyWords) {
    if (lowered.find(key) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string tool_diagnostic(std::string_view output) {
  const std::string text = utf8_lossy(output);
  std::string joined;
  bool line_secret = false;
  std::size_t word_start = 0;
  const auto end_word = [&](std::size_t word_end) {
    // Neighbouring separators close an empty word, which is dropped, so blank output gives an
    // empty string.
    if (word_end == word_start) return;
    const std::string_view word(text.data() + word_start, word_end - word_start);
    const std::string lowered = ascii_lower(word);
    const bool key = holds_key_word(lowered);
    if (!joined.empty()) joined += ' ';
    joined += line_secret || key || lowered.find("://") != std::string::npos ? "[redacted]" : escape_controls(word);
    // Carried over to the following words, since a key's value often stands in a word of its own;
    // "://" redacts just the word that holds it.
    line_secret = line_secret || key;
  };
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = next_code_point(std::string_view(text).substr(at));
    if (is_unicode_white_space(c.value)) {
      // The word is closed before the flag is reset, so the last word of a line is still judged by
      // its own line.
      end_word(at);
      word_start = at + c.length;
      if (is_unicode_line_break(c.value)) line_secret = false;
    }
    at += c.length;
  }
  end_word(text.size());

  if (code_point_count(joined) <= kLongest) return joined;
  const std::size_t count = code_point_count(joined);
  // Head and tail add up to kLongest, so the two slices can't overlap: of 1,001 characters exactly
  // one is dropped.
  return std::string(code_point_slice(joined, 0, kHead)) + " […] " +
         std::string(code_point_slice(joined, count - kTail, kTail));
}

}  // namespace varnet
