#pragma once
// Linked into a test executable, takes the place of getaddrinfo for the whole
// process, as a DNS server that never answers would: a loopback address is
// read as usual, and any other name is sent nowhere while its lookup hangs
// until released.

#include <chrono>

namespace varnet::testing {

// Whether the lookup of a name other than a loopback address began within
// `limit`.
bool wait_for_hanging_lookup(std::chrono::milliseconds limit);

// Ends the lookups that hang, and those to come, with EAI_AGAIN.
void release_hanging_lookups();

}  // namespace varnet::testing
