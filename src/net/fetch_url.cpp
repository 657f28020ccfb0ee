#include "net/fetch_url.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace varnet {

namespace {

struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

std::optional<std::string> part(CURLU* handle, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, CURLU_NO_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

UrlHandle parsed(std::string_view text) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return nullptr;
  return handle;
}

// The parts of a parsed handle; `text` is what it was read from.
std::optional<FetchUrl> read_parts(CURLU* handle, std::string_view text) {
  FetchUrl url;
  auto serialised = part(handle, CURLUPART_URL);
  auto scheme = part(handle, CURLUPART_SCHEME);
  auto host = part(handle, CURLUPART_HOST);
  if (!serialised || !scheme || !host) return std::nullopt;
  url.text = std::move(*serialised);
  url.scheme = std::move(*scheme);
  url.host = std::move(*host);
  if (const auto port = part(handle, CURLUPART_PORT)) {
    std::uint16_t number = 0;
    std::from_chars(port->data(), port->data() + port->size(), number);
    url.port = number;
  }
  url.path = part(handle, CURLUPART_PATH).value_or("/");
  url.has_credentials =
      !part(handle, CURLUPART_USER).value_or("").empty() || !part(handle, CURLUPART_PASSWORD).value_or("").empty();
  // libcurl drops an empty fragment ("x#"); any "#" still starts one.
  url.has_fragment = part(handle, CURLUPART_FRAGMENT).has_value() || text.find('#') != std::string_view::npos;
  return url;
}

}  // namespace

std::optional<FetchUrl> parse_fetch_url(std::string_view text) {
  const UrlHandle handle = parsed(text);
  if (!handle) return std::nullopt;
  return read_parts(handle.get(), text);
}

std::optional<std::string> resolve_relative_url(std::string_view base, std::string_view reference) {
  const UrlHandle handle = parsed(base);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return part(handle.get(), CURLUPART_URL);
}

struct FetchBase::Handle {
  UrlHandle url;
};

std::optional<FetchBase> FetchBase::parse(std::string_view base) {
  UrlHandle handle = parsed(base);
  if (!handle) return std::nullopt;
  return FetchBase(std::make_unique<Handle>(Handle{std::move(handle)}));
}

std::optional<FetchUrl> FetchBase::resolve(std::string_view reference) const {
  const UrlHandle handle(curl_url_dup(handle_->url.get()));
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // Its own text holds a "#" only where libcurl kept a fragment.
  return read_parts(handle.get(), {});
}

FetchBase::FetchBase(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FetchBase::FetchBase(FetchBase&&) noexcept = default;
FetchBase& FetchBase::operator=(FetchBase&&) noexcept = default;
FetchBase::~FetchBase() = default;

}  // namespace varnet
