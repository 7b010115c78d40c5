// How much more memory this process can take before it fails or starts pushing the machine into
// its out-of-memory killer: work whose size grows with the scene checks against it and refuses
// with a message instead.
#pragma once

#include <cstdint>

// The bytes still to be had: the machine's available memory (what the kernel counts as
// available, page cache included), and below that the room left under the process's address
// space and data limits. The largest uint64_t when nothing can be read.
uint64_t memoryHeadroom();
