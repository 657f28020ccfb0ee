#include "net/http_client.hpp"

#include "core/text.hpp"
#include "net/curl_common.hpp"
#include "platform/child_run.hpp"
#include "platform/sockets.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace varnet {

namespace {

// Body bytes held between two reads; past this the transfer pauses.
constexpr std::size_t kHeldAtMost = 256 * 1024;
constexpr int kPollMs = 100;

HttpFailure failure_of(CURLcode code) {
  return code == CURLE_OPERATION_TIMEDOUT ? HttpFailure::TimedOut : HttpFailure::Transport;
}

// The read position of one form part.
struct PartReader {
  const std::string* bytes;
  std::size_t at;
};

size_t read_part(char* buffer, size_t size, size_t count, void* arg) {
  auto* reader = static_cast<PartReader*>(arg);
  const std::size_t taken = std::min(size * count, reader->bytes->size() - reader->at);
  std::memcpy(buffer, reader->bytes->data() + reader->at, taken);
  reader->at += taken;
  return taken;
}

int seek_part(void* arg, curl_off_t offset, int origin) {
  auto* reader = static_cast<PartReader*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > reader->bytes->size()) {
    return CURL_SEEKFUNC_FAIL;
  }
  reader->at = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

curl_slist* append(curl_slist* list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list, line.c_str());
  if (!longer) curl_slist_free_all(list);
  return longer;
}

}  // namespace

std::optional<std::string> HttpHead::first(std::string_view name) const {
  for (const auto& field : fields) {
    if (ascii_iequals(field.name, name)) return field.value;
  }
  return std::nullopt;
}

struct HttpConnectionShare::State {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<State*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<State*>(self)->locks[data].unlock(); }
};

std::shared_ptr<HttpConnectionShare> HttpConnectionShare::create() {
  init_curl_once();
  auto state = std::make_unique<State>();
  state->share = curl_share_init();
  if (!state->share) return nullptr;
  CURLSH* share = state->share;
  bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &State::lock) == CURLSHE_OK;
  ok = ok && curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &State::unlock) == CURLSHE_OK;
  ok = ok && curl_share_setopt(share, CURLSHOPT_USERDATA, state.get()) == CURLSHE_OK;
  for (const auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    ok = ok && curl_share_setopt(share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
  }
  if (!ok) return nullptr;
  return std::shared_ptr<HttpConnectionShare>(new HttpConnectionShare(std::move(state)));
}

HttpConnectionShare::HttpConnectionShare(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpConnectionShare::~HttpConnectionShare() = default;

struct HttpTransfer::State {
  std::shared_ptr<HttpConnectionShare> connections;  // first, so it outlives the handles below
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  curl_mime* form = nullptr;
  std::vector<FormPart> form_parts;  // keeps the parts' bytes alive while curl reads them
  std::deque<PartReader> part_readers;
  const std::atomic<bool>* cancel = nullptr;

  bool head_complete = false;
  bool reading = false;  // the caller has seen the head and asked for body
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::optional<HttpFailure> failed;  // sticky once the transfer broke off
  std::string pending;
  HttpHead head;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (easy && platform::agent_ending()) leave_lookup_behind(easy);
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_mime_free(form);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* state = static_cast<State*>(self);
    const std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) state->head_complete = true;  // 1xx heads are followed by the real one
    }
    return line.size();
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* state = static_cast<State*>(self);
    if (!state->reading || state->pending.size() >= kHeldAtMost) {
      state->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    state->pending.append(data, size * count);
    return size * count;
  }

  // Runs the transfer until `ready` holds or it ends; a failure of the wait
  // itself (cancel, hang-up, multi error) is returned.
  std::optional<HttpFailure> drive(const std::function<bool()>& ready, int watched_socket) {
    bool watching = watched_socket >= 0;
    for (;;) {
      if (ready() || done) return std::nullopt;
      if ((cancel && cancel->load()) || platform::agent_ending()) return HttpFailure::Cancelled;
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) return HttpFailure::Transport;
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          done = true;
          result = message->data.result;
        }
      }
      if (ready() || done) return std::nullopt;
      curl_waitfd extra{watched_socket, CURL_WAIT_POLLIN, 0};
      if (curl_multi_poll(multi, watching ? &extra : nullptr, watching ? 1 : 0, kPollMs, nullptr) != CURLM_OK) {
        return HttpFailure::Transport;
      }
      if (watching && (extra.revents & CURL_WAIT_POLLIN)) {
        if (platform::peer_has_left(watched_socket)) return HttpFailure::Cancelled;
        watching = false;  // a pipelined request waits there; only a failed write will tell now
      }
    }
  }

  bool build_form(const std::vector<FormPart>& parts) {
    form_parts = parts;
    form = curl_mime_init(easy);
    if (!form) return false;
    for (const auto& part : form_parts) {
      curl_mimepart* field = curl_mime_addpart(form);
      const std::string& bytes = *part.data;
      PartReader& reader = part_readers.emplace_back(PartReader{&bytes, 0});
      bool ok = field && curl_mime_name(field, part.name.c_str()) == CURLE_OK;
      ok = ok && curl_mime_data_cb(field, static_cast<curl_off_t>(bytes.size()), &read_part, &seek_part, nullptr,
                                   &reader) == CURLE_OK;
      if (ok && !part.file_name.empty()) ok = curl_mime_filename(field, part.file_name.c_str()) == CURLE_OK;
      if (ok && !part.content_type.empty()) ok = curl_mime_type(field, part.content_type.c_str()) == CURLE_OK;
      if (!ok) return false;
    }
    return true;
  }

  void read_head() {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    head.status = static_cast<unsigned>(code);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
    curl_header* field = nullptr;
    while ((field = curl_easy_nextheader(easy, CURLH_HEADER, -1, field)) != nullptr) {
      head.fields.push_back({field->name, field->value});
    }
  }
};

