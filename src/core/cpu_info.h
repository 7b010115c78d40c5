// The processor description: the newest instruction-set extension found and the brand string.
#pragma once

struct CpuInfoData {
    // 500 MMX, 1000 SSE, 2000 SSE2, 3000 SSE3, 3100 SSSE3, 4100 SSE4.1, 4200 SSE4.2, 5000 AVX,
    // 6000 AVX2; kept as it was when the processor reports none of them.
    int level = 0;
    char name[49] = {}; // the brand string, or the 12-character vendor string

    // Fills level and name from the processor identification instruction.
    void set();

    // The level for the feature registers of leaf 1 (ecx, edx) and leaf 7 (ebx); each later
    // extension found overrides the earlier ones.
    static int levelFromFeatures(int previous, unsigned ecx1, unsigned edx1, unsigned ebx7);
};
