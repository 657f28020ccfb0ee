#include "twitch/hls_window.hpp"

#include "core/text.hpp"
#include "net/fetch_url.hpp"
#include "twitch/hls_fetch.hpp"
#include "twitch/hls_playlist.hpp"
#include "twitch/hls_urls.hpp"

namespace varnet {

Result<double> download_twitch_hls_window(const Settings& settings, std::string_view playlist_url,
                                          const std::filesystem::path& output, double start, double end,
                                          const std::atomic<bool>& cancel, std::uint64_t byte_budget) {
  const HlsStop stop{&cancel,
                     std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.twitch_hls_deadline_ms)};
  if (auto go_on = check_hls_deadline(stop); !go_on) return go_on.failure();
  if (auto window = check_hls_window(start, end); !window) return window.failure();
  if (byte_budget == 0) return Failure{"O limite de bytes da janela Twitch deve ser positivo.", 413};
  if (auto allowed = check_hls_playlist_url(playlist_url); !allowed) return allowed.failure();
  if (!ascii_lower(playlist_url.substr(0, 8)).starts_with("https://")) {
    return Failure{"A playlist Twitch deve usar HTTPS.", 502};
  }
  auto url = parse_fetch_url(playlist_url);
  if (!url) return Failure{"URL HLS Twitch inválida.", 502};
  url->host = ascii_lower(url->host);
  if (!is_plain_https_url(*url) || !is_twitch_cdn_host(settings, url->host)) {
    return Failure{"A playlist não pertence a um CDN Twitch permitido.", 502};
  }

  HttpClientConfig client;
  client.user_agent = settings.twitch_hls_user_agent;
  client.connect_to = settings.test_connect_to;
  client.ca_file = settings.test_ca_file;
  client.connections = HttpConnectionShare::create();
  if (!client.connections) return Failure{"Não foi possível preparar o cliente HLS Twitch.", 502};
  const std::chrono::milliseconds request_limit(settings.twitch_hls_request_limit_ms);

  const std::uint64_t playlist_cap = settings.twitch_playlist_cap_bytes;
  auto answer = fetch_hls_resource(client, request_limit, url->text, playlist_cap, stop);
  if (!answer) return answer.failure();
  std::string body;
  std::uint64_t playlist_budget = playlist_cap;
  if (auto read = read_hls_to_memory(*answer, body, playlist_budget, stop); !read) return read.failure();
  if (!is_valid_utf8(body)) return Failure{"A playlist Twitch não é UTF-8 válida.", 502};
  const auto playlist = parse_twitch_media_playlist(body, *url, start, end, stop);
  if (!playlist) return playlist.failure();
  if (auto go_on = check_hls_deadline(stop); !go_on) return go_on.failure();

  auto file = platform::OutputFile::create_or_truncate(output);
  if (!file) return Failure{"Não foi possível criar o arquivo temporário Twitch.", 500};
  if (auto written = read_hls_to_file(client, request_limit, *playlist, *file, byte_budget, stop); !written) {
    return written.failure();
  }
  if (auto go_on = check_hls_deadline(stop); !go_on) return go_on.failure();
  return playlist->offset;
}

}  // namespace varnet