Result<HttpTransfer, HttpFailure> HttpTransfer::open(const HttpClientConfig& config, const HttpRequest& request) {
  init_curl_once();
  auto state = std::make_unique<State>();
  state->multi = curl_multi_init();
  state->easy = curl_easy_init();
  if (!state->multi || !state->easy) return HttpFailure::Setup;
  for (const auto& field : request.headers) {
    state->headers = append(state->headers, field.name + ": " + field.value);
    if (!state->headers) return HttpFailure::Setup;
  }
  // curl would otherwise hold a large form back for a "100 Continue" the server may never send.
  if (!request.form.empty()) {
    state->headers = append(state->headers, "Expect:");
    if (!state->headers) return HttpFailure::Setup;
  }
  if (!config.connect_to.empty()) {
    state->connect_to = append(nullptr, config.connect_to);
    if (!state->connect_to) return HttpFailure::Setup;
  }
  state->cancel = request.cancel;
  state->connections = config.connections;

  CURL* easy = state->easy;
  bool ok = curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  ok = ok && set_common_options(easy, state->connect_to, config.ca_file);
  ok = ok && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, config.https_only ? "https" : "http,https") == CURLE_OK;
  ok = ok &&
       curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(config.total_timeout.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state->headers) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &State::on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERDATA, state.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, state.get()) == CURLE_OK;
  if (!config.user_agent.empty())
    ok = ok && curl_easy_setopt(easy, CURLOPT_USERAGENT, config.user_agent.c_str()) == CURLE_OK;
  if (config.connections) {
    ok = ok && curl_easy_setopt(easy, CURLOPT_SHARE, config.connections->state_->share) == CURLE_OK;
  }
  if (!request.form.empty()) {
    if (ok && !state->build_form(request.form)) return HttpFailure::Form;
    ok = ok && curl_easy_setopt(easy, CURLOPT_MIMEPOST, state->form) == CURLE_OK;
  } else if (request.body) {
    ok = ok &&
         curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->c_str()) == CURLE_OK;
  }
  const bool implied_method = request.method == (request.body || !request.form.empty() ? "POST" : "GET");
  if (!implied_method) {
    ok = ok && curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
  }
  ok = ok && curl_multi_add_handle(state->multi, easy) == CURLM_OK;
  if (!ok) return HttpFailure::Setup;

  if (const auto failure = state->drive([&] { return state->head_complete; }, -1)) return *failure;
  if (!state->head_complete) return state->result == CURLE_OK ? HttpFailure::Transport : failure_of(state->result);
  state->read_head();
  return HttpTransfer(std::move(state));
}

HttpTransfer::HttpTransfer(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpTransfer::HttpTransfer(HttpTransfer&&) noexcept = default;
HttpTransfer& HttpTransfer::operator=(HttpTransfer&&) noexcept = default;
HttpTransfer::~HttpTransfer() = default;

const HttpHead& HttpTransfer::head() const { return state_->head; }

Result<std::string, HttpFailure> HttpTransfer::read_some(int watched_socket) {
  State& state = *state_;
  if (state.failed) return *state.failed;
  state.reading = true;
  if (state.paused && !state.done) {
    state.paused = false;
    curl_easy_pause(state.easy, CURLPAUSE_CONT);
  }
  if (const auto failure = state.drive([&] { return !state.pending.empty(); }, watched_socket)) {
    state.failed = failure;
    return *failure;
  }
  if (!state.pending.empty()) return std::exchange(state.pending, {});
  if (state.result != CURLE_OK) {
    state.failed = failure_of(state.result);
    return *state.failed;
  }
  return std::string{};
}

Result<std::string, HttpFailure> HttpTransfer::read_all(std::size_t cap) {
  std::string body;
  body.reserve(std::min<std::size_t>(cap + 1, 64 * 1024));
  for (;;) {
    auto piece = read_some();
    if (!piece) return piece.failure();
    const auto& bytes = *piece;
    if (bytes.empty()) return body;
    if (body.size() + bytes.size() > cap) return HttpFailure::TooLarge;
    body += bytes;
  }
}

}  // namespace varnet
