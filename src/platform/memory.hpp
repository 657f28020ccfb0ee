#pragma once
// The allocator's hold on memory the agent no longer uses.

namespace varnet::platform {

// Gives back to the system what every thread's pool holds free: after a
// burst of large bodies, freed memory would otherwise stay resident.
void give_back_free_memory();

}  // namespace varnet::platform
