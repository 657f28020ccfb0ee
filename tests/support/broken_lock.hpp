#pragma once
// Breaks a lock the way it breaks in the agent: a holder fails inside it.

#include "core/guarded.hpp"

#include <stdexcept>
#include <tuple>

namespace varnet::testing {

template <class T>
void break_lock(Guarded<T>& guarded) {
  try {
    std::ignore = guarded.with([](T&) { throw std::runtime_error("holder failed inside the lock"); });  // never returns
  } catch (const std::runtime_error&) {
  }
}

}  // namespace varnet::testing
