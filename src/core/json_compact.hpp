#pragma once
// A JSON document rewritten as the compact text with sorted keys that
// compact_json writes for its parsed value, without building that value:
// a tree costs about thirty times the text it came from, this about four.

#include <optional>
#include <string>
#include <string_view>

namespace varnet {

// Nothing when the text is not JSON (a NUL byte anywhere included) or nests
// deeper than kMaxJsonDepth.
// Like parsing, a key given twice keeps its last value.
std::optional<std::string> compact_json_text(std::string_view text);

}  // namespace varnet
