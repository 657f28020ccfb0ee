/*
 * Walks UTF-8 one code point at a time to trim, escape, count and slice it. The loops step by the
 * length next_code_point returns, which is at least 1 for non-empty text, so they end even on
 * ill-formed input. Bad bytes are consumed singly here: a cut-short E2 82 counts as two code
 * points, where utf8_lossy writes one replacement.
 */
#include "core/unicode_text.hpp"

#include "core/text.hpp"

namespace varnet {

namespace {

constexpr CodePoint kReplacement{0xFFFD, 1};

}  // namespace

CodePoint next_code_point(std::string_view text) {
  if (text.empty()) return {0, 0};
  const std::size_t length = utf8_sequence_length(text);
  if (length == 0) return kReplacement;
  // Indexed by length - 1, these masks drop the lead byte's length marker: E2 82 AC gives 2, then
  // 0x82, then 0x20AC.
  constexpr unsigned char kLeadBits[] = {0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = static_cast<unsigned char>(text[0]) & kLeadBits[length - 1];
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return {value, length};
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_unicode_line_break(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen_word = false;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = next_code_point(text.substr(at));
    if (!is_unicode_white_space(c.value)) {
      if (!seen_word) begin = at;
      seen_word = true;
      // Moves on with each later word, so inner spaces stay and only the trailing ones fall
      // outside.
      end = at + c.length;
    }
    at += c.length;
  }
  return seen_word ? text.substr(begin, end - begin) : std::string_view();
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = next_code_point(text.substr(at));
    // A genuine U+FFFD takes three bytes, so length 1 tells a bad byte from it.
    const bool ill_formed = c.value == kReplacement.value && c.length == kReplacement.length;
    if (ill_formed || c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) {
      constexpr char kHex[] = "0123456789ABCDEF";
      // Two hex digits are enough either way: a raw byte, or a control of at most 0x9F.
      const unsigned code = ill_formed ? static_cast<unsigned char>(text[at]) : static_cast<unsigned>(c.value);
      out += {'\\', 'x', kHex[(code >> 4) & 0xF], kHex[code & 0xF]};
    } else {
      out += text.substr(at, c.length);
    }
    at += c.length;
  }
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += next_code_point(text.substr(at)).length) ++count;
  return count;
}

std::string_view code_point_slice(std::string_view text, std::size_t first, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t skipped = 0; skipped < first && at < text.size(); ++skipped) {
    at += next_code_point(text.substr(at)).length;
  }
  std::size_t end = at;
  // Stops at the end of the text, so a count beyond it yields what remains, and a `first` beyond
  // it an empty view.
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
    end += next_code_point(text.substr(end)).length;
  }
  return text.substr(at, end - at);
}

}  // namespace varnet
