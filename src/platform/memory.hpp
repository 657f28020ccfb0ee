#pragma once
// The allocator's hold on memory the agent no longer uses.

namespace varnet::platform {

// Blocks of a MiB and more get pages of their own, given back as soon as
// they are freed. Left to itself, glibc raises that threshold once the first
// such block is freed, and later ones stay in the pool of the thread that
// used them.
void map_large_blocks_apart();

// Gives back to the system what every thread's pool holds free: after a
// burst of large bodies, freed memory would otherwise stay resident.
void give_back_free_memory();

}  // namespace varnet::platform
