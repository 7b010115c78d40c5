// What the benchmarks measure of their own process: elapsed time and resident memory.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>

// Seconds since the time point.
inline double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Resident memory of the process in bytes (0 when /proc cannot tell).
inline double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

inline double residentMiB() {
    return residentBytes() / (1024.0 * 1024.0);
}
