// How much more memory this process can take, from the kernel's estimate and resource limits.
#include "core/memory_headroom.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// The kernel's estimate of the memory that can be had without swapping, in bytes; 0 when it
// cannot be read.
uint64_t availableMemory() {
    uint64_t bytes = 0;
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned long long kb = 0;
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
                bytes = static_cast<uint64_t>(kb) * 1024u;
                break;
            }
        }
        std::fclose(f);
    }
    if (bytes == 0) {
        // Older kernels: the free pages alone, which undercounts and so errs on the safe side.
        long pages = ::sysconf(_SC_AVPHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && size > 0) bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
    }
    return bytes;
}

// The room left under a resource limit for a use of so many bytes; the largest value when there
// is no limit.
uint64_t roomUnder(int resource, uint64_t used) {
    struct rlimit limit;
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    uint64_t cap = static_cast<uint64_t>(limit.rlim_cur);
    return cap > used ? cap - used : 0;
}

} // namespace

uint64_t memoryHeadroom() {
    uint64_t room = availableMemory();
    if (room == 0) room = UINT64_MAX;
    // The address space and the data segment this process holds now, in pages.
    unsigned long long sizePages = 0, residentPages = 0, sharedPages = 0, textPages = 0, libPages = 0,
                       dataPages = 0;
    long pageSize = ::sysconf(_SC_PAGESIZE);
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%llu %llu %llu %llu %llu %llu", &sizePages, &residentPages, &sharedPages,
                        &textPages, &libPages, &dataPages) != 6)
            sizePages = dataPages = 0;
        std::fclose(f);
    }
    uint64_t page = pageSize > 0 ? static_cast<uint64_t>(pageSize) : 4096u;
    room = std::min(room, roomUnder(RLIMIT_AS, static_cast<uint64_t>(sizePages) * page));
    room = std::min(room, roomUnder(RLIMIT_DATA, static_cast<uint64_t>(dataPages) * page));
    return room;
}
