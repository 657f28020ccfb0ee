#pragma once
// Query strings read as form-encoded name/value pairs.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnet {

// Pairs in order, names and values decoded ("+" is a space, "%XX" a byte,
// a malformed escape stays as written, bytes that are not UTF-8 become
// U+FFFD); empty pieces between "&" are skipped.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

}  // namespace varnet
