#include "net/form_encoding.hpp"

#include "core/json_text.hpp"

namespace varnet {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string utf8_lossy(std::string bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  // The JSON writer already knows how to replace bad sequences.
  const std::string quoted = compact_json(Json(std::move(bytes)));
  return Json::parse(quoted).get<std::string>();
}

std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return utf8_lossy(std::move(out));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    pairs.emplace_back(decode(piece.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : decode(piece.substr(eq + 1)));
  }
  return pairs;
}

}  // namespace varnet
