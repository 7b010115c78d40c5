// Reading the processor's instruction-set level and brand string.
#include "core/cpu_info.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstring>

// Queries the processor with cpuid and turns the answers into a level number and a name. set()
// passes the feature registers and the current level to levelFromFeatures, where the last matching
// test wins, so SSE2 and AVX together give 5000. On other architectures only the name is cleared.
int CpuInfoData::levelFromFeatures(int previous, unsigned ecx1, unsigned edx1, unsigned ebx7) {
    int level = previous;
    if (edx1 & (1u << 23)) level = 500;
    if (edx1 & (1u << 25)) level = 1000;
    if (edx1 & (1u << 26)) level = 2000;
    if (ecx1 & (1u << 0)) level = 3000;
    if (ecx1 & (1u << 9)) level = 3100;
    if (ecx1 & (1u << 19)) level = 4100;
    if (ecx1 & (1u << 20)) level = 4200;
    if (ecx1 & (1u << 28)) level = 5000;
    if (ebx7 & (1u << 5)) level = 6000;
    return level;
}

void CpuInfoData::set() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    unsigned maxLeaf = __get_cpuid_max(0, nullptr);
    unsigned ecx1 = 0, edx1 = 0, ebx7 = 0;
    if (maxLeaf >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
        ecx1 = c;
        edx1 = d;
    }
    // Without leaf 7, ebx7 stays 0 and the level can't reach 6000.
    if (maxLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        ebx7 = b;
    }
    level = levelFromFeatures(level, ecx1, edx1, ebx7);

    unsigned maxExtended = __get_cpuid_max(0x80000000u, nullptr);
    if (maxExtended >= 0x80000004u) {
        for (unsigned i = 0; i < 3; i++) {
            // Three leaves of 16 bytes fill name[0] to name[47], leaving name[48] for the
            // terminator.
            __cpuid(0x80000002u + i, a, b, c, d);
            unsigned regs[4] = {a, b, c, d};
            std::memcpy(name + 16 * i, regs, 16);
        }
        name[48] = 0;
    } else {
        __cpuid(0, a, b, c, d);
        unsigned regs[3] = {b, d, c};
        std::memcpy(name, regs, 12);
        name[12] = 0;
    }
#else
    name[0] = 0;
#endif
}
