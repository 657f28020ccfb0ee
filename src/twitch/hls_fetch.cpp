/*
 * Fetches HLS resources over HTTP under a shared byte budget and one deadline, into memory or into
 * a file. `fetch_hls_resource` opens a transfer and vets its head; `read_body` then draws the body
 * and charges each piece to the budget. The stop is checked around each blocking step, so a cancel
 * or a passed deadline is noticed between pieces.
 */
#include "twitch/hls_fetch.hpp"

#include <algorithm>
#include <functional>
#include <vector>

namespace varnet {

namespace {

Failure too_many_bytes() { return Failure{"O recurso HLS Twitch excedeu o limite de bytes.", 413}; }

// Reads the body piece by piece until its end, handing each piece to `take`.
Result<std::uint64_t> read_body(HttpTransfer& answer, std::uint64_t& budget, const HlsStop& stop,
                                const std::function<Result<void>(const std::string&)>& take) {
  std::uint64_t total = 0;
  for (;;) {
    if (auto go_on = check_hls_deadline(stop); !go_on) return go_on.failure();
    auto piece = answer.read_some();
    // Asked before the read's own result, so a stop that broke the read is reported as a stop, not
    // as a 502.
    if (auto go_on = check_hls_deadline(stop); !go_on) return go_on.failure();
    if (!piece) {
      if (piece.failure() == HttpFailure::TimedOut) return Failure{"Tempo limite ao ler um recurso HLS Twitch.", 504};
      return Failure{"Falha ao ler um recurso HLS Twitch.", 502};
    }
    if (piece->empty()) return total;
    // Checked before `take`, so an excess piece is never stored. With a budget of 10, a piece of 6
    // leaves 4 and a second 6 is refused; a piece of exactly 4 would pass.
    if (piece->size() > budget) return too_many_bytes();
    if (auto taken = take(*piece); !taken) return taken.failure();
    if (auto go_on = check_hls_deadline(stop); !go_on) return go_on.failure();
    budget -= piece->size();
    total += piece->size();
  }
}

}  // namespace

Result<HttpTransfer> fetch_hls_resource(const HttpClientConfig& client, std::chrono::milliseconds request_limit,
                                        const std::string& url, std::uint64_t byte_limit, const HlsStop& stop) {
  if (auto go_on = check_hls_deadline(stop); !go_on) return go_on.failure();
  // Rounded up, so that a request's time-out never ends before the deadline it stands for.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(stop.deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return Failure{"O download HLS Twitch excedeu 180 segundos.", 504};
  HttpClientConfig config = client;
  // The tighter limit wins: 5 seconds before the deadline, a 30-second request limit becomes 5.
  config.total_timeout = std::min(left, request_limit);
  config.connect_timeout = config.total_timeout;
  HttpRequest request;
  request.url = url;
  // Asks for the body uncompressed, so that the bytes counted and written are the media's own; an
  // answer encoded otherwise is refused below.
  request.headers = {{"Accept-Encoding", "identity"}};
  request.cancel = stop.cancel;
  auto answer = HttpTransfer::open(config, request);
  if (auto go_on = check_hls_deadline(stop); !go_on) return go_on.failure();
  if (!answer) {
    const int status = answer.failure() == HttpFailure::TimedOut ? 504 : 502;
    return Failure{"Não foi possível obter o recurso HLS Twitch.", status};
  }
  const HttpHead& head = answer->head();
  if (head.status >= 300 && head.status <= 399) return Failure{"Redirecionamento HLS Twitch recusado.", 502};
  // A Content-Range marks a partial body even under status 200.
  if (head.status != 200 || head.first("Content-Range")) {
    return Failure{"Resposta HLS Twitch incompleta ou indisponível (HTTP " + std::to_string(head.status) + ").", 502};
  }
  if (const auto encoding = head.first("Content-Encoding"); encoding && *encoding != "identity") {
    return Failure{"Content-Encoding HLS Twitch não suportado.", 502};
  }
  // Refuses early on the declared length; without one, the budget in `read_body` sets the limit.
  if (head.content_length && *head.content_length > byte_limit) return too_many_bytes();
  return std::move(answer).value();
}

Result<std::uint64_t> read_hls_to_memory(HttpTransfer& answer, std::string& buffer, std::uint64_t& budget,
                                         const HlsStop& stop) {
  // Pieces are appended, so earlier content of `buffer` stays, and a failed read leaves the pieces
  // already received.
  return read_body(answer, budget, stop, [&](const std::string& piece) -> Result<void> {
    buffer += piece;
    return {};
  });
}

Result<void> read_hls_to_file(const HttpClientConfig& client, std::chrono::milliseconds request_limit,
                              const TwitchMediaPlaylist& playlist, platform::OutputFile& file, std::uint64_t budget,
                              const HlsStop& stop) {
  std::vector<const std::string*> resources;
  // The init segment goes first and the segments follow in playlist order, since the file is their
  // plain concatenation.
  if (playlist.init_segment) resources.push_back(&*playlist.init_segment);
  for (const auto& segment : playlist.segments) resources.push_back(&segment);
  for (const std::string* url : resources) {
    if (auto go_on = check_hls_deadline(stop); !go_on) return go_on.failure();
    // `budget` is this call's own copy, shared by all resources. If the first uses it up exactly,
    // the next fails here without a request.
    if (budget == 0) return Failure{"A janela Twitch excedeu o limite de bytes.", 413};
    auto answer = fetch_hls_resource(client, request_limit, *url, budget, stop);
    if (!answer) return answer.failure();
    const auto written = read_body(*answer, budget, stop, [&](const std::string& piece) -> Result<void> {
      if (!file.write_all(piece)) return Failure{"Falha ao gravar o arquivo temporário Twitch.", 500};
      return {};
    });
    if (!written) return written.failure();
    if (*written == 0) return Failure{"A playlist Twitch contém um recurso de mídia vazio.", 502};
  }
  // A stop that came after the last piece still fails the call.
  return check_hls_deadline(stop);
}

}  // namespace varnet
