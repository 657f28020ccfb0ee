#include "net/resumable_download.hpp"

#include "core/text.hpp"
#include "net/curl_common.hpp"
#include "platform/partial_file.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <optional>
#include <string_view>

namespace varnet {

namespace {

constexpr long kMaxRedirects = 10;
constexpr int kPartialContent = 206;
constexpr int kRangeNotSatisfiable = 416;
constexpr int kPollMs = 100;

// The first byte's offset of a "bytes FIRST-LAST/SIZE" Content-Range.
std::optional<std::uint64_t> range_start(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  std::uint64_t first = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), first);
  if (error != std::errc{} || end == value.data() || end == value.data() + value.size() || *end != '-') {
    return std::nullopt;
  }
  return first;
}

struct Attempt {
  CURL* easy = nullptr;
  platform::PartialFile* file = nullptr;
  std::uint64_t kept = 0;                    // held from earlier attempts: the range asked starts there
  std::optional<std::string> content_range;  // of the answer being read
  bool wrong_range = false;

  // Decides, once a final answer's head is in, where its body goes.
  bool accept_head() {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) return true;  // a redirect or an error: curl handles it
    if (code == kPartialContent && kept > 0 && content_range && range_start(*content_range) == kept) return true;
    if (code == kPartialContent) {
      wrong_range = true;
      return false;
    }
    return kept == 0 || file->restart();
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* attempt = static_cast<Attempt*>(self);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) attempt->content_range.reset();
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && ascii_iequals(line.substr(0, colon), "content-range")) {
      attempt->content_range = std::string(trim_blank(line.substr(colon + 1)));
    }
    if ((line == "\r\n" || line == "\n") && !attempt->accept_head()) return 0;
    return line.size();
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* attempt = static_cast<Attempt*>(self);
    return attempt->file->append({data, size * count}) ? size * count : 0;
  }
};

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using Multi = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

// The transfer's result, or CURLE_ABORTED_BY_CALLBACK once `stop` holds,
// in a name lookup too. Driven here rather than by curl_easy_perform, which
// looks up only once a second while the peer sends nothing.
CURLcode perform(CURL* easy, const std::atomic<bool>* stop) {
  const Multi multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  const auto detach = [&](CURLcode code) {
    curl_multi_remove_handle(multi.get(), easy);
    return code;
  };
  for (;;) {
    if (stop && stop->load()) {
      leave_lookup_behind(easy);
      return detach(CURLE_ABORTED_BY_CALLBACK);
    }
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return detach(CURLE_RECV_ERROR);
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) return detach(message->data.result);
    }
    if (curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr) != CURLM_OK) return detach(CURLE_RECV_ERROR);
  }
}

}  // namespace

Result<void> download_resuming(const DownloadConfig& config, const std::string& url,
                               const std::filesystem::path& partial) {
  auto file = platform::PartialFile::open(partial);
  if (!file) return Failure{"não foi possível abrir o arquivo parcial: " + file.failure().text};
  init_curl_once();
  const Easy easy(curl_easy_init(), curl_easy_cleanup);
  Slist connect_to(config.connect_to.empty() ? nullptr : curl_slist_append(nullptr, config.connect_to.c_str()),
                   curl_slist_free_all);
  if (!easy || (!config.connect_to.empty() && !connect_to)) return Failure{"o cliente HTTP não pôde ser criado"};

  Attempt attempt;
  attempt.easy = easy.get();
  attempt.file = &*file;
  attempt.kept = file->size();
  const std::string range = std::to_string(attempt.kept) + "-";
  char error[CURL_ERROR_SIZE] = "";
  CURL* handle = easy.get();
  bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && set_common_options(handle, connect_to.get(), config.ca_file);
  ok = ok && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L) == CURLE_OK;
  ok = ok &&
       curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(config.connect_timeout.count())) == CURLE_OK;
  ok = ok &&
       curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(config.stall_window.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, config.stall_bytes_per_s) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Attempt::on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_HEADERDATA, &attempt) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Attempt::on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &attempt) == CURLE_OK;
  if (attempt.kept > 0) ok = ok && curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str()) == CURLE_OK;
  if (!ok) return Failure{"o cliente HTTP não pôde ser criado"};

  const CURLcode result = perform(handle, config.stop);
  if (result == CURLE_OK) return {};
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  if (attempt.wrong_range || code == kRangeNotSatisfiable) static_cast<void>(file->restart());
  if (attempt.wrong_range) return Failure{"o servidor respondeu outro trecho do arquivo"};
  return Failure{"curl: (" + std::to_string(result) + ") " + (error[0] ? error : curl_easy_strerror(result))};
}

}  // namespace varnet
