#pragma once
// URLs read through libcurl's URL API, so that an address is judged exactly
// as the HTTP client will later fetch it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnet {

struct FetchUrl {
  std::string text;                   // libcurl's serialisation: what the client fetches
  std::string scheme;                 // lower case
  std::string host;                   // as written; compare without regard to case
  std::optional<std::uint16_t> port;  // absent when not given or the default
  std::string path;                   // "/" at least
  bool has_credentials = false;       // a non-empty user name or password
  bool has_fragment = false;
};

// Absent when libcurl does not read the text as an absolute URL.
std::optional<FetchUrl> parse_fetch_url(std::string_view text);

// The reference resolved against the base address, as text; absent when
// either does not parse.
std::optional<std::string> resolve_relative_url(std::string_view base, std::string_view reference);

// A base address read once, for the many references of one document: each
// reference then costs one parse, not three.
class FetchBase {
 public:
  // Absent when libcurl does not read the text as an absolute URL.
  static std::optional<FetchBase> parse(std::string_view base);

  // The reference resolved against the base, read as parse_fetch_url reads
  // its own text; absent when it does not parse.
  std::optional<FetchUrl> resolve(std::string_view reference) const;

  FetchBase(FetchBase&&) noexcept;
  FetchBase& operator=(FetchBase&&) noexcept;
  ~FetchBase();

 private:
  struct Handle;
  explicit FetchBase(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace varnet
