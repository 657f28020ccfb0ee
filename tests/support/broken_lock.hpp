#pragma once
// Breaks a lock the way it breaks in the agent: a holder fails inside it.

#include "core/guarded.hpp"

#include <stdexcept>

namespace varnet::testing {

template <class T>
void break_lock(Guarded<T>& guarded) {
  try {
    guarded.with([](T&) { throw std::runtime_error("holder failed inside the lock"); });
  } catch (const std::runtime_error&) {
  }
}

}  // namespace varnet::testing
