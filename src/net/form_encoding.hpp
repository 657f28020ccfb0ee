#pragma once
// Percent escapes, and query strings read as form-encoded name/value pairs.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnet {

// "%XX" escapes decoded to bytes ("+" stays "+"); a malformed escape stays
// as written. The bytes may not be UTF-8: the caller decides what that means.
std::string percent_decode(std::string_view text);

// Pairs in order, names and values decoded ("+" is a space, "%XX" a byte,
// a malformed escape stays as written, bytes that are not UTF-8 become
// U+FFFD); empty pieces between "&" are skipped.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

// The form encoding of a value: ASCII letters, digits, "*", "-", "." and "_"
// stay, a space becomes "+", every other byte "%XX" in upper case.
std::string form_encode(std::string_view value);

}  // namespace varnet
