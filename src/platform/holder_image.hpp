#pragma once
// The holder program (holder_main.cpp), carried inside the agent and run from
// memory, so it needs no file of its own on disk.

namespace varnet::platform {

// A read-only, close-on-exec descriptor of the holder's image, made once for
// the agent's life; -errno when it cannot be made.
int holder_image();

}  // namespace varnet::platform
