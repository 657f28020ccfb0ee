#include "kick/playlist_rewrite.hpp"

#include "kick/kick_failure.hpp"
#include "net/fetch_url.hpp"

#include <optional>

namespace varnet {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr std::string_view kUriMarker = "URI=\"";

std::string_view trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(kWhiteSpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kWhiteSpace) - begin + 1);
}

class Rewriter {
 public:
  Rewriter(const KickEnv& env, std::string_view base, std::string_view prefix)
      : env_(env), base_(base), prefix_(prefix) {}

  // The proxy address of a reference, or absent when it is not allowed.
  std::optional<std::string> proxied(std::string_view reference) const {
    const auto resolved = resolve_relative_url(base_, reference);
    if (!resolved || !is_allowed_kick_url(env_.settings, *resolved)) return std::nullopt;
    return proxied_kick_url(env_, *resolved, prefix_);
  }

  bool append_line(std::string_view content, std::string& out) const {
    const std::string_view text = trimmed(content);
    if (text.empty()) {
      out += content;
      return true;
    }
    if (!text.starts_with('#')) {
      const auto address = proxied(text);
      if (address) out += *address;
      return address.has_value();
    }
    std::size_t at = 0;
    for (std::size_t marker; (marker = content.find(kUriMarker, at)) != std::string_view::npos;) {
      const std::size_t value_start = marker + kUriMarker.size();
      const std::size_t value_end = content.find('"', value_start);
      if (value_end == std::string_view::npos) return false;
      const auto address = proxied(content.substr(value_start, value_end - value_start));
      if (!address) return false;
      out.append(content.substr(at, value_start - at));
      out += *address;
      at = value_end;
    }
    out.append(content.substr(at));
    return true;
  }

 private:
  const KickEnv& env_;
  std::string_view base_;
  std::string_view prefix_;
};

}  // namespace

Result<std::string> rewrite_kick_playlist(const KickEnv& env, std::string_view text, std::string_view base_address,
                                          std::string_view proxy_prefix) {
  const Failure invalid = kick_failure(KickFailure::InvalidPlaylist);
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos || !text.substr(first).starts_with("#EXTM3U")) return invalid;
  if (!is_allowed_kick_url(env.settings, base_address)) return invalid;

  const Rewriter rewriter(env, base_address, proxy_prefix);
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  while (!text.empty()) {
    const auto feed = text.find('\n');
    const bool has_feed = feed != std::string_view::npos;
    std::string_view content = text.substr(0, feed);
    text = has_feed ? text.substr(feed + 1) : std::string_view{};
    const bool has_return = has_feed && content.ends_with('\r');
    if (has_return) content.remove_suffix(1);
    if (!rewriter.append_line(content, out)) return invalid;
    if (has_return) out += '\r';
    if (has_feed) out += '\n';
  }
  return out;
}

}  // namespace varnet
