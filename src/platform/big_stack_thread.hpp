#pragma once
// Work that needs the same stack size on every platform, whatever the
// calling thread's own.

#include <cstddef>
#include <functional>

namespace varnet::platform {

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it
// to end; false when no such thread could be made.
bool run_on_big_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace varnet::platform
