#include "platform/memory.hpp"

#include <malloc.h>

namespace varnet::platform {

void map_large_blocks_apart() { ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024); }

void give_back_free_memory() { ::malloc_trim(0); }

}  // namespace varnet::platform
