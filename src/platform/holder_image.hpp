#pragma once
// The holder program (holder_main.cpp), carried inside the agent and run from
// memory, so it needs no file of its own on disk; where the system refuses
// to run it from memory (vm.memfd_noexec, a security policy), from a copy in
// a folder of the agent's own.
//
// Both are made and checked only on the thread that forks every child, so
// no child can inherit a descriptor open for writing on them, which would
// keep them from running (ETXTBSY).

#include "core/result.hpp"

#include <filesystem>

namespace varnet::platform {

// A read-only, close-on-exec descriptor of the holder's image in memory,
// asked to be executable where the kernel knows how; made once and then kept
// for the agent's life, -errno while it cannot be made (asked again at the
// next call).
int holder_memory_image();

// The path of the holder's copy in `folder`, which is made with mode 0700
// when missing and must be the agent's own: the copy's bytes are checked
// against the built holder's at every call and written anew when they
// differ or it is missing. The errno when no copy can be made.
Result<std::filesystem::path, int> holder_file_image(const std::filesystem::path& folder);

}  // namespace varnet::platform
