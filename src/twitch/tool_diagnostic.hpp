#pragma once
// What of a Twitch tool's output may reach the log: one line, secrets
// redacted, control characters escaped, shortened in the middle.

#include <string>
#include <string_view>

namespace varnet {

// Words (split at Unicode white space) holding "://", "token", "signature",
// "sig=", "cookie" or "authorization" (ASCII case folded) become
// "[redacted]", and after one of the key words every further word of its
// line too, so "Authorization: Bearer X" keeps no secret. Other control
// characters are written "\xHH". Joined by single spaces; past 1,000
// characters the first 650, " […] " and the last 350.
std::string tool_diagnostic(std::string_view output);

}  // namespace varnet
