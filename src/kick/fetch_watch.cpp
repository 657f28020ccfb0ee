#include "kick/fetch_watch.hpp"

#include <array>
#include <charconv>
#include <random>
#include <tuple>

namespace varnet {

KickFetchWatch::Watch::~Watch() {
  // A broken map keeps the entry; nobody reads it again.
  std::ignore = owner_->failed_by_token_.with([&](auto& watches) { watches.erase(token_); });
}

bool KickFetchWatch::Watch::failed() const {
  bool failed = false;
  const bool read = owner_->failed_by_token_.with([&](auto& watches) { failed = watches[token_]; });
  return failed || !read;
}

KickFetchWatch::Watch KickFetchWatch::open() {
  std::random_device entropy;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    std::array<char, 8> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), entropy(), 16).ptr;
    token.append(static_cast<std::size_t>(digits.data() + digits.size() - end), '0').append(digits.data(), end);
  }
  // A broken map cannot watch; the watch then reads as failed.
  std::ignore = failed_by_token_.with([&](auto& watches) { watches[token] = false; });
  return Watch(*this, std::move(token));
}

void KickFetchWatch::note_failure(const std::string& token) {
  // A broken map drops the note; every watch already reads as failed.
  std::ignore = failed_by_token_.with([&](auto& watches) {
    if (const auto found = watches.find(token); found != watches.end()) found->second = true;
  });
}

}  // namespace varnet
