#pragma once
// Tells a caller whether the proxy failed any request made on its behalf.
// The caller opens a watch and sends its token in the watch request header
// (Settings::kick_watch_header) with every proxy request, e.g. in FFmpeg's
// header block; each failed fetch carrying a token marks that watch.

#include "core/guarded.hpp"

#include <map>
#include <string>

namespace varnet {

class KickFetchWatch {
 public:
  class Watch {
   public:
    Watch(KickFetchWatch& owner, std::string token) : owner_(&owner), token_(std::move(token)) {}
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    const std::string& token() const { return token_; }
    // True once a request with the token failed; also when the lock broke
    // and nobody can tell.
    bool failed() const;

   private:
    KickFetchWatch* owner_;
    std::string token_;
  };

  // A fresh, unguessable token, watched until the Watch goes away.
  Watch open();
  // Marks the token's watch; tokens nobody watches are ignored.
  void note_failure(const std::string& token);

 private:
  Guarded<std::map<std::string, bool>> failed_by_token_;
};

}  // namespace varnet
