/*
 * Checks and repairs UTF-8, splits text into lines, and folds, trims and formats text by ASCII
 * rules. One scanner, sequence_at, decides what is well formed for validation, sequence length and
 * lossy decoding, so the three agree on the same bytes. The line and trimming functions return
 * views into the caller's bytes, which must outlive them.
 */
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace varnet {

namespace {

// Length of the well-formed sequence at p, or 0; `good` gets how many of its
// bytes fit before it broke off.
std::size_t sequence_at(const std::uint8_t* p, const std::uint8_t* end, std::size_t& good) {
  const std::uint8_t lead = *p;
  // Starts at 1 so that a rejected lead byte still counts as consumed, which lets utf8_lossy move
  // on.
  good = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  while (good < length && p + good < end) {
    const std::uint8_t next = p[good];
    // Only the second byte has a narrowed range: ED A0 breaks off after one byte, E2 82 41 after
    // two.
    const bool fits = good == 1 ? (next >= low && next <= high) : (next & 0xC0) == 0x80;
    if (!fits) break;
    ++good;
  }
  return good == length ? length : 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    std::size_t good = 0;
    const std::size_t length = sequence_at(p, end, good);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

std::size_t utf8_sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t good = 0;
  return sequence_at(p, p + bytes.size(), good);
}

std::string utf8_lossy(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    std::size_t good = 0;
    const std::size_t length = sequence_at(p, end, good);
    if (length != 0) {
      out.append(reinterpret_cast<const char*>(p), length);
      p += length;
    } else {
      out.append(kReplacement);
      // At least 1, so the loop always advances. E2 82 41 gives one U+FFFD, skips two bytes and
      // then keeps the 41.
      p += good;
    }
  }
  return out;
}

std::vector<TextLine> split_lines(std::string_view text) {
  std::vector<TextLine> lines;
  while (!text.empty()) {
    const auto feed = text.find('\n');
    if (feed == std::string_view::npos) {
      lines.push_back({text, {}});
      break;
    }
    // In "a\r\nb" the feed is at 2, so the content is "a", the end takes both break bytes, and "b"
    // is left as a last line with an empty end.
    const bool has_return = feed > 0 && text[feed - 1] == '\r';
    const auto length = has_return ? feed - 1 : feed;
    lines.push_back({text.substr(0, length), text.substr(length, feed + 1 - length)});
    text.remove_prefix(feed + 1);
  }
  return lines;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // Sizes are compared first because this form of std::equal takes the length of b on trust.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim_blank(std::string_view text) {
  // The same set as in is_ascii_blank; change both together.
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  // A non-blank byte exists here, so the second search cannot fail and the length is at least 1.
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool is_ascii_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_ascii_digit); }

std::string seconds_text(double seconds) {
  std::array<char, 400> digits{};  // room for the largest double written out in full
  const auto written =
      std::to_chars(digits.data(), digits.data() + digits.size(), seconds, std::chars_format::fixed, 3);
  // to_chars writes no terminating NUL, so the text's length comes from the returned pointer.
  return std::string(digits.data(), written.ptr);
}

}  // namespace varnet
