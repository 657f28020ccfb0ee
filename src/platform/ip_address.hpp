#pragma once
// IP addresses in the text form a browser gives them.

#include <optional>
#include <string>
#include <string_view>

namespace varnet::platform {

// An IPv6 address (without brackets) in its shortest standard form.
std::optional<std::string> canonical_ipv6(std::string_view text);

// A host that the classic IPv4 parser reads as an address ("127.1",
// "0x7f.0.0.1", "2130706433") in dotted decimal form.
std::optional<std::string> canonical_ipv4(std::string_view text);

}  // namespace varnet::platform
