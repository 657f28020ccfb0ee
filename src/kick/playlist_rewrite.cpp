/*
 * Rewrites an HLS playlist line by line so that its addresses lead back through the proxy. Each
 * reference is resolved against the playlist's own address, checked against the allow-list, and
 * turned into a proxy address, which also learns its host. One refused reference or unclosed URI
 * value fails the whole playlist, and the partial output is dropped.
 */
#include "kick/playlist_rewrite.hpp"

#include "core/text.hpp"
#include "kick/kick_failure.hpp"
#include "net/fetch_url.hpp"

#include <optional>
#include <utility>

namespace varnet {

namespace {

// Includes the opening quote, so the value starts right behind it. It also matches at the end of
// longer names such as X-ASSET-URI.
constexpr std::string_view kUriMarker = "URI=\"";

class Rewriter {
 public:
  Rewriter(const KickEnv& env, FetchBase base, std::string_view prefix)
      : env_(env), base_(std::move(base)), prefix_(prefix) {}

  // The proxy address of a reference, or absent when it is not allowed.
  std::optional<std::string> proxied(std::string_view reference) const {
    const auto resolved = base_.resolve(reference);
    if (!resolved || !is_allowed_kick_url(env_.settings, *resolved)) return std::nullopt;
    return proxied_kick_url(env_, *resolved, prefix_);
  }

  bool append_line(std::string_view content, std::string& out) const {
    const std::string_view text = trim_blank(content);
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
    // In #EXT-X-MAP:URI="init.mp4" the marker is at 11, the value runs from 16 to 24, and the
    // first 16 characters are copied before the proxy address. Copying resumes at 24, so the
    // closing quote is kept.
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
    // A tag without the marker arrives here with at still 0 and is copied whole.
    out.append(content.substr(at));
    return true;
  }

 private:
  const KickEnv& env_;
  FetchBase base_;
  // Borrowed, like env_: the caller's prefix must outlive the Rewriter.
  std::string_view prefix_;
};

}  // namespace

Result<std::string> rewrite_kick_playlist(const KickEnv& env, std::string_view text, std::string_view base_address,
                                          std::string_view proxy_prefix) {
  const Failure invalid = kick_failure(KickFailure::InvalidPlaylist);
  if (!trim_blank(text).starts_with("#EXTM3U")) return invalid;
  if (!is_allowed_kick_url(env.settings, base_address)) return invalid;
  auto base = FetchBase::parse(base_address);
  if (!base) return invalid;

  const Rewriter rewriter(env, std::move(*base), proxy_prefix);
  std::string out;
  // Proxy addresses are longer than what they replace; half as much again saves reallocations but
  // is no limit.
  out.reserve(text.size() + text.size() / 2);
  for (const TextLine& line : split_lines(text)) {
    if (!rewriter.append_line(line.content, out)) return invalid;
    out += line.end;
  }
  return out;
}

}  // namespace varnet
